/*
 * Writes the fixed header and the checksum of a datagram in place. writeHeader leaves the checksum
 * field zero; the caller fills in the payload and only then calls finalizeCrc, since a byte
 * changed afterwards no longer matches the stored CRC.
 */
#include "core/src/dsu/dsu_packet_framing.h"

#include "core/src/dsu/crc32.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {

void DsuPacketFraming::writeHeader(std::span<std::uint8_t> packet, std::uint32_t magic,
                                   std::uint32_t messageType, std::uint32_t senderId) {
  wire::writeU32(packet, 0, magic);
  wire::writeU16(packet, 4, dsu::kProtocolVersion);
  // The message type counts as payload because it lies behind the 16 header bytes: a 28-byte
  // packet declares 12.
  wire::writeU16(packet, 6, static_cast<std::uint16_t>(packet.size() - dsu::kHeaderSize));
  wire::writeU32(packet, 8, 0);
  wire::writeU32(packet, 12, senderId);
  wire::writeU32(packet, 16, messageType);
}

std::uint32_t DsuPacketFraming::crcWithZeroedField(std::span<const std::uint8_t> packet) {
  // Chaining over the three pieces avoids copying the packet just to zero four bytes.
  static constexpr std::uint8_t kZeros[4] = {0, 0, 0, 0};
  // Bytes 0..7, then four zeros, then byte 12 onwards, in wire order.
  std::uint32_t crc = Crc32::compute(packet.first(8));
  crc = Crc32::extend(crc, kZeros);
  return Crc32::extend(crc, packet.subspan(12));
}

void DsuPacketFraming::finalizeCrc(std::span<std::uint8_t> packet) {
  wire::writeU32(packet, 8, crcWithZeroedField(packet));
}

bool DsuPacketFraming::verifyCrc(std::span<const std::uint8_t> packet) {
  return wire::readU32(packet, 8) == crcWithZeroedField(packet);
}

}  // namespace kestrune
