#pragma once

#include <memory>
#include <string>

#include "app/core/platform/clock.h"
#include "app/core/platform/timer_scheduler.h"

namespace kestrune::engine {
class BinaryMessenger;
}

namespace kestrune {

// What the modules build their services from: the host's messenger, the assets folder, and the
// clock and timers of the main loop. Tests hand in their own.
struct ShellEnvironment {
  engine::BinaryMessenger* messenger = nullptr;  // null: no native host (services use their fallbacks)
  std::string assetsDir;
  std::shared_ptr<const Clock> clock;            // the system clock when null
  std::shared_ptr<TimerScheduler> timers;        // GLib timers when null

  // The environment with clock and timers filled in.
  ShellEnvironment completed() const;
};

}  // namespace kestrune
