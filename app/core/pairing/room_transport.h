#pragma once
// The room's way onto the network: UDP sockets bound through a transport. The room never opens a
// socket itself, so tests can hand in a transport that keeps every datagram addressed outside the
// loopback network (broadcasts, LAN peers, demo devices) on record instead of on the wire.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/core/platform/udp_socket.h"

namespace kestrune {

class RoomSocket {
 public:
  virtual ~RoomSocket() = default;
  // Sends one datagram without blocking; false when it was not accepted.
  virtual bool send(std::span<const uint8_t> bytes, const UdpEndpoint& to) = 0;
  virtual uint16_t localPort() const = 0;
  // Every received datagram, on the main loop.
  virtual void setReceiveHandler(UdpSocket::ReceiveHandler handler) = 0;
};

class RoomTransport {
 public:
  virtual ~RoomTransport() = default;
  // A bound socket, or null when the address and port cannot be bound.
  virtual std::unique_ptr<RoomSocket> bind(const std::string& address, uint16_t port,
                                           const UdpBindOptions& options) = 0;
};

// The machine's UDP sockets.
class SystemRoomTransport final : public RoomTransport {
 public:
  std::unique_ptr<RoomSocket> bind(const std::string& address, uint16_t port, const UdpBindOptions& options) override;
};

// Wraps a bound UdpSocket; shared by the system transport and test transports.
class UdpRoomSocket : public RoomSocket {
 public:
  explicit UdpRoomSocket(std::unique_ptr<UdpSocket> socket) : socket_(std::move(socket)) {}
  bool send(std::span<const uint8_t> bytes, const UdpEndpoint& to) override { return socket_->send(bytes, to); }
  uint16_t localPort() const override { return socket_->localPort(); }
  void setReceiveHandler(UdpSocket::ReceiveHandler handler) override { socket_->setReceiveHandler(std::move(handler)); }

 private:
  std::unique_ptr<UdpSocket> socket_;
};

}  // namespace kestrune
