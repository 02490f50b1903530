#pragma once
// Turns the room's events into toasts while the console shell is shown, and keeps the room's local
// player appearance in line with the settings record and the account.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/services/snackbar_service.h"
#include "app/features/home/player_appearance_store.h"

namespace kestrune {

struct ToastText {
  SnackbarType type = SnackbarType::info;
  std::string title;
  std::string body;
  bool operator==(const ToastText&) const = default;
};

ToastText connectionToast(const PlayerConnectionEvent& event);
ToastText crossDeviceToast(const DesktopCrossDeviceEvent& event);
// "DualShock 4 + DSU", "Xbox 360 + DSU", "Switch Pro + DSU", or "DSU Only".
std::string outputModeLabel(bool isVirtualGamepadEnabled, app::NativeGamepadPersona persona);

struct AppearanceUpdate {
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;
  std::optional<std::string> bannerUrl;
  bool operator==(const AppearanceUpdate&) const = default;
};

// What a phone's profile update writes into the desktop user's appearance: only the phone in the
// user's own seat (player 1) speaks for the user; other players' profiles stay theirs (none).
// Missing values come from the player's slot.
std::optional<AppearanceUpdate> appearanceFromProfileUpdate(const DesktopPlayerProfileUpdatedEvent& event,
                                                            const std::vector<RoomPlayerSlot>& players,
                                                            const PlayerAppearanceStore* store);

// Lives as long as the console shell. `appearance` and `account` may be null;
// `setUpVirtualGamepads` (may be empty) asks for the virtual-gamepad device's set-up.
class CrossDeviceNotificationScope {
 public:
  CrossDeviceNotificationScope(std::shared_ptr<PairingRoomCubit> room, std::shared_ptr<PlayerAppearanceStore> appearance,
                               std::shared_ptr<AccountSession> account,
                               std::function<void()> setUpVirtualGamepads = nullptr);
  ~CrossDeviceNotificationScope();

  // The start-up alignment and the subscriptions; the shell calls it after its first frame.
  void start();

 private:
  void syncLocalAppearance();
  void onConnection(const PlayerConnectionEvent& event);
  void onCrossDevice(const DesktopCrossDeviceEvent& event);

  std::shared_ptr<PairingRoomCubit> room_;
  std::shared_ptr<PlayerAppearanceStore> appearance_;
  std::shared_ptr<AccountSession> account_;
  std::function<void()> setUpVirtualGamepads_;
  StreamSubscription connections_;
  StreamSubscription crossDevice_;
  bool started_ = false;
};

}  // namespace kestrune
