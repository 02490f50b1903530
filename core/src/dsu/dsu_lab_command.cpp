/*
 * Turns one JSON text into a command, starting from kind none and setting the kind only once the
 * values it depends on have been read. Early returns therefore hand back a command that does
 * nothing, except for connect, which keeps its kind when the port or slot is bad.
 */
#include "core/src/dsu/dsu_lab_command.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/src/common/bounded_json.h"
#include "core/src/dsu/dsu_lab_client_packets.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune {

namespace {

using Json = nlohmann::ordered_json;

// A JSON number as an integer, or nothing for any other value. Reals are truncated (or rounded);
// the result is kept within `lo`..`hi` when `clamp` is set, and refused outside it otherwise.
std::optional<int> integerOf(const Json& value, double lo, double hi, bool clamp, bool round = false) {
  // A numeric string, a boolean or null is refused here, not converted.
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  number = round ? std::round(number) : std::trunc(number);
  // The range is checked after rounding, so a port of 65535.9 passes as 65535 and 0.5 is refused
  // as 0. Bounding the number also keeps the cast to int defined.
  if (number < lo || number > hi) {
    if (!clamp) return std::nullopt;
    number = std::clamp(number, lo, hi);
  }
  return static_cast<int>(number);
}

// The value under `key`, or `fallback` when the key is missing.
Json valueOr(const Json& object, const char* key, const Json& fallback) {
  // An explicit null counts as present, so it does not get the fallback and fails the later type
  // check.
  const auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

}  // namespace

DsuLabCommand DsuLabCommand::decode(std::string_view text) {
  DsuLabCommand command;
  auto read = jsonv::readJsonObject<Json>(text);
  if (!read) return command;
  const Json& object = *read.value;
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return command;
  const std::string name = type->get<std::string>();
  if (name == "connect") {
    const Json host = valueOr(object, "host", "127.0.0.1");
    if (!host.is_string()) return command;
    command.kind = Kind::connect;
    command.host = text::trimmedAscii(host.get<std::string>());
    if (command.host.empty()) command.host = "127.0.0.1";
    command.port = integerOf(valueOr(object, "port", kDefaultPort), 1, 65535, false);
    // The slot is read only after a good port; an out-of-range number is clamped, so 7 becomes 3.
    if (command.port) command.slot = integerOf(valueOr(object, "slot", 0), 0, 3, true);
  } else if (name == "select_slot") {
    command.slot = integerOf(valueOr(object, "slot", 0), 0, 3, true);
    if (command.slot) command.kind = Kind::selectSlot;
  } else if (name == "send_rumble") {
    // Rounded, then clamped: 127.5 becomes 128 and 300 becomes 255. A single non-numeric value
    // drops the whole command.
    const auto left = integerOf(valueOr(object, "leftMotor", 0), 0, 255, true, true);
    const auto right = integerOf(valueOr(object, "rightMotor", 0), 0, 255, true, true);
    const auto duration = integerOf(valueOr(object, "durationMs", 0), 0, kMaxRumbleMs, true, true);
    if (!left || !right || !duration) return command;
    command.kind = Kind::rumble;
    command.leftMotor = *left;
    command.rightMotor = *right;
    command.durationMs = *duration;
  } else if (name == "send_ping") {
    command.kind = Kind::ping;
  } else if (name == "send_custom_udp") {
    const Json format = valueOr(object, "format", "utf8");
    const Json payload = valueOr(object, "payload", "");
    if (!format.is_string() || !payload.is_string()) return command;
    const std::string bytes = payload.get<std::string>();
    // Any format other than exactly "hex" sends the string's bytes as they are. Hex text without
    // one complete pair gives an empty payload, and the kind stays none.
    command.payload = format.get<std::string>() == "hex" ? DsuLabClientPackets::fromHex(bytes)
                                                         : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    if (!command.payload.empty()) command.kind = Kind::customUdp;
  } else if (name == "disconnect") {
    command.kind = Kind::disconnect;
  }
  return command;
}

}  // namespace kestrune
