/*
 * Fills in a missing clock or timer scheduler on a copy, keeping what the caller supplied and
 * leaving the original unchanged.
 */
#include "app/core/di/shell_environment.h"

#include "app/core/platform/glib_timer_scheduler.h"

namespace kestrune {

ShellEnvironment ShellEnvironment::completed() const {
  ShellEnvironment filled = *this;
  if (!filled.clock) filled.clock = std::make_shared<SystemClock>();
  if (!filled.timers) filled.timers = std::make_shared<GlibTimerScheduler>();
  return filled;
}

}  // namespace kestrune
