/*
 * Writes the second-screen state message as compact JSON bytes and reads the second-screen control
 * message back from an already parsed JSON object. Decoding looks fields up by their short wire
 * keys and passes numbers through one shared integer conversion. An optional field that is absent
 * leaves the message's default, while a wrong type tag or an unrecognised profile or aspect name
 * rejects the whole message.
 */
#include "core/src/protocol/lan_second_screen_messages.h"

#include <algorithm>
#include <cmath>

namespace kestrune::lan_second_screen {
namespace {

// A JSON number as the phone means it: truncated towards zero; non-finite or huge values give none.
std::optional<std::int64_t> truncatedInteger(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) {
    // Unsigned values also count as integers, so they are handled first: 9223372036854775808
    // becomes INT64_MAX instead of wrapping negative.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(INT64_MAX)
                                                         : std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Casting a double outside the int64 range is undefined, so large finite values are pinned to
    // ±9.0e18 first; 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(std::clamp(std::trunc(d), -9.0e18, 9.0e18));
  }
  return std::nullopt;
}

// The pointer refers into the object and is valid only while that object lives unchanged; null
// means the key is absent.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::uint8_t> encodeState(const LanSecondScreenStateMessage& message) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order on the
  // wire.
  nlohmann::ordered_json object;
  object["t"] = kStateType;
  if (!message.key.empty()) object["k"] = message.key;
  object["av"] = message.available;
  object["act"] = message.active;
  object["wt"] = message.windowTitle;
  object["app"] = message.ownerApp;
  object["sw"] = message.sourceWidth;
  object["sh"] = message.sourceHeight;
  object["ar"] = std::string(message.aspectRatioPreset.name());
  object["qp"] = std::string(message.qualityProfile.name());
  if (!message.targetPlayerNumbers.empty()) object["tp"] = message.targetPlayerNumbers;
  object["seq"] = message.seq;
  // With the replace handler, invalid UTF-8 in a title or app name becomes U+FFFD; the default
  // handler would throw.
  const std::string text = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return {text.begin(), text.end()};
}

std::optional<LanSecondScreenControlMessage> decodeControl(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  const nlohmann::ordered_json* type = member(object, "t");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != kControlType) {
    return std::nullopt;
  }
  LanSecondScreenControlMessage message;
  if (const auto* key = member(object, "k"); key != nullptr && key->is_string()) message.key = key->get<std::string>();
  if (const auto* seq = member(object, "seq"); seq != nullptr) message.seq = truncatedInteger(*seq);
  if (const auto* player = member(object, "p"); player != nullptr) {
    // Out-of-range players are clamped, not refused: 0 becomes 1 and 12 becomes 8. A non-number
    // keeps the default.
    if (const auto p = truncatedInteger(*player)) message.playerNumber = static_cast<int>(std::clamp<std::int64_t>(*p, 1, 8));
  }
  // A present value that isn't a boolean, such as 1, counts as false.
  if (const auto* viewing = member(object, "v"); viewing != nullptr) message.isViewing = viewing->is_boolean() && viewing->get<bool>();
  if (const auto* profile = member(object, "qp"); profile != nullptr && profile->is_string()) {
    const std::string& name = profile->get_ref<const std::string&>();
    message.qualityProfile = SecondScreenQualityProfile::fromName(name);
    // Comparing the name after the lookup catches a fallback to some other profile, so an unknown
    // name isn't silently replaced.
    if (message.qualityProfile->name() != name) return std::nullopt;
  }
  if (const auto* aspect = member(object, "ar"); aspect != nullptr && aspect->is_string()) {
    const std::string& name = aspect->get_ref<const std::string&>();
    message.aspectRatioPreset = SecondScreenAspectRatioPreset::fromName(name);
    if (message.aspectRatioPreset->name() != name) return std::nullopt;
  }
  return message;
}

}  // namespace kestrune::lan_second_screen
