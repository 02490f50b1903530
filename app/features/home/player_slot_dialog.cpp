#include "app/features/home/player_slot_dialog.h"

#include "app/core/views/custom_dialog.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"
#include "app/features/home/command_center_presenter.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {

bool opensSecondScreen(RemoteLayoutPreset preset) {
  return preset == RemoteLayoutPreset::dualScreen4x3 || preset == RemoteLayoutPreset::wiiUGamePad16x9;
}

// The dialog's rows, built again whenever the room changes while it is open.
class PlayerSlotDialogContent : public Gtk::Box {
 public:
  PlayerSlotDialogContent(CustomDialogHost& dialogs, std::shared_ptr<PairingRoomCubit> room, int playerNumber,
                          PlayerSlotDialogActions actions)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), dialogs_(dialogs), room_(std::move(room)), n_(playerNumber),
        actions_(std::move(actions)) {
    set_name("player_slot_dialog_content");
    build(room_->state());
    subscription_ = room_->listen([this](const PairingRoomState& state) { build(state); });
  }

 private:
  void build(const PairingRoomState& state) {
    if (n_ < 1 || n_ > static_cast<int>(state.players.size())) return;
    const RemoteLayoutPreset active = state.players[n_ - 1].activeLayout;
    const bool notSent = state.isLayoutNotSent(n_);
    if (built_ && active == shownLayout_ && notSent == shownNotSent_) return;
    built_ = true;
    shownLayout_ = active;
    shownNotSent_ = notSent;
    // A choice made from the keyboard rebuilds the rows: the focus stays on the chosen option.
    FocusKeeper keep(*this);
    // The change may come from inside a control being replaced (an arrow key on the layouts): it
    // goes once that has returned.
    discardChildrenLater(*this);

    std::vector<CustomSegmentOption<RemoteLayoutPreset::Value>> presets;
    for (RemoteLayoutPreset::Value value : RemoteLayoutPreset::kValues) {
      presets.push_back({value, RemoteLayoutPreset(value).label()});
    }
    std::vector<Gtk::Widget*> rows;
    // The highlighted layout is the one kept for the slot; when it did not reach a phone the row
    // says so rather than let it pass for applied.
    std::optional<std::string> layoutNote;
    if (notSent) layoutNote = AppStrings::desktopSlotDialogLayoutNotSentSub();
    auto* layoutRow = CustomGroupedListItem::segmented<RemoteLayoutPreset::Value>(
        {AppStrings::desktopSlotDialogLayoutTitle(), layoutNote}, presets, active,
        [this](const RemoteLayoutPreset::Value& value) { choosePreset(value); }, /*wrap=*/true);
    layoutRow->set_name("slot_dialog_layout");
    // A layout goes to the phone (and the dual-screen ones open their dialog) only once chosen
    // with Space, Enter or a click: arrows look through the layouts.
    layoutRow->segmentedControl()->setArrowsMoveFocusOnly(true);
    rows.push_back(layoutRow);
    rows.push_back(CustomGroupedListItem::standard(
        {AppStrings::desktopSlotDialogSecondScreenTitle(), AppStrings::desktopSlotDialogSecondScreenSub(n_),
         RowLeading{MaterialIcons::g(0xE307)}},
        false, Gtk::make_managed<AppIcon>(MaterialIcons::chevronRight, Len::r(16), Argb(0xFF9CA3AF)), [this] {
          const int n = n_;
          auto open = actions_.openSecondScreen;
          dialogs_.close();
          if (open) open(n);
        }));
    rows.push_back(CustomGroupedListItem::standard(
        {AppStrings::desktopSlotDialogStudioTitle(), AppStrings::desktopSlotDialogStudioSub(n_),
         RowLeading{MaterialIcons::sportsEsports}},
        false, nullptr, [this] {
          const int n = n_;
          auto open = actions_.openLayoutStudio;
          dialogs_.close();
          if (open) open(n);
        }));
    // The theme studio aimed at this player; the studio opens on the window's dialog layer unless
    // the caller routes it elsewhere.
    auto* themeRow = CustomGroupedListItem::standard(
        {AppStrings::byKey("cockpitThemes.desktopStudioBtn"), AppStrings::byKey("cockpitThemes.desktopStudioSubtitle"),
         RowLeading{MaterialIcons::g(0xE40A)}},
        false, nullptr, [this] {
          const int n = n_;
          auto open = actions_.openThemeStudio;
          dialogs_.close();
          if (open) open(n);
          else showCockpitThemeStudio(n);
        });  // its long description reads whole in every language
    themeRow->set_name("slot_dialog_theme_studio");
    rows.push_back(themeRow);
    pack_start(*Gtk::make_managed<CustomGroupedList>(rows, GroupedListOptions{.radius = 12, .bordered = true}),
               Gtk::PACK_SHRINK);
    show_all();
  }

  void choosePreset(RemoteLayoutPreset::Value value) {
    room_->pushLayoutToPlayer(n_, value);
    if (!opensSecondScreen(value)) return;
    const int n = n_;
    auto open = actions_.openSecondScreen;
    dialogs_.close();
    if (open) open(n);
  }

  CustomDialogHost& dialogs_;
  std::shared_ptr<PairingRoomCubit> room_;
  int n_;
  PlayerSlotDialogActions actions_;
  bool built_ = false;
  RemoteLayoutPreset shownLayout_;
  bool shownNotSent_ = false;
  StreamSubscription subscription_;
};

}  // namespace

void showPlayerSlotDialog(CustomDialogHost& dialogs, std::shared_ptr<PairingRoomCubit> room, const RoomPlayerSlot& slot,
                          int dsuServerPort, PlayerSlotDialogActions actions) {
  const int n = slot.playerNumber;
  const std::string localName = actions.localUserName ? trimmed(actions.localUserName()) : std::string();
  DialogOptions options;
  options.title = "P" + std::to_string(n) + "  " + slotDialogDisplayName(slot, localName);
  options.subtitle = slotDialogSubtitle(slot, dsuServerPort);
  options.icon = MaterialIcons::g(0xE32C);
  options.content = Gtk::make_managed<PlayerSlotDialogContent>(dialogs, room, n, std::move(actions));
  options.confirmLabel = AppStrings::byKey("desktop.disconnectBtn");
  options.isDestructive = true;
  options.onConfirm = [&dialogs, room, n] {
    room->disconnectPlayer(n);
    dialogs.close();
  };
  options.width = 440;
  dialogs.show(*Gtk::make_managed<CustomDialog>(std::move(options)));
}

}  // namespace kestrune
