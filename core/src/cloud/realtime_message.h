#pragma once
// The messages of the backend's realtime socket (Phoenix channels, JSON serializer 1.0.0): every
// frame is one object {topic, event, payload, ref, join_ref}. Joining a topic, heartbeats on the
// "phoenix" topic, replies and broadcasts are all such frames.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune {

struct RealtimeMessage {
  std::string topic;
  std::string event;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  std::optional<std::string> ref;
  std::optional<std::string> joinRef;

  std::string encode() const;
  // None for a frame that is not such an object.
  static std::optional<RealtimeMessage> decode(const std::string& text);

  static constexpr const char* kJoin = "phx_join";
  static constexpr const char* kLeave = "phx_leave";
  static constexpr const char* kReply = "phx_reply";
  static constexpr const char* kError = "phx_error";
  static constexpr const char* kClose = "phx_close";
  static constexpr const char* kHeartbeat = "heartbeat";
  static constexpr const char* kBroadcast = "broadcast";
  static constexpr const char* kPhoenixTopic = "phoenix";

  // A join of `topic` for broadcasts (not echoed to the sender), with the access token.
  static RealtimeMessage join(const std::string& topic, const std::string& ref, const std::string& accessToken);
  static RealtimeMessage heartbeat(const std::string& ref);
  static RealtimeMessage broadcast(const std::string& topic, const std::string& event,
                                   const nlohmann::ordered_json& payload, const std::optional<std::string>& joinRef);
  // The status of a reply ("ok", "error"), or none for other events.
  std::optional<std::string> replyStatus() const;
};

// "realtime:<name>" for a channel name; a name that already carries the prefix is kept.
std::string realtimeTopic(const std::string& name);

}  // namespace kestrune
