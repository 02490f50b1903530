// Driving the GLib main loop from tests without fixed sleeps.
#pragma once

#include <functional>

namespace kestrune::testing {

// Iterates the thread-default main context until `done` holds or `timeout_ms` passed.
// Returns whether `done` held.
bool RunMainLoopUntil(const std::function<bool()>& done, int timeout_ms = 10000);

// Dispatches everything that is ready now (and what that queues), without blocking.
void DrainMainLoop();

}  // namespace kestrune::testing
