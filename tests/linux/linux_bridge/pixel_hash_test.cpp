// The capture's picture hash is libxxhash's XXH3 to the bit, whichever build of it runs: a phone
// compares it with the hash of the picture it holds, and a capture built with another build (or
// on another processor) must still agree.
#include "linux/runner/linux_bridge/pixel_hash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <vector>

namespace kestrune_bridge {
namespace {

TEST(PixelHash, EqualsTheLibrarysXxh3ForEverySizeAndAlignment) {
  // A full-HD picture's bytes plus a little, from a fixed generator.
  std::vector<uint8_t> bytes(size_t{1920} * 1080 * 4 + 64);
  uint32_t state = 2463534242u;
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
  // Sizes around each of XXH3's code paths (up to 16, 128, 240 bytes, whole stripes and blocks
  // of the long loop, and a tail after them), at aligned and odd starts.
  const size_t sizes[] = {0,    1,    3,    4,    8,     9,     16,    17,         128,        129,
                          240,  241,  255,  256,  1023,  1024,  1025,  64 * 1024 + 7, 1920 * 4 * 45,
                          size_t{1920} * 1080 * 4};
  const bool avx2 = __builtin_cpu_supports("avx2");
  for (const size_t offset : {size_t{0}, size_t{1}, size_t{7}, size_t{32}}) {
    for (const size_t size : sizes) {
      const uint8_t* data = bytes.data() + offset;
      const uint64_t library = XXH3_64bits(data, size);
      EXPECT_EQ(HashPixelBytes(data, size), library) << size << " bytes from offset " << offset;
      if (avx2) EXPECT_EQ(HashPixelBytesAvx2(data, size), library) << size << " bytes from offset " << offset;
    }
  }
  // Any changed byte changes the hash.
  const uint64_t whole = HashPixelBytes(bytes.data(), bytes.size());
  for (const size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
    bytes[at] ^= 1;
    EXPECT_NE(HashPixelBytes(bytes.data(), bytes.size()), whole) << "byte " << at;
    bytes[at] ^= 1;
  }
}

}  // namespace
}  // namespace kestrune_bridge
