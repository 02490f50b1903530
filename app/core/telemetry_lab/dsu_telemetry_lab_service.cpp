/*
 * Runs a loopback HTTP server that serves an embedded web page and turns each WebSocket of that
 * page into a DSU client with its own UDP socket. A TCP connection is admitted by
 * acceptConnection, screened once its headers are read, and then either answered by handleRequest
 * or taken over by completeUpgrade, which makes it a Connection. There, text frames are commands,
 * binary frames leave as raw datagrams, and received datagrams return as binary frames. Room
 * snapshots supply the endpoint list, which is both shown to pages and used to decide which UDP
 * peers may be reached. Shared state has no locks, so handlers, timers and snapshots must not run
 * concurrently.
 */
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string_view>

#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/telemetry_lab/metered_websocket_stream.h"
#include "app/core/platform/udp_socket.h"
#include "core/src/dsu/dsu_lab_client_packets.h"
#include "core/src/dsu/dsu_lab_command.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

constexpr const char* kLoopback = "127.0.0.1";

// The replace handler matters: by default dump() throws on invalid UTF-8, and player names or
// system error texts end up in these messages. Bad bytes become U+FFFD instead.
std::string dumpJson(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool isLoopbackAddress(const std::string& address) { return address.rfind("127.", 0) == 0; }

bool isIpLiteral(const std::string& host) { return g_hostname_is_ip_address(host.c_str()); }

void respondText(SoupServerMessage* message, guint status, const std::string& contentType, const std::string& body) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void respondNotFound(SoupServerMessage* message, const std::string& path) {
  respondText(message, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not Found: " + path);
}

// The size test must come first: for a text shorter than the suffix the subtraction would wrap
// around.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Looks for ".." as a whole segment: "a/../b" and "a/.." are hits, "a..b/c" is not.
bool hasParentSegment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    // find() returns npos in the last segment; clamping to the size makes the next start size + 1,
    // which ends the loop.
    const auto end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

std::string rttText(double rtt) { return Json(rtt).dump(); }

std::string upperHex(std::uint32_t value) {
  char text[16];
  g_snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

// ---- one WebSocket: its UDP socket and the DSU client it plays ------------------------------

class DsuTelemetryLabService::Connection {
 public:
  // Takes its own references on the socket and the base stream, so the caller may release its own
  // afterwards. Both signal handlers carry a bare `this`, which is why their ids are kept for the
  // destructor.
  Connection(DsuTelemetryLabService& service, SoupWebsocketConnection* socket, GIOStream* base,
             std::shared_ptr<WebSocketStreamMeter> meter, std::uint32_t clientId)
      : service_(service), socket_(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket))),
        base_(G_IO_STREAM(g_object_ref(base))), meter_(std::move(meter)), clientId_(clientId),
        cancellable_(g_cancellable_new()) {
    messageHandler_ = g_signal_connect(socket_, "message", G_CALLBACK(&Connection::onMessage), this);
    closedHandler_ = g_signal_connect(socket_, "closed", G_CALLBACK(&Connection::onClosed), this);
  }

  ~Connection() {
    // Cancelled first because a name lookup may still be under way: its callback sees the
    // cancelled state and leaves without touching this object.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    // Both handlers go before the close below; otherwise "closed" could run onClosed and erase an
    // object that is already being destroyed.
    g_signal_handler_disconnect(socket_, messageHandler_);
    g_signal_handler_disconnect(socket_, closedHandler_);
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    g_object_unref(socket_);
    g_io_stream_close(base_, nullptr, nullptr);  // the connection taken over from the HTTP server
    g_object_unref(base_);
  }

  // Port 0 lets the system pick a free port, which the page is then told. If the bind fails the
  // WebSocket stays open, but udp_ is null and sendToTarget drops whatever it is given. The
  // receive handler is set last, so the page hears of its port and the endpoints before any
  // forwarded datagram.
  void open() {
    std::string error;
    udp_ = UdpSocket::bind("0.0.0.0", 0, {}, &error);
    if (!udp_) {
      sendText(dumpJson(Json{{"type", "error"}, {"message", "UDP Soket Hatası: " + error}}));
      return;
    }
    const UdpEndpoint local = udp_->localEndpoint();
    sendText(dumpJson(Json{{"type", "udp_socket_bound"}, {"localPort", local.port}, {"localAddress", local.address}}));
    sendText(service_.endpointsMessage());
    udp_->setReceiveHandler([this](UdpDatagram&& datagram) { onDatagram(std::move(datagram)); });
  }

  bool isOpen() const { return soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN; }

  // Frames for a page that does not read are dropped once its queue holds the output budget.
  void sendText(const std::string& text) {
    if (isOpen() && meter_->admit(text.size())) soup_websocket_connection_send_text(socket_, text.c_str());
  }
  void sendBinary(const Bytes& bytes) {
    if (isOpen() && meter_->admit(bytes.size())) soup_websocket_connection_send_binary(socket_, bytes.data(), bytes.size());
  }

 private:
  // Errors of the sends one command starts; they follow the command's event.
  using Errors = std::vector<std::string>;

  // The bytes belong to the GBytes and last only for this call: binary data is copied, while text
  // is viewed in place and decoded before returning. A binary frame has no event of its own, so
  // its errors go straight to the page.
  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(message, &size));
    auto& connection = *static_cast<Connection*>(self);
    if (type == SOUP_WEBSOCKET_DATA_BINARY) {
      connection.sendToTarget(Bytes(data, data + size), nullptr);
    } else {
      connection.handleText(std::string_view(reinterpret_cast<const char*>(data), size));
    }
  }

  // Timers and the UDP socket are stopped first, then closeConnection erases the map entry that
  // owns this object. Nothing may use `connection` after that last call.
  static void onClosed(SoupWebsocketConnection*, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    connection->subscribed_ = false;
    connection->resubscribeTimer_.cancel();
    connection->rumbleStopTimer_.cancel();
    if (connection->udp_) connection->udp_->close();
    connection->service_.closeConnection(connection);  // destroys it
  }

  std::string target() const { return host_ + ":" + std::to_string(port_); }

  void sendError(const std::string& error) {
    sendText(dumpJson(Json{{"type", "error"}, {"message", "UDP Gönderim Hatası (" + target() + "): " + error}}));
  }

  // Shows each distinct error once, in the order it first came up. A "connect" sends four
  // datagrams; if all four fail alike, the page gets one message and not four.
  void flush(const Errors& errors) {
    std::vector<std::string> sent;
    for (const auto& error : errors) {
      if (std::find(sent.begin(), sent.end(), error) != sent.end()) continue;
      sent.push_back(error);
      sendError(error);
    }
  }

  // Reports the attempt, whether or not the datagram went out: the command's errors are flushed
  // after this event, and a datagram waiting for a lookup is reported before it leaves.
  void txEvent(const char* category, const Bytes& bytes, const std::string& summary) {
    if (!isOpen()) return;
    sendText(dumpJson(Json{{"type", "udp_event"},
                           {"direction", "TX"},
                           {"category", category},
                           {"to", target()},
                           {"bytes", bytes.size()},
                           {"summary", summary},
                           {"hex", DsuLabClientPackets::toHex(bytes)}}));
  }

  // Sends to the target: an IP literal at once, a name after an IPv4 lookup (remembered until the
  // next "connect"). Errors go to `errors` when given, else straight to the page.
  void sendToTarget(Bytes bytes, Errors* errors) {
    // Without a UDP socket the datagram is dropped silently; open() has already told the page why.
    if (!udp_) return;
    auto fail = [&](const std::string& error) {
      if (errors) {
        errors->push_back(error);
      } else {
        sendError(error);
      }
    };
    std::string address;
    if (isIpLiteral(host_)) {
      address = host_;
    } else if (resolvedHost_ == host_ && resolvedAddress_) {
      address = *resolvedAddress_;
    } else {
      // The datagram waits until onLookedUp sends or drops it, or until a new "connect" clears the
      // queue. Only the first one for a name starts a lookup: the four datagrams of a "connect"
      // queue up behind a single one.
      pendingSends_.push_back(std::move(bytes));
      if (lookupHost_ != host_) startLookup();
      return;
    }
    // Checked on the numeric address, after any lookup, so a name is judged by what it resolves
    // to. The list follows the room, so a target that worked before can be refused once its player
    // has left.
    if (!service_.isAllowedPeer(address, port_)) {
      fail("only loopback and the listed endpoints can be reached");
      return;
    }
    std::string error;
    if (!udp_->send(bytes, {address, static_cast<std::uint16_t>(port_)}, &error)) fail(error);
  }

  // What a lookup needs even if its Connection is gone. It holds its own reference on the
  // cancellable, which tells whether the `connection` pointer may still be used.
  struct Lookup {
    Connection* connection;
    GCancellable* cancellable;
    std::string host;
  };

  // Marks host_ as being looked up and hands a heap-allocated Lookup to the callback, which frees
  // it. A change of target does not stop a running lookup; only the destructor cancels it.
  void startLookup() {
    lookupHost_ = host_;
    auto* lookup = new Lookup{this, G_CANCELLABLE(g_object_ref(cancellable_)), host_};
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_with_flags_async(resolver, host_.c_str(), G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY,
                                               cancellable_, &Connection::onLookedUp, lookup);
    g_object_unref(resolver);
  }

  static void onLookedUp(GObject* resolver, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(resolver), result, &error);
    // Asks the cancellable and not the error: a lookup that had already succeeded when the
    // Connection was destroyed reports no error, yet its pointer is dead.
    const bool cancelled = g_cancellable_is_cancelled(lookup->cancellable);
    g_object_unref(lookup->cancellable);
    if (cancelled) {
      if (error) g_error_free(error);
      g_resolver_free_addresses(addresses);
      return;
    }
    Connection& connection = *lookup->connection;
    // Cleared only if it still names this lookup. If the target went from A to B meanwhile,
    // lookupHost_ holds B, and a late answer for A must not make B look idle and start a second
    // lookup.
    if (connection.lookupHost_ == lookup->host) connection.lookupHost_.clear();
    std::optional<std::string> address;
    if (addresses) {
      // Only the first address of the answer is used; the lookup asked for IPv4 addresses alone.
      gchar* text = g_inet_address_to_string(G_INET_ADDRESS(addresses->data));
      address = text;
      g_free(text);
      g_resolver_free_addresses(addresses);
    }
    if (lookup->host != connection.host_) {
      if (error) g_error_free(error);
      return;  // the target changed meanwhile; its own lookup sends what waits
    }
    // Emptied before anything is sent, because sendToTarget may append to the same vector. If the
    // lookup failed, the waiting datagrams are dropped here with one error for all of them.
    auto pending = std::exchange(connection.pendingSends_, {});
    if (!address) {
      connection.sendError(error ? error->message : "no address found");
      if (error) g_error_free(error);
      return;
    }
    if (error) g_error_free(error);
    // Both fields must be set before the loop below; otherwise sendToTarget would find no known
    // address, queue each datagram again and start another lookup.
    connection.resolvedHost_ = lookup->host;
    connection.resolvedAddress_ = address;
    for (auto& bytes : pending) connection.sendToTarget(std::move(bytes), nullptr);
  }

  // Asks for controller info, motor info and pad data of the current slot. It does nothing unless
  // a "connect" has subscribed, so its callers need not check.
  void sendSubscriptionSet(Errors* errors) {
    if (!subscribed_) return;
    sendToTarget(DsuLabClientPackets::controllerInfo(clientId_), errors);
    sendToTarget(DsuLabClientPackets::motorInfo(clientId_, slot_), errors);
    sendToTarget(DsuLabClientPackets::padData(clientId_, slot_), errors);
  }

  void handleText(std::string_view text) {
    const DsuLabCommand command = DsuLabCommand::decode(text);
    switch (command.kind) {
      case DsuLabCommand::Kind::none: return;
      case DsuLabCommand::Kind::connect: return handleConnect(command);
      case DsuLabCommand::Kind::selectSlot:
        // Remembered even without a subscription, so a later ping or rumble uses the new slot; the
        // requests below go out at once only when subscribed.
        slot_ = *command.slot;
        sendSubscriptionSet(nullptr);
        return;
      case DsuLabCommand::Kind::rumble: return handleRumble(command);
      case DsuLabCommand::Kind::ping: {
        // The mask keeps the number within 31 bits: 0x7FFFFFFF is followed by 0. It appears only
        // in the texts for the page and is not part of the datagram.
        pingSequence_ = (pingSequence_ + 1) & 0x7FFFFFFF;
        // Taken before the send, so the measured time includes a name lookup if one is needed.
        // There is a single start time: another ping before the answer starts the measurement
        // afresh.
        pingStartedAt_ = service_.clock_->monotonicNow();
        Errors errors;
        const Bytes probe = DsuLabClientPackets::motorInfo(clientId_, slot_);
        sendToTarget(probe, &errors);
        txEvent("PING_PROBE", probe,
                "DSUC MotorInfo / Ping Sorgusu (#" + std::to_string(pingSequence_) + " · 0x110001) -> " + target());
        flush(errors);
        return;
      }
      case DsuLabCommand::Kind::customUdp: return handleCustomUdp(command.payload);
      case DsuLabCommand::Kind::disconnect:
        // Ends the subscription but keeps the UDP socket, target and slot, so ping, rumble and
        // custom datagrams still work afterwards.
        subscribed_ = false;
        resubscribeTimer_.cancel();
        rumbleStopTimer_.cancel();
        return;
    }
  }

  // Takes over as much as the command carries. Without a port only the host changes, and without a
  // slot only host and port; neither starts a subscription, while one already running carries on
  // with the new target.
  void handleConnect(const DsuLabCommand& command) {
    host_ = command.host;
    // Forgotten even when the host is the same, so that every "connect" looks its name up afresh.
    resolvedAddress_.reset();
    pendingSends_.clear();  // meant for the previous target
    if (!command.port) return;
    port_ = *command.port;
    if (!command.slot) return;
    slot_ = *command.slot;

    // Must be set before sendSubscriptionSet, which otherwise returns without sending.
    subscribed_ = true;
    Errors errors;
    sendToTarget(DsuLabClientPackets::version(clientId_), &errors);
    sendSubscriptionSet(&errors);
    // Repeated every second because a DSU server stops sending to a client that does not renew its
    // request. The slot is read at each tick, so a slot change needs no new timer. These sends
    // pass no error list, so their failures reach the page directly.
    resubscribeTimer_ = service_.timers_->periodic(std::chrono::seconds(1), [this] { sendSubscriptionSet(nullptr); });
    // One event stands for the whole set; its bytes and hex are those of the pad data request
    // alone.
    txEvent("DSUC_SUBSCRIBE", DsuLabClientPackets::padData(clientId_, slot_),
            "DSUC Abonelik (0x100001 + 0x100002 + 0x110001) -> " + target() + " (Slot " + std::to_string(slot_) + ")");
    flush(errors);
  }

  void handleRumble(const DsuLabCommand& command) {
    const int left = command.leftMotor;
    const int right = command.rightMotor;
    const int duration = command.durationMs;
    // The stop of an earlier rumble must not cut the new one short: after a 1000 ms rumble, a
    // second one begun at 800 ms would otherwise end 200 ms later.
    rumbleStopTimer_.cancel();
    Errors errors;
    const Bytes leftPacket = DsuLabClientPackets::rumble(clientId_, slot_, 0, left);
    sendToTarget(leftPacket, &errors);
    sendToTarget(DsuLabClientPackets::rumble(clientId_, slot_, 1, right), &errors);
    txEvent("RUMBLE_CMD", leftPacket,
            "DSUC Rumble (0x110002 · 30B) -> Slot " + std::to_string(slot_) + " · Sol(M0):" + std::to_string(left) +
                " Sağ(M1):" + std::to_string(right) + " (" + std::to_string(duration) + "ms)");
    flush(errors);
    // No stop is scheduled when both motors are already set to 0, nor for a duration of 0, where
    // the rumble is left as commanded.
    if (duration > 0 && (left > 0 || right > 0)) {
      // Captured by value, so the stop reaches the pad that was started even if the page picks
      // another slot meanwhile. The host and port are not captured: the stop goes to whatever
      // target is current then.
      const int slot = slot_;
      rumbleStopTimer_ = service_.timers_->oneShot(std::chrono::milliseconds(duration), [this, slot] {
        sendToTarget(DsuLabClientPackets::rumble(clientId_, slot, 0, 0), nullptr);
        sendToTarget(DsuLabClientPackets::rumble(clientId_, slot, 1, 0), nullptr);
      });
    }
  }

  void handleCustomUdp(const Bytes& bytes) {
    Errors errors;
    sendToTarget(bytes, &errors);
    txEvent("CUSTOM_UDP", bytes,
            "Özel UDP Datagram Gönderildi (" + std::to_string(bytes.size()) + " Bayt) -> " + target());
    flush(errors);
  }

  // Applies the same peer rule as sending, so datagrams from other senders are dropped. Whatever
  // passes is forwarded unchanged as a binary frame, after a PING_ACK event if it answers a ping.
  void onDatagram(UdpDatagram&& datagram) {
    if (!isOpen() || !service_.isAllowedPeer(datagram.sender.address, datagram.sender.port)) return;
    const Bytes& data = datagram.data;
    // The magic fills bytes 0 to 3 and the message type bytes 16 to 19, hence at least 20 bytes.
    // The size test has to stay in front of the reads.
    if (data.size() >= 20 && wire::readU32(data, 0) == dsu::kServerMagic && pingStartedAt_) {
      const std::uint32_t type = wire::readU32(data, 16);
      // Pad data flows all the time during a subscription, so its arrival says nothing about a
      // ping; only these two reply types end a measurement.
      if (type == dsu::kTypeVersion || type == dsu::kTypeMotorInfo) {
        const auto elapsed = service_.clock_->monotonicNow() - *pingStartedAt_;
        // Turns microseconds into milliseconds with two decimals: 1234 becomes 123.4, rounds to
        // 123 and gives 1.23.
        const double rtt = std::round(static_cast<double>(elapsed.count()) / 10.0) / 100.0;
        // Cleared so that later replies of the same type do not yield a second PING_ACK for one
        // ping.
        pingStartedAt_.reset();
        sendText(dumpJson(Json{{"type", "udp_event"},
                               {"direction", "RX"},
                               {"category", "PING_ACK"},
                               {"from", datagram.sender.toString()},
                               {"bytes", data.size()},
                               {"rttMs", rtt},
                               {"summary", "DSUS Yanıtı (#" + std::to_string(pingSequence_) + " · 0x" + upperHex(type) +
                                               ") — RTT: " + rttText(rtt) + " ms"},
                               {"hex", DsuLabClientPackets::toHex(data)}}));
      }
    }
    sendBinary(data);
  }

  DsuTelemetryLabService& service_;
  SoupWebsocketConnection* socket_;
  GIOStream* base_;
  // Shared with the metered stream that the WebSocket runs on; sendText and sendBinary ask it
  // before queueing a frame.
  std::shared_ptr<WebSocketStreamMeter> meter_;
  std::uint32_t clientId_;
  GCancellable* cancellable_;
  gulong messageHandler_ = 0;
  gulong closedHandler_ = 0;
  std::unique_ptr<UdpSocket> udp_;
  // Together with the default port and slot, a usable target before any "connect": a ping sent
  // first goes to this computer.
  std::string host_ = kLoopback;
  int port_ = kDefaultTargetPort;
  int slot_ = 0;
  bool subscribed_ = false;
  TimerHandle resubscribeTimer_;
  TimerHandle rumbleStopTimer_;
  // Empty when no ping awaits its answer.
  std::optional<std::chrono::microseconds> pingStartedAt_;
  std::uint32_t pingSequence_ = 0;
  // Goes with resolvedAddress_, which counts only while this name equals host_.
  std::string resolvedHost_;
  std::optional<std::string> resolvedAddress_;
  // The name whose lookup is under way, empty when there is none. It keeps one name from being
  // looked up twice at once.
  std::string lookupHost_;
  // Datagrams waiting for the address of host_, in the order they are to be sent.
  std::vector<Bytes> pendingSends_;
};

// ---- the service -----------------------------------------------------------------------------

DsuTelemetryLabService::DsuTelemetryLabService(PairingRoomService& room, Options options)
    : room_(room), preferredPort_(options.preferredPort), idleTimeout_(std::max(options.idleTimeout, std::chrono::seconds(1))),
      requestDeadline_(std::max(options.requestDeadline, std::chrono::seconds(1))),
      port_(options.preferredPort),
      random_(std::random_device{}()) {
  // A clock or scheduler passed in is only borrowed and must outlive the service; the owned ones
  // are made just for what the caller left out.
  if (!options.clock) ownedClock_ = std::make_unique<SystemClock>();
  if (!options.timers) ownedTimers_ = std::make_unique<GlibTimerScheduler>();
  clock_ = options.clock ? options.clock : ownedClock_.get();
  timers_ = options.timers ? options.timers : ownedTimers_.get();
}

// Clearing alive_ first turns upgrade callbacks still attached to a message into no-ops. Timers
// and the snapshot subscription end next, as they call into this object, then the lab sockets, the
// listener and the HTTP server. Connections released on the way remove themselves from accepted_.
DsuTelemetryLabService::~DsuTelemetryLabService() {
  *alive_ = false;
  sweepTimer_.cancel();
  snapshotSubscription_.cancel();
  connections_.clear();
  if (listener_) {
    g_socket_service_stop(listener_);
    g_socket_listener_close(G_SOCKET_LISTENER(listener_));
    g_object_unref(listener_);
  }
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  for (const Accepted& accepted : accepted_) {
    // These connections are still referenced elsewhere. Without dropping the weak reference, their
    // end would call onConnectionGone on a destroyed service.
    g_object_weak_unref(G_OBJECT(accepted.connection), &DsuTelemetryLabService::onConnectionGone, this);
    g_io_stream_close(G_IO_STREAM(accepted.connection), nullptr, nullptr);
  }
}

// A weak-reference callback: the object is already being torn down, so its pointer may be compared
// but not used.
void DsuTelemetryLabService::onConnectionGone(gpointer self, GObject* connection) {
  auto& accepted = static_cast<DsuTelemetryLabService*>(self)->accepted_;
  std::erase_if(accepted, [&](const Accepted& a) { return G_OBJECT(a.connection) == connection; });
}

namespace {

// "address:port" of a socket address; empty for anything but an internet address.
std::string labPeerName(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string name = std::string(host ? host : "") + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(host);
  return name;
}

}  // namespace

// Closing entries stay listed until their connection is released, but no longer count. A newcomer
// can therefore take the place at once, and accepted_ may briefly hold more than kMaxConnections
// entries.
std::size_t DsuTelemetryLabService::acceptedConnectionCount() const {
  return static_cast<std::size_t>(std::count_if(accepted_.begin(), accepted_.end(),
                                                [](const Accepted& a) { return a.phase != Accepted::Phase::closing; }));
}

// Finds the entry by the client's address and port, which no two open connections to the same
// listening port share. Closing entries are skipped, as their port may come back with a new
// connection. The pointer holds only until accepted_ changes.
DsuTelemetryLabService::Accepted* DsuTelemetryLabService::acceptedFor(SoupServerMessage* message) {
  const std::string peer = labPeerName(soup_server_message_get_remote_address(message));
  if (peer.empty()) return nullptr;
  for (Accepted& accepted : accepted_) {
    if (accepted.peer == peer && accepted.phase != Accepted::Phase::closing) return &accepted;
  }
  return nullptr;
}

void DsuTelemetryLabService::closeAccepted(Accepted& accepted) {
  // The HTTP server is reading from the connection, so it cannot be closed under it: shutting the
  // socket down ends that read, and the server lets go of the connection (onConnectionGone drops
  // the entry then).
  accepted.phase = Accepted::Phase::closing;
  g_socket_shutdown(g_socket_connection_get_socket(accepted.connection), TRUE, TRUE, nullptr);
}

// Runs once a second, so a connection is cut at the deadline or up to about a second after it.
// Serving and upgraded connections are exempt.
void DsuTelemetryLabService::sweepWaitingConnections() {
  const auto now = clock_->monotonicNow();
  std::vector<GSocketConnection*> late;
  for (const Accepted& accepted : accepted_) {
    if (accepted.phase == Accepted::Phase::waiting && now - accepted.waitingSince >= requestDeadline_) {
      late.push_back(accepted.connection);
    }
  }
  // Closing may let the server drop a connection at once, which changes the list.
  for (GSocketConnection* connection : late) {
    // Searched again by pointer, since closing an earlier one may have removed this entry or moved
    // it within the list.
    auto it = std::find_if(accepted_.begin(), accepted_.end(), [&](const Accepted& a) { return a.connection == connection; });
    if (it != accepted_.end()) closeAccepted(*it);
  }
}

namespace {

// Sends a complete answer on a connection taken over from the HTTP server and closes it, without
// reading what the client may still be sending.
void refuseAndClose(SoupServerMessage* message, int status, const char* reason, const std::string& extraHeaders = {}) {
  // From here the HTTP server neither reads from the connection nor writes an answer of its own,
  // and this function owns the stream. Null means there is nothing to answer on.
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  const std::string body = std::string(reason) + "\n";
  // extraHeaders must be empty or end each header with "\r\n", because the blank line before the
  // body is added right after it. The length includes the newline: "Forbidden" makes 10 bytes.
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n" + extraHeaders + "\r\n" + body;
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), answer.data(), answer.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

}  // namespace

// Calling it again while running changes nothing and returns true. It returns false only if
// neither the preferred port nor any free one can be bound; nothing is left running then, and it
// may be tried again.
bool DsuTelemetryLabService::start() {
  if (listener_) return true;
  GSocketService* listener = g_socket_service_new();
  // Surplus connections are accepted only to be closed: a long queue keeps them from waiting.
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(listener), 128);
  auto listen = [&](int port) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    GSocketAddress* effective = nullptr;
    const bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(listener), address, G_SOCKET_TYPE_STREAM,
                                                  G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr);
    // With port 0 the system chooses, so the real number is read back. The Host check, ownOrigin
    // and the status answer all depend on it.
    if (ok) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    if (effective) g_object_unref(effective);
    g_object_unref(address);
    g_object_unref(loopback);
    return ok;
  };
  if (!listen(preferredPort_) && !listen(0)) {
    g_object_unref(listener);
    port_ = preferredPort_;
    return false;
  }
  listener_ = listener;
  // The server gets no listener of its own: connections reach it only through acceptConnection,
  // which keeps the count. The null "server-header" leaves the Server header out of the answers.
  server_ = soup_server_new("server-header", nullptr, nullptr);

  g_signal_connect(listener_, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) -> gboolean {
                     return static_cast<DsuTelemetryLabService*>(self)->acceptConnection(connection);
                   }),
                   this);
  // An early handler runs once the headers are in and before the body is read, so screenRequest
  // can refuse a request without taking in its body. The handler added next runs after the whole
  // request has arrived.
  soup_server_add_early_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
        static_cast<DsuTelemetryLabService*>(self)->screenRequest(message);
      },
      this, nullptr);
  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
        static_cast<DsuTelemetryLabService*>(self)->handleRequest(message, path);
      },
      this, nullptr);
  // A request whose headers came is being answered; once answered, the connection waits for its
  // next request under the deadline again.
  auto answered = +[](SoupServer*, SoupServerMessage* message, gpointer self) {
    auto* service = static_cast<DsuTelemetryLabService*>(self);
    if (Accepted* accepted = service->acceptedFor(message); accepted && accepted->phase == Accepted::Phase::serving) {
      accepted->phase = Accepted::Phase::waiting;
      accepted->waitingSince = service->clock_->monotonicNow();
    }
  };
  // Both signals are needed, since a request ends in one or the other. Upgraded connections are
  // not in the serving phase, so `answered` leaves them alone.
  g_signal_connect(server_, "request-finished", G_CALLBACK(answered), this);
  g_signal_connect(server_, "request-aborted", G_CALLBACK(answered), this);
  g_socket_service_start(listener_);
  sweepTimer_ = timers_->periodic(std::chrono::seconds(1), [this] { sweepWaitingConnections(); });

  // Filled from the current state before the first snapshot change arrives, so the listed phones
  // can be reached from the start.
  endpointAddresses_ = peerAddressesOf(buildAvailableEndpoints());
  snapshotSubscription_ = room_.snapshots().listen([this](const PairingRoomSnapshot& s) { onSnapshot(s); });
  return true;
}

bool DsuTelemetryLabService::acceptConnection(GSocketConnection* connection) {
  // A connection counts until whoever serves it (the HTTP server, a lab socket) lets go of it. At
  // the cap the one that has waited longest for a request makes room; busy ones are never cut.
  if (acceptedConnectionCount() >= kMaxConnections) {
    auto oldest = std::find_if(accepted_.begin(), accepted_.end(),
                               [](const Accepted& a) { return a.phase == Accepted::Phase::waiting; });
    // All counted connections are busy, so the newcomer is closed. TRUE tells the socket service
    // that the connection has been dealt with.
    if (oldest == accepted_.end()) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return TRUE;
    }
    closeAccepted(*oldest);
  }
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Reads and writes that wait this long fail, and the HTTP server or the WebSocket closes.
  g_socket_set_timeout(socket, static_cast<guint>(idleTimeout_.count()));
  GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  // Listed first: the server may read and screen a request that is already there before it returns.
  accepted_.push_back(Accepted{connection, labPeerName(remote), Accepted::Phase::waiting, clock_->monotonicNow()});
  if (local && remote && soup_server_accept_iostream(server_, G_IO_STREAM(connection), local, remote, nullptr)) {
    // Removes the entry when the last reference to the connection goes. In the other branch no
    // such notice exists, so the entry just added is taken off by hand.
    g_object_weak_ref(G_OBJECT(connection), &DsuTelemetryLabService::onConnectionGone, this);
  } else {
    accepted_.pop_back();
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  }
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  return TRUE;
}

void DsuTelemetryLabService::screenRequest(SoupServerMessage* message) {
  struct Seen {
    int hosts = 0;
    int lengths = 0;
    bool body = false;
  } seen;
  // Walks through all headers because repeated ones have to be counted; asking for one by name
  // would hide a second.
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(message),
      [](const char* name, const char* value, gpointer data) {
        auto& seen = *static_cast<Seen*>(data);
        if (g_ascii_strcasecmp(name, "Host") == 0) ++seen.hosts;
        if (g_ascii_strcasecmp(name, "Content-Length") == 0) {
          ++seen.lengths;
          // "Content-Length: 0" announces no body and is let through; any other value counts as
          // one, as does any Transfer-Encoding.
          if (g_strcmp0(value, "0") != 0) seen.body = true;
        }
        if (g_ascii_strcasecmp(name, "Transfer-Encoding") == 0) seen.body = true;
      },
      &seen);
  // The headers are in, so the request deadline stops applying to this connection until the
  // request is finished.
  if (Accepted* accepted = acceptedFor(message); accepted && accepted->phase == Accepted::Phase::waiting) {
    accepted->phase = Accepted::Phase::serving;
  }
  const std::string method = soup_server_message_get_method(message);
  // Repeated Host or Content-Length headers leave it open which one counts, so they are refused
  // before either is used. The order of the tests picks the status: a POST with a body gets 405,
  // not 413.
  if (seen.hosts > 1 || seen.lengths > 1) return refuseAndClose(message, 400, "Bad Request");
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") {
    return refuseAndClose(message, 405, "Method Not Allowed", "Allow: GET, HEAD, OPTIONS\r\n");
  }
  if (seen.body) return refuseAndClose(message, 413, "Content Too Large");
  if (!isAllowedHost(soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host"))) {
    return refuseAndClose(message, 403, "Forbidden");
  }
}

std::string DsuTelemetryLabService::ownOrigin() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool DsuTelemetryLabService::isAllowedHost(const char* host) const {
  if (!host) return false;
  const std::string port = ":" + std::to_string(port_);
  return host == kLoopback + port || host == "localhost" + port;
}

// A loopback address is allowed on any port. Any other address needs its exact pair with the port
// in the latest endpoint list, so a listed phone is reachable on its listed port alone.
bool DsuTelemetryLabService::isAllowedPeer(const std::string& address, int port) const {
  return isLoopbackAddress(address) || endpointAddresses_.count({address, port}) != 0;
}

void DsuTelemetryLabService::handleRequest(SoupServerMessage* message, const char* rawPath) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  if (!isAllowedHost(soup_message_headers_get_one(request, "Host"))) {
    respondText(message, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", "Forbidden");
    return;
  }
  // The page is served from here: only its own origin may read answers across origins.
  soup_message_headers_replace(response, "Access-Control-Allow-Origin", ownOrigin().c_str());
  soup_message_headers_replace(response, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  soup_message_headers_replace(response, "Access-Control-Allow-Headers", "*");
  soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");
  // The page acts (it sends datagrams): no other site may show it in a frame.
  soup_message_headers_replace(response, "Content-Security-Policy", "frame-ancestors 'none'");
  soup_message_headers_replace(response, "X-Frame-Options", "DENY");

  const std::string method = soup_server_message_get_method(message);
  // A preflight needs only the headers set above, so it ends here without a body.
  if (method == "OPTIONS") {
    soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  if (soup_message_headers_header_contains(request, "Upgrade", "websocket")) {
    // The page's own origin is the address it was loaded from, which the Host check allowed.
    const char* origin = soup_message_headers_get_one(request, "Origin");
    const char* host = soup_message_headers_get_one(request, "Host");
    // Browsers send Origin with every WebSocket handshake, so a page from elsewhere is caught here
    // even though its Host is right. A client that sends no Origin is let in.
    if (origin && std::string(origin) != "http://" + std::string(host ? host : "")) {
      respondText(message, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", "Forbidden");
      return;
    }
    if (connections_.size() >= kMaxLabSockets) {
      respondText(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", "Too many lab connections");
      return;
    }
    // No extensions: a compressed message could inflate past what its frames were metered at.
    soup_message_headers_remove(request, "Sec-WebSocket-Extensions");
    // The first call only checks the handshake; the second fills in the 101 answer. If either
    // fails, the status and body are replaced by a plain 400.
    if (!soup_websocket_server_check_handshake(message, nullptr, nullptr, nullptr, nullptr) ||
        !soup_websocket_server_process_handshake(message, nullptr, nullptr, nullptr, nullptr)) {
      respondText(message, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", "Bad Request");
      return;
    }
    // Once the 101 answer is written the connection is taken over (completeUpgrade).
    struct Upgrade {
      DsuTelemetryLabService* service;
      std::weak_ptr<bool> alive;
    };
    // The message may outlive the service, so the callback looks at alive_ before using the
    // service pointer. The Upgrade is freed along with the signal connection, whether or not the
    // signal ever fires.
    g_signal_connect_data(message, "wrote-informational",
                          G_CALLBACK(+[](SoupServerMessage* upgraded, gpointer data) {
                            auto* upgrade = static_cast<Upgrade*>(data);
                            auto alive = upgrade->alive.lock();
                            if (alive && *alive) upgrade->service->completeUpgrade(upgraded);
                          }),
                          new Upgrade{this, alive_},
                          [](gpointer data, GClosure*) { delete static_cast<Upgrade*>(data); }, static_cast<GConnectFlags>(0));
    return;
  }
  const std::string path = rawPath ? rawPath : "/";
  if (path == "/api/status") {
    const Json status{{"status", "ok"},
                      {"bridge", kBridgeName},
                      {"port", port_},
                      {"protocolVersion", dsu::kProtocolVersion},
                      {"endpoints", buildAvailableEndpoints()}};
    respondText(message, SOUP_STATUS_OK, "application/json; charset=utf-8", dumpJson(status));
    return;
  }
  serveStaticAsset(message, path);
}

void DsuTelemetryLabService::serveStaticAsset(SoupServerMessage* message, const std::string& requestPath) {
  // The path arrives still percent-encoded. An encoded "/", "\" or NUL is never a file of the lab.
  gchar* decoded = g_uri_unescape_string(requestPath.c_str(), "/\\");
  // Decoding fails on a malformed escape or one of the forbidden characters. The raw path is then
  // used only for the text of the 404.
  const bool decodable = decoded != nullptr;
  std::string path = decodable ? decoded : requestPath;
  g_free(decoded);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  // A path without a dot is taken as a view inside the page and gets index.html: "/lab/pads" shows
  // the page, while "/missing.png" ends in a 404.
  if (path.empty() || (path.find('.') == std::string::npos && path != "index.html")) path = "index.html";
  // Tested after decoding, so "%2e%2e/x" is recognised as "../x".
  if (!decodable || hasParentSegment(path) || path.find('\\') != std::string::npos) {
    respondNotFound(message, path);
    return;
  }

  const std::string key = kAssetFolder + path;
  std::optional<Bytes> bytes;
  if (auto cached = assetCache_.find(key); cached != assetCache_.end()) {
    bytes = cached->second;
  } else if ((bytes = loadAsset(key))) {
    // Only files that were found are cached. Misses are not, and neither is a bundle served under
    // an older name, so that name keeps following the current one.
    assetCache_[key] = *bytes;
  }
  if (!bytes && path.rfind("assets/", 0) == 0) {
    // A page still holding an older bundle name gets the current bundle.
    const std::optional<std::string>& bundle =
        endsWith(path, ".js") ? scriptBundle_ : (endsWith(path, ".css") ? styleBundle_ : std::nullopt);
    // The names are known only after index.html has been served once in this run; before that an
    // outdated name gets a 404.
    if (bundle) bytes = loadAsset(std::string(kAssetFolder) + "assets/" + *bundle);
  }
  if (!bytes) {
    respondNotFound(message, path);
    return;
  }
  if (path == "index.html") rememberBundleNames(*bytes);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, contentTypeFor(path), SOUP_MEMORY_COPY,
                                   reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Reads from the GResource data registered in the process and copies it, so the result does not
// depend on the GBytes released here. An unknown key gives nullopt, an empty file an empty vector.
std::optional<Bytes> DsuTelemetryLabService::loadAsset(const std::string& key) {
  const std::string resource = kResourcePrefix + key;
  GBytes* data = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!data) return std::nullopt;
  gsize size = 0;
  const auto* begin = static_cast<const std::uint8_t*>(g_bytes_get_data(data, &size));
  Bytes bytes(begin, begin + size);
  g_bytes_unref(data);
  return bytes;
}

// For "/assets/index-abc.js" the captured name is "index-abc.js"; the closing quote ends the
// match. The first match counts, and a page without one leaves the earlier name in place.
void DsuTelemetryLabService::rememberBundleNames(const Bytes& page) {
  const std::string text(page.begin(), page.end());
  static const std::regex script(R"(/assets/(index-[^"]*\.js))");
  static const std::regex style(R"(/assets/(index-[^"]*\.css))");
  std::smatch match;
  if (std::regex_search(text, match, script)) scriptBundle_ = match[1].str();
  if (std::regex_search(text, match, style)) styleBundle_ = match[1].str();
}

// Compares the ending with case. Answers carry "nosniff", so a browser will not guess past the
// fallback type: a new kind of script or style file needs a row here.
const char* DsuTelemetryLabService::contentTypeFor(const std::string& path) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".glb", "model/gltf-binary"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (endsWith(path, suffix)) return type;
  }
  return "application/octet-stream";
}

void DsuTelemetryLabService::completeUpgrade(SoupServerMessage* message) {
  // The signal fires for other 1xx answers too, such as 100 Continue; only 101 hands over the
  // connection.
  if (soup_server_message_get_status(message) != SOUP_STATUS_SWITCHING_PROTOCOLS) return;
  const char* originHeader = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
  const std::string origin = originHeader ? originHeader : "";
  GUri* uri = g_uri_ref(soup_server_message_get_uri(message));
  // A page's socket is bounded by kMaxLabSockets and its own pings, not by the request deadline.
  if (Accepted* accepted = acceptedFor(message)) accepted->phase = Accepted::Phase::upgraded;
  // Origin, URI and the accepted entry are all fetched before this call, because the message is
  // not to be relied on once its connection is gone.
  GIOStream* base = soup_server_message_steal_connection(message);
  if (!base) {
    g_uri_unref(uri);
    return;
  }
  auto meter = std::make_shared<WebSocketStreamMeter>(kMaxMessageBytes, kMaxPendingOutputBytes);
  GIOStream* metered = meteredWebSocketStreamNew(base, meter);
  SoupWebsocketConnection* socket = soup_websocket_connection_new(
      metered, uri, SOUP_WEBSOCKET_CONNECTION_SERVER, origin.empty() ? nullptr : origin.c_str(), nullptr, nullptr);
  // The WebSocket holds its own references on the stream and the URI, so these are released. The
  // base is kept a little longer, for Connection to take its reference.
  g_object_unref(metered);
  g_uri_unref(uri);
  soup_websocket_connection_set_max_incoming_payload_size(socket, kMaxMessageBytes);
  // Pings well within the idle time-out: a page that is open answers them and stays connected.
  soup_websocket_connection_set_keepalive_interval(socket, static_cast<guint>(std::max<std::int64_t>(1, idleTimeout_.count() / 3)));
  handleWebSocket(socket, base, std::move(meter));
  g_object_unref(socket);
  g_object_unref(base);
}

void DsuTelemetryLabService::handleWebSocket(SoupWebsocketConnection* socket, GIOStream* base,
                                             std::shared_ptr<WebSocketStreamMeter> meter) {
  // One random id per WebSocket, never 0 and within 31 bits, carried by the DSU requests it sends.
  // It makes it unlikely that a server takes two lab sockets for the same client.
  const auto clientId = std::uniform_int_distribution<std::uint32_t>(1, 0x7FFFFFFF)(random_);
  auto connection = std::make_unique<Connection>(*this, socket, base, std::move(meter), clientId);
  Connection* raw = connection.get();
  connections_.emplace(raw, std::move(connection));
  raw->open();
}

// Destroys the Connection, and is called from its own onClosed, so control must return without
// touching it again.
void DsuTelemetryLabService::closeConnection(Connection* connection) { connections_.erase(connection); }

std::string DsuTelemetryLabService::endpointsMessage() const {
  return dumpJson(Json{{"type", "kestrune_endpoints"}, {"endpoints", buildAvailableEndpoints()}});
}

// The set of allowed peers is renewed before the pages are told, so a page that reacts at once can
// already reach a new endpoint. It is renewed even when no page is connected.
void DsuTelemetryLabService::onSnapshot(const PairingRoomSnapshot& snapshot) {
  const Json endpoints = endpointsFor(snapshot);
  endpointAddresses_ = peerAddressesOf(endpoints);
  if (connections_.empty()) return;
  const std::string message = dumpJson(Json{{"type", "kestrune_endpoints"}, {"endpoints", endpoints}});
  for (auto& [raw, connection] : connections_) connection->sendText(message);
}

std::set<std::pair<std::string, int>> DsuTelemetryLabService::peerAddressesOf(const Json& endpoints) {
  std::set<std::pair<std::string, int>> addresses;
  for (const auto& endpoint : endpoints) addresses.emplace(endpoint["host"].get<std::string>(), endpoint["port"].get<int>());
  return addresses;
}

Json DsuTelemetryLabService::buildAvailableEndpoints() const { return endpointsFor(room_.currentSnapshot()); }

// Lists the relay ports first, then for each connected player a relay entry and, where its address
// is known, a direct one. The result reaches the pages and, through peerAddressesOf, decides which
// UDP peers are allowed, so a host added here also becomes reachable.
Json DsuTelemetryLabService::endpointsFor(const PairingRoomSnapshot& snapshot) {
  auto connected = [&](int first, int last) {
    return std::any_of(snapshot.players.begin(), snapshot.players.end(), [&](const RoomPlayerSlot& slot) {
      return slot.isConnected && slot.playerNumber >= first && slot.playerNumber <= last;
    });
  };
  std::vector<int> relayPorts = snapshot.openRelayPorts;
  // Sorted because the position decides the meaning below: the lowest port is A and shows players
  // 1 to 4, a later one is B and shows players 5 to 8.
  std::sort(relayPorts.begin(), relayPorts.end());
  // With no relay open, the base port is still listed so that the page has a target to offer.
  if (relayPorts.empty()) relayPorts.push_back(snapshot.baseRelayPort);

  Json endpoints = Json::array();
  for (std::size_t i = 0; i < relayPorts.size(); ++i) {
    const int port = relayPorts[i];
    const std::string label = std::string(i == 0 ? "Desktop DSU Port A" : "Desktop DSU Port B") + " (127.0.0.1:" +
                              std::to_string(port) + ")";
    endpoints.push_back(Json{{"id", "desktop-relay-" + std::to_string(port)},
                             {"label", label},
                             {"host", kLoopback},
                             {"port", port},
                             {"slot", 0},
                             {"connected", i == 0 ? connected(1, 4) : connected(5, 8)}});
  }
  for (const RoomPlayerSlot& slot : snapshot.players) {
    if (!slot.isConnected) continue;
    const int n = slot.playerNumber;
    const std::string number = std::to_string(n);
    std::string name = "Player " + number;
    if (slot.playerName && !slot.playerName->empty()) {
      name = *slot.playerName;
    } else if (slot.deviceModelName && !slot.deviceModelName->empty()) {
      name = *slot.deviceModelName;
    }
    // Players 1-4 sit on the base relay port, 5-8 on the port after it.
    const int relayPort = snapshot.baseRelayPort + (n <= 4 ? 0 : 1);
    endpoints.push_back(Json{{"id", "player-relay-" + number},
                             {"label", "P" + number + " · " + name + " (Relay 127.0.0.1:" + std::to_string(relayPort) + ")"},
                             {"host", kLoopback},
                             {"port", relayPort},
                             {"slot", (n - 1) & 3},
                             {"connected", true}});
    const std::string ip = slot.remoteIp.value_or("");
    // Left out when the address is unknown or is 127.0.0.1. These are the only entries with
    // another host, so they alone open UDP traffic beyond this computer. The slot is 0 whatever
    // the player's number.
    if (!ip.empty() && ip != kLoopback) {
      endpoints.push_back(Json{{"id", "player-direct-" + number},
                               {"label", "P" + number + " · " + name + " Doğrudan (" + ip + ":" +
                                             std::to_string(PairingRoomService::kPhoneDsuPort) + ")"},
                               {"host", ip},
                               {"port", PairingRoomService::kPhoneDsuPort},
                               {"slot", 0},
                               {"connected", true}});
    }
  }
  return endpoints;
}

}  // namespace kestrune
