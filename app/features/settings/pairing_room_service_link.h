#pragma once

#include "app/core/pairing/pairing_room_service.h"
#include "app/features/settings/settings_ports.h"

namespace kestrune {

// The settings screen's view of the room, straight over the room service. The port move answers
// on the loop's next turn, as a room call does, so the screen never relies on it being immediate.
class PairingRoomServiceLink final : public SettingsRoomLink {
 public:
  explicit PairingRoomServiceLink(PairingRoomService& room) : room_(room) {}

  static RoomPortsView portsOf(const PairingRoomSnapshot& snapshot);

  RoomPortsView ports() const override { return portsOf(room_.currentSnapshot()); }
  void updateNetworkPorts(int baseRelayPort, int roomPort, PortsDone done) override;
  void clearLocalPlayerAppearance() override { room_.clearLocalPlayerAppearance(); }
  StreamSubscription listenPorts(std::function<void(const RoomPortsView&)> onChange) override;

 private:
  PairingRoomService& room_;
};

}  // namespace kestrune
