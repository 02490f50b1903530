/*
 * Checks that SanitizeControllerName turns arbitrary bytes into valid UTF-8 without control or
 * bidi override characters, no longer than kMaxDeviceNameBytes. Each row is also checked against
 * that limit.
 */
#include "linux/runner/linux_bridge/controller_name.h"

#include <gtest/gtest.h>

namespace kestrune_bridge {
namespace {

TEST(ControllerNameTest, CleansAndCutsOnCharacterBoundaries) {
  const std::string e_acute = "\xC3\xA9";  // 2 bytes
  // The limit counts bytes, but the cut keeps whole characters: 78 letters plus a two-byte one
  // make 80, so that character goes entirely. Likewise 39 two-byte characters fill 78 bytes and a
  // fortieth would not fit.
  struct Case { const char* name; std::string in; std::string out; } cases[] = {
      {"plain", "Pixel 8", "Pixel 8"},
      {"control characters dropped", "Pad\n\t\x1b[31m one\x7f", "Pad[31m one"},
      {"zero byte dropped", std::string("ab\0cd", 5), "abcd"},
      {"100 ASCII kept to 79", std::string(100, 'x'), std::string(79, 'x')},
      {"cut before a split character", std::string(78, 'a') + e_acute, std::string(78, 'a')},
      {"two-byte characters fill 78 bytes", [&] { std::string s; for (int i = 0; i < 50; ++i) s += e_acute; return s; }(),
       [&] { std::string s; for (int i = 0; i < 39; ++i) s += e_acute; return s; }()},
      {"invalid UTF-8 repaired", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"bidi override dropped", "abc\xE2\x80\xAE" "def", "abcdef"},
      {"only control characters", "\n\r", ""},
  };
  for (const Case& c : cases) {
    const std::string got = SanitizeControllerName(c.in);
    EXPECT_EQ(got, c.out) << c.name;
    EXPECT_LE(got.size(), kMaxDeviceNameBytes) << c.name;
  }
}

}  // namespace
}  // namespace kestrune_bridge
