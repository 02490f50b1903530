/*
 * Lets tests own a second-screen engine whose type stays incomplete here: the handle carries its
 * deleter as a function pointer.
 */
#pragma once

#include <memory>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/timer_scheduler.h"

namespace kestrune {
class SecondScreenService;
}

namespace kestrune::room_test {

using SecondScreenHandle = std::unique_ptr<SecondScreenService, void (*)(SecondScreenService*)>;
SecondScreenHandle makeSecondScreen(NativeBridgeService& bridge, const Clock& clock, TimerScheduler& timers);

}  // namespace kestrune::room_test
