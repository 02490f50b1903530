/*
 * Builds the lab's client datagrams in zero-filled buffers: writeHeader first, then the fields of
 * the request, and finished last to seal the bytes. The three requests aimed at one controller
 * share bySlotRequest. The hexadecimal helpers are independent of the packets.
 */
#include "core/src/dsu/dsu_lab_client_packets.h"

#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bySlotRequest(std::uint32_t type, std::size_t size, std::uint32_t clientId, int slot) {
  Bytes packet(size, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, type, clientId);
  packet[20] = 1;  // registration by slot
  // Keeps the two low bits, so slot 5 becomes 1 and -1 becomes 3.
  packet[21] = static_cast<std::uint8_t>(slot & 3);
  return packet;
}

// Must be the last step, since a byte changed afterwards would no longer match the checksum.
Bytes finished(Bytes packet) {
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes DsuLabClientPackets::version(std::uint32_t clientId) {
  Bytes packet(dsu::kHeaderSize + 4, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypeVersion, clientId);
  return finished(std::move(packet));
}

Bytes DsuLabClientPackets::controllerInfo(std::uint32_t clientId) {
  Bytes packet(28, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypePortInfo, clientId);
  wire::writeU32(packet, 20, 4);
  for (std::uint8_t slot = 0; slot < 4; ++slot) packet[24 + slot] = slot;
  return finished(std::move(packet));
}

Bytes DsuLabClientPackets::padData(std::uint32_t clientId, int slot) {
  return finished(bySlotRequest(dsu::kTypePadData, dsu::kClientPadDataRequestSize, clientId, slot));
}

Bytes DsuLabClientPackets::motorInfo(std::uint32_t clientId, int slot) {
  return finished(bySlotRequest(dsu::kTypeMotorInfo, dsu::kClientPadDataRequestSize, clientId, slot));
}

Bytes DsuLabClientPackets::rumble(std::uint32_t clientId, int slot, int motorId, std::int64_t intensity) {
  Bytes packet = bySlotRequest(dsu::kTypeRumble, dsu::kClientRumbleRequestSize, clientId, slot);
  // The motor id keeps only its low byte (256 becomes 0), while the intensity below is clamped
  // (256 becomes 255).
  packet[28] = static_cast<std::uint8_t>(motorId);
  packet[29] = wire::clampByte(intensity);
  return finished(std::move(packet));
}

std::string DsuLabClientPackets::toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

Bytes DsuLabClientPackets::fromHex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    const int value = hexValue(c);
    // A skipped character does not break a pair: "4-B" gives 0x4B. In "0x41" the leading 0 counts
    // as a digit, so the result is the single byte 0x04.
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return bytes;
}

}  // namespace kestrune
