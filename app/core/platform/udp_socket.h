#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/platform/main_loop_source.h"

namespace kestrune {

struct UdpEndpoint {
  std::string address;  // numeric IP address, e.g. "127.0.0.1"
  uint16_t port = 0;

  bool operator==(const UdpEndpoint&) const = default;
  std::string toString() const { return address + ":" + std::to_string(port); }
};

struct UdpDatagram {
  std::vector<uint8_t> data;
  UdpEndpoint sender;
};

struct UdpBindOptions {
  bool reuseAddress = false;  // SO_REUSEADDR (and SO_REUSEPORT, as GIO sets for datagram sockets)
  bool broadcast = false;     // SO_BROADCAST
};

// A non-blocking UDP socket on the main loop (GIO). Sends never block; received datagrams are
// either pulled with receive() or pushed to a handler that drains the socket each time it becomes
// readable. Main thread only.
class UdpSocket {
 public:
  using ReceiveHandler = std::function<void(UdpDatagram&&)>;

  // Binds to `address` (IPv4 or IPv6, e.g. "0.0.0.0" or "127.0.0.1") and `port` (0 = any free
  // port). Null with `*error` set when the address is not numeric or the port cannot be bound.
  static std::unique_ptr<UdpSocket> bind(const std::string& address, uint16_t port,
                                         const UdpBindOptions& options = {}, std::string* error = nullptr);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  UdpEndpoint localEndpoint() const;
  uint16_t localPort() const { return localEndpoint().port; }

  // Queues one datagram; false (with the reason in `*error`) when the address is not numeric, the
  // kernel refuses it or its buffer is full. Never blocks.
  bool send(std::span<const uint8_t> data, const UdpEndpoint& to, std::string* error = nullptr);

  // One waiting datagram, or none when nothing is waiting (never blocks).
  std::optional<UdpDatagram> receive();

  // Installs (or with nullptr removes) the handler called for every datagram, on the main loop.
  // Each wake-up drains what is waiting, up to kMaxDatagramsPerWakeup so a flood cannot starve the
  // rest of the loop. The handler may close or destroy the socket.
  void setReceiveHandler(ReceiveHandler handler);

  // Stops receiving and releases the port. Idempotent.
  void close();
  bool isClosed() const { return socket_ == nullptr; }

  static constexpr int kMaxDatagramsPerWakeup = 256;

 private:
  explicit UdpSocket(GSocket* socket);
  bool drain();

  GSocket* socket_ = nullptr;
  std::shared_ptr<ReceiveHandler> handler_;
  SourceHandle watch_;
  std::vector<uint8_t> buffer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
