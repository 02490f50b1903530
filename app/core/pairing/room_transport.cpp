#include "app/core/pairing/room_transport.h"

namespace kestrune {

std::unique_ptr<RoomSocket> SystemRoomTransport::bind(const std::string& address, uint16_t port,
                                                      const UdpBindOptions& options) {
  auto socket = UdpSocket::bind(address, port, options);
  if (!socket) return nullptr;
  return std::make_unique<UdpRoomSocket>(std::move(socket));
}

}  // namespace kestrune
