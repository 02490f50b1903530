/*
 * Maps the room holder's state to the settings screen's port view, for port moves and listeners
 * alike.
 */
#include "app/features/settings/pairing_room_cubit_link.h"

#include <glibmm/main.h>

namespace kestrune {

RoomPortsView PairingRoomCubitLink::portsOf(const PairingRoomState& state) {
  // The last value is the payload's port only while the room socket is ready, otherwise 0.
  return {state.baseRelayPort, state.roomPort, state.openRelayPorts, state.payload.hostIps, state.blockedRelayPorts,
          state.refusedRelayPort, state.refusedRoomPort, state.isRoomSocketReady ? static_cast<int>(state.payload.port) : 0};
}

void PairingRoomCubitLink::updateNetworkPorts(int baseRelayPort, int roomPort, PortsDone done) {
  room_->updateNetworkPorts(baseRelayPort, roomPort);
  // Captures the room rather than this, so the link may be gone when the state is read.
  Glib::signal_idle().connect_once([room = room_, done = std::move(done)] {
    if (done) done(portsOf(room->state()));
  });
}

StreamSubscription PairingRoomCubitLink::listenPorts(std::function<void(const RoomPortsView&)> onChange) {
  return room_->listen([onChange = std::move(onChange)](const PairingRoomState& state) { onChange(portsOf(state)); });
}

}  // namespace kestrune
