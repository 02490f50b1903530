#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string_view>

#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/platform/udp_socket.h"
#include "core/src/common/bounded_json.h"
#include "core/src/dsu/dsu_lab_client_packets.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

constexpr const char* kLoopback = "127.0.0.1";
constexpr double kMaxRumbleMs = 10000;

std::string dumpJson(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool isLoopbackAddress(const std::string& address) { return address.rfind("127.", 0) == 0; }

bool isIpLiteral(const std::string& host) { return g_hostname_is_ip_address(host.c_str()); }

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

void respondText(SoupServerMessage* message, guint status, const std::string& contentType, const std::string& body) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void respondNotFound(SoupServerMessage* message, const std::string& path) {
  respondText(message, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not Found: " + path);
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hasParentSegment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// A JSON number as an integer, or nothing for any other value. Reals are truncated; the result is
// kept within `lo`..`hi` when `clamp` is set, and refused outside it otherwise.
std::optional<std::int64_t> integerOf(const Json& value, double lo, double hi, bool clamp, bool round = false) {
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  number = round ? std::round(number) : std::trunc(number);
  if (number < lo || number > hi) {
    if (!clamp) return std::nullopt;
    number = std::clamp(number, lo, hi);
  }
  return static_cast<std::int64_t>(number);
}

// The value under `key`, or `fallback` when the key is missing.
Json valueOr(const Json& object, const char* key, const Json& fallback) {
  const auto it = object.find(key);
  return it == object.end() ? fallback : *it;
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
  Connection(DsuTelemetryLabService& service, SoupWebsocketConnection* socket, std::uint32_t clientId)
      : service_(service), socket_(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket))), clientId_(clientId),
        cancellable_(g_cancellable_new()) {
    messageHandler_ = g_signal_connect(socket_, "message", G_CALLBACK(&Connection::onMessage), this);
    closedHandler_ = g_signal_connect(socket_, "closed", G_CALLBACK(&Connection::onClosed), this);
  }

  ~Connection() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_signal_handler_disconnect(socket_, messageHandler_);
    g_signal_handler_disconnect(socket_, closedHandler_);
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    g_object_unref(socket_);
  }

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

  void sendText(const std::string& text) {
    if (isOpen()) soup_websocket_connection_send_text(socket_, text.c_str());
  }

 private:
  // Errors of the sends one command starts; they follow the command's event.
  using Errors = std::vector<std::string>;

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

  void flush(const Errors& errors) {
    std::vector<std::string> sent;
    for (const auto& error : errors) {
      if (std::find(sent.begin(), sent.end(), error) != sent.end()) continue;
      sent.push_back(error);
      sendError(error);
    }
  }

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
      pendingSends_.push_back(std::move(bytes));
      if (lookupHost_ != host_) startLookup();
      return;
    }
    if (!service_.isAllowedPeer(address)) {
      fail("only loopback and the listed endpoints can be reached");
      return;
    }
    std::string error;
    if (!udp_->send(bytes, {address, static_cast<std::uint16_t>(port_)}, &error)) fail(error);
  }

  struct Lookup {
    Connection* connection;
    GCancellable* cancellable;
    std::string host;
  };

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
    const bool cancelled = g_cancellable_is_cancelled(lookup->cancellable);
    g_object_unref(lookup->cancellable);
    if (cancelled) {
      if (error) g_error_free(error);
      g_resolver_free_addresses(addresses);
      return;
    }
    Connection& connection = *lookup->connection;
    if (connection.lookupHost_ == lookup->host) connection.lookupHost_.clear();
    std::optional<std::string> address;
    if (addresses) {
      gchar* text = g_inet_address_to_string(G_INET_ADDRESS(addresses->data));
      address = text;
      g_free(text);
      g_resolver_free_addresses(addresses);
    }
    if (lookup->host != connection.host_) {
      if (error) g_error_free(error);
      return;  // the target changed meanwhile; its own lookup sends what waits
    }
    auto pending = std::exchange(connection.pendingSends_, {});
    if (!address) {
      connection.sendError(error ? error->message : "no address found");
      if (error) g_error_free(error);
      return;
    }
    if (error) g_error_free(error);
    connection.resolvedHost_ = lookup->host;
    connection.resolvedAddress_ = address;
    for (auto& bytes : pending) connection.sendToTarget(std::move(bytes), nullptr);
  }

  void sendSubscriptionSet(Errors* errors) {
    if (!subscribed_) return;
    sendToTarget(DsuLabClientPackets::controllerInfo(clientId_), errors);
    sendToTarget(DsuLabClientPackets::motorInfo(clientId_, slot_), errors);
    sendToTarget(DsuLabClientPackets::padData(clientId_, slot_), errors);
  }

  void handleText(std::string_view text) {
    auto read = jsonv::readJsonObject<Json>(text);
    if (!read) return;
    const Json& command = *read.value;
    const auto type = command.find("type");
    if (type == command.end() || !type->is_string()) return;
    const std::string name = type->get<std::string>();
    if (name == "connect") {
      handleConnect(command);
    } else if (name == "select_slot") {
      const auto slot = integerOf(valueOr(command, "slot", 0), 0, 3, true);
      if (!slot) return;
      slot_ = static_cast<int>(*slot);
      sendSubscriptionSet(nullptr);
    } else if (name == "send_rumble") {
      handleRumble(command);
    } else if (name == "send_ping") {
      pingSequence_ = (pingSequence_ + 1) & 0x7FFFFFFF;
      pingStartedAt_ = service_.clock_->monotonicNow();
      Errors errors;
      const Bytes probe = DsuLabClientPackets::motorInfo(clientId_, slot_);
      sendToTarget(probe, &errors);
      txEvent("PING_PROBE", probe,
              "DSUC MotorInfo / Ping Sorgusu (#" + std::to_string(pingSequence_) + " · 0x110001) -> " + target());
      flush(errors);
    } else if (name == "send_custom_udp") {
      handleCustomUdp(command);
    } else if (name == "disconnect") {
      subscribed_ = false;
      resubscribeTimer_.cancel();
      rumbleStopTimer_.cancel();
    }
  }

  void handleConnect(const Json& command) {
    const Json host = valueOr(command, "host", kLoopback);
    if (!host.is_string()) return;
    host_ = trimmed(host.get<std::string>());
    if (host_.empty()) host_ = kLoopback;
    resolvedAddress_.reset();
    pendingSends_.clear();  // meant for the previous target
    const auto port = integerOf(valueOr(command, "port", kDefaultTargetPort), 1, 65535, false);
    if (!port) return;
    port_ = static_cast<int>(*port);
    const auto slot = integerOf(valueOr(command, "slot", 0), 0, 3, true);
    if (!slot) return;
    slot_ = static_cast<int>(*slot);

    subscribed_ = true;
    Errors errors;
    sendToTarget(DsuLabClientPackets::version(clientId_), &errors);
    sendSubscriptionSet(&errors);
    resubscribeTimer_ = service_.timers_->periodic(std::chrono::seconds(1), [this] { sendSubscriptionSet(nullptr); });
    txEvent("DSUC_SUBSCRIBE", DsuLabClientPackets::padData(clientId_, slot_),
            "DSUC Abonelik (0x100001 + 0x100002 + 0x110001) -> " + target() + " (Slot " + std::to_string(slot_) + ")");
    flush(errors);
  }

  void handleRumble(const Json& command) {
    const auto left = integerOf(valueOr(command, "leftMotor", 0), 0, 255, true, true);
    const auto right = integerOf(valueOr(command, "rightMotor", 0), 0, 255, true, true);
    const auto duration = integerOf(valueOr(command, "durationMs", 0), 0, kMaxRumbleMs, true, true);
    if (!left || !right || !duration) return;
    rumbleStopTimer_.cancel();
    Errors errors;
    const Bytes leftPacket = DsuLabClientPackets::rumble(clientId_, slot_, 0, *left);
    sendToTarget(leftPacket, &errors);
    sendToTarget(DsuLabClientPackets::rumble(clientId_, slot_, 1, *right), &errors);
    txEvent("RUMBLE_CMD", leftPacket,
            "DSUC Rumble (0x110002 · 30B) -> Slot " + std::to_string(slot_) + " · Sol(M0):" + std::to_string(*left) +
                " Sağ(M1):" + std::to_string(*right) + " (" + std::to_string(*duration) + "ms)");
    flush(errors);
    if (*duration > 0 && (*left > 0 || *right > 0)) {
      const int slot = slot_;
      rumbleStopTimer_ = service_.timers_->oneShot(std::chrono::milliseconds(*duration), [this, slot] {
        sendToTarget(DsuLabClientPackets::rumble(clientId_, slot, 0, 0), nullptr);
        sendToTarget(DsuLabClientPackets::rumble(clientId_, slot, 1, 0), nullptr);
      });
    }
  }

  void handleCustomUdp(const Json& command) {
    const Json format = valueOr(command, "format", "utf8");
    const Json payload = valueOr(command, "payload", "");
    if (!format.is_string() || !payload.is_string()) return;
    const std::string text = payload.get<std::string>();
    const Bytes bytes = format.get<std::string>() == "hex" ? DsuLabClientPackets::fromHex(text)
                                                           : Bytes(text.begin(), text.end());
    if (bytes.empty()) return;
    Errors errors;
    sendToTarget(bytes, &errors);
    txEvent("CUSTOM_UDP", bytes,
            "Özel UDP Datagram Gönderildi (" + std::to_string(bytes.size()) + " Bayt) -> " + target());
    flush(errors);
  }

  void onDatagram(UdpDatagram&& datagram) {
    if (!isOpen() || !service_.isAllowedPeer(datagram.sender.address)) return;
    const Bytes& data = datagram.data;
    if (data.size() >= 20 && wire::readU32(data, 0) == dsu::kServerMagic && pingStartedAt_) {
      const std::uint32_t type = wire::readU32(data, 16);
      if (type == dsu::kTypeVersion || type == dsu::kTypeMotorInfo) {
        const auto elapsed = service_.clock_->monotonicNow() - *pingStartedAt_;
        const double rtt = std::round(static_cast<double>(elapsed.count()) / 10.0) / 100.0;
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
    soup_websocket_connection_send_binary(socket_, data.data(), data.size());
  }

  DsuTelemetryLabService& service_;
  SoupWebsocketConnection* socket_;
  std::uint32_t clientId_;
  GCancellable* cancellable_;
  gulong messageHandler_ = 0;
  gulong closedHandler_ = 0;
  std::unique_ptr<UdpSocket> udp_;
  std::string host_ = kLoopback;
  int port_ = kDefaultTargetPort;
  int slot_ = 0;
  bool subscribed_ = false;
  TimerHandle resubscribeTimer_;
  TimerHandle rumbleStopTimer_;
  std::optional<std::chrono::microseconds> pingStartedAt_;
  std::uint32_t pingSequence_ = 0;
  std::string resolvedHost_;
  std::optional<std::string> resolvedAddress_;
  std::string lookupHost_;
  std::vector<Bytes> pendingSends_;
};

// ---- the service -----------------------------------------------------------------------------

DsuTelemetryLabService::DsuTelemetryLabService(PairingRoomService& room, Options options)
    : room_(room), preferredPort_(options.preferredPort), port_(options.preferredPort),
      random_(std::random_device{}()) {
  if (!options.clock) ownedClock_ = std::make_unique<SystemClock>();
  if (!options.timers) ownedTimers_ = std::make_unique<GlibTimerScheduler>();
  clock_ = options.clock ? options.clock : ownedClock_.get();
  timers_ = options.timers ? options.timers : ownedTimers_.get();
}

DsuTelemetryLabService::~DsuTelemetryLabService() {
  snapshotSubscription_.cancel();
  connections_.clear();
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

bool DsuTelemetryLabService::start() {
  if (server_) return true;
  SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
  auto listen = [&](int port) {
    GError* error = nullptr;
    const bool ok = soup_server_listen_local(server, static_cast<guint>(port), SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (error) g_error_free(error);
    return ok;
  };
  if (!listen(preferredPort_) && !listen(0)) {
    g_object_unref(server);
    return false;
  }
  GSList* uris = soup_server_get_uris(server);
  port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : preferredPort_;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  server_ = server;

  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
        static_cast<DsuTelemetryLabService*>(self)->handleRequest(message, path);
      },
      this, nullptr);
  // No origin here: libsoup would refuse clients that send none. handleRequest checks it.
  soup_server_add_websocket_handler(
      server_, nullptr, nullptr, nullptr,
      [](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* socket, gpointer self) {
        static_cast<DsuTelemetryLabService*>(self)->handleWebSocket(socket);
      },
      this, nullptr);

  endpointHosts_.clear();
  for (const auto& endpoint : buildAvailableEndpoints()) endpointHosts_.insert(endpoint["host"].get<std::string>());
  snapshotSubscription_ = room_.snapshots().listen([this](const PairingRoomSnapshot& s) { onSnapshot(s); });
  return true;
}

std::string DsuTelemetryLabService::ownOrigin() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool DsuTelemetryLabService::isAllowedHost(const char* host) const {
  if (!host) return false;
  const std::string port = ":" + std::to_string(port_);
  return host == kLoopback + port || host == "localhost" + port;
}

bool DsuTelemetryLabService::isAllowedPeer(const std::string& address) const {
  return isLoopbackAddress(address) || endpointHosts_.count(address) != 0;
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
  soup_message_headers_replace(response, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  soup_message_headers_replace(response, "Access-Control-Allow-Headers", "*");
  soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");

  const std::string method = soup_server_message_get_method(message);
  if (method == "OPTIONS") {
    soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  if (soup_message_headers_header_contains(request, "Upgrade", "websocket")) {
    const char* origin = soup_message_headers_get_one(request, "Origin");
    if (origin && origin != ownOrigin()) {
      respondText(message, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", "Forbidden");
    } else if (connections_.size() >= kMaxLabSockets) {
      respondText(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", "Too many lab connections");
    }
    return;  // status left unset: libsoup completes the handshake, or answers 400 for a bad one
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
  const bool decodable = decoded != nullptr;
  std::string path = decodable ? decoded : requestPath;
  g_free(decoded);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty() || (path.find('.') == std::string::npos && path != "index.html")) path = "index.html";
  if (!decodable || hasParentSegment(path) || path.find('\\') != std::string::npos) {
    respondNotFound(message, path);
    return;
  }

  const std::string key = kAssetFolder + path;
  std::optional<Bytes> bytes;
  if (auto cached = assetCache_.find(key); cached != assetCache_.end()) {
    bytes = cached->second;
  } else if ((bytes = loadAsset(key))) {
    assetCache_[key] = *bytes;
  }
  if (!bytes && path.rfind("assets/", 0) == 0) {
    // A page still holding an older bundle name gets the current bundle.
    const std::optional<std::string>& bundle =
        endsWith(path, ".js") ? scriptBundle_ : (endsWith(path, ".css") ? styleBundle_ : std::nullopt);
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

void DsuTelemetryLabService::rememberBundleNames(const Bytes& page) {
  const std::string text(page.begin(), page.end());
  static const std::regex script(R"(/assets/(index-[^"]*\.js))");
  static const std::regex style(R"(/assets/(index-[^"]*\.css))");
  std::smatch match;
  if (std::regex_search(text, match, script)) scriptBundle_ = match[1].str();
  if (std::regex_search(text, match, style)) styleBundle_ = match[1].str();
}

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

void DsuTelemetryLabService::handleWebSocket(SoupWebsocketConnection* socket) {
  const auto clientId = std::uniform_int_distribution<std::uint32_t>(1, 0x7FFFFFFF)(random_);
  auto connection = std::make_unique<Connection>(*this, socket, clientId);
  Connection* raw = connection.get();
  connections_.emplace(raw, std::move(connection));
  raw->open();
}

void DsuTelemetryLabService::closeConnection(Connection* connection) { connections_.erase(connection); }

std::string DsuTelemetryLabService::endpointsMessage() const {
  return dumpJson(Json{{"type", "kestrune_endpoints"}, {"endpoints", buildAvailableEndpoints()}});
}

void DsuTelemetryLabService::onSnapshot(const PairingRoomSnapshot& snapshot) {
  const Json endpoints = endpointsFor(snapshot);
  endpointHosts_.clear();
  for (const auto& endpoint : endpoints) endpointHosts_.insert(endpoint["host"].get<std::string>());
  if (connections_.empty()) return;
  const std::string message = dumpJson(Json{{"type", "kestrune_endpoints"}, {"endpoints", endpoints}});
  for (auto& [raw, connection] : connections_) connection->sendText(message);
}

Json DsuTelemetryLabService::buildAvailableEndpoints() const { return endpointsFor(room_.currentSnapshot()); }

Json DsuTelemetryLabService::endpointsFor(const PairingRoomSnapshot& snapshot) {
  auto connected = [&](int first, int last) {
    return std::any_of(snapshot.players.begin(), snapshot.players.end(), [&](const RoomPlayerSlot& slot) {
      return slot.isConnected && slot.playerNumber >= first && slot.playerNumber <= last;
    });
  };
  std::vector<int> relayPorts = snapshot.openRelayPorts;
  std::sort(relayPorts.begin(), relayPorts.end());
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
