#pragma once
// The room's way onto the network: UDP sockets bound through a transport. The room never opens a
// socket itself, so tests can hand in a transport that keeps every datagram addressed outside the
// loopback network (broadcasts, LAN peers, demo devices) on record instead of on the wire.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/platform/udp_socket.h"

namespace kestrune {

// A receiver of a fan-out (an emulator subscribed to a slot): its endpoint, and its address in the
// form the socket calls take, worked out once when it subscribes instead of for every frame.
struct FanOutReceiver {
  UdpEndpoint endpoint;
  sockaddr_in address{};
  // Nothing when the endpoint's address is not a numeric IPv4 address.
  static std::optional<FanOutReceiver> of(const UdpEndpoint& endpoint);
};

class RoomSocket {
 public:
  virtual ~RoomSocket() = default;
  // Sends one datagram without blocking; false when it was not accepted.
  virtual bool send(std::span<const uint8_t> bytes, const UdpEndpoint& to) = 0;
  // The same bytes to several receivers (an emulator fan-out); best effort.
  virtual void sendToAll(std::span<const uint8_t> bytes, std::span<const FanOutReceiver> receivers) {
    for (const auto& to : receivers) send(bytes, to.endpoint);
  }
  // A run of datagrams to one receiver, in order (a second-screen frame). Where the send buffer is
  // full it waits for room, up to `patience` in all; returns how many were accepted. Called from a
  // thread of its own, so it may block.
  virtual std::size_t sendEach(std::span<const std::vector<uint8_t>> datagrams, const UdpEndpoint& to,
                               std::chrono::milliseconds patience) {
    (void)patience;
    std::size_t sent = 0;
    while (sent < datagrams.size() && send(datagrams[sent], to)) ++sent;
    return sent;
  }
  virtual uint16_t localPort() const = 0;
  // Asks for a receive buffer of `bytes`; the size the kernel granted, 0 when unknown.
  virtual int raiseReceiveBuffer(int bytes) {
    (void)bytes;
    return 0;
  }
  // Every received datagram, on the loop of the thread that sets the handler (the thread-default
  // context). The handler may destroy the socket.
  virtual void setReceiveHandler(UdpSocket::ReceiveHandler handler) = 0;
};

class RoomTransport {
 public:
  virtual ~RoomTransport() = default;
  // A bound socket, or null when the address and port cannot be bound.
  virtual std::unique_ptr<RoomSocket> bind(const std::string& address, uint16_t port,
                                           const UdpBindOptions& options) = 0;
};

// The machine's IPv4 UDP sockets, read and written in batches (recvmmsg, sendmmsg): every frame of
// every phone passes through here, and each system call counts.
class SystemRoomTransport final : public RoomTransport {
 public:
  std::unique_ptr<RoomSocket> bind(const std::string& address, uint16_t port, const UdpBindOptions& options) override;
};

}  // namespace kestrune
