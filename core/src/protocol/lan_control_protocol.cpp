/*
 * Translates LAN control messages between JSON objects tagged by "t" and typed structs. Decoding
 * turns a datagram into an object, gathers key and sequence number into a header, then builds the
 * matching struct in decodeBody; a refusal at any of these steps gives nullopt. The encoders build
 * the JSON and return its text as bytes, except for the second-screen state, which is encoded
 * elsewhere. The deduplicator works apart from the codec: it remembers recent sequence numbers for
 * each endpoint, takes the time from its caller and tells whether a message should be processed.
 */
#include "core/src/protocol/lan_control_protocol.h"

#include <algorithm>

#include "core/src/layout/json_values.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Follows the player number when a joined notice brings no text of its own.
constexpr std::string_view kJoinedNoticeSuffix = ". Oyuncu olarak ba\u011Fland\u0131n";

// Points into the JSON value instead of copying, so the result must not outlive the object. Null
// covers both a missing field and one of another type.
const std::string* textAt(const Json& object, const char* key) {
  const Json* v = jsonv::member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Only a JSON number counts, so a quoted "5" is treated as absent.
std::optional<std::int64_t> numberAt(const Json& object, const char* key) {
  const Json* v = jsonv::member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return jsonv::truncatedInt(*v);
}

// Keeps an empty string that is present; nonEmptyTextOr replaces that with the fallback too.
std::string textOr(const Json& object, const char* key, std::string_view fallback) {
  const std::string* t = textAt(object, key);
  return t ? *t : std::string(fallback);
}

std::string nonEmptyTextOr(const Json& object, const char* key, std::string_view fallback) {
  const std::string* t = textAt(object, key);
  return t && !t->empty() ? *t : std::string(fallback);
}

std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
  const std::string* t = textAt(object, key);
  if (!t || t->empty()) return std::nullopt;
  return *t;
}

// Text made only of blanks counts as absent, so the field stays unset.
std::optional<std::string> trimmedText(const Json& object, const char* key) {
  const std::string* t = textAt(object, key);
  if (!t) return std::nullopt;
  const std::string_view trimmed = jsonv::trimBlank(*t);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The clamp runs in 64 bits before the narrowing cast, so a huge number ends at hi instead of
// wrapping round.
int clampedInt(std::int64_t v, int lo, int hi) { return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi)); }

// Limits the value only to what an int can hold; fields with a narrower range go through
// clampedInt.
int numberOr(const Json& object, const char* key, int fallback) {
  auto n = numberAt(object, key);
  return n ? jsonv::saturateToInt(*n) : fallback;
}

// A missing number means player 1; 0 becomes 1 and 12 becomes 8.
int playerAt(const Json& object) { return clampedInt(numberAt(object, "p").value_or(1), 1, 8); }

// Only a JSON boolean counts: 1 or "true" in quotes gives the fallback.
bool boolOr(const Json& object, const char* key, bool fallback) {
  const Json* v = jsonv::member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

bool onlyTrue(const Json& object, const char* key) { return boolOr(object, key, false); }

// Enumerations shared with the phone by name. In what the desktop is told to do, a name that
// matches no value refuses the whole message rather than acting on a default value.
template <typename Enum>
std::optional<Enum> exactName(std::string_view name) {
  // fromName gives a value even for an unknown name, so comparing the name back is what tells a
  // real match from the default.
  const Enum value = Enum::fromName(name);
  if (value.name() != name) return std::nullopt;
  return value;
}

// The lenient counterpart of exactName: an unknown or missing name takes whatever fromName gives,
// and the message is still accepted.
template <typename Enum>
Enum byNameOr(const Json& object, const char* key) {
  const std::string* t = textAt(object, key);
  return t ? Enum::fromName(std::string_view(*t)) : Enum::fromName(std::nullopt);
}

Bytes bytesOf(const Json& j) {
  const std::string text = jsonv::dumpText(j);
  return {text.begin(), text.end()};
}

// Leaves the field out altogether when there is no text, so a reader finds it absent rather than
// empty.
void putIfSet(Json& j, const char* key, std::string_view value) {
  if (!value.empty()) j[key] = value;
}

void putIfSet(Json& j, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) j[key] = *value;
}

// ordered_json keeps insertion order, so "t" comes first and the assignments in each encoder fix
// the order of the rest.
Json withType(std::string_view type) {
  Json j = Json::object();
  j["t"] = type;
  return j;
}

using Decoded = std::optional<LanControlMessage>;

// Copies key and sequence number through the base class, so M must derive from LanControlHeader.
template <typename M>
M withHeader(const LanControlHeader& header) {
  M m;
  static_cast<LanControlHeader&>(m) = header;
  return m;
}

// Each branch handles one type and returns, so an unknown type reaches the nullopt at the end.
// Descriptive fields fall back to defaults, while a missing or unusable value that the message
// depends on refuses it whole.
Decoded decodeBody(std::string_view type, const Json& o, LanControlHeader header, bool keyWasText) {
  if (type == LanControlJoinMessage::kType) {
    // A join whose "k" is present but not text is refused; one with no "k" at all passes this
    // test.
    if (!keyWasText) return std::nullopt;
    auto m = withHeader<LanControlJoinMessage>(header);
    m.deviceId = textOr(o, "id", "");
    m.playerName = textOr(o, "n", "Oyuncu");
    m.deviceModelName = textOr(o, "m", "Kestrune Mobile");
    m.avatarUrl = nonEmptyText(o, "av");
    m.cardBackgroundId = nonEmptyText(o, "bg");
    // A join without a charge level leaves batteryPercent as constructed, whereas a device beacon
    // assumes 100.
    if (auto bat = numberAt(o, "bat")) m.batteryPercent = clampedInt(*bat, 0, 100);
    return m;
  }
  if (type == LanControlJoinedNoticeMessage::kType) {
    auto m = withHeader<LanControlJoinedNoticeMessage>(header);
    // The unclamped number is kept for the fallback text: a "p" of 12 gives player 8, but a
    // message that begins with "12".
    const std::int64_t rawPlayer = numberAt(o, "p").value_or(1);
    m.playerNumber = clampedInt(rawPlayer, 1, 8);
    m.layout = byNameOr<RemoteLayoutPreset>(o, "l");
    m.persona = byNameOr<GamepadPersona>(o, "persona");
    m.virtualGamepadEnabled = boolOr(o, "vg", true);
    m.hostName = nonEmptyTextOr(o, "hn", "");
    m.message = textOr(o, "msg", std::to_string(rawPlayer) + std::string(kJoinedNoticeSuffix));
    return m;
  }
  if (type == LanControlLeaveMessage::kType) {
    auto m = withHeader<LanControlLeaveMessage>(header);
    m.deviceId = textOr(o, "id", "");
    m.playerNumber = playerAt(o);
    m.reason = textOr(o, "r", "user_disconnect");
    return m;
  }
  if (type == LanControlOutputModeMessage::kType) {
    auto m = withHeader<LanControlOutputModeMessage>(header);
    m.virtualGamepadEnabled = boolOr(o, "vg", true);
    // A missing persona keeps the struct's default, while a name that is present but unknown
    // refuses the message.
    if (const std::string* persona = textAt(o, "persona")) {
      auto known = exactName<GamepadPersona>(*persona);
      if (!known) return std::nullopt;
      m.persona = *known;
    }
    m.playerNumber = playerAt(o);
    return m;
  }
  if (type == LanControlLayoutPushMessage::kType) {
    auto m = withHeader<LanControlLayoutPushMessage>(header);
    m.playerNumber = playerAt(o);
    m.layout = byNameOr<RemoteLayoutPreset>(o, "l");
    if (const std::string* slug = textAt(o, "slug")) m.layoutSlug = *slug;
    // A "cfg" that is missing or not an object leaves config unset, so only the preset and slug
    // describe the layout. An object that does not parse refuses the message.
    if (const Json* cfg = jsonv::member(o, "cfg"); cfg && cfg->is_object()) {
      m.config = CockpitLayoutConfig::fromJson(*cfg);
      if (!m.config) return std::nullopt;
    }
    return m;
  }
  if (type == LanControlThemePushMessage::kType) {
    // The theme is parsed before the message is built, because a push without a usable theme has
    // nothing to apply.
    const Json* th = jsonv::member(o, "th");
    if (!th || !th->is_object()) return std::nullopt;
    auto theme = CockpitThemeModel::fromJson(*th);
    if (!theme) return std::nullopt;
    auto m = withHeader<LanControlThemePushMessage>(header);
    m.playerNumber = playerAt(o);
    m.theme = std::move(*theme);
    m.applyEmbeddedLayout = boolOr(o, "el", true);
    return m;
  }
  if (type == LanControlProfilePushMessage::kType) {
    auto m = withHeader<LanControlProfilePushMessage>(header);
    m.playerNumber = playerAt(o);
    // Blank fields become unset, which matches encodeProfilePush leaving empty ones out.
    m.displayName = trimmedText(o, "n");
    m.avatarUrl = trimmedText(o, "av");
    m.cardBackgroundId = trimmedText(o, "bg");
    m.cardImageUrl = trimmedText(o, "bn");
    return m;
  }
  if (type == LanControlDeckConfigPushMessage::kType) {
    auto deck = QuickDeckProtocolCodec::tryDecodeConfigPush(o);
    if (!deck) return std::nullopt;
    auto m = withHeader<LanControlDeckConfigPushMessage>(header);
    m.deck = std::move(*deck);
    return m;
  }
  if (type == LanControlDeckTriggerMessage::kType) {
    const std::string* action = textAt(o, "a");
    if (!action || action->empty()) return std::nullopt;
    // exactName needs a type with fromName and name as members; here they are free functions, so
    // the name is compared back by hand.
    const QuickDeckActionType known = quick_deck_action::fromName(std::string_view(*action));
    if (quick_deck_action::name(known) != *action) return std::nullopt;
    auto m = withHeader<LanControlDeckTriggerMessage>(header);
    m.action = known;
    return m;
  }
  if (type == LanControlDeckSyncRequestMessage::kType) {
    return withHeader<LanControlDeckSyncRequestMessage>(header);
  }
  if (type == lan_second_screen::kStateType) {
    LanSecondScreenStateMessage m;
    m.key = header.key;
    // A missing sequence number becomes 0, which the deduplicator treats like none and lets
    // through.
    m.seq = header.seq.value_or(0);
    m.available = onlyTrue(o, "av");
    m.active = onlyTrue(o, "act");
    m.windowTitle = textOr(o, "wt", "");
    m.ownerApp = textOr(o, "app", "");
    m.sourceWidth = numberOr(o, "sw", 0);
    m.sourceHeight = numberOr(o, "sh", 0);
    m.aspectRatioPreset = byNameOr<SecondScreenAspectRatioPreset>(o, "ar");
    m.qualityProfile = byNameOr<SecondScreenQualityProfile>(o, "qp");
    // Entries that are not numbers are skipped and the rest are clamped, so [0, "2", 9] gives 1
    // and 8. Duplicates are kept.
    if (const Json* tp = jsonv::member(o, "tp"); tp && tp->is_array()) {
      for (const Json& entry : *tp) {
        if (entry.is_number()) m.targetPlayerNumbers.push_back(clampedInt(jsonv::truncatedInt(entry), 1, 8));
      }
    }
    return m;
  }
  if (type == lan_second_screen::kControlType) {
    auto m = lan_second_screen::decodeControl(o);
    if (!m) return std::nullopt;
    return std::move(*m);
  }
  if (type == LanControlAckMessage::kType) {
    auto ack = numberAt(o, "ack");
    if (!ack) return std::nullopt;
    auto m = withHeader<LanControlAckMessage>(header);
    // An ack has no sequence number of its own, so the deduplicator lets each one through; "ack"
    // holds the number of the message it answers.
    m.seq.reset();
    m.ackSeq = *ack;
    m.ackedType = textOr(o, "st", "");
    return m;
  }
  if (type == LanDeviceBeaconMessage::kType) {
    auto id = nonEmptyText(o, "id");
    if (!id) return std::nullopt;
    auto m = withHeader<LanDeviceBeaconMessage>(header);
    // A key sent with a device beacon is discarded, so key() is empty for this type.
    m.key.clear();
    m.deviceId = std::move(*id);
    m.playerName = nonEmptyTextOr(o, "n", "Oyuncu");
    m.deviceModelName = nonEmptyTextOr(o, "m", "Kestrune Mobile");
    // The port becomes a send target; one that no socket can have is refused with the beacon.
    const std::int64_t port = numberAt(o, "lp").value_or(26760);
    // Clamping would turn 70000 into 65535, a port the sender did not name.
    if (port < 1 || port > 65535) return std::nullopt;
    m.listeningPort = static_cast<int>(port);
    m.avatarUrl = nonEmptyText(o, "av");
    m.cardBackgroundId = nonEmptyText(o, "bg");
    m.batteryPercent = clampedInt(numberAt(o, "bat").value_or(100), 0, 100);
    return m;
  }
  if (type == LanHostBeaconMessage::kType) {
    // The header takes a key only from text, so a missing, empty or non-text "k" is refused by
    // this one test.
    if (header.key.empty()) return std::nullopt;
    auto m = withHeader<LanHostBeaconMessage>(header);
    m.hostName = nonEmptyTextOr(o, "hn", "Kestrune PC");
    m.hostIp = textOr(o, "ip", "");
    m.roomPort = numberOr(o, "rp", 26759);
    m.connectedPlayers = numberOr(o, "cp", 0);
    m.maxPlayers = numberOr(o, "mp", 8);
    m.virtualGamepadEnabled = onlyTrue(o, "vg");
    m.persona = byNameOr<GamepadPersona>(o, "persona");
    return m;
  }
  if (type == LanDirectInviteMessage::kType) {
    if (header.key.empty()) return std::nullopt;
    auto m = withHeader<LanDirectInviteMessage>(header);
    m.hostName = nonEmptyTextOr(o, "hn", "Kestrune PC");
    m.roomPort = numberOr(o, "rp", 26759);
    if (const Json* ips = jsonv::member(o, "ips"); ips && ips->is_array()) {
      for (const Json& entry : *ips) {
        // Unusable entries are skipped without refusing the invite, so hostIps may end up empty.
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) {
          m.hostIps.push_back(entry.get<std::string>());
        }
      }
    }
    // 0 stands for no preferred slot; encodeDirectInvite expresses the same by leaving "sl" out.
    m.preferredSlot = clampedInt(numberAt(o, "sl").value_or(0), 0, 8);
    return m;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Reads kType from the struct itself. The two second-screen messages have their type names in
// lan_second_screen, and their overloads below win over this template.
template <typename M>
std::string_view typeOf(const M&) {
  return M::kType;
}
std::string_view typeOf(const LanSecondScreenStateMessage&) { return lan_second_screen::kStateType; }
std::string_view typeOf(const LanSecondScreenControlMessage&) { return lan_second_screen::kControlType; }

std::optional<std::int64_t> seqOf(const LanSecondScreenStateMessage& m) { return m.seq; }
template <typename M>
std::optional<std::int64_t> seqOf(const M& m) {
  return m.seq;
}

}  // namespace

std::string_view LanControlMessage::type() const {
  return std::visit([](const auto& m) { return typeOf(m); }, body_);
}

// The lambda's explicit return type matters: with a deduced one it would return a copy, and key()
// would hand out a reference to a destroyed string.
const std::string& LanControlMessage::key() const {
  return std::visit([](const auto& m) -> const std::string& { return m.key; }, body_);
}

std::optional<std::int64_t> LanControlMessage::seq() const {
  return std::visit([](const auto& m) { return seqOf(m); }, body_);
}

// Bytes that do not yield an object stop here; a caller that already holds parsed JSON can start
// at tryDecodeMap.
std::optional<LanControlMessage> LanControlProtocolCodec::tryDecode(std::span<const std::uint8_t> bytes) {
  auto object = QuickDeckProtocolCodec::tryDecodeControlDatagram(bytes);
  if (!object) return std::nullopt;
  return tryDecodeMap(*object);
}

std::optional<LanControlMessage> LanControlProtocolCodec::tryDecodeMap(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const std::string* type = textAt(object, "t");
  if (!type || type->empty()) return std::nullopt;
  LanControlHeader header;
  const Json* key = jsonv::member(object, "k");
  // Records a key of the wrong type, which header.key alone cannot tell from a missing one; only
  // the join branch uses this.
  const bool keyWasText = !key || key->is_string();
  if (key && key->is_string()) header.key = key->get<std::string>();
  header.seq = numberAt(object, "seq");
  return decodeBody(*type, object, std::move(header), keyWasText);
}

Bytes LanControlProtocolCodec::encodeJoinedNotice(RemoteLayoutPreset layout, GamepadPersona persona,
                                                  std::string_view hostName, bool virtualGamepadEnabled,
                                                  std::string_view message, int playerNumber, std::int64_t seq,
                                                  std::string_view roomKey) {
  Json j = withType(LanControlJoinedNoticeMessage::kType);
  putIfSet(j, "k", roomKey);
  j["p"] = playerNumber;
  j["l"] = layout.name();
  j["persona"] = persona.name();
  j["vg"] = virtualGamepadEnabled;
  putIfSet(j, "hn", hostName);
  j["msg"] = message;
  j["seq"] = seq;
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeLeave(std::string_view deviceId, int playerNumber, std::int64_t seq,
                                           std::string_view roomKey, std::string_view reason) {
  Json j = withType(LanControlLeaveMessage::kType);
  putIfSet(j, "k", roomKey);
  j["id"] = deviceId;
  j["p"] = playerNumber;
  j["r"] = reason;
  j["seq"] = seq;
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeProfilePush(const std::optional<std::string>& avatarUrl,
                                                 const std::optional<std::string>& cardImageUrl,
                                                 const std::optional<std::string>& cardBackgroundId,
                                                 const std::optional<std::string>& displayName, std::int64_t seq,
                                                 std::string_view roomKey) {
  Json j = withType(LanControlProfilePushMessage::kType);
  putIfSet(j, "k", roomKey);
  // Fixed at player 1, which is also what playerAt assumes when the number is missing.
  j["p"] = 1;
  putIfSet(j, "n", displayName);
  putIfSet(j, "av", avatarUrl);
  putIfSet(j, "bg", cardBackgroundId);
  putIfSet(j, "bn", cardImageUrl);
  j["seq"] = seq;
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeLayoutPush(const CockpitLayoutConfig& layout, RemoteLayoutPreset preset,
                                                int playerNumber, std::int64_t seq, std::string_view roomKey,
                                                const std::optional<std::string>& layoutSlug) {
  Json j = withType(LanControlLayoutPushMessage::kType);
  // Written even when empty, unlike in the messages above, where putIfSet leaves an empty key out.
  j["k"] = roomKey;
  j["p"] = playerNumber;
  j["l"] = preset.name();
  putIfSet(j, "slug", layoutSlug);
  j["cfg"] = layout.toJson();
  j["seq"] = seq;
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeThemePush(bool applyEmbeddedLayout, int playerNumber, std::int64_t seq,
                                               std::string_view roomKey, const CockpitThemeModel& theme) {
  Json j = withType(LanControlThemePushMessage::kType);
  j["k"] = roomKey;
  j["p"] = playerNumber;
  j["th"] = theme.toManifestJson();
  j["el"] = applyEmbeddedLayout;
  j["seq"] = seq;
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeSecondScreenState(SecondScreenAspectRatioPreset aspectPreset, bool active,
                                                       bool available, std::string_view ownerApp,
                                                       SecondScreenQualityProfile qualityProfile, std::int64_t seq,
                                                       std::string_view roomKey, int sourceHeight, int sourceWidth,
                                                       const std::vector<int>& targetPlayers,
                                                       std::string_view windowTitle) {
  // Filled as a struct and handed to lan_second_screen::encodeState, so the JSON of this type is
  // written there.
  LanSecondScreenStateMessage m;
  m.key = roomKey;
  m.available = available;
  m.active = active;
  m.windowTitle = windowTitle;
  m.ownerApp = ownerApp;
  m.sourceWidth = sourceWidth;
  m.sourceHeight = sourceHeight;
  m.aspectRatioPreset = aspectPreset;
  m.qualityProfile = qualityProfile;
  m.targetPlayerNumbers = targetPlayers;
  m.seq = seq;
  return lan_second_screen::encodeState(m);
}

Bytes LanControlProtocolCodec::encodeAck(std::int64_t ackSeq, std::string_view ackedType, std::string_view roomKey) {
  Json j = withType(LanControlAckMessage::kType);
  putIfSet(j, "k", roomKey);
  // The number of the message being answered; the ack writes no "seq" of its own.
  j["ack"] = ackSeq;
  j["st"] = ackedType;
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeHostBeacon(GamepadPersona persona, int connectedPlayers,
                                                std::string_view hostIp, std::string_view hostName,
                                                bool virtualGamepadEnabled, int roomPort, std::string_view roomKey) {
  // Written without "seq", so the deduplicator does not take a repeated beacon for a duplicate.
  Json j = withType(LanHostBeaconMessage::kType);
  j["hn"] = hostName;
  putIfSet(j, "ip", hostIp);
  j["rp"] = roomPort;
  j["k"] = roomKey;
  j["cp"] = connectedPlayers;
  // Matches the upper bound that playerAt sets for player numbers.
  j["mp"] = 8;
  j["vg"] = virtualGamepadEnabled;
  j["persona"] = persona.name();
  return bytesOf(j);
}

Bytes LanControlProtocolCodec::encodeDirectInvite(const std::vector<std::string>& hostIps,
                                                  std::string_view hostName, int preferredSlot, int roomPort,
                                                  std::int64_t seq, std::string_view roomKey) {
  Json j = withType(LanDirectInviteMessage::kType);
  j["hn"] = hostName;
  j["rp"] = roomPort;
  j["k"] = roomKey;
  if (!hostIps.empty()) j["ips"] = hostIps;
  if (preferredSlot > 0) j["sl"] = preferredSlot;
  j["seq"] = seq;
  return bytesOf(j);
}

// Two ports on one address give two keys, so a deduplicator keyed by this text keeps a separate
// history for each.
std::string lanEndpointKey(std::string_view address, int port) {
  return std::string(address) + ":" + std::to_string(port);
}

bool LanControlDeduplicator::shouldProcess(std::string_view endpointKey, std::optional<std::int64_t> seq,
                                           std::int64_t nowMs) {
  // Without a positive number there is nothing to compare: the message is processed and leaves the
  // endpoint's history and last-heard time untouched.
  if (!seq || *seq <= 0) return true;
  // Runs before the lookup, so after a long enough silence an old number counts as new, and space
  // may be freed before the limit is tested.
  dropSilent(nowMs);
  auto it = endpoints_.find(std::string(endpointKey));
  if (it == endpoints_.end()) {
    // At the limit, the endpoint heard from longest ago makes room. If it speaks again it starts
    // with an empty history.
    if (endpoints_.size() >= kMaxEndpoints) {
      auto oldest = std::min_element(endpoints_.begin(), endpoints_.end(), [](const auto& a, const auto& b) {
        return a.second.lastHeardMs < b.second.lastHeardMs;
      });
      endpoints_.erase(oldest);
    }
    it = endpoints_.emplace(std::string(endpointKey), History{}).first;
  }
  History& history = it->second;
  // Refreshed for a duplicate too, so an endpoint that keeps resending is not dropped as silent.
  history.lastHeardMs = nowMs;
  if (std::find(history.seqs.begin(), history.seqs.end(), *seq) != history.seqs.end()) return false;
  // Only new numbers are stored, and the oldest falls out once there are more than kHistorySize.
  // Numbers are matched exactly, not by order, so an unseen 5 arriving after 9 is still processed.
  history.seqs.push_back(*seq);
  if (history.seqs.size() > kHistorySize) history.seqs.pop_front();
  return true;
}

// A new join clears its endpoint's history, so a sender that starts counting afresh is not taken
// for one repeating itself; only a resend of the last join is refused. After join 1 and messages 2
// and 3, another join 1 is dropped, while a join 4 clears the history and lets 2 through again.
bool LanControlDeduplicator::shouldProcess(std::string_view endpointKey, const LanControlMessage& message,
                                           std::int64_t nowMs) {
  if (!message.as<LanControlJoinMessage>()) return shouldProcess(endpointKey, message.seq(), nowMs);
  const auto seq = message.seq();
  dropSilent(nowMs);
  if (auto it = endpoints_.find(std::string(endpointKey)); it != endpoints_.end() && seq && *seq > 0) {
    History& history = it->second;
    // Both tests are needed: later messages may have pushed the join's number out of the history,
    // and then the same join counts as new.
    const bool resent = history.lastJoinSeq == seq &&
                        std::find(history.seqs.begin(), history.seqs.end(), *seq) != history.seqs.end();
    if (resent) {
      history.lastHeardMs = nowMs;
      return false;
    }
  }
  // Must come before the call below, which would otherwise compare the join with the numbers of
  // the earlier history.
  forgetEndpoint(endpointKey);
  const bool fresh = shouldProcess(endpointKey, seq, nowMs);
  // Looked up again because the entry was erased and rebuilt. A join without a positive number
  // creates no entry, so there may be nothing to mark.
  if (auto it = endpoints_.find(std::string(endpointKey)); it != endpoints_.end()) it->second.lastJoinSeq = seq;
  return fresh;
}

// Forgetting an endpoint that has no entry does nothing.
void LanControlDeduplicator::forgetEndpoint(std::string_view endpointKey) {
  endpoints_.erase(std::string(endpointKey));
}

void LanControlDeduplicator::dropSilent(std::int64_t nowMs) {
  // An entry goes as soon as exactly kSilenceMs has passed. The difference is meaningful only if
  // the times passed to every call come from the same clock.
  std::erase_if(endpoints_, [nowMs](const auto& entry) { return nowMs - entry.second.lastHeardMs >= kSilenceMs; });
}

}  // namespace kestrune
