// Driving the GLib main loop from tests without fixed sleeps.
#pragma once

#include <functional>

namespace kestrune::testing {

// How long a wait for something the test caused may take before it counts as never coming. Only a
// fault reaches it, so it has room for a runner at three times its cores' load and more, where an
// ASan build's frame of a big page is seen taking 6 to 17 s (its 0.2 s of CPU stretched by the
// scheduler and the X server's turns) and a short budget turned a slow machine into a red run.
inline constexpr int kWaitDeadlineMs = 60000;

// Iterates the thread-default main context until `done` holds or `timeout_ms` passed.
// Returns whether `done` held.
bool RunMainLoopUntil(const std::function<bool()>& done, int timeout_ms = kWaitDeadlineMs);

// Dispatches everything that is ready now (and what that queues), without blocking.
void DrainMainLoop();

}  // namespace kestrune::testing
