/*
 * Maps room service snapshots to the settings screen's port view, for port moves and listeners
 * alike.
 */
#include "app/features/settings/pairing_room_service_link.h"

#include <glibmm/main.h>

namespace kestrune {

RoomPortsView PairingRoomServiceLink::portsOf(const PairingRoomSnapshot& snapshot) {
  // Fields after the host IPs keep their defaults.
  return {snapshot.baseRelayPort, snapshot.roomPort, snapshot.openRelayPorts, snapshot.payload.hostIps};
}

void PairingRoomServiceLink::updateNetworkPorts(int baseRelayPort, int roomPort, PortsDone done) {
  const RoomPortsView after = portsOf(room_.updatePorts(baseRelayPort, roomPort));
  // The result is captured by value, so a later port move cannot change what done receives.
  Glib::signal_idle().connect_once([after, done = std::move(done)] {
    if (done) done(after);
  });
}

StreamSubscription PairingRoomServiceLink::listenPorts(std::function<void(const RoomPortsView&)> onChange) {
  return room_.snapshots().listen(
      [onChange = std::move(onChange)](const PairingRoomSnapshot& snapshot) { onChange(portsOf(snapshot)); });
}

}  // namespace kestrune
