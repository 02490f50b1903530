// Parses DSU datagrams from the network. Parsers never throw and never read past the buffer:
// every short, foreign, wrongly typed or wrongly checksummed datagram gives std::nullopt, and the
// caller drops it silently.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/src/dsu/dsu_models.h"

namespace kestrune {

class DsuPacketParser {
 public:
  // A request an emulator (DSU client) sent to the desktop's DSU server. Only the first
  // payload length + 16 bytes count, for the CRC and for every field.
  static std::optional<DsuClientRequest> parseClientRequest(std::span<const std::uint8_t> datagram);

  // A packet a phone's DSU server sent to the room socket. Each kind has a fixed size (version
  // 24, port info 32, pad data 100, motor info 32); the CRC must cover exactly those bytes.
  static std::optional<DsuServerPacket> parseServerPacket(std::span<const std::uint8_t> datagram);

  static std::optional<DsuParsedVersionPacket> parseServerVersionPacket(std::span<const std::uint8_t> datagram);
  static std::optional<DsuParsedPortInfoPacket> parseServerPortInfoPacket(std::span<const std::uint8_t> datagram);
  static std::optional<DsuParsedPadPacket> parseServerPadPacket(std::span<const std::uint8_t> datagram);
  static std::optional<DsuParsedMotorInfoPacket> parseServerMotorInfoPacket(std::span<const std::uint8_t> datagram);
};

}  // namespace kestrune
