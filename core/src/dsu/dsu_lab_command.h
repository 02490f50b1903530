#pragma once
// The commands the telemetry lab's page sends over its WebSocket, read from their JSON text into
// values the lab acts on. A command whose type is unknown, or whose values are not what it needs,
// reads as `none`; for "connect", the values are taken in their order (host, port, slot) up to the
// first bad one, and the lab applies exactly those.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct DsuLabCommand {
  enum class Kind { none, connect, selectSlot, rumble, ping, customUdp, disconnect };
  Kind kind = Kind::none;
  std::string host;          // connect: trimmed, "127.0.0.1" when missing or blank
  std::optional<int> port;   // connect: 1..65535 (default 26760); none stops the command after the host
  std::optional<int> slot;   // connect (after a good port), selectSlot: 0..3, clamped
  int leftMotor = 0;         // rumble: 0..255, clamped and rounded
  int rightMotor = 0;
  int durationMs = 0;        // rumble: 0..10000, clamped and rounded
  std::vector<std::uint8_t> payload;  // customUdp: the datagram, never empty

  static constexpr int kDefaultPort = 26760;
  static constexpr int kMaxRumbleMs = 10000;

  static DsuLabCommand decode(std::string_view text);
};

}  // namespace kestrune
