#pragma once
// Where the room reaches a phone: shared by the control side (UI thread) and the frame path
// (network thread), each passing what it knows of the room.

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/pairing/room_state.h"
#include "app/core/platform/udp_socket.h"

namespace kestrune {

inline void addPortOnce(std::vector<int>& ports, int port) {
  if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
}

// Loopback, the unspecified address, or one of this host's own addresses.
inline bool isLoopbackOrHostAddress(const std::string& address, const std::vector<std::string>& hostIps) {
  if (address.starts_with("127.") || address == "0.0.0.0") return true;
  return std::find(hostIps.begin(), hostIps.end(), address) != hostIps.end();
}

// The ports a phone at `endpoint` may listen on: where it sent from and what it said it listens
// on; for a phone on another machine also the well-known ports, since a firewall in front of it
// may let only those in.
inline std::vector<int> phonePortsFor(const UdpEndpoint& endpoint, int listeningPort, int roomPort, int boundRoomPort,
                                      const std::vector<std::string>& hostIps) {
  std::vector<int> ports;
  addPortOnce(ports, endpoint.port);
  addPortOnce(ports, listeningPort);
  if (!isLoopbackOrHostAddress(endpoint.address, hostIps)) {
    addPortOnce(ports, roomPort);
    addPortOnce(ports, boundRoomPort);
    addPortOnce(ports, RoomState::kPhoneDsuPort);
  }
  return ports;
}

}  // namespace kestrune
