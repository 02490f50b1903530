// Builds the second-screen engine for the room fixtures. Kept apart from the room's tests: the
// engine's own message headers and the room's control-message header cannot meet in one unit yet.
#include "app/core/second_screen/second_screen_service.h"
#include "tests/app/pairing/second_screen_fixture.h"

namespace kestrune::room_test {

SecondScreenHandle makeSecondScreen(NativeBridgeService& bridge, const Clock& clock, TimerScheduler& timers) {
  return SecondScreenHandle(new SecondScreenService(bridge, clock, timers),
                            [](SecondScreenService* service) { delete service; });
}

}  // namespace kestrune::room_test
