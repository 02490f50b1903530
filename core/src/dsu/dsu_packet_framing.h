// The 16-byte header and CRC rules every DSU-style datagram follows (DSU packets, the pair hello
// and pair ack, the telemetry lab's own client):
//   0 u32 magic, 4 u16 protocol version, 6 u16 payload length (total - 16),
//   8 u32 CRC-32 of the whole packet with these four bytes as zero, 12 u32 sender id, 16 u32 type.
#pragma once

#include <cstdint>
#include <span>

namespace kestrune {

class DsuPacketFraming {
 public:
  // Writes magic, version 1001, payload length, a zero CRC, the sender id and the message type.
  // `packet` must be at least 20 bytes; its size decides the payload length.
  static void writeHeader(std::span<std::uint8_t> packet, std::uint32_t magic, std::uint32_t messageType,
                          std::uint32_t senderId);

  // CRC-32 of `packet` as if bytes 8..11 were zero. `packet` must be at least 12 bytes.
  static std::uint32_t crcWithZeroedField(std::span<const std::uint8_t> packet);

  // Writes crcWithZeroedField into bytes 8..11. Builders call it last.
  static void finalizeCrc(std::span<std::uint8_t> packet);

  // True when bytes 8..11 hold the CRC of exactly `packet` (which must be at least 12 bytes).
  static bool verifyCrc(std::span<const std::uint8_t> packet);
};

}  // namespace kestrune
