/*
 * Pushes the pad shaping derived from the settings state into the room once at construction, then
 * again for each state the settings subscription delivers.
 */
#include "app/features/settings/settings_room_follower.h"

namespace kestrune {

SettingsRoomFollower::SettingsRoomFollower(std::shared_ptr<SettingsCubit> settings,
                                           std::shared_ptr<PairingRoomService> room)
    : settings_(std::move(settings)), room_(std::move(room)) {
  room_->setPadShaping(PadShaping::of(settings_->state()));
  subscription_ = settings_->listen([this](const DsuSettings& s) { room_->setPadShaping(PadShaping::of(s)); });
}

}  // namespace kestrune
