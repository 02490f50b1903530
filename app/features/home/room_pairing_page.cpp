/*
 * Builds the pairing page as one centred column and keeps its changing parts in step with the
 * room. The constructor lays out the widgets, and apply() writes the three values that follow the
 * room state: the QR token, the typed address and the player count. The same apply() serves the
 * first fill and later changes, so both show a state alike.
 */
#include "app/features/home/room_pairing_page.h"

#include "app/core/views/kit_support.h"
#include "app/core/views/root_navigator.h"
#include "core/src/theme/app_icons.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

// The initializers read room_, not the parameter, which has been moved from. This relies on room_
// being declared before qr_ in the class, and on the room not being null.
RoomPairingPage::RoomPairingPage(std::shared_ptr<PairingRoomCubit> room)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), room_(std::move(room)),
      qr_(room_->state().encryptedQrToken(), 280.0, std::nullopt, /*zoomable=*/true),
      settings_(ElevatedButtonOptions{.label = AppStrings::hubTabLabel("settings"),
                                      .leadingIcon = MaterialIcons::settings,
                                      .onPressed = [] { RootNavigator::go("/settings"); }}) {
  set_name("room-pairing-page");
  get_style_context()->add_class("kit-background");
  column_.set_halign(Gtk::ALIGN_CENTER);
  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.set_vexpand(true);

  title_.set_text(AppStringAccessors::desktopPairWithPhone());
  title_.get_style_context()->add_class("kit-dialog-title");
  hint_.set_text(AppStringAccessors::desktopScanToJoin());
  hint_.get_style_context()->add_class("kit-dialog-subtitle");
  hint_.set_line_wrap(true);
  hint_.set_justify(Gtk::JUSTIFY_CENTER);
  hint_.set_max_width_chars(48);
  qr_.set_name("room-qr");
  qr_.set_halign(Gtk::ALIGN_CENTER);
  address_.set_name("room-address");
  address_.set_selectable(true);
  address_.get_style_context()->add_class("kit-dialog-subtitle");
  players_.set_name("room-players");
  players_.get_style_context()->add_class("kit-dialog-subtitle");

  column_.pack_start(title_, false, false);
  column_.pack_start(hint_, false, false);
  column_.pack_start(qr_, false, false);
  column_.pack_start(address_, false, false);
  column_.pack_start(players_, false, false);
  settings_.set_name("room-open-settings");
  settings_.set_halign(Gtk::ALIGN_CENTER);
  column_.pack_start(settings_, false, false);
  pack_start(column_, true, true);

  // The current state is applied by hand first, so the page is filled before the room next
  // changes. The listener captures this, so the subscription must not outlive the page.
  apply(room_->state());
  subscription_ = room_->listen([this](const PairingRoomState& state) { apply(state); });
  show_all();
}

void RoomPairingPage::apply(const PairingRoomState& state) {
  qr_.setData(state.encryptedQrToken());
  address_.set_text(AppStringAccessors::desktopRoomAddress(state.manualPairingAddress));
  players_.set_text(AppStrings::byKey("partyLobby.stageTitleActive", {std::to_string(state.connectedPlayerCount())}));
}

}  // namespace kestrune
