/*
 * Checks the pairing hello and ack packets byte for byte against reference encodings, then checks
 * which hellos the desktop side accepts. The rejection tests start from the valid reference hello
 * and change one thing at a time. Since a changed packet would already fail its checksum,
 * resealed() repairs the CRC so that the check under test has to do the rejecting. Session and
 * time are passed in, so expiry is tested without a clock.
 */
#include <gtest/gtest.h>

#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/wire_bytes.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "tests/core/dsu/test_bytes.h"
#include "tests/core/pairing/pairing_test_support.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::fixedSession;
using testing::fromHex;
using testing::toHex;

// Written by an independent encoder (Python struct, zlib, hmac) for fixedSession(): the phone
// 0xA1B2C3D4 asks for slot 1 from port 26688 (bytes 0x40 0x68).
const char* kHelloHex =
    "44535553e9032400e381e9d7d4c3b2a10100200015cd5b0701406800885f233fe93ba8b1f59a2d97ee9235433df37791d13f6ecc";
// The ack for that phone: slot 5 clamped to 3, status 1 (room full).
const char* kAckHex =
    "44535543e9032800159183de15cd5b0702002000d4c3b2a10301e9030000000046556220f7e7a609fce6a655634ee8117a299e065ed3c894";

// 100 seconds after the fixed session was issued and 200 seconds before it expires.
constexpr std::int64_t kNow = 1'700'000'100'000;

TEST(DsuPairingHandshakeCodecTest, BytesMatchReferenceEncoding) {
  const auto session = fixedSession();
  EXPECT_EQ(toHex(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, 0xA1B2C3D4, 1, 26688)), kHelloHex);
  EXPECT_EQ(toHex(DsuPairingHandshakeCodec::buildDesktopPairAckPacket(5, 0xA1B2C3D4, session,
                                                                      DsuPairingHandshakeCodec::kStatusRoomFull)),
            kAckHex);
  // Slot -2 is clamped up to 0, and without a status argument the ack carries status 0. Bytes 24
  // and 25 hold the two; in kAckHex they read 03 and 01.
  const auto accepted = DsuPairingHandshakeCodec::buildDesktopPairAckPacket(-2, 7, session);
  EXPECT_EQ(accepted[24], 0);
  EXPECT_EQ(accepted[25], 0);
  EXPECT_TRUE(DsuPacketFraming::verifyCrc(accepted));
}

// Works on a copy and recomputes the CRC over the 52 bytes of a hello, so the argument must be at
// least that long. The tag is left as it was, which is what makes a change to signed bytes
// detectable.
Bytes resealed(Bytes hello) {
  DsuPacketFraming::finalizeCrc(std::span(hello).first(52));
  return hello;
}

TEST(DsuPairingHandshakeCodecTest, VerifyHello) {
  const auto session = fixedSession();
  const Bytes hello = fromHex(kHelloHex);
  const DsuParsedPairHello parsed{0xA1B2C3D4, 123456789, 1, 26688};

  auto otherCid = session;
  otherCid.cid = 987654321;
  auto otherSecret = session;
  // The secret stays 64 lowercase hex digits, so the rejection comes from the tag not matching and
  // not from a malformed key.
  otherSecret.sec[0] = 'f';
  auto endless = session;
  endless.exp = 0;

  Bytes longer = hello;
  // A hello is 52 bytes long, so these eight extra bytes make 60 and have to be ignored.
  longer.insert(longer.end(), {9, 9, 9, 9, 9, 9, 9, 9});
  Bytes slot9 = hello;
  slot9[24] = 9;
  Bytes clientMagic = hello;
  wire::writeU32(clientMagic, 0, 0x43555344);
  Bytes ackType = hello;
  // Offset 16 holds the message type, the bytes 02 00 20 00 in kAckHex.
  wire::writeU32(ackType, 16, 0x200002);
  Bytes badCrc = hello;
  // Bytes 8 to 11 are the CRC itself, so this packet is used without resealing.
  badCrc[8] ^= 1;
  Bytes badTag = hello;
  // Byte 51 is the last of the 24 tag bytes, which start at 28; a comparison that stopped short of
  // the end would miss it.
  badTag[51] ^= 1;

  struct Case {
    const char* name;
    DsuPairingSession session;
    Bytes datagram;
    std::int64_t now;
    std::optional<DsuParsedPairHello> expected;
  };
  const Case cases[] = {
      {"valid", session, hello, kNow, parsed},
      {"valid in the last millisecond", session, hello, session.exp, parsed},
      {"expired by 1 ms", session, hello, session.exp + 1, std::nullopt},
      {"never-expiring session", endless, hello, session.exp + 1'000'000, parsed},
      {"60 bytes with a valid first 52", session, longer, kNow, parsed},
      {"51 bytes", session, Bytes(hello.begin(), hello.end() - 1), kNow, std::nullopt},
      // The slot is signed, so a phone that asks for slot 9 signs it; the desktop reads 3.
      {"slot 9 reads as 3", session, DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, 1, 9, 0),
       kNow, DsuParsedPairHello{1, 123456789, 3, 0}},
      {"slot changed after signing", session, resealed(slot9), kNow, std::nullopt},
      {"client magic", session, resealed(clientMagic), kNow, std::nullopt},
      {"ack type", session, resealed(ackType), kNow, std::nullopt},
      {"broken CRC", session, badCrc, kNow, std::nullopt},
      {"broken tag", session, resealed(badTag), kNow, std::nullopt},
      {"another session's client id", otherCid, hello, kNow, std::nullopt},
      {"another session's secret", otherSecret, hello, kNow, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(c.session, c.datagram, c.now), c.expected) << c.name;
  }
}

TEST(DsuPairingHandshakeCodecTest, EverySignedByteCounts) {
  const auto session = fixedSession();
  const Bytes hello = fromHex(kHelloHex);
  // Covers the phone id (12 to 15), the type (16 to 19), the slot (24), the port (25 and 26) and
  // the zero byte 27.
  for (std::size_t i = 12; i < 28; ++i) {
    if (i >= 20 && i < 24) continue;  // the client id is checked before the tag
    Bytes changed = hello;
    changed[i] ^= 0x10;
    EXPECT_FALSE(DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(session, resealed(changed), kNow))
        << "byte " << i;
  }
}

}  // namespace
}  // namespace kestrune
