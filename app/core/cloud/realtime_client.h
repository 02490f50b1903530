#pragma once
// The backend's realtime socket: one WebSocket to "/realtime/v1/websocket" carrying broadcast
// channels (Phoenix channel protocol). Joining a channel opens the socket; a heartbeat goes out
// every 30 s and an unanswered one counts as a dead connection; a dropped socket is reopened with
// a growing delay and every joined channel is joined again. Everything runs on the main loop.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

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
  };

  // `backendUrl` is the backend's http(s) address; `accessToken` answers the token joins carry.
  static std::shared_ptr<RealtimeClient> create(const std::string& backendUrl, std::string apiKey,
                                                std::function<std::string()> accessToken, Options options);
  ~RealtimeClient();

  // The channel of `topic` ("realtime:" is prefixed when missing); the same object for the same
  // topic for the whole run.
  std::shared_ptr<RealtimeChannel> channel(const std::string& name);

  // Hands the current access token to every joined channel (after a sign-in, renewal or sign-out).
  void updateAccessToken();

  bool isConnected() const { return connection_ != nullptr; }
  int connectionCount() const { return connections_; }
  int dialCount() const { return dials_; }
  // No connection, no dial under way and no reconnection that would go ahead: nothing dials again
  // until a channel is wanted.
  bool isIdle() const { return !connection_ && !connecting_ && (!reconnectTimer_.active() || !anyChannelWanted()); }

 private:
  friend class RealtimeChannel;
  RealtimeClient(std::string websocketUrl, std::function<std::string()> accessToken, Options options);

  void ensureConnected();
  void connect();
  void onConnected(SoupWebsocketConnection* connection);
  void onConnectFailed(const std::string& why);
  void onClosed();
  void scheduleReconnect();
  void onText(const std::string& text);
  void sendHeartbeat();
  void sendJoin(RealtimeChannel& channel);
  bool send(const RealtimeMessage& message);
  std::string nextRef();
  bool anyChannelWanted() const;
  void dropConnection();

  std::string websocketUrl_;
  std::function<std::string()> accessToken_;
  Options options_;
  SoupSession* session_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  SoupWebsocketConnection* connection_ = nullptr;
  bool connecting_ = false;
  int attempts_ = 0;
  int connections_ = 0;
  int dials_ = 0;
  long long ref_ = 0;
  std::optional<std::string> pendingHeartbeat_;
  SourceHandle heartbeatTimer_;
  SourceHandle reconnectTimer_;
  std::map<std::string, std::shared_ptr<RealtimeChannel>> channels_;
};

}  // namespace kestrune
