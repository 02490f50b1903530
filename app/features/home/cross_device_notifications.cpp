/*
 * Free functions translate room events into toast texts without showing anything;
 * CrossDeviceNotificationScope does the work with side effects. Its start() first hands the stored
 * appearance to the room, then subscribes to two streams: connection events pass through
 * connectionToast, cross-device events through crossDeviceToast, and both end in showSnackbar. A
 * profile update also takes a second path before its toast, through appearanceFromProfileUpdate
 * into the appearance store. Nothing starts without a room, while a null store, account or set-up
 * callback only skips the step that needs it. The subscriptions end with the scope.
 */
#include "app/features/home/cross_device_notifications.h"

#include <type_traits>

#include "app/features/home/command_center_presenter.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {

// The phone joining, named as its card and the lab name it: its own name, else its model; a
// phone with neither is "Player n", which the toast then says once ("Player 4 connected to the
// room.", not "Player 4 (Player 4)").
std::string joinedText(const RoomPlayerSlot& slot) {
  // a name of its own as the phone sent it
  if (slot.playerName && !isGenericCardName(trimmed(*slot.playerName), slot.playerNumber)) {
    // Trimming serves only the test above; the toast gets the name with its blanks as sent.
    return AppStrings::snackbarDeviceConnectedBody(*slot.playerName, slot.playerNumber);
  }
  const std::string name = slotShownName(slot);
  // Compares finished texts, so this branch works only while slotShownName and
  // desktopPlayerDefaultName give the same wording for a phone without name or model.
  if (name == AppStrings::desktopPlayerDefaultName(slot.playerNumber)) {
    return AppStrings::snackbarDefaultNamedDeviceConnectedBody(slot.playerNumber);
  }
  return AppStrings::snackbarDeviceConnectedBody(name, slot.playerNumber);
}

// showSnackbar takes the body before the title, while ToastText holds the title before the body; a
// swap of two strings would compile unnoticed.
void post(const ToastText& toast) { showSnackbar(toast.body, toast.title, toast.type); }

}  // namespace

std::string outputModeLabel(bool isVirtualGamepadEnabled, app::NativeGamepadPersona persona) {
  // each persona by its own name (not DualShock 4 for every persona but Xbox)
  if (!isVirtualGamepadEnabled) return AppStrings::byKey("cockpit.menuOutputDsuOnly");
  // The persona counts only from here on: with the virtual gamepad off, each persona gives the
  // same DSU-only label.
  return PairingRoomState::virtualGamepadSummary(persona);
}

ToastText connectionToast(const PlayerConnectionEvent& event) {
  if (event.isConnected) {
    // Braces fill ToastText by position: type, title, body. Swapping the two strings in the struct
    // would swap title and text in the toasts built here.
    return {SnackbarType::success, AppStrings::snackbarDeviceConnectedTitle(),
            joinedText(event.slot)};
  }
  // The leaving text names no player number: a phone without a name of its own is "Player n".
  return {SnackbarType::warning, AppStrings::snackbarDeviceDisconnectedTitle(),
          AppStrings::snackbarDeviceDisconnectedBody(slotShownName(event.slot), event.slot.playerNumber)};
}

ToastText crossDeviceToast(const DesktopCrossDeviceEvent& event) {
  // The branch is chosen at compile time for each event type, so a branch may use fields that only
  // its own event has. The explicit ToastText return type lets the branches return bare braces.
  return std::visit(
      [](const auto& e) -> ToastText {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, DesktopSecondScreenViewerConfigChangedEvent>) {
          return {SnackbarType::info, AppStrings::crossDeviceDesktopSecondScreenViewerConfigTitle(),
                  AppStrings::crossDeviceDesktopSecondScreenViewerConfigBody(e.playerNumber, e.summary)};
        } else if constexpr (std::is_same_v<E, DesktopSecondScreenViewerOpenedEvent>) {
          return {SnackbarType::success, AppStrings::crossDeviceDesktopSecondScreenViewerOpenedTitle(),
                  AppStrings::crossDeviceDesktopSecondScreenViewerOpenedBody(e.playerNumber)};
        } else if constexpr (std::is_same_v<E, DesktopPlayerProfileUpdatedEvent>) {
          // A name that isGenericCardName takes for a placeholder is replaced by the desktop's
          // default for that number; another name goes into the text untrimmed.
          return {SnackbarType::info, AppStrings::crossDeviceDesktopPlayerProfileUpdatedTitle(),
                  AppStrings::crossDeviceDesktopPlayerProfileUpdatedBody(
                      e.playerNumber, isGenericCardName(trimmed(e.playerName), static_cast<int>(e.playerNumber))
                                          ? AppStrings::desktopPlayerDefaultName(e.playerNumber)
                                          : e.playerName)};
        } else if constexpr (std::is_same_v<E, DesktopQuickActionTriggeredByPhoneEvent>) {
          // This temporary button serves only to turn the action type into a title.
          DeckButtonItem button;
          button.actionType = e.actionType;
          return {SnackbarType::info, AppStrings::crossDeviceDesktopQuickActionTriggeredTitle(),
                  AppStrings::crossDeviceDesktopQuickActionTriggeredBody(e.playerNumber, button.title())};
        } else if constexpr (std::is_same_v<E, DesktopOutputModeUpdatedEvent>) {
          const std::string label = outputModeLabel(e.isVirtualGamepadEnabled, e.persona);
          // The triggering player is optional: with a number the body names that player, without
          // one it uses a text that needs only the label.
          return {SnackbarType::info, AppStrings::crossDeviceDesktopOutputModeByPhoneTitle(),
                  e.triggeredByPlayerNumber
                      ? AppStrings::crossDeviceDesktopOutputModeByPhoneBody(*e.triggeredByPlayerNumber, label)
                      : AppStrings::crossDeviceDesktopOutputModeChangedBody(label)};
        } else if constexpr (std::is_same_v<E, DesktopQuickActionNotSentEvent>) {
          DeckButtonItem button;
          button.actionType = e.actionType;
          return {SnackbarType::warning, AppStrings::desktopQuickActionNotSentTitle(),
                  AppStrings::desktopQuickActionNotSentBody(button.title())};
        } else if constexpr (std::is_same_v<E, DesktopRoomFullEvent>) {
          return {SnackbarType::warning, AppStrings::desktopRoomFullTitle(), AppStrings::desktopRoomFullBody(e.playerName)};
        } else if constexpr (std::is_same_v<E, DesktopOutputModeRefusedEvent>) {
          using Reason = DesktopOutputModeRefusedEvent::Reason;
          // Both labels come from one function: true names the persona that was asked for, false
          // ignores it and gives the DSU-only label as the mode in use.
          const std::string asked = outputModeLabel(true, e.persona);
          const std::string inUse = outputModeLabel(false, e.persona);
          // The last arm catches every reason but the first two, so a reason added to the enum
          // would show the not-made text until it gets an arm of its own.
          const std::string body = e.reason == Reason::noDevice       ? AppStrings::desktopPadsNoDeviceBody(asked, inUse)
                                   : e.reason == Reason::noPermission ? AppStrings::desktopPadsNoPermissionBody(asked, inUse)
                                                                      : AppStrings::desktopPadsNotMadeBody(asked, inUse);
          return {SnackbarType::warning, AppStrings::desktopPadsNotMadeTitle(), body};
        } else if constexpr (std::is_same_v<E, DesktopSpentCodeEvent>) {
          return {SnackbarType::warning, AppStrings::desktopSpentCodeTitle(), AppStrings::desktopSpentCodeBody(e.address)};
        } else if constexpr (std::is_same_v<E, DesktopQuickDeckSyncedEvent>) {
          return {SnackbarType::success, AppStrings::crossDeviceDesktopQuickDeckSyncedTitle(),
                  AppStrings::crossDeviceDesktopQuickDeckSyncedBody()};
        } else if constexpr (std::is_same_v<E, DesktopLayoutPushedEvent>) {
          if (!e.sent) {
            // The body text takes the player number in two places, hence the repeated argument.
            return {SnackbarType::warning, AppStrings::crossDeviceDesktopLayoutNotSentTitle(),
                    AppStrings::crossDeviceDesktopLayoutNotSentBody(e.playerNumber, e.playerNumber, e.label)};
          }
          return {SnackbarType::success, AppStrings::crossDeviceDesktopLayoutPushedTitle(),
                  AppStrings::crossDeviceDesktopLayoutPushedBody(e.playerNumber, e.label)};
        } else {
          // Keeps the chain exhaustive: a new alternative in the event variant stops the build
          // here instead of being reported as a swap.
          static_assert(std::is_same_v<E, DesktopPlayerSwappedEvent>);
          return {SnackbarType::info, AppStrings::crossDeviceDesktopPlayerSwappedTitle(),
                  AppStrings::crossDeviceDesktopPlayerSwappedBody(e.fromPlayerNumber, e.toPlayerNumber)};
        }
      },
      event);
}

// Fills the name, avatar and background id from the event first, then from the slot, and leaves
// unset what neither has. It only reads its arguments; storing the result is up to the caller.
std::optional<AppearanceUpdate> appearanceFromProfileUpdate(const DesktopPlayerProfileUpdatedEvent& event,
                                                            const std::vector<RoomPlayerSlot>& players,
                                                            const PlayerAppearanceStore* store) {
  if (event.playerNumber != 1) return std::nullopt;
  // The first entry stands for player 1 and its number is not compared, so callers must pass the
  // list with that seat in front. An empty list only means there is no fallback.
  const RoomPlayerSlot* slot = players.empty() ? nullptr : &players.front();
  AppearanceUpdate update;
  // Presence decides here, not content: an id that is present but empty still wins over the
  // slot's. The avatar follows the same rule, the name does not.
  update.cardBackgroundId = event.cardBackgroundId ? event.cardBackgroundId : (slot ? slot->cardBackgroundId : std::nullopt);
  const std::string name = trimmed(event.playerName);
  // A blank name counts as missing: "  " in the event with "Mia" in the slot gives "Mia", while "
  // Leo " in the event gives "Leo". The slot's name is taken untrimmed.
  update.displayName = !name.empty() ? std::optional(name) : (slot ? slot->playerName : std::nullopt);
  update.avatarUrl = event.avatarUrl ? event.avatarUrl : (slot ? slot->avatarUrl : std::nullopt);
  // An id only the catalogue can name stays unresolved: the default preset's picture it would
  // resolve to now would be stored as the banner and hide the right one for good.
  if (update.cardBackgroundId && store && !store->awaitsBackgroundCatalogue(*update.cardBackgroundId)) {
    // The banner has no fallback in the event or the slot: without an id or a store it stays unset
    // too.
    update.bannerUrl = store->resolveBackgroundImageUrl(*update.cardBackgroundId, std::nullopt);
  }
  return update;
}

CrossDeviceNotificationScope::CrossDeviceNotificationScope(std::shared_ptr<PairingRoomCubit> room,
                                                           std::shared_ptr<PlayerAppearanceStore> appearance,
                                                           std::shared_ptr<AccountSession> account,
                                                           std::function<void()> setUpVirtualGamepads)
    : room_(std::move(room)),
      appearance_(std::move(appearance)),
      account_(std::move(account)),
      setUpVirtualGamepads_(std::move(setUpVirtualGamepads)) {}

// Both listeners hold a bare this, so they are cancelled before the members they use are
// destroyed.
CrossDeviceNotificationScope::~CrossDeviceNotificationScope() {
  connections_.cancel();
  crossDevice_.cancel();
}

void CrossDeviceNotificationScope::start() {
  // A later call returns here, so the hand-over and the subscriptions happen once per scope. The
  // room test also covers the private methods, which use room_ without testing it.
  if (started_ || !room_) return;
  started_ = true;
  syncLocalAppearance();
  connections_ = room_->connectionEvents().listen([this](const PlayerConnectionEvent& e) { onConnection(e); });
  crossDevice_ = room_->crossDeviceEvents().listen([this](const DesktopCrossDeviceEvent& e) { onCrossDevice(e); });
}

// Signed out of an account: the room shows no local appearance. The stored one stays (a desktop
// that is not asked to sign in would otherwise lose it at every start); a guest playing locally
// and a desktop without accounts hand theirs to the room.
void CrossDeviceNotificationScope::syncLocalAppearance() {
  // Without a store the room is neither filled nor cleared, whatever the account says.
  if (!appearance_) return;
  // A null account passes this test and goes on to the hand-over, as an authenticated or a guest
  // one does.
  if (account_ && !account_->isAuthenticated() && !account_->isGuestMode()) {
    room_->clearLocalPlayerAppearance();
    return;
  }
  const PlayerAppearance stored = appearance_->playerAppearance();
  const bool hasName = stored.displayName && !trimmed(*stored.displayName).empty();
  const bool hasAvatar = stored.avatarUrl && !trimmed(*stored.avatarUrl).empty();
  // Blank strings count as unset: a name of "  ", no avatar and an empty id end here and leave the
  // room untouched. A single usable value is enough to send all three as stored.
  if (stored.cardBackgroundId.empty() && !hasName && !hasAvatar) return;
  room_->updateLocalPlayerAppearance(stored.displayName, stored.avatarUrl, stored.cardBackgroundId);
}

void CrossDeviceNotificationScope::onConnection(const PlayerConnectionEvent& event) { post(connectionToast(event)); }

void CrossDeviceNotificationScope::onCrossDevice(const DesktopCrossDeviceEvent& event) {
  // The store is written before the toast is posted. For a player other than 1 the helper returns
  // none, so the store stays as it is and the toast still appears.
  if (const auto* profile = std::get_if<DesktopPlayerProfileUpdatedEvent>(&event); profile && appearance_) {
    if (auto update = appearanceFromProfileUpdate(*profile, room_->state().players, appearance_.get())) {
      appearance_->updatePlayerAppearance(update->displayName, update->avatarUrl, update->cardBackgroundId,
                                          update->bannerUrl);
    }
  }
  // The button needs a refusal, a reason other than notMade and a callback to run; if one is
  // lacking, the event falls through to the plain toast.
  if (const auto* refused = std::get_if<DesktopOutputModeRefusedEvent>(&event);
      refused && refused->reason != DesktopOutputModeRefusedEvent::Reason::notMade && setUpVirtualGamepads_) {
    // The device is missing or closed to this session: the toast offers the set-up that loads it
    // and opens it to the user (through the desktop's privilege prompt).
    const ToastText toast = crossDeviceToast(event);
    showSnackbar(toast.body, toast.title, toast.type,
                 SnackbarAction{AppStrings::desktopPadsFixButton(), setUpVirtualGamepads_});
    // Leaves before the plain post, which would show the same text a second time.
    return;
  }
  post(crossDeviceToast(event));
}

}  // namespace kestrune
