#pragma once
// What emulators and the virtual pads get follows the player's controller settings: the room has
// the record's values from the start, and each change from the next frame on.

#include <memory>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/state/stream_subscription.h"
#include "app/features/settings/settings_cubit.h"

namespace kestrune {

class SettingsRoomFollower {
 public:
  SettingsRoomFollower(std::shared_ptr<SettingsCubit> settings, std::shared_ptr<PairingRoomService> room);

 private:
  std::shared_ptr<SettingsCubit> settings_;
  std::shared_ptr<PairingRoomService> room_;
  StreamSubscription subscription_;
};

}  // namespace kestrune
