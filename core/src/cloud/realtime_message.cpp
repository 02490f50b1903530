/*
 * Turns realtime frames into JSON text and back, and builds the join, heartbeat and broadcast
 * frames. The builders only fill a RealtimeMessage; encode then writes it out, and decode rebuilds
 * one from received text, after which replyStatus can read a reply's outcome. No state is kept
 * between calls, so choosing refs and matching replies to them is up to the caller.
 */
#include "core/src/cloud/realtime_message.h"

#include "core/src/common/bounded_json.h"

namespace kestrune {
namespace {

nlohmann::ordered_json refJson(const std::optional<std::string>& ref) {
  return ref ? nlohmann::ordered_json(*ref) : nlohmann::ordered_json(nullptr);
}

// Takes a whole number as well as text, so a ref sent as 7 comes back as "7". Null, absent or any
// other type gives no ref instead of refusing the frame.
std::optional<std::string> refFrom(const nlohmann::ordered_json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return std::nullopt;
}

}  // namespace

std::string RealtimeMessage::encode() const {
  nlohmann::ordered_json json;
  json["topic"] = topic;
  json["event"] = event;
  json["payload"] = payload;
  // Both refs are written even when unset, as null, so each frame carries all five keys.
  json["ref"] = refJson(ref);
  json["join_ref"] = refJson(joinRef);
  return json.dump();
}

std::optional<RealtimeMessage> RealtimeMessage::decode(const std::string& text) {
  auto read = jsonv::readJsonObject<nlohmann::ordered_json>(text);
  if (!read) return std::nullopt;
  const nlohmann::ordered_json& json = *read.value;
  const auto topic = json.find("topic");
  const auto event = json.find("event");
  if (topic == json.end() || !topic->is_string() || event == json.end() || !event->is_string()) return std::nullopt;
  RealtimeMessage message;
  message.topic = topic->get<std::string>();
  message.event = event->get<std::string>();
  // A missing or non-object payload leaves the default empty object, so a decoded payload is
  // always an object.
  if (const auto payload = json.find("payload"); payload != json.end() && payload->is_object()) {
    message.payload = *payload;
  }
  message.ref = refFrom(json, "ref");
  message.joinRef = refFrom(json, "join_ref");
  return message;
}

RealtimeMessage RealtimeMessage::join(const std::string& topic, const std::string& ref,
                                      const std::string& accessToken) {
  RealtimeMessage message;
  message.topic = topic;
  message.event = kJoin;
  message.payload = {
      {"config",
       {{"broadcast", {{"self", false}, {"ack", false}}},
        {"presence", {{"key", ""}}},
        {"postgres_changes", nlohmann::ordered_json::array()},
        {"private", false}}},
      {"access_token", accessToken}};
  message.ref = ref;
  // The join's ref doubles as its join_ref; broadcast takes that value later to name the join it
  // belongs to.
  message.joinRef = ref;
  return message;
}

RealtimeMessage RealtimeMessage::heartbeat(const std::string& ref) {
  RealtimeMessage message;
  message.topic = kPhoenixTopic;
  message.event = kHeartbeat;
  message.ref = ref;
  return message;
}

RealtimeMessage RealtimeMessage::broadcast(const std::string& topic, const std::string& event,
                                           const nlohmann::ordered_json& payload,
                                           const std::optional<std::string>& joinRef) {
  RealtimeMessage message;
  message.topic = topic;
  message.event = kBroadcast;
  message.payload = {{"type", "broadcast"}, {"event", event}, {"payload", payload}};
  message.joinRef = joinRef;
  return message;
}

std::optional<std::string> RealtimeMessage::replyStatus() const {
  if (event != kReply) return std::nullopt;
  const auto status = payload.find("status");
  // A reply without a textual status gives an empty string, which keeps it apart from nullopt, the
  // answer for other events.
  if (status == payload.end() || !status->is_string()) return std::string();
  return status->get<std::string>();
}

std::string realtimeTopic(const std::string& name) {
  static const std::string prefix = "realtime:";
  // Searching backwards from position 0 can only match at the very start: "room" becomes
  // "realtime:room", which is then kept as it is.
  return name.rfind(prefix, 0) == 0 ? name : prefix + name;
}

}  // namespace kestrune
