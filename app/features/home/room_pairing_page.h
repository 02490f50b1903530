#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/hardware_qr_code_box.h"

namespace kestrune {

// What "/" shows until the command center exists: the room's pairing code, its address for typing
// into a phone and how many players are in. Follows the room as it changes.
class RoomPairingPage : public Gtk::Box {
 public:
  explicit RoomPairingPage(std::shared_ptr<PairingRoomCubit> room);

  HardwareQrCodeBox& qrBox() { return qr_; }
  Gtk::Label& addressLabel() { return address_; }
  Gtk::Label& playersLabel() { return players_; }

 private:
  void apply(const PairingRoomState& state);

  std::shared_ptr<PairingRoomCubit> room_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 14};
  Gtk::Label title_;
  Gtk::Label hint_;
  HardwareQrCodeBox qr_;
  Gtk::Label address_;
  Gtk::Label players_;
  // The way to the settings until the console shell's navigation exists.
  CustomElevatedButtonTonal settings_;
  StreamSubscription subscription_;
};

}  // namespace kestrune
