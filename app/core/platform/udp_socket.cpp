/*
 * Opens a non-blocking UDP socket through GIO, then moves the datagrams themselves with sendto and
 * recvfrom on its descriptor. bind() does all the setup that can fail, and the constructor takes
 * over a socket that is already bound. Incoming data runs from the main loop's watch to drain(),
 * which calls receive() repeatedly and passes each datagram to the handler. A handler may close,
 * replace or destroy what drain() is using, so handler_ and alive_ are checked around each call.
 * Once close() has run, socket_ is null and sending or receiving fails quietly.
 */
#include "app/core/platform/udp_socket.h"
#include "core/src/common/log_domains.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kestrune {
namespace {

// The length field of a UDP header has 16 bits, so an ordinary datagram stays below this size and
// recvfrom does not cut it short.
constexpr size_t kMaxDatagramSize = 65536;

struct GObjectDeleter {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Frees the error on every way out of bind(). GLib wants the pointer null when a call starts, so
// one holder serves several calls only as long as the earlier ones succeeded.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string message() const { return error != nullptr ? error->message : "unknown error"; }
};

void setError(std::string* out, std::string text) {
  if (out != nullptr) *out = std::move(text);
}

GObjectPtr<GSocketAddress> socketAddress(const std::string& address, uint16_t port) {
  GObjectPtr<GInetAddress> inet(g_inet_address_new_from_string(address.c_str()));
  if (!inet) return nullptr;
  // The new socket address takes its own reference to inet, so dropping ours on return is fine.
  return GObjectPtr<GSocketAddress>(g_inet_socket_address_new(inet.get(), port));
}

// Datagrams go through the socket's descriptor with native addresses: making and dropping a
// GInetAddress and a GInetSocketAddress for every datagram (as GSocket's send and receive do)
// cost more than the room's own work per controller frame. The literal forms accepted are the
// same (inet_pton is what GLib parses with).
bool nativeAddress(const std::string& address, uint16_t port, sockaddr_storage& out, socklen_t& size) {
  // The IPv6 branch sets neither flow information nor scope, so they must be zero beforehand.
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  // inet_pton returns 1 only for a literal it could parse; "::1" gives 0 here and goes on to the
  // IPv6 attempt, while a host name fails both.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// An address family other than these two leaves the endpoint empty with port 0.
UdpEndpoint endpointOfNative(const sockaddr_storage& address) {
  UdpEndpoint endpoint;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) != nullptr) endpoint.address = text;
    endpoint.port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) != nullptr) endpoint.address = text;
    endpoint.port = ntohs(v6.sin6_port);
  }
  return endpoint;
}

UdpEndpoint endpointOf(GSocketAddress* address) {
  UdpEndpoint endpoint;
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return endpoint;
  auto* inet_socket = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet_socket));
  endpoint.address = text;
  g_free(text);
  endpoint.port = g_inet_socket_address_get_port(inet_socket);
  return endpoint;
}

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::bind(const std::string& address, uint16_t port, const UdpBindOptions& options,
                                           std::string* error) {
  auto local = socketAddress(address, port);
  if (!local) {
    setError(error, "not a numeric IP address: \"" + address + "\"");
    return nullptr;
  }
  GErrorHolder failure;
  GObjectPtr<GSocket> socket(g_socket_new(g_socket_address_get_family(local.get()), G_SOCKET_TYPE_DATAGRAM,
                                          G_SOCKET_PROTOCOL_UDP, &failure.error));
  if (!socket) {
    setError(error, "cannot create a UDP socket: " + failure.message());
    return nullptr;
  }
  // drain() depends on this: once the queue is empty, recvfrom must report EAGAIN instead of
  // holding up the main loop.
  g_socket_set_blocking(socket.get(), FALSE);
  if (options.broadcast) g_socket_set_broadcast(socket.get(), TRUE);
  if (!g_socket_bind(socket.get(), local.get(), options.reuseAddress, &failure.error)) {
    setError(error, "cannot bind UDP " + address + ":" + std::to_string(port) + ": " + failure.message());
    return nullptr;
  }
  // release() hands the one reference to the UdpSocket, whose close() drops it; the failure
  // returns above leave that to GObjectPtr.
  return std::unique_ptr<UdpSocket>(new UdpSocket(socket.release()));
}

UdpSocket::UdpSocket(GSocket* socket) : socket_(socket), buffer_(kMaxDatagramSize) {}

UdpSocket::~UdpSocket() { close(); }

UdpEndpoint UdpSocket::localEndpoint() const {
  if (socket_ == nullptr) return {};
  // Asks the socket rather than remembering the bind arguments, so after binding to port 0 this
  // gives the port the system chose.
  GObjectPtr<GSocketAddress> address(g_socket_get_local_address(socket_, nullptr));
  return endpointOf(address.get());
}

bool UdpSocket::send(std::span<const uint8_t> data, const UdpEndpoint& to, std::string* error) {
  if (socket_ == nullptr) {
    setError(error, "socket is closed");
    return false;
  }
  sockaddr_storage target;
  socklen_t targetSize = 0;
  if (!nativeAddress(to.address, to.port, target, targetSize)) {
    setError(error, "not a numeric IP address: \"" + to.address + "\"");
    return false;
  }
  ssize_t sent;
  // A signal can interrupt the call before anything is sent; that is no failure, so it is tried
  // again.
  do {
    sent = ::sendto(g_socket_get_fd(socket_), data.data(), data.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&target), targetSize);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    setError(error, "cannot send to " + to.toString() + ": " + g_strerror(errno));
    return false;
  }
  return true;
}

std::optional<UdpDatagram> UdpSocket::receive() {
  if (socket_ == nullptr) return std::nullopt;
  sockaddr_storage from{};
  socklen_t fromSize = sizeof from;
  ssize_t size;
  do {
    size = ::recvfrom(g_socket_get_fd(socket_), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                      &fromSize);
  } while (size < 0 && errno == EINTR);
  if (size < 0) {
    // These two only mean that nothing is waiting, which is how a normal drain ends, so they are
    // not logged.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      g_log(log_domain::kNet, G_LOG_LEVEL_DEBUG, "UDP receive on port %u failed: %s", localPort(), g_strerror(errno));
    }
    return std::nullopt;
  }
  UdpDatagram datagram;
  // buffer_ is reused by the next receive(), hence the copy of just the bytes received. A datagram
  // of zero bytes comes back with empty data, which differs from no datagram at all.
  datagram.data.assign(buffer_.begin(), buffer_.begin() + size);
  datagram.sender = endpointOfNative(from);
  return datagram;
}

void UdpSocket::setReceiveHandler(ReceiveHandler handler) {
  // The old watch goes before its handler, and both go even when the new handler is empty, which
  // is how receiving is switched off.
  watch_.reset();
  handler_.reset();
  if (!handler || socket_ == nullptr) return;
  handler_ = std::make_shared<ReceiveHandler>(std::move(handler));
  watch_ = watchSocket(socket_, G_IO_IN, [this, alive = std::weak_ptr<bool>(alive_)](GIOCondition) {
    if (alive.expired()) return false;
    return drain();
  });
}

bool UdpSocket::drain() {
  std::weak_ptr<bool> alive = alive_;
  for (int i = 0; i < kMaxDatagramsPerWakeup; ++i) {
    if (!handler_) return false;
    auto datagram = receive();
    if (!datagram) break;
    auto handler = handler_;  // the handler may replace itself or destroy this socket
    (*handler)(std::move(*datagram));
    // When the handler destroyed this socket, no member may be touched any more, not even
    // handler_.
    if (alive.expired()) return false;
  }
  // True keeps the watch. With 300 datagrams waiting, 256 are handled now; the descriptor stays
  // readable, so the next turn of the loop takes the other 44.
  return handler_ != nullptr && socket_ != nullptr;
}

void UdpSocket::close() {
  // The watch ends before the descriptor is closed, so the loop does not poll a number that may
  // already belong to another file.
  watch_.reset();
  handler_.reset();
  if (socket_ == nullptr) return;
  g_socket_close(socket_, nullptr);
  g_object_unref(socket_);
  socket_ = nullptr;
}

}  // namespace kestrune
