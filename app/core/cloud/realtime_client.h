#pragma once
// The backend's realtime socket: one WebSocket to "/realtime/v1/websocket" carrying broadcast
// channels (Phoenix channel protocol). Joining a channel opens the socket; a heartbeat goes out
// every 30 s and an unanswered one counts as a dead connection; a dropped socket is reopened with
// a growing delay and every joined channel is joined again. Everything runs on the main loop.
//
// The socket's address carries the public key and its joins the user's token, so the handshake
// follows a redirect only within the backend's own origin (the same rule as every REST request),
// and gives up after the backend deadline as a whole. A join's token is asked for fresh (renewed
// first when it has expired); a join refused for an expired token says so to the token's owner,
// which renews it before the next join.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "app/core/cloud/backend_config.h"
#include "app/core/platform/main_loop_source.h"
#include "core/src/cloud/hosted_backend.h"
#include "core/src/cloud/realtime_message.h"

namespace kestrune {

class RealtimeClient;

class RealtimeChannel : public HostedBackendRealtimeChannel {
 public:
  enum class Status { idle, joining, joined, failed };

  void onBroadcast(const std::string& event, Listener listener) override;
  // `done` runs once: none when the join was accepted, else why not (refused or timed out).
  void subscribe(std::function<void(BackendStatus)> done) override;
  bool isJoinedOrJoining() const override { return status_ == Status::joined || status_ == Status::joining; }
  // Sent at once when joined (the backend does not confirm broadcasts); an error when not joined.
  void sendBroadcast(const std::string& event, const nlohmann::ordered_json& payload,
                     std::function<void(BackendStatus)> done) override;

  const std::string& topic() const { return topic_; }
  Status status() const { return status_; }

 private:
  friend class RealtimeClient;
  RealtimeChannel(std::weak_ptr<RealtimeClient> client, std::string topic)
      : client_(std::move(client)), topic_(std::move(topic)) {}
  void finishJoin(BackendStatus result);
  void armJoinTimer(std::chrono::milliseconds timeout);

  std::weak_ptr<RealtimeClient> client_;
  std::string topic_;
  Status status_ = Status::idle;
  bool wanted_ = false;  // joined once: joined again after a reconnection
  std::optional<std::string> joinRef_;
  std::string joinToken_;  // the token its join, or the access token sent since, went out with
  std::function<void(BackendStatus)> joinDone_;
  SourceHandle joinTimer_;
  std::multimap<std::string, Listener> listeners_;
};

class RealtimeClient : public std::enable_shared_from_this<RealtimeClient> {
 public:
  struct Options {
    std::chrono::milliseconds heartbeatInterval{30'000};
    std::chrono::milliseconds joinTimeout{10'000};
    // Delays before the 1st, 2nd, … reconnection; the last one repeats.
    std::vector<std::chrono::milliseconds> reconnectDelays{std::chrono::milliseconds(1'000),
                                                           std::chrono::milliseconds(2'000),
                                                           std::chrono::milliseconds(5'000),
                                                           std::chrono::milliseconds(10'000)};
    // The whole handshake, redirects included.
    std::chrono::milliseconds handshakeTimeout{kBackendDeadlineSeconds * 1000};
  };

  // The token joins carry. `current` answers it at once; `fresh` answers it after renewing it when
  // it has expired; `expired` hears that the server refused a join's token as expired.
  // `reachable` hears whether the backend could be reached: false when the socket cannot be
  // opened (no connection, a gateway that cannot reach the service, a handshake that never ends)
  // or stops answering its heartbeat, true when it opens.
  struct TokenSource {
    std::function<std::string()> current;
    std::function<void(std::function<void(std::string)>)> fresh;
    std::function<void()> expired;
    std::function<void(bool)> reachable;
  };

  // `backendUrl` is the backend's http(s) address.
  static std::shared_ptr<RealtimeClient> create(const std::string& backendUrl, std::string apiKey, TokenSource tokens,
                                                Options options);
  ~RealtimeClient();

  // The channel of `topic` ("realtime:" is prefixed when missing); the same object for the same
  // topic for the whole run.
  std::shared_ptr<RealtimeChannel> channel(const std::string& name);

  // Hands the current access token to every joined channel (after a sign-in, renewal or sign-out).
  void updateAccessToken();

  bool isConnected() const { return connection_ != nullptr; }

 private:
  friend class RealtimeChannel;
  RealtimeClient(std::string backendUrl, std::string websocketUrl, TokenSource tokens, Options options);

  void ensureConnected();
  void connect();
  // One hop of the handshake: `hops` redirects were followed to reach `address`.
  void dial(const std::string& address, int hops);
  void onDialed(const std::string& address, int hops, SoupMessage* message, SoupWebsocketConnection* connection,
                const std::string& why);
  // Ends the handshake under way (cancelling what is still in flight unless it succeeded).
  void abandonDial(bool cancel = true);
  void onConnected(SoupWebsocketConnection* connection);
  // `unreachable`: nothing (or a gateway without its service) answered, as opposed to a refusal.
  void onConnectFailed(const std::string& why, bool unreachable);
  void noteReachable(bool reachable);
  void onClosed();
  void scheduleReconnect();
  void onText(const std::string& text);
  // Hands a joined channel (or one whose join was just accepted) the token it is to use now.
  void sendAccessToken(RealtimeChannel& channel, const std::string& token);
  void sendHeartbeat();
  void sendJoin(RealtimeChannel& channel);
  bool send(const RealtimeMessage& message);
  std::string nextRef();
  bool anyChannelWanted() const;
  void dropConnection();

  std::string backendUrl_;
  std::string websocketUrl_;
  TokenSource tokens_;
  Options options_;
  SoupSession* session_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  // The handshake under way: its own cancellable, its deadline, and a number that tells a late
  // answer of an abandoned handshake from the current one.
  GCancellable* dialCancellable_ = nullptr;
  SourceHandle handshakeTimer_;
  unsigned long dialSerial_ = 0;
  SoupWebsocketConnection* connection_ = nullptr;
  bool connecting_ = false;
  int attempts_ = 0;
  long long ref_ = 0;
  std::optional<std::string> pendingHeartbeat_;
  SourceHandle heartbeatTimer_;
  SourceHandle reconnectTimer_;
  std::map<std::string, std::shared_ptr<RealtimeChannel>> channels_;
};

}  // namespace kestrune
