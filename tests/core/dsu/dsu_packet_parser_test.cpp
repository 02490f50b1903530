/*
 * Checks how datagrams are read back, both requests from clients and packets from a server.
 * Requests are put together byte by byte through clientDatagram, so their declared length can
 * disagree with their real size, while server packets come from the packet builder and are then
 * altered. An altered packet gets a new checksum wherever another rule is under test, since
 * otherwise the checksum alone would cause the refusal. Bytes behind the declared payload have to
 * be ignored, so several cases append some.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A DSUC datagram of `total` bytes whose header declares `payloadLength` and whose CRC covers
// the first payloadLength + 16 bytes (as a sender that appended junk would produce).
Bytes clientDatagram(std::uint32_t type, std::size_t total, std::size_t payloadLength, const Bytes& body = {}) {
  Bytes packet(total, 0);
  // The declared end may lie past the buffer. With 28 bytes and a payload of 13 it would be 29, so
  // the checksum covers the 28 that exist.
  const std::size_t framed = std::min(total, payloadLength + 16);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, type, 77);
  // Overwrites the length field in the header with the one under test, right or wrong.
  wire::writeU16(packet, 6, static_cast<std::uint16_t>(payloadLength));
  // The body starts at byte 20, behind the message type, and whatever does not fit into total is
  // dropped.
  for (std::size_t i = 0; i < body.size() && 20 + i < total; ++i) packet[20 + i] = body[i];
  // The checksum comes last because it covers the length and the body written above.
  DsuPacketFraming::finalizeCrc(std::span(packet).first(framed));
  return packet;
}

// The checksum is already in place and does not cover the added bytes. They are 0xAB rather than
// zero, so reading one of them would show in the result.
Bytes withTrailing(Bytes packet, std::size_t extra) {
  packet.resize(packet.size() + extra, 0xAB);
  return packet;
}

TEST(DsuPacketParserTest, ClientRequests) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<DsuClientRequest> expected;
  };
  // Fields not set here keep their defaults, which is what the parser has to return for parts a
  // short request leaves out.
  auto request = [](std::uint32_t type) {
    DsuClientRequest r;
    r.messageType = type;
    return r;
  };
  auto portInfo = [&](std::vector<int> slots) {
    auto r = request(dsu::kTypePortInfo);
    r.slots = std::move(slots);
    return r;
  };
  auto padRequest = [&](int flags, int slot, std::array<std::uint8_t, 6> m) {
    auto r = request(dsu::kTypePadData);
    r.registrationFlags = flags;
    r.slot = slot;
    r.mac = m;
    return r;
  };
  // The matching body has flags at byte 20, slot at 21, MAC at 22 to 27, motor at 28 and intensity
  // at 29, so a rumble request needs 30 bytes.
  auto rumble = request(dsu::kTypeRumble);
  rumble.registrationFlags = 1;
  rumble.slot = 2;
  rumble.mac = {1, 2, 3, 4, 5, 6};
  rumble.motorId = 1;
  rumble.intensity = 200;
  auto motorInfo = request(dsu::kTypeMotorInfo);
  motorInfo.slot = 3;

  // A port request has a four-byte count at 20 and its slots from 24. Count 9 is held to four
  // slots, and FFFFFFFF reads as -1 and falls back to slot 0. With a payload of 9 the frame ends
  // at byte 25, so one slot is read although the count says 3. A pad request gives flags and slot
  // from 22 bytes on and the MAC at 28; at 21 bytes even the flag that is there is left at its
  // default. A payload of 3 could not hold the message type.
  const Case cases[] = {
      {"port info with count 9 reads four slots", clientDatagram(dsu::kTypePortInfo, 29, 13, {9, 0, 0, 0, 0, 1, 2, 3, 3}),
       portInfo({0, 1, 2, 3})},
      {"port info with count 0 asks for slot 0", clientDatagram(dsu::kTypePortInfo, 28, 12, {0, 0, 0, 0, 3}),
       portInfo({0})},
      {"port info with a negative count asks for slot 0", clientDatagram(dsu::kTypePortInfo, 28, 12, {0xFF, 0xFF, 0xFF, 0xFF, 3}),
       portInfo({0})},
      {"slot bytes behind the payload are not read",
       withTrailing(clientDatagram(dsu::kTypePortInfo, 25, 9, {3, 0, 0, 0, 2}), 4), portInfo({2})},
      {"short port info gives the defaults", clientDatagram(dsu::kTypePortInfo, 20, 4), portInfo({0})},
      {"payload length 3 is rejected", clientDatagram(dsu::kTypePadData, 28, 3), std::nullopt},
      {"payload longer than the datagram is rejected", clientDatagram(dsu::kTypePadData, 28, 13), std::nullopt},
      {"pad request of 22 bytes has no MAC", clientDatagram(dsu::kTypePadData, 22, 6, {1, 2, 9, 9, 9, 9}),
       padRequest(1, 2, {})},
      {"pad request with MAC", clientDatagram(dsu::kTypePadData, 28, 12, {1, 2, 1, 2, 3, 4, 5, 6}),
       padRequest(1, 2, {1, 2, 3, 4, 5, 6})},
      {"pad request of 21 bytes gives the defaults", clientDatagram(dsu::kTypePadData, 21, 5, {1}), request(dsu::kTypePadData)},
      {"motor info request", clientDatagram(dsu::kTypeMotorInfo, 28, 12, {0, 3}), motorInfo},
      {"rumble of 29 bytes is rejected", clientDatagram(dsu::kTypeRumble, 29, 13, {1, 2, 1, 2, 3, 4, 5, 6, 1}),
       std::nullopt},
      {"rumble", clientDatagram(dsu::kTypeRumble, 30, 14, {1, 2, 1, 2, 3, 4, 5, 6, 1, 200}), rumble},
      {"junk behind the payload is ignored",
       withTrailing(clientDatagram(dsu::kTypeRumble, 30, 14, {1, 2, 1, 2, 3, 4, 5, 6, 1, 200}), 10), rumble},
      {"unknown type", clientDatagram(0x123456, 24, 8, {5, 5, 5, 5}), request(0x123456)},
      {"too short", Bytes(19, 0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DsuPacketParser::parseClientRequest(c.datagram), c.expected) << c.name;
}

TEST(DsuPacketParserTest, ClientRequestIntegrity) {
  const Bytes good = DsuPacketBuilder::buildClientRumbleRequest(5, 10);
  // The untouched packet must parse, or the refusals below would prove nothing.
  ASSERT_TRUE(DsuPacketParser::parseClientRequest(good));
  for (std::size_t i = 0; i < good.size(); ++i) {
    if (i == 6 || i == 7) continue;  // a changed length field is a different framing, checked above
    Bytes changed = good;
    // One changed bit is enough, whether it hits the magic, the stored checksum or the data under
    // it.
    changed[i] ^= 0x01;
    EXPECT_FALSE(DsuPacketParser::parseClientRequest(changed)) << "flipped byte " << i;
  }
  // A server packet is not a client request.
  EXPECT_FALSE(DsuPacketParser::parseClientRequest(DsuPacketBuilder::buildVersionResponse(1)));
}

// Each packet kind gets its own sender id, so a result of the wrong kind or from the wrong field
// cannot match by chance.
TEST(DsuPacketParserTest, ServerPacketKinds) {
  const auto version = DsuPacketParser::parseServerPacket(DsuPacketBuilder::buildVersionResponse(0xA1));
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, DsuServerPacket(DsuParsedVersionPacket{0xA1}));

  const auto port = DsuPacketParser::parseServerPacket(DsuPacketBuilder::buildPortInfoResponse(1, 1, 2, true, 0xA2, 0));
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, DsuServerPacket(DsuParsedPortInfoPacket{0xA2}));

  const auto motor = DsuPacketParser::parseServerPacket(DsuPacketBuilder::buildMotorInfoResponse(1, 1, 2, false, 0xA3, 0));
  ASSERT_TRUE(motor);
  EXPECT_EQ(senderIdOf(*motor), 0xA3u);
  EXPECT_TRUE(std::holds_alternative<DsuParsedMotorInfoPacket>(*motor));
}

TEST(DsuPacketParserTest, PadDataReadsBackWhatWasBuilt) {
  // The state is chosen to survive the trip unchanged. Its motion values are exact as floats, so
  // going from double to float and back loses nothing, and both touches are active because an
  // inactive one would lose its coordinates.
  const DsuPadState state({.buttons1 = 0x5A,
                           .buttons2 = 0xA5,
                           .touchButtonPressed = true,
                           .leftStickX = 1,
                           .leftStickY = 2,
                           .rightStickX = 3,
                           .rightStickY = 4,
                           .analogL2 = 17,
                           .analogR2 = 200,
                           .touch1 = {true, 9, 1919, 1079},
                           .touch2 = {true, 10, 0, 65535},
                           .accelerometer = {0.125, -9.5, 1.0},
                           .gyroscope = {-360.0, 0.0, 42.5},
                           .motionTimestampUs = 1'700'000'000'123'456,
                           .battery = 0xEF,
                           .connectionType = 2,
                           .model = 2});
  const auto parsed = DsuPacketParser::parseServerPadPacket(DsuPacketBuilder::buildPadDataResponse(3, 0xFEED, 2, state));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->senderId, 0xFEEDu);
  EXPECT_EQ(parsed->padState, state);
}

TEST(DsuPacketParserTest, ServerPacketRejections) {
  const Bytes pad = DsuPacketBuilder::buildPadDataResponse(1, 2, 0, DsuPadState());

  Bytes checksummedLonger = pad;  // a sender whose CRC covers 120 bytes
  checksummedLonger.resize(120, 0x11);
  // 104 is 120 less the 16 bytes that the length does not count. Frame and checksum agree, so the
  // refusal must come from the size of a pad packet, which is 100.
  wire::writeU16(checksummedLonger, 6, 104);
  DsuPacketFraming::finalizeCrc(checksummedLonger);

  Bytes unknownType = pad;
  wire::writeU32(unknownType, 16, 0x100003);
  // With a matching checksum the type is the one thing left to refuse.
  DsuPacketFraming::finalizeCrc(unknownType);

  Bytes clientMagic = pad;
  wire::writeU32(clientMagic, 0, dsu::kClientMagic);
  // Sealed again for the same reason, leaving just the magic wrong.
  DsuPacketFraming::finalizeCrc(clientMagic);

  Bytes badCrc = pad;
  // Here the checksum stays as it was, so the flipped bit in the last byte no longer fits it.
  badCrc[99] ^= 0x80;

  struct Case {
    const char* name;
    Bytes datagram;
    bool accepted;
  };
  // The second and third case are both 120 bytes long. They differ in the declared length: 84
  // leaves the extra bytes outside the frame, 104 takes them in.
  const Case cases[] = {
      {"exact pad packet", pad, true},
      {"junk behind a valid pad packet", withTrailing(pad, 20), true},
      {"CRC over 120 bytes", checksummedLonger, false},
      {"one byte short", Bytes(pad.begin(), pad.end() - 1), false},
      {"unknown type", unknownType, false},
      {"client magic", clientMagic, false},
      {"corrupted", badCrc, false},
      {"header only", Bytes(pad.begin(), pad.begin() + 20), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DsuPacketParser::parseServerPacket(c.datagram).has_value(), c.accepted) << c.name;
  }
}

TEST(DsuPacketParserTest, NonFiniteMotionFromThePhoneReadsAsZero) {
  // The builder turns such values into zero itself, so they have to be written into the finished
  // packet.
  Bytes pad = DsuPacketBuilder::buildPadDataResponse(1, 2, 0, DsuPadState({.accelerometer = {1, 2, 3}}));
  wire::writeF32(pad, 76, std::numeric_limits<float>::quiet_NaN());
  wire::writeF32(pad, 84, std::numeric_limits<float>::infinity());
  // Both writes changed bytes under the checksum, which has to be made anew for the packet to
  // reach the motion check.
  DsuPacketFraming::finalizeCrc(pad);
  const auto parsed = DsuPacketParser::parseServerPadPacket(pad);
  ASSERT_TRUE(parsed);
  // Bytes 76 and 84 hold the first and third axis. The second, at 80, keeps its 2, so one bad
  // value does not clear its neighbours.
  EXPECT_EQ(parsed->padState.accelerometer(), (DsuVector3{0, 2, 0}));
}

}  // namespace
}  // namespace kestrune
