#pragma once
// The small JSON control messages that desktop and phones exchange on the room socket: one object
// per datagram, UTF-8 without whitespace, keys in a fixed order per type. "t" names the type, "k"
// carries the room key and "seq" the sender's sequence number where the type has one.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/layout/cockpit_layout_config.h"
#include "core/src/protocol/lan_second_screen_messages.h"
#include "core/src/protocol/quick_deck_models.h"
#include "core/src/protocol/room_models.h"

namespace kestrune {

// Fields every message has; each message type below adds its own. The two second-screen messages
// carry the same two fields themselves.
struct LanControlHeader {
  std::string key;                 // the room key; empty when absent
  std::optional<std::int64_t> seq;  // absent in some types
  bool operator==(const LanControlHeader&) const = default;
};

struct LanControlJoinMessage : LanControlHeader {
  static constexpr std::string_view kType = "join";
  std::string deviceId;
  std::string playerName = "Oyuncu";
  std::string deviceModelName = "Kestrune Mobile";
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;
  std::optional<int> batteryPercent;
  bool operator==(const LanControlJoinMessage&) const = default;
};

struct LanControlJoinedNoticeMessage : LanControlHeader {
  static constexpr std::string_view kType = "joined";
  int playerNumber = 1;
  RemoteLayoutPreset layout;
  GamepadPersona persona;
  bool virtualGamepadEnabled = true;
  std::string hostName;
  std::string message;
  bool operator==(const LanControlJoinedNoticeMessage&) const = default;
};

struct LanControlLeaveMessage : LanControlHeader {
  static constexpr std::string_view kType = "leave";
  std::string deviceId;
  int playerNumber = 1;
  std::string reason = "user_disconnect";
  bool operator==(const LanControlLeaveMessage&) const = default;
};

struct LanControlOutputModeMessage : LanControlHeader {
  static constexpr std::string_view kType = "output_mode";
  bool virtualGamepadEnabled = true;
  GamepadPersona persona;
  int playerNumber = 1;
  bool operator==(const LanControlOutputModeMessage&) const = default;
};

struct LanControlLayoutPushMessage : LanControlHeader {
  static constexpr std::string_view kType = "layout_push";
  int playerNumber = 1;
  RemoteLayoutPreset layout;
  std::optional<std::string> layoutSlug;
  std::optional<CockpitLayoutConfig> config;
  bool operator==(const LanControlLayoutPushMessage&) const = default;
};

struct LanControlThemePushMessage : LanControlHeader {
  static constexpr std::string_view kType = "theme_push";
  int playerNumber = 1;
  CockpitThemeModel theme;
  bool applyEmbeddedLayout = true;
  bool operator==(const LanControlThemePushMessage&) const = default;
};

struct LanControlProfilePushMessage : LanControlHeader {
  static constexpr std::string_view kType = "profile_push";
  int playerNumber = 1;
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;
  std::optional<std::string> cardImageUrl;
  bool operator==(const LanControlProfilePushMessage&) const = default;
};

struct LanControlDeckConfigPushMessage : LanControlHeader {
  static constexpr std::string_view kType = "deck_config_push";
  QuickDeckSnapshot deck;
  bool operator==(const LanControlDeckConfigPushMessage&) const = default;
};

struct LanControlDeckTriggerMessage : LanControlHeader {
  static constexpr std::string_view kType = "deck_trigger";
  QuickDeckActionType action = QuickDeckActionType::takeScreenshot;
  bool operator==(const LanControlDeckTriggerMessage&) const = default;
};

struct LanControlDeckSyncRequestMessage : LanControlHeader {
  static constexpr std::string_view kType = "deck_sync_req";
  bool operator==(const LanControlDeckSyncRequestMessage&) const = default;
};

// "second_screen_state" and "second_screen_ctrl" are LanSecondScreenStateMessage and
// LanSecondScreenControlMessage (core/src/protocol/lan_second_screen_messages.h).

// The decoded ack carries no seq of its own; its equality leaves seq out.
struct LanControlAckMessage : LanControlHeader {
  static constexpr std::string_view kType = "ack";
  std::int64_t ackSeq = 0;
  std::string ackedType;
  bool operator==(const LanControlAckMessage& o) const {
    return key == o.key && ackSeq == o.ackSeq && ackedType == o.ackedType;
  }
};

// Beacons carry no room key; their equality leaves the key out.
struct LanDeviceBeaconMessage : LanControlHeader {
  static constexpr std::string_view kType = "lan_beacon";
  std::string deviceId;
  std::string playerName = "Oyuncu";
  std::string deviceModelName = "Kestrune Mobile";
  int listeningPort = 26760;  // always 1..65535 once decoded
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;
  int batteryPercent = 100;
  bool operator==(const LanDeviceBeaconMessage& o) const {
    return seq == o.seq && deviceId == o.deviceId && playerName == o.playerName &&
           deviceModelName == o.deviceModelName && listeningPort == o.listeningPort && avatarUrl == o.avatarUrl &&
           cardBackgroundId == o.cardBackgroundId && batteryPercent == o.batteryPercent;
  }
};

struct LanHostBeaconMessage : LanControlHeader {
  static constexpr std::string_view kType = "lan_host_beacon";
  std::string hostName = "Kestrune PC";
  std::string hostIp;
  int roomPort = 26759;
  int connectedPlayers = 0;
  int maxPlayers = 8;
  bool virtualGamepadEnabled = false;
  GamepadPersona persona;
  bool operator==(const LanHostBeaconMessage&) const = default;
};

struct LanDirectInviteMessage : LanControlHeader {
  static constexpr std::string_view kType = "lan_invite";
  std::string hostName = "Kestrune PC";
  int roomPort = 26759;
  std::vector<std::string> hostIps;
  int preferredSlot = 0;  // 0 = no preference
  bool operator==(const LanDirectInviteMessage&) const = default;
};

using LanControlBody =
    std::variant<LanControlJoinMessage, LanControlJoinedNoticeMessage, LanControlLeaveMessage,
                 LanControlOutputModeMessage, LanControlLayoutPushMessage, LanControlThemePushMessage,
                 LanControlProfilePushMessage, LanControlDeckConfigPushMessage, LanControlDeckTriggerMessage,
                 LanControlDeckSyncRequestMessage, LanSecondScreenStateMessage, LanSecondScreenControlMessage,
                 LanControlAckMessage, LanDeviceBeaconMessage, LanHostBeaconMessage, LanDirectInviteMessage>;

// One decoded control message: the common fields and the message of its type.
class LanControlMessage {
 public:
  template <typename M>
    requires std::is_constructible_v<LanControlBody, M>
  LanControlMessage(M message) : body_(std::move(message)) {}

  // The "t" of the message.
  std::string_view type() const;
  const std::string& key() const;
  std::optional<std::int64_t> seq() const;
  const LanControlBody& body() const { return body_; }
  template <typename M>
  const M* as() const {
    return std::get_if<M>(&body_);
  }

  bool operator==(const LanControlMessage&) const = default;

 private:
  LanControlBody body_;
};

struct LanControlProtocolCodec {
  // The control message in a datagram, or nothing when the datagram is not a JSON object in
  // strict UTF-8, names no known type, misses a required field or holds a value it must refuse.
  static std::optional<LanControlMessage> tryDecode(std::span<const std::uint8_t> bytes);
  static std::optional<LanControlMessage> tryDecodeMap(const nlohmann::ordered_json& object);

  static std::vector<std::uint8_t> encodeJoinedNotice(RemoteLayoutPreset layout, GamepadPersona persona,
                                                      std::string_view hostName, bool virtualGamepadEnabled,
                                                      std::string_view message, int playerNumber,
                                                      std::int64_t seq, std::string_view roomKey);
  // The desktop's own leave says "host_disconnect"; a join the full room refuses says "room_full".
  static std::vector<std::uint8_t> encodeLeave(std::string_view deviceId, int playerNumber, std::int64_t seq,
                                               std::string_view roomKey, std::string_view reason = "host_disconnect");
  static std::vector<std::uint8_t> encodeProfilePush(const std::optional<std::string>& avatarUrl,
                                                     const std::optional<std::string>& cardImageUrl,
                                                     const std::optional<std::string>& cardBackgroundId,
                                                     const std::optional<std::string>& displayName,
                                                     std::int64_t seq, std::string_view roomKey);
  static std::vector<std::uint8_t> encodeLayoutPush(const CockpitLayoutConfig& layout, RemoteLayoutPreset preset,
                                                    int playerNumber, std::int64_t seq, std::string_view roomKey,
                                                    const std::optional<std::string>& layoutSlug = std::nullopt);
  static std::vector<std::uint8_t> encodeThemePush(bool applyEmbeddedLayout, int playerNumber, std::int64_t seq,
                                                   std::string_view roomKey, const CockpitThemeModel& theme);
  static std::vector<std::uint8_t> encodeSecondScreenState(SecondScreenAspectRatioPreset aspectPreset, bool active,
                                                           bool available, std::string_view ownerApp,
                                                           SecondScreenQualityProfile qualityProfile,
                                                           std::int64_t seq, std::string_view roomKey,
                                                           int sourceHeight, int sourceWidth,
                                                           const std::vector<int>& targetPlayers,
                                                           std::string_view windowTitle);
  static std::vector<std::uint8_t> encodeAck(std::int64_t ackSeq, std::string_view ackedType,
                                             std::string_view roomKey);
  static std::vector<std::uint8_t> encodeHostBeacon(GamepadPersona persona, int connectedPlayers,
                                                    std::string_view hostIp, std::string_view hostName,
                                                    bool virtualGamepadEnabled, int roomPort,
                                                    std::string_view roomKey);
  static std::vector<std::uint8_t> encodeDirectInvite(const std::vector<std::string>& hostIps,
                                                      std::string_view hostName, int preferredSlot, int roomPort,
                                                      std::int64_t seq, std::string_view roomKey);
};

// "ip:port", the key under which the duplicate filter knows a sender.
std::string lanEndpointKey(std::string_view address, int port);

// Drops repeated control messages per sender endpoint. A sender's history forgets itself after a
// silence and when the sender joins anew (a phone that restarts on the same address begins its
// numbers again), and the number of senders kept is bounded; the least recently heard goes first.
// A resent join (the same seq as the sender's last join, still in its history) is a repeat like
// any other and keeps the history.
class LanControlDeduplicator {
 public:
  static constexpr std::size_t kHistorySize = 64;
  static constexpr std::size_t kMaxEndpoints = 256;
  static constexpr std::int64_t kSilenceMs = 30'000;

  // A missing seq or one <= 0 always passes and is not recorded. Otherwise false for a seq this
  // endpoint sent before within its history, and true (recording it) for a new one.
  bool shouldProcess(std::string_view endpointKey, std::optional<std::int64_t> seq, std::int64_t nowMs);
  // The same for a decoded message: a new join starts the sender's history afresh.
  bool shouldProcess(std::string_view endpointKey, const LanControlMessage& message, std::int64_t nowMs);
  void forgetEndpoint(std::string_view endpointKey);

 private:
  struct History {
    std::deque<std::int64_t> seqs;  // oldest first
    std::int64_t lastHeardMs = 0;
    std::optional<std::int64_t> lastJoinSeq;
  };
  void dropSilent(std::int64_t nowMs);

  std::unordered_map<std::string, History> endpoints_;
};

}  // namespace kestrune
