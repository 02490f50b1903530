/*
 * Checks the codec that cuts a JPEG frame into datagrams and reads them back one at a time. Each
 * datagram is a 16-byte header followed by up to 1200 bytes of payload. The codec calls used here
 * don't join fragments, so the round-trip test does that itself, by index. The other tests pin
 * down the size limits, the exact header bytes and the inputs the parser must refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "core/src/second_screen/ktkv_packet_codec.h"
#include "tests/core/dsu/test_bytes.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The i / 256 term shifts the pattern by one for every 256 bytes, so it doesn't simply repeat:
// byte 0 is 0, byte 256 is 1 and byte 1200 is 84. Fragments joined in the wrong order would
// therefore show up.
Bytes jpegOf(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  return bytes;
}

TEST(KtkvPacketCodecTest, FragmentBoundaries) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t count;
    std::size_t lastSize;
  };
  // With 1201 bytes the second datagram carries one byte, 16 + 1 = 17. The limit is 256 * 1200 =
  // 307,200 bytes; anything above it gives no datagrams, just like an empty frame.
  const Case cases[] = {
      {"empty frame", 0, 0, 0},
      {"one byte", 1, 1, 17},
      {"exactly one payload", 1200, 1, 1216},
      {"one byte more", 1201, 2, 17},
      {"largest frame", 307'200, 256, 1216},
      {"one byte too many", 307'201, 0, 0},
  };
  for (const auto& c : cases) {
    const auto datagrams = KtkvPacketCodec::encodeFrame(1, jpegOf(c.bytes), 640, 480);
    ASSERT_EQ(datagrams.size(), c.count) << c.name;
    if (c.count == 0) continue;
    for (std::size_t i = 0; i + 1 < datagrams.size(); ++i) EXPECT_EQ(datagrams[i].size(), 1216u) << c.name;
    EXPECT_EQ(datagrams.back().size(), c.lastSize) << c.name;
  }
}

TEST(KtkvPacketCodecTest, HeaderBytes) {
  const auto datagrams = KtkvPacketCodec::encodeFrame(0x100000005LL, Bytes{0xFF, 0xD8, 0xFF}, 1920, 1080);
  ASSERT_EQ(datagrams.size(), 1u);
  // Fields are little-endian: magic, 32-bit frame id, then 16-bit index, count, width and height.
  // Only the low 32 bits of the id are kept, so 0x100000005 is written as 05000000; width 1920 is
  // 0x0780, written 8007.
  EXPECT_EQ(testing::toHex(datagrams[0]), "4b544b56050000000000010080073804ffd8ff");

  struct Case {
    std::int64_t width, height;
    int expectedWidth, expectedHeight;
  };
  // Sizes are clamped to 1..65535 to fit their 16-bit fields, rather than wrapping round.
  for (const Case c : {Case{0, -5, 1, 1}, Case{70'000, 65'535, 65'535, 65'535}, Case{1, 2, 1, 2}}) {
    const auto one = KtkvPacketCodec::encodeFrame(1, Bytes{1}, c.width, c.height);
    const auto parsed = KtkvPacketCodec::parseFragment(one.at(0));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->width, c.expectedWidth) << c.width;
    EXPECT_EQ(parsed->height, c.expectedHeight) << c.height;
  }
}

TEST(KtkvPacketCodecTest, ReassemblyInAnyOrderGivesTheFrameBack) {
  const Bytes jpeg = jpegOf(5000);
  auto datagrams = KtkvPacketCodec::encodeFrame(77, jpeg, 800, 600);
  ASSERT_EQ(datagrams.size(), 5u);
  std::mt19937 shuffle(7);
  std::shuffle(datagrams.begin(), datagrams.end(), shuffle);

  std::map<int, Bytes> pieces;
  int count = 0;
  for (const auto& datagram : datagrams) {
    const auto fragment = KtkvPacketCodec::parseFragment(datagram);
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->frameId, 77u);
    EXPECT_EQ(fragment->width, 800);
    EXPECT_EQ(fragment->height, 600);
    count = fragment->count;
    pieces[fragment->index] = Bytes(fragment->payload.begin(), fragment->payload.end());
  }
  // A repeated index would overwrite its entry and leave the map short. The map also iterates by
  // index, which restores the order.
  ASSERT_EQ(static_cast<int>(pieces.size()), count);
  Bytes rebuilt;
  for (const auto& [index, piece] : pieces) rebuilt.insert(rebuilt.end(), piece.begin(), piece.end());
  EXPECT_EQ(rebuilt, jpeg);
}

TEST(KtkvPacketCodecTest, ParseRejectsMalformedFragments) {
  const Bytes good = KtkvPacketCodec::encodeFrame(1, jpegOf(10), 2, 2).at(0);
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // The good datagram has index 0 and count 1, so setting byte 8 to 1 makes the index equal the
  // count. Bytes 10 and 11 both set to 1 give a count of 257.
  const Case cases[] = {
      {"header cut short", Bytes(good.begin(), good.begin() + 15)},
      {"wrong magic", with(0, 'X')},
      {"index not below count", with(8, 1)},
      {"zero fragments", with(10, 0)},
      {"more than 256 fragments", [&] { Bytes b = with(10, 1); b[11] = 1; return b; }()},
      {"payload over 1200 bytes", [&] { Bytes b = good; b.resize(16 + 1201); return b; }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(KtkvPacketCodec::parseFragment(c.datagram)) << c.name;
  EXPECT_TRUE(KtkvPacketCodec::parseFragment(Bytes(good.begin(), good.begin() + 16)));  // empty payload is legal
}

}  // namespace
}  // namespace kestrune
