/*
 * Checks the CRC32 code, the exact bytes of built packets and the clamping of pad state. The
 * checksum is held against zlib, whole packets against fixed hex texts, and derived bytes against
 * short pieces at known offsets. samplePadState supplies the state for both the long hex vector
 * and the copy test, so changing a field there changes the expected packet as well.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/src/dsu/crc32.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/wire_bytes.h"
#include "tests/core/dsu/test_bytes.h"

namespace kestrune {
namespace {

using testing::toHex;

TEST(Crc32Test, AgreesWithZlib) {
  // Every length up to a few slicing rounds, from unaligned starts, against zlib's crc32.
  std::vector<std::uint8_t> bytes(300);
  // The factor 167 is odd, so 256 neighbouring bytes all differ and a swapped or skipped byte
  // changes the input.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + 13);
  for (std::size_t start = 0; start < 8; ++start) {
    // Steps of 7 share no factor with 8 or 16, so the lengths still leave remainders of each size
    // after whole blocks.
    for (std::size_t length = 0; start + length <= bytes.size(); length += 7) {
      const auto piece = std::span(bytes).subspan(start, length);
      ASSERT_EQ(Crc32::compute(piece), ::crc32(0, piece.data(), static_cast<uInt>(piece.size())))
          << "start " << start << " length " << length;
    }
  }
}

TEST(Crc32Test, StandardCheckValueAndChaining) {
  EXPECT_EQ(Crc32::compute("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32::compute(std::string_view{}), 0u);
  const std::string_view text = "123456789";
  // extend takes the finished checksum of "1234" and continues with the five bytes "56789", which
  // has to equal the checksum of the whole text.
  EXPECT_EQ(Crc32::extend(Crc32::compute(text.substr(0, 4)), std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + 4, 5)),
            0xCBF43926u);
}

// The pad state behind the 100-byte vector below.
DsuPadState samplePadState() {
  // The second touch is inactive but has coordinates, which the packet must write as zeros. R2 is
  // pressed without a travel value, so its pressure byte becomes 255.
  return DsuPadState({.buttons1 = dsu::kDpadLeft | dsu::kDpadUp | dsu::kShare,
                      .buttons2 = dsu::kButtonA | dsu::kR1 | dsu::kR2,
                      .homePressed = true,
                      .leftStickX = 10,
                      .leftStickY = 250,
                      .rightStickX = 128,
                      .rightStickY = 0,
                      .touch1 = {true, 3, 1000, 500},
                      .touch2 = {false, 7, 500, 9},
                      .accelerometer = {0.5, -1.0, 9.81},
                      .gyroscope = {1.25, -2.5, 100.0},
                      .motionTimestampUs = 0x0102030405060708,
                      .battery = 5,
                      .connectionType = 2,
                      .model = 2});
}

// Expected bytes were written by an independent encoder (Python struct + zlib.crc32).
TEST(DsuPacketBuilderTest, PacketsMatchReferenceBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> built;
    const char* expectedHex;
  };
  // Numbers are little-endian, so 0x12345678 appears as 78563412. Bytes 6 and 7 hold the packet
  // size less 16: the pad packet of 100 bytes declares 84, or 5400 in hex. A disconnected slot
  // keeps its number while the details after it are zero, even though a battery level and type
  // were passed in. The pad packet's counter 0x100000007 is cut to its low 32 bits, giving
  // 07000000.
  const Case cases[] = {
      {"version", DsuPacketBuilder::buildVersionResponse(0x12345678),
       "44535553e9030800fb24a7817856341200001000e9030000"},
      {"client pad request", DsuPacketBuilder::buildClientPadDataRequest(1),
       "44535543e9030c0001623bb901000000020010000000000000000000"},
      {"rumble full", DsuPacketBuilder::buildClientRumbleRequest(1, 255),
       "44535543e9030e001cf5e2940100000002001100000000000000000000ff"},
      {"rumble motor 1, intensity clamped from -9", DsuPacketBuilder::buildClientRumbleRequest(0xDEADBEEF, -9, 1),
       "44535543e9030e005d57c95defbeadde0200110000000000000000000100"},
      {"motor info, disconnected slot 2", DsuPacketBuilder::buildMotorInfoResponse(5, 1, 2, false, 7, 2),
       "44535553e9031000f6785cd30700000001001100020000000000000000000000"},
      {"motor info, connected slot 1", DsuPacketBuilder::buildMotorInfoResponse(5, 1, 2, true, 7, 1),
       "44535553e9031000f978d2390700000001001100010202014b45535452010502"},
      {"port info, connected slot 3", DsuPacketBuilder::buildPortInfoResponse(0xEF, 1, 2, true, 9, 3),
       "44535553e903100053e205180900000001001000030202014b4553545203ef00"},
      {"pad data", DsuPacketBuilder::buildPadDataResponse(0x100000007ull, 0xCAFEBABE, 1, samplePadState()),
       "44535553e90354005336293abebafeca02001000010202024b4553545201050107000000912a01000afa8000ff0000ff0000ff00ff"
       "00ff000103e803f40100070000000008070605040302010000003f000080bfc3f51c410000a03f000020c00000c842"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(c.built), c.expectedHex) << c.name;
}

TEST(DsuPacketBuilderTest, PadDataClampsAndDerivedBytes) {
  struct Case {
    const char* name;
    DsuPadState::Fields fields;
    std::size_t offset;
    std::vector<std::uint8_t> expected;
  };
  // Offsets count from the start of the packet: buttons at 36, sticks at 40, digital pressures
  // from 44, R2 at 54, L2 at 55 and the touches at 56 and 62. A travel value of zero or more beats
  // the button bit, while a negative one counts as not given. Fields are cut in two ways: a touch
  // id of 0x1FF keeps its low byte 0xFF, but a coordinate of 70000 is clamped to 65535 and one of
  // -1 to 0.
  const Case cases[] = {
      {"L2 bit without travel reads full", {.buttons2 = dsu::kL2}, 55, {255}},
      {"L2 travel wins over the bit", {.buttons2 = dsu::kL2, .analogL2 = 40}, 55, {40}},
      {"L2 travel without the bit", {.analogL2 = 40}, 55, {40}},
      {"R2 travel clamped", {.analogR2 = 300}, 54, {255}},
      {"negative R2 travel falls back to the bit", {.buttons2 = dsu::kR2, .analogR2 = -3}, 54, {255}},
      {"sticks clamped", {.leftStickX = -5, .leftStickY = 300, .rightStickX = 255, .rightStickY = 0}, 40,
       {0, 255, 255, 0}},
      {"inactive touch keeps only its id", {.touch1 = {false, 7, 500, 500}}, 56, {0, 7, 0, 0, 0, 0}},
      {"touch id low byte, coordinates clamped", {.touch2 = {true, 0x1FF, 70000, -1}}, 62, {1, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"digital face and shoulder pressure", {.buttons1 = dsu::kDpadDown | dsu::kDpadRight, .buttons2 = dsu::kButtonY | dsu::kButtonX | dsu::kL1},
       44, {0, 255, 255, 0, 255, 0, 0, 255, 0, 255}},
      {"button bytes keep their low 8 bits", {.buttons1 = 0x1FF, .buttons2 = 0x101}, 36, {0xFF, 0x01}},
  };
  // The relay writes each frame over the one before in a single buffer: every case is also written
  // over the bytes the cases before it (and a buffer full of 0xAB at first) left there.
  std::array<std::uint8_t, dsu::kPadDataResponseSize> reused;
  reused.fill(0xAB);
  for (const auto& c : cases) {
    const auto packet = DsuPacketBuilder::buildPadDataResponse(0, 0, 0, DsuPadState(c.fields));
    // The slices below reach up to byte 68, so a packet of the wrong size has to stop the test
    // first.
    ASSERT_EQ(packet.size(), 100u);
    DsuPacketBuilder::writePadDataResponse(reused, 0, 0, 0, DsuPadState(c.fields));
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(reused.begin(), reused.end())), toHex(packet)) << c.name << ", rewritten";
    EXPECT_TRUE(DsuPacketFraming::verifyCrc(packet)) << c.name;
    const std::vector<std::uint8_t> got(packet.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                        packet.begin() + static_cast<std::ptrdiff_t>(c.offset + c.expected.size()));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(DsuPacketBuilderTest, MotionSamplesStayFinite) {
  DsuPadState state({.accelerometer = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300},
                     .gyroscope = {-1e300, -std::numeric_limits<double>::infinity(), -0.25}});
  const auto packet = DsuPacketBuilder::buildPadDataResponse(0, 0, 0, state);
  // NaN and infinity become 0, while finite values beyond the range of a float become its largest
  // value with their sign. 1e300 takes the second way.
  const float expected[] = {0.0f, 0.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0.0f,
                            -0.25f};
  // Six floats of four bytes start at 76, acceleration before gyroscope, and the last ends at byte
  // 100.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(wire::readF32(packet, 76 + 4 * i), expected[i]) << "sample " << i;
}

TEST(DsuPacketBuilderTest, SlotIsCutToItsLowByte) {
  // 260 is 0x104, so its low byte is 4.
  const auto packet = DsuPacketBuilder::buildPadDataResponse(0, 0, 260, DsuPadState());
  EXPECT_EQ(packet[20], 4);
  EXPECT_EQ(packet[29], 4);  // last MAC byte follows the slot
}

TEST(DsuPadStateTest, ClampedAtConstructionAndCopyWithKeepsTheRest) {
  const DsuPadState clamped({.leftStickX = -5, .rightStickY = 999, .analogL2 = 256});
  EXPECT_EQ(clamped.leftStickX(), 0);
  EXPECT_EQ(clamped.rightStickY(), 255);
  EXPECT_EQ(clamped.analogL2(), 255);
  // Equality sees the values after clamping, so a state built from -5, 999 and 256 equals one
  // built from 0, 255 and 255.
  EXPECT_EQ(clamped, DsuPadState({.leftStickX = 0, .rightStickY = 255, .analogL2 = 255}));

  const DsuPadState base = samplePadState();
  const DsuPadState moved = base.copyWith({1, 2, 3}, {4, 5, 6}, 99);
  EXPECT_NE(moved, base);
  EXPECT_EQ(moved.gyroscope(), (DsuVector3{4, 5, 6}));
  EXPECT_EQ(moved.motionTimestampUs(), 99);
  // Putting the three original motion values back must restore equality, which shows that the copy
  // carried the other compared fields over unchanged.
  EXPECT_EQ(moved.copyWith(base.accelerometer(), base.gyroscope(), base.motionTimestampUs()), base);
}

}  // namespace
}  // namespace kestrune
