#pragma once
// The dialog of one connected player's slot: the phone's controller layout, the second screen,
// the studios aimed at this player, and disconnecting it.

#include <functional>
#include <memory>
#include <string>

#include "app/core/pairing/pairing_room_cubit.h"

namespace kestrune {

class CustomDialogHost;

struct PlayerSlotDialogActions {
  // The second-screen dialog aimed at a player.
  std::function<void(int playerNumber)> openSecondScreen;
  // The layout studio aimed at a player.
  std::function<void(int playerNumber)> openLayoutStudio;
  // The theme studio aimed at a player; none: the row is not offered.
  std::function<void(int playerNumber)> openThemeStudio;
  // The desktop user's name (settings, else account); empty when none.
  std::function<std::string()> localUserName;
};

// Shows the dialog for `slot` in `dialogs`; it follows the slot while open.
void showPlayerSlotDialog(CustomDialogHost& dialogs, std::shared_ptr<PairingRoomCubit> room, const RoomPlayerSlot& slot,
                          int dsuServerPort, PlayerSlotDialogActions actions);

}  // namespace kestrune
