#include "app/core/cloud/realtime_client.h"
#include "core/src/common/log_domains.h"

#include <glib.h>

#include <utility>

namespace kestrune {
namespace {

std::string websocketUrlFor(const std::string& backendUrl, const std::string& apiKey) {
  std::string url = backendUrl;
  if (url.rfind("https://", 0) == 0) {
    url = "wss://" + url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    url = "ws://" + url.substr(7);
  }
  gchar* key = g_uri_escape_string(apiKey.c_str(), nullptr, FALSE);
  url += "/realtime/v1/websocket?apikey=" + std::string(key) + "&vsn=1.0.0";
  g_free(key);
  return url;
}

constexpr int kMaxSocketRedirects = 5;

bool isRedirectStatus(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string asciiLowerCase(const std::string& text) {
  gchar* down = g_ascii_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(down);
  g_free(down);
  return result;
}

// A refused join whose reason says the token expired ("Token has expired 12 seconds ago", "jwt
// expired"): renewing the token, not trying the same one again, is what helps.
bool saysTokenExpired(const RealtimeMessage& reply) {
  const auto response = reply.payload.find("response");
  if (response == reply.payload.end() || !response->is_object()) return false;
  std::string reason;
  for (const char* key : {"reason", "message"}) {
    const auto it = response->find(key);
    if (it != response->end() && it->is_string()) reason += " " + it->get<std::string>();
  }
  reason = asciiLowerCase(reason);
  return reason.find("expired") != std::string::npos &&
         (reason.find("token") != std::string::npos || reason.find("jwt") != std::string::npos);
}

}  // namespace

// ---- channel --------------------------------------------------------------------------------

void RealtimeChannel::onBroadcast(const std::string& event, Listener listener) {
  listeners_.emplace(event, std::move(listener));
}

void RealtimeChannel::subscribe(std::function<void(BackendStatus)> done) {
  auto client = client_.lock();
  if (!client) {
    if (done) done(std::string("the realtime client is gone"));
    return;
  }
  if (status_ == Status::joined) {
    if (done) done(std::nullopt);
    return;
  }
  if (joinDone_ && done) {
    // A second subscribe while joining hears the same answer.
    joinDone_ = [first = std::move(joinDone_), second = std::move(done)](BackendStatus result) {
      first(result);
      second(result);
    };
  } else if (done) {
    joinDone_ = std::move(done);
  }
  wanted_ = true;
  // A join already under way (a first join, or the rejoin after a lost connection) answers this
  // subscribe too; a second join would only make the server drop the first.
  if (status_ == Status::joining) return;
  status_ = Status::joining;
  armJoinTimer(client->options_.joinTimeout);
  if (client->isConnected()) {
    client->sendJoin(*this);
  } else {
    client->ensureConnected();
  }
}

void RealtimeChannel::sendBroadcast(const std::string& event, const nlohmann::ordered_json& payload,
                                    std::function<void(BackendStatus)> done) {
  auto client = client_.lock();
  BackendStatus result;
  if (!client || status_ != Status::joined || !client->isConnected()) {
    result = std::string("the realtime channel is not joined");
  } else if (!client->send(RealtimeMessage::broadcast(topic_, event, payload, joinRef_))) {
    result = std::string("the realtime message could not be sent");
  }
  if (done) done(result);
}

void RealtimeChannel::armJoinTimer(std::chrono::milliseconds timeout) {
  joinTimer_ = scheduleTimeout(timeout, [this] {
    finishJoin(std::string("joining the realtime channel timed out"));
    return false;
  });
}

void RealtimeChannel::finishJoin(BackendStatus result) {
  joinTimer_.reset();
  if (result) {
    status_ = Status::failed;
    wanted_ = false;
  } else {
    status_ = Status::joined;
  }
  if (auto done = std::exchange(joinDone_, nullptr)) done(result);
}

// ---- client ---------------------------------------------------------------------------------

std::shared_ptr<RealtimeClient> RealtimeClient::create(const std::string& backendUrl, std::string apiKey,
                                                       TokenSource tokens, Options options) {
  return std::shared_ptr<RealtimeClient>(
      new RealtimeClient(backendUrl, websocketUrlFor(backendUrl, apiKey), std::move(tokens), std::move(options)));
}

RealtimeClient::RealtimeClient(std::string backendUrl, std::string websocketUrl, TokenSource tokens, Options options)
    : backendUrl_(std::move(backendUrl)),
      websocketUrl_(std::move(websocketUrl)),
      tokens_(std::move(tokens)),
      options_(std::move(options)),
      session_(soup_session_new()),
      cancellable_(g_cancellable_new()) {
  if (options_.reconnectDelays.empty()) options_.reconnectDelays.push_back(std::chrono::milliseconds(1'000));
}

RealtimeClient::~RealtimeClient() {
  g_cancellable_cancel(cancellable_);
  abandonDial();
  dropConnection();
  g_object_unref(cancellable_);
  g_object_unref(session_);
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const std::string& name) {
  const std::string topic = realtimeTopic(name);
  auto& slot = channels_[topic];
  // One channel per topic for the whole run: after a failed join its holder subscribes it again.
  if (!slot) slot = std::shared_ptr<RealtimeChannel>(new RealtimeChannel(weak_from_this(), topic));
  return slot;
}

bool RealtimeClient::anyChannelWanted() const {
  for (const auto& [topic, channel] : channels_) {
    if (channel->wanted_) return true;
  }
  return false;
}

void RealtimeClient::ensureConnected() {
  if (connection_ || connecting_ || reconnectTimer_.active()) return;
  connect();
}

void RealtimeClient::connect() {
  reconnectTimer_.reset();
  abandonDial();
  dialCancellable_ = g_cancellable_new();
  // One deadline for the whole handshake: a server that accepts the connection and then says
  // nothing must not keep the relay down longer than any other backend request would.
  handshakeTimer_ = scheduleTimeout(options_.handshakeTimeout, [this] {
    handshakeTimer_.reset();
    abandonDial();
    onConnectFailed("the realtime handshake timed out", true);
    return false;
  });
  dial(websocketUrl_, 0);
}

void RealtimeClient::abandonDial(bool cancel) {
  ++dialSerial_;  // a late answer of this handshake is dropped
  connecting_ = false;
  handshakeTimer_.reset();
  if (dialCancellable_) {
    if (cancel) g_cancellable_cancel(dialCancellable_);
    g_clear_object(&dialCancellable_);
  }
}

void RealtimeClient::dial(const std::string& address, int hops) {
  SoupMessage* message = soup_message_new("GET", address.c_str());
  if (message == nullptr) {
    abandonDial();
    onConnectFailed("the realtime address is not valid", false);
    return;
  }
  // Redirects are looked at here, before the key in the address or a join's token goes anywhere.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  connecting_ = true;
  struct Pending {
    std::weak_ptr<RealtimeClient> client;
    unsigned long serial;
    std::string address;
    int hops;
    SoupMessage* message;
  };
  auto* pending = new Pending{weak_from_this(), dialSerial_, address, hops, message};  // owns the message's ref
  soup_session_websocket_connect_async(
      session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, dialCancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        SoupWebsocketConnection* connection =
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
        const std::string why = connection ? std::string() : (error ? error->message : "unknown error");
        g_clear_error(&error);
        auto self = pending->client.lock();
        if (!self || pending->serial != self->dialSerial_) {
          // Abandoned (timed out, or the client is gone): whatever came is dropped.
          if (connection) g_object_unref(connection);
        } else {
          self->onDialed(pending->address, pending->hops, pending->message, connection, why);
        }
        g_object_unref(pending->message);
      },
      pending);
}

void RealtimeClient::onDialed(const std::string& address, int hops, SoupMessage* message,
                              SoupWebsocketConnection* connection, const std::string& why) {
  if (connection) {
    abandonDial(false);
    onConnected(connection);
    return;
  }
  const guint status = soup_message_get_status(message);
  if (isRedirectStatus(status)) {
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    const auto target = backendRedirectTarget(backendUrl_, address, location);
    if (target && hops < kMaxSocketRedirects) {
      dial(*target, hops + 1);
      return;
    }
    abandonDial();
    onConnectFailed("the backend sent the realtime socket to another address; it was not followed", false);
    return;
  }
  abandonDial();
  // No HTTP answer at all, or a gateway that cannot reach the service behind it.
  onConnectFailed(why, status == 0 || status == 502 || status == 503 || status == 504);
}

void RealtimeClient::noteReachable(bool reachable) {
  if (tokens_.reachable) tokens_.reachable(reachable);
}

void RealtimeClient::onConnected(SoupWebsocketConnection* connection) {
  connection_ = connection;
  attempts_ = 0;
  pendingHeartbeat_.reset();
  g_signal_connect(connection_, "message",
                   G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
                     if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
                     gsize size = 0;
                     const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                     static_cast<RealtimeClient*>(data)->onText(std::string(text ? text : "", size));
                   }),
                   this);
  g_signal_connect(connection_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                     static_cast<RealtimeClient*>(data)->onClosed();
                   }),
                   this);
  heartbeatTimer_ = scheduleTimeout(options_.heartbeatInterval, [this] {
    sendHeartbeat();
    return connection_ != nullptr;
  });
  for (auto& [topic, channel] : channels_) {
    if (channel->wanted_) sendJoin(*channel);
  }
  noteReachable(true);
}

void RealtimeClient::onConnectFailed(const std::string& why, bool unreachable) {
  // The socket's address carries the key: it never reaches the log, even inside an error text.
  std::string said = why;
  if (const auto query = websocketUrl_.find('?'); query != std::string::npos) {
    for (auto at = said.find(websocketUrl_.substr(query)); at != std::string::npos;
         at = said.find(websocketUrl_.substr(query))) {
      said.replace(at, websocketUrl_.size() - query, "?…");
    }
  }
  g_log(log_domain::kCloud, G_LOG_LEVEL_DEBUG, "realtime connection failed: %s", said.c_str());
  scheduleReconnect();
  // Last: the owner may act on it at once (and the client may not outlive what it hears).
  if (unreachable) noteReachable(false);
}

void RealtimeClient::dropConnection() {
  heartbeatTimer_.reset();
  pendingHeartbeat_.reset();
  if (!connection_) return;
  SoupWebsocketConnection* connection = std::exchange(connection_, nullptr);
  g_signal_handlers_disconnect_by_data(connection, this);
  if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }
  g_object_unref(connection);
}

void RealtimeClient::onClosed() {
  dropConnection();
  for (auto& [topic, channel] : channels_) {
    if (channel->status_ == RealtimeChannel::Status::joined) channel->status_ = RealtimeChannel::Status::joining;
  }
  scheduleReconnect();
}

void RealtimeClient::scheduleReconnect() {
  if (!anyChannelWanted()) return;
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(attempts_), options_.reconnectDelays.size() - 1);
  ++attempts_;
  reconnectTimer_ = scheduleTimeout(options_.reconnectDelays[index], [this] {
    reconnectTimer_.reset();
    if (!connection_ && !connecting_ && anyChannelWanted()) connect();
    return false;
  });
}

std::string RealtimeClient::nextRef() { return std::to_string(++ref_); }

bool RealtimeClient::send(const RealtimeMessage& message) {
  if (!connection_ || soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN) return false;
  soup_websocket_connection_send_text(connection_, message.encode().c_str());
  return true;
}

void RealtimeClient::sendJoin(RealtimeChannel& channel) {
  const std::string ref = nextRef();
  channel.joinRef_ = ref;
  channel.status_ = RealtimeChannel::Status::joining;
  // A rejoin after a lost connection waits no longer than a first join: a join the server never
  // answers ends as failed, and the holder tries again.
  if (!channel.joinTimer_.active()) channel.armJoinTimer(options_.joinTimeout);
  // The token is asked for fresh: after a suspend it has expired, and a join with it would only be
  // refused. It goes out only if this join is still the one under way on an open socket.
  auto withToken = [weak = weak_from_this(), topic = channel.topic_, ref](const std::string& token) {
    auto self = weak.lock();
    if (!self) return;
    const auto it = self->channels_.find(topic);
    if (it == self->channels_.end()) return;
    RealtimeChannel& joining = *it->second;
    if (joining.status_ != RealtimeChannel::Status::joining || joining.joinRef_ != ref) return;
    joining.joinToken_ = token;
    self->send(RealtimeMessage::join(topic, ref, token));
  };
  if (tokens_.fresh) {
    tokens_.fresh(withToken);
  } else {
    withToken(tokens_.current ? tokens_.current() : std::string());
  }
}

void RealtimeClient::updateAccessToken() {
  if (!connection_ || !tokens_.current) return;
  const std::string token = tokens_.current();
  for (auto& [topic, channel] : channels_) {
    if (channel->status_ == RealtimeChannel::Status::joined) sendAccessToken(*channel, token);
  }
}

void RealtimeClient::sendAccessToken(RealtimeChannel& channel, const std::string& token) {
  RealtimeMessage message;
  message.topic = channel.topic_;
  message.event = "access_token";
  message.payload = {{"access_token", token}};
  message.ref = nextRef();
  message.joinRef = channel.joinRef_;
  if (send(message)) channel.joinToken_ = token;
}

void RealtimeClient::sendHeartbeat() {
  if (!connection_) return;
  if (pendingHeartbeat_) {
    // The previous heartbeat was never answered: the connection is dead even if the socket is open.
    g_log(log_domain::kCloud, G_LOG_LEVEL_DEBUG, "realtime heartbeat unanswered; reconnecting");
    onClosed();
    noteReachable(false);
    return;
  }
  pendingHeartbeat_ = nextRef();
  send(RealtimeMessage::heartbeat(*pendingHeartbeat_));
}

void RealtimeClient::onText(const std::string& text) {
  auto message = RealtimeMessage::decode(text);
  if (!message) return;
  if (message->topic == RealtimeMessage::kPhoenixTopic) {
    if (message->replyStatus() && message->ref == pendingHeartbeat_) pendingHeartbeat_.reset();
    return;
  }
  const auto it = channels_.find(message->topic);
  if (it == channels_.end()) return;
  auto channel = it->second;  // kept alive while its listeners run
  if (auto status = message->replyStatus()) {
    if (channel->status_ == RealtimeChannel::Status::joining && message->ref == channel->joinRef_) {
      if (*status == "ok") {
        // A token that changed while the join was on its way (a sign-in, a renewal) was not sent to
        // a channel not yet joined: it goes now, or the channel would keep the one it joined with.
        if (tokens_.current) {
          if (const std::string token = tokens_.current(); token != channel->joinToken_) {
            sendAccessToken(*channel, token);
          }
        }
        channel->finishJoin(std::nullopt);
      } else {
        if (saysTokenExpired(*message) && tokens_.expired) tokens_.expired();
        channel->finishJoin("the realtime channel refused the join (" + (status->empty() ? "no status" : *status) + ")");
      }
    }
    return;
  }
  if (message->event == RealtimeMessage::kError || message->event == RealtimeMessage::kClose) {
    if (channel->status_ == RealtimeChannel::Status::joined && channel->wanted_) {
      channel->status_ = RealtimeChannel::Status::joining;
      sendJoin(*channel);
    }
    return;
  }
  if (message->event != RealtimeMessage::kBroadcast || channel->status_ != RealtimeChannel::Status::joined) return;
  const auto event = message->payload.find("event");
  const auto payload = message->payload.find("payload");
  if (event == message->payload.end() || !event->is_string()) return;
  const nlohmann::ordered_json body =
      payload != message->payload.end() ? *payload : nlohmann::ordered_json::object();
  const auto range = channel->listeners_.equal_range(event->get<std::string>());
  std::vector<HostedBackendRealtimeChannel::Listener> listeners;
  for (auto l = range.first; l != range.second; ++l) listeners.push_back(l->second);
  for (auto& listener : listeners) listener(body);
}

}  // namespace kestrune
