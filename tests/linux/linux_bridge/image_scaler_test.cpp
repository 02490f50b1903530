// The second screen's bilinear scaler: whatever the sizes, strides and channel count, and wherever a
// row ends inside the groups the fast paths work in, every byte is the one the plain per-pixel
// formula gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "linux/runner/linux_bridge/image_scaler.h"

namespace kestrune_bridge {
namespace {

// Where output pixel i samples a source of `source` pixels: the two taps and the second's weight
// in 1/256 steps, pixel centres lined up.
struct Sample {
  int first, second, weight;
};
Sample sampleAt(int i, int source, int target) {
  double pos = (i + 0.5) * source / target - 0.5;
  pos = std::clamp(pos, 0.0, double(source - 1));
  const int first = int(pos);
  return {first, std::min(first + 1, source - 1), int((pos - first) * 256.0 + 0.5)};
}
int mix(int a, int b, int weight) { return (a * (256 - weight) + b * weight + 128) >> 8; }

// Rows first, then columns, each rounded, one byte at a time.
// Bytes that look like nothing (xorshift from `seed`): neighbours differ by anything up to 255.
std::vector<uint8_t> noiseBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    byte = uint8_t(seed);
  }
  return bytes;
}

std::vector<uint8_t> reference(const PixelView& src, int width, int height) {
  std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(src.channels));
  const auto at = [&](int x, int y, int c) { return src.data[size_t(y) * src.stride + size_t(x * src.channels + c)]; };
  for (int y = 0; y < height; ++y) {
    const Sample sy = sampleAt(y, src.height, height);
    for (int x = 0; x < width; ++x) {
      const Sample sx = sampleAt(x, src.width, width);
      for (int c = 0; c < src.channels; ++c) {
        const int left = mix(at(sx.first, sy.first, c), at(sx.first, sy.second, c), sy.weight);
        const int right = mix(at(sx.second, sy.first, c), at(sx.second, sy.second, c), sy.weight);
        out[(size_t(y) * size_t(width) + size_t(x)) * size_t(src.channels) + size_t(c)] = uint8_t(mix(left, right, sx.weight));
      }
    }
  }
  return out;
}

TEST(ImageScaler, EveryByteIsThePerPixelBlend) {
  struct Case {
    int sourceWidth, sourceHeight, padding, channels, width, height;
  };
  const Case cases[] = {
      {192, 108, 0, 4, 128, 72},  // full HD to 720p in small: 1.5 each way
      {191, 107, 12, 4, 127, 71},  // rows that end inside a group of four pixels, padded source rows
      {37, 29, 3, 4, 61, 47},      // enlarged
      {64, 48, 0, 4, 64, 48},      // the same size
      {50, 40, 0, 4, 3, 1},        // fewer output pixels than one group
      {5, 3, 0, 4, 1, 1},
      {97, 61, 5, 3, 64, 41},      // three channels
      {13, 9, 0, 3, 29, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << "+" << c.padding << " ("
                                      << c.channels << " channels) to " << c.width << "x" << c.height);
    const size_t stride = size_t(c.sourceWidth * c.channels + c.padding);
    const std::vector<uint8_t> pixels = noiseBytes(stride * size_t(c.sourceHeight), 0x9E3779B9u);
    const PixelView view{pixels.data(), c.sourceWidth, c.sourceHeight, stride, c.channels};
    std::vector<uint8_t> out;
    std::vector<uint8_t> scratch;
    ASSERT_TRUE(ScaleBilinear(view, c.width, c.height, out, scratch));
    const std::vector<uint8_t> expected = reference(view, c.width, c.height);
    ASSERT_EQ(out.size(), expected.size());
    const auto mismatch = std::mismatch(out.begin(), out.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == out.end()) << "first different byte at " << (mismatch.first - out.begin()) << ": "
                                             << int(*mismatch.first) << " instead of " << int(*mismatch.second);
  }
}

// A picture cut into strips of rows, each scaled on its own (as the capture does on several
// threads): the strips put together are byte for byte the whole picture scaled at once, and the
// 32-bit path through pixman stays within a few steps of the per-pixel blend everywhere (its
// weights have 7 bits, ours 8; on random bytes, neighbours up to 255 apart, that is 4 at most).
TEST(ImageScaler, RowsScaledInStripsMakeTheWholePicture) {
  struct Case {
    int sourceWidth, sourceHeight, padding, channels, width, height, stripRows;
  };
  const Case cases[] = {
      {192, 108, 0, 4, 128, 72, 16},  // full HD to 720p in small, strips of one MCU row
      {191, 107, 12, 4, 127, 71, 7},  // the last strip shorter than the others, padded source rows
      {37, 29, 4, 4, 61, 47, 47},     // enlarged, one strip
      {64, 48, 0, 4, 64, 48, 5},      // the same size
      {97, 61, 5, 3, 64, 41, 9},      // three channels (no pixman path)
      {300, 7, 0, 4, 17, 200, 1},     // one row a strip, tall output from a flat source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << "+" << c.padding << " ("
                                      << c.channels << " channels) to " << c.width << "x" << c.height
                                      << " in strips of " << c.stripRows);
    const size_t stride = size_t(c.sourceWidth * c.channels + c.padding);
    const std::vector<uint8_t> pixels = noiseBytes(stride * size_t(c.sourceHeight), 0x6C078965u);
    const PixelView view{pixels.data(), c.sourceWidth, c.sourceHeight, stride, c.channels};
    std::vector<uint8_t> whole;
    std::vector<uint8_t> scratch;
    ASSERT_TRUE(ScaleBilinear(view, c.width, c.height, whole, scratch));
    const size_t rowBytes = size_t(c.width) * size_t(c.channels);
    std::vector<uint8_t> strips(whole.size(), 0xEE);
    std::vector<uint8_t> pixmanStrips(whole.size(), 0xEE);
    for (int first = 0; first < c.height; first += c.stripRows) {
      const int rows = std::min(c.stripRows, c.height - first);
      std::vector<uint8_t> ownScratch;
      ASSERT_TRUE(ScaleBilinearRows(view, c.width, c.height, first, rows, strips.data() + size_t(first) * rowBytes,
                                    ownScratch));
      EXPECT_EQ(ScaleBilinearRows32(view, c.width, c.height, first, rows,
                                    pixmanStrips.data() + size_t(first) * rowBytes),
                c.channels == 4 && c.padding % 4 == 0);
    }
    EXPECT_TRUE(strips == whole) << "the strips differ from the whole picture";
    if (c.channels != 4 || c.padding % 4 != 0) continue;
    const std::vector<uint8_t> expected = reference(view, c.width, c.height);
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(int(pixmanStrips[i]) - int(expected[i])));
    EXPECT_LE(worst, 4) << "pixman's strips stray from the per-pixel blend";
  }
  // Row ranges outside the picture are refused.
  std::vector<uint8_t> pixels(16 * 4 * 16);
  std::vector<uint8_t> out(8 * 4 * 8);
  std::vector<uint8_t> scratch;
  const PixelView view{pixels.data(), 16, 16, 64, 4};
  EXPECT_FALSE(ScaleBilinearRows(view, 8, 8, 4, 5, out.data(), scratch));
  EXPECT_FALSE(ScaleBilinearRows(view, 8, 8, -1, 2, out.data(), scratch));
  EXPECT_FALSE(ScaleBilinearRows32(view, 8, 8, 8, 1, out.data()));
  EXPECT_FALSE(ScaleBilinearRows32(view, 8, 8, 0, 0, out.data()));
}

}  // namespace
}  // namespace kestrune_bridge
