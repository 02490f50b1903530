/*
 * Checks the primitives that pairing builds on: HMAC-SHA256, a comparison of byte sequences, and
 * random numbers. The HMAC is held against published vectors and against itself with the data
 * split into pieces. The random tests use the system source where only general properties can be
 * stated, and a scripted source where the exact handling of single draws matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/src/pairing/hmac_sha256.h"
#include "core/src/pairing/secure_random.h"
#include "tests/core/dsu/test_bytes.h"
#include "tests/core/pairing/pairing_test_support.h"

namespace kestrune {
namespace {

using testing::fromHex;

TEST(HmacSha256Test, Rfc4231Vectors) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    std::string data;
    const char* expected;
  };
  // Case 4 uses the key bytes 0x01 to 0x19 in ascending order.
  std::vector<std::uint8_t> key4(25);
  for (std::size_t i = 0; i < key4.size(); ++i) key4[i] = static_cast<std::uint8_t>(i + 1);
  // Cases 6 and 7 have 131-byte keys, longer than the 64-byte block of SHA-256, so they take the
  // path where the key is hashed first.
  const Case cases[] = {
      {"1", std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", {'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", std::vector<std::uint8_t>(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    const auto digest = hmacSha256(c.key, asBytes(c.data));
    EXPECT_EQ(std::vector<std::uint8_t>(digest.begin(), digest.end()), fromHex(c.expected)) << "RFC 4231 case " << c.name;
  }
  // Feeding the data in pieces gives the same digest.
  const auto whole = hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"));
  // The empty piece in the middle must add nothing to the digest.
  EXPECT_EQ(hmacSha256(asBytes("Jefe"), {asBytes("what do ya "), asBytes(""), asBytes("want for nothing?")}), whole);
}

TEST(ConstantTimeEqualsTest, ComparesLengthAndEveryByte) {
  const std::vector<std::uint8_t> a = {1, 2, 3, 4};
  EXPECT_TRUE(constantTimeEquals(a, a));
  EXPECT_TRUE(constantTimeEquals({}, {}));
  // A shorter sequence is unequal even though its bytes all match the start of the longer one.
  EXPECT_FALSE(constantTimeEquals(a, std::vector<std::uint8_t>{1, 2, 3}));
  // Changing one position at a time, the last included, shows that no byte is left out of the
  // comparison.
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto b = a;
    b[i] ^= 0x80;
    EXPECT_FALSE(constantTimeEquals(a, b)) << "byte " << i;
  }
}

TEST(SecureRandomTest, SystemSourceFillsEverything) {
  // Starts as zeros, so a source that reports success without writing is noticed.
  std::vector<std::uint8_t> big(4096, 0);
  ASSERT_TRUE(systemSecureRandom(big));
  // 4096 random bytes without a single non-zero byte would mean nothing was written.
  EXPECT_TRUE(std::any_of(big.begin(), big.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(SecureRandomTest, RangeDrawsRejectTheUnevenTailAndReportFailure) {
  // 31-bit draws 0x7FFFFFFE and 0x7FFFFFFF lie in the uneven tail of 1..0x7FFFFFFE and are
  // drawn again; the top bit of every draw is ignored.
  auto random = testing::scriptedRandom({0xFE, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80,
                                         0xFD, 0xFF, 0xFF, 0x7F});
  // The range has 0x7FFFFFFE values, so offsets from 0 to 0x7FFFFFFD are usable. The first two
  // draws are too large; the third, 0x80000000, loses its top bit and becomes 0, which gives 1.
  EXPECT_EQ(secureRandomInRange(random, 1, 0x7FFFFFFE), 1u);
  // The last four bytes give 0x7FFFFFFD, the largest usable offset, and so the upper bound itself.
  // The calls share one script and have to stay in this order.
  EXPECT_EQ(secureRandomInRange(random, 1, 0x7FFFFFFE), 0x7FFFFFFEu);
  EXPECT_EQ(secureRandomInRange(random, 1, 0x7FFFFFFE), std::nullopt);  // source exhausted
  EXPECT_EQ(secureRandomInRange(testing::failingRandom(), 1, 10), std::nullopt);
  // The range has just three values, so 200 draws would very likely expose a bound that is off by
  // one.
  for (int i = 0; i < 200; ++i) {
    const auto v = secureRandomInRange(systemSecureRandom, 3, 5);
    ASSERT_TRUE(v);
    EXPECT_TRUE(*v >= 3 && *v <= 5);
  }
}

}  // namespace
}  // namespace kestrune
