/*
 * Builds and checks the two datagrams with which a phone and the desktop show each other that they
 * hold the same session secret. Verifying a hello yields the phone's server id, slot and port, and
 * the ack carries a server id and slot back. Both builders start from a zeroed packet and write
 * the fields, then the tag, then the CRC, since the later values are computed over earlier ones.
 * No state is kept here; the session supplies the secret and the client id.
 */
#include "core/src/pairing/dsu_pairing_handshake_codec.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/wire_bytes.h"
#include "core/src/pairing/hmac_sha256.h"
#include "core/src/pairing/pairing_wire_config.h"

namespace kestrune {
namespace {

using Tag = std::array<std::uint8_t, DsuPairingHandshakeCodec::kTagBytes>;

// The label is part of the key, so tags made under different labels differ even for the same
// secret and bytes. The 32-byte digest is cut to its first 24 bytes.
Tag computeHandshakeMac(std::span<const std::uint8_t> bytes, std::string_view label, std::string_view secret) {
  std::string key;
  key.reserve(label.size() + 1 + secret.size());
  key.append(label).append(":").append(secret);
  const Sha256Digest full = hmacSha256(asBytes(key), bytes);
  Tag tag{};
  std::copy_n(full.begin(), tag.size(), tag.begin());
  return tag;
}

}  // namespace

std::optional<DsuParsedPairHello> DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(
    const DsuPairingSession& session, std::span<const std::uint8_t> datagram, std::int64_t nowMs) {
  if (session.isExpired(nowMs)) return std::nullopt;
  if (datagram.size() < kHelloSize) return std::nullopt;
  // Cutting to the fixed size keeps trailing bytes out of the CRC and the tag, and the fixed
  // offsets below need no further length checks.
  const auto hello = datagram.first(kHelloSize);
  if (wire::readU32(hello, 0) != dsu::kServerMagic || wire::readU32(hello, 16) != dsu::kTypePairHello) {
    return std::nullopt;
  }
  if (!DsuPacketFraming::verifyCrc(hello)) return std::nullopt;
  if (wire::readU32(hello, 20) != session.cid) return std::nullopt;
  // Bytes 12..27 hold both ids, the type, the slot and the port, so a change to one of them no
  // longer fits the tag.
  const Tag expected = computeHandshakeMac(hello.subspan(12, 16), pairing_defaults::kPairHelloLabel, session.sec);
  if (!constantTimeEquals(expected, hello.subspan(28, kTagBytes))) return std::nullopt;

  // Slot and port are read only once the tag has matched. A slot byte of 7 is taken as 3 rather
  // than refused.
  return DsuParsedPairHello{wire::readU32(hello, 12), wire::readU32(hello, 20), std::min<int>(hello[24], 3),
                            wire::readU16(hello, 25)};
}

std::vector<std::uint8_t> DsuPairingHandshakeCodec::buildDesktopPairAckPacket(std::int64_t slot,
                                                                             std::uint32_t phoneServerId,
                                                                             const DsuPairingSession& session,
                                                                             int statusCode) {
  std::vector<std::uint8_t> packet(kAckSize, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypePairAck, session.cid);
  wire::writeU32(packet, 20, phoneServerId);
  packet[24] = static_cast<std::uint8_t>(wire::clampInt(slot, 0, 3));
  packet[25] = static_cast<std::uint8_t>(statusCode & 0xFF);
  wire::writeU16(packet, 26, dsu::kProtocolVersion);
  // The tagged range 12..31 starts behind the CRC at 8..11, so filling in the CRC afterwards
  // leaves the tag valid.
  const Tag tag = computeHandshakeMac(std::span(packet).subspan(12, 20), pairing_defaults::kPairAckLabel, session.sec);
  std::copy(tag.begin(), tag.end(), packet.begin() + 32);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

std::vector<std::uint8_t> DsuPairingHandshakeCodec::buildMobilePairHelloPacket(const DsuPairingSession& session,
                                                                              std::uint32_t phoneServerId, int slot,
                                                                              std::uint16_t phonePort) {
  std::vector<std::uint8_t> packet(kHelloSize, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kServerMagic, dsu::kTypePairHello, phoneServerId);
  wire::writeU32(packet, 20, session.cid);
  // The low byte goes out unclamped, unlike in the ack: slot 7 is sent as 7, and the verifier
  // reads it as 3.
  packet[24] = static_cast<std::uint8_t>(slot & 0xFF);
  wire::writeU16(packet, 25, phonePort);
  const Tag tag = computeHandshakeMac(std::span(packet).subspan(12, 16), pairing_defaults::kPairHelloLabel, session.sec);
  std::copy(tag.begin(), tag.end(), packet.begin() + 28);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

}  // namespace kestrune
