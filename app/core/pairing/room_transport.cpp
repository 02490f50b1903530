#include "app/core/pairing/room_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "app/core/platform/main_loop_source.h"
#include "app/core/platform/unique_fd.h"

namespace kestrune {
namespace {

std::optional<sockaddr_in> ipv4Address(const std::string& address, uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) return std::nullopt;
  return out;
}

// Points `message` at one datagram (`bytes` through `vector`) for `target`, for sendmmsg.
void prepareMessage(mmsghdr& message, iovec& vector, sockaddr_in& target, std::span<const uint8_t> bytes) {
  vector = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
  message = {};
  message.msg_hdr.msg_name = &target;
  message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
  message.msg_hdr.msg_iov = &vector;
  message.msg_hdr.msg_iovlen = 1;
}

// One IPv4 UDP socket, watched on the loop of the thread that sets its handler.
class SystemRoomSocket final : public RoomSocket {
 public:
  // Datagrams the room takes are small (DSU packets, pair hellos, control messages); longer ones
  // are cut and then dropped as malformed.
  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kMaxDatagram = 4096;
  static constexpr int kMaxPerWakeup = 256;

  explicit SystemRoomSocket(UniqueFd fd) : fd_(std::move(fd)) {}

  bool send(std::span<const uint8_t> bytes, const UdpEndpoint& to) override {
    const auto target = ipv4Address(to.address, to.port);
    if (!target) return false;
    return sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*target),
                  sizeof *target) >= 0;
  }

  void sendToAll(std::span<const uint8_t> bytes, std::span<const FanOutReceiver> receivers) override {
    std::array<sockaddr_in, kBatch> targets{};
    std::array<iovec, kBatch> vectors{};
    std::array<mmsghdr, kBatch> messages{};
    std::size_t count = 0;
    const auto flush = [&] {
      for (std::size_t sent = 0; sent < count;) {
        const int n = sendmmsg(fd_.get(), messages.data() + sent, static_cast<unsigned>(count - sent), 0);
        if (n <= 0) break;  // a full buffer drops the rest, as a plain send would
        sent += static_cast<std::size_t>(n);
      }
      count = 0;
    };
    for (const auto& to : receivers) {
      targets[count] = to.address;
      prepareMessage(messages[count], vectors[count], targets[count], bytes);
      if (++count == kBatch) flush();
    }
    flush();
  }

  std::size_t sendEach(std::span<const std::vector<uint8_t>> datagrams, const UdpEndpoint& to,
                       std::chrono::milliseconds patience) override {
    auto target = ipv4Address(to.address, to.port);
    if (!target) return 0;
    constexpr std::size_t kSendBatch = 32;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::array<iovec, kSendBatch> vectors{};
    std::array<mmsghdr, kSendBatch> messages{};
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
      const std::size_t count = std::min(kSendBatch, datagrams.size() - sent);
      for (std::size_t i = 0; i < count; ++i) prepareMessage(messages[i], vectors[i], *target, datagrams[sent + i]);
      const int n = sendmmsg(fd_.get(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      const int error = n < 0 ? errno : 0;
      if (error == EINTR) continue;
      const bool full = error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!full || left.count() <= 0) break;
      // A full socket buffer says when it has room again; a full device queue (ENOBUFS) does not,
      // so that one is given a millisecond.
      pollfd writable{fd_.get(), POLLOUT, 0};
      if (error == ENOBUFS) {
        poll(nullptr, 0, 1);
      } else {
        poll(&writable, 1, static_cast<int>(left.count()));
      }
    }
    return sent;
  }

  uint16_t localPort() const override {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
  }

  int raiseReceiveBuffer(int bytes) override {
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t length = sizeof granted;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return 0;
    // The kernel reports twice what it counts as payload (the rest is its bookkeeping).
    return granted / 2;
  }

  void setReceiveHandler(UdpSocket::ReceiveHandler handler) override {
    watch_.reset();
    handler_ = std::move(handler);
    if (!handler_) return;
    watch_ = watchFd(fd_.get(), G_IO_IN, [this](GIOCondition) { return drain(); });
  }

 private:
  // Reads what is waiting in batches; the handler may destroy this socket.
  bool drain() {
    std::weak_ptr<bool> alive = alive_;
    int handled = 0;
    while (handled < kMaxPerWakeup) {
      std::array<mmsghdr, kBatch> messages{};
      std::array<iovec, kBatch> vectors{};
      std::array<sockaddr_in, kBatch> senders{};
      for (std::size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {buffers_[i].data(), kMaxDatagram};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = recvmmsg(fd_.get(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return true;
      for (int i = 0; i < n; ++i) {
        if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
        UdpDatagram datagram;
        datagram.data.assign(buffers_[i].begin(), buffers_[i].begin() + messages[i].msg_len);
        datagram.sender = {senderText(senders[i].sin_addr), ntohs(senders[i].sin_port)};
        handler_(std::move(datagram));
        if (alive.expired()) return false;
      }
      handled += n;
      if (static_cast<std::size_t>(n) < kBatch) return true;  // drained: no empty read to find out
    }
    return true;
  }

  // The sender's address as text. Frames come from the same few phones thousands of times a
  // second: the texts of the last few senders are kept rather than formatted for every datagram.
  const std::string& senderText(in_addr address) {
    for (const auto& [kept, text] : senderTexts_) {
      if (!text.empty() && kept.s_addr == address.s_addr) return text;
    }
    auto& [kept, text] = senderTexts_[nextSenderText_];
    nextSenderText_ = (nextSenderText_ + 1) % senderTexts_.size();
    char formatted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, formatted, sizeof formatted);
    kept = address;
    text = formatted;
    return text;
  }

  UniqueFd fd_;
  std::array<std::pair<in_addr, std::string>, 8> senderTexts_{};
  std::size_t nextSenderText_ = 0;
  UdpSocket::ReceiveHandler handler_;
  SourceHandle watch_;
  std::array<std::array<uint8_t, kMaxDatagram>, kBatch> buffers_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::optional<FanOutReceiver> FanOutReceiver::of(const UdpEndpoint& endpoint) {
  const auto address = ipv4Address(endpoint.address, endpoint.port);
  if (!address) return std::nullopt;
  return FanOutReceiver{endpoint, *address};
}

std::unique_ptr<RoomSocket> SystemRoomTransport::bind(const std::string& address, uint16_t port,
                                                      const UdpBindOptions& options) {
  const auto local = ipv4Address(address, port);
  if (!local) return nullptr;
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  const int on = 1;
  if (options.reuseAddress) {
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  if (options.broadcast) setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0) return nullptr;
  return std::make_unique<SystemRoomSocket>(std::move(fd));
}

}  // namespace kestrune
