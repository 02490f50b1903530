/*
 * Runs Sanitize and trim over tables of input and expected bytes. The Sanitize cases switch
 * options on singly or in pairs, so a step that runs unasked shows up as a changed result. The
 * trim cases fix which characters count as white space at the ends of a text.
 */
#include "core/src/common/text_sanitize.h"

#include <gtest/gtest.h>

namespace kestrune::text {
namespace {

using ZeroByte = SanitizeOptions::ZeroByte;

TEST(TextSanitizeTest, EachStepOnlyWhenAskedFor) {
  const std::string e_acute = "\xC3\xA9";
  const std::string rlo = "\xE2\x80\xAE";  // right-to-left override, a format character
  // Empty options still drop a zero byte and replace an invalid byte with U+FFFD, while controls
  // stay. The cut respects characters: "a" and the two bytes of the accented e make 3, so a limit
  // of 2 leaves "a". It also comes after the dropping, so "abc" fits into 3 bytes. Literals are
  // split after a hex escape because a following "b" would be read as another hex digit.
  struct Case { const char* name; std::string in; SanitizeOptions options; std::string out; } cases[] = {
      {"zero byte dropped", std::string("ab\0cd", 5), {}, "abcd"},
      {"zero byte ends the text", std::string("ab\0cd", 5), {.zero_byte = ZeroByte::kEndsText}, "ab"},
      {"invalid bytes repaired", "a\xFF" "b", {}, "a\xEF\xBF\xBD" "b"},
      {"invalid bytes kept without repair", "a\xFF\x01" "b\xC2" "A", {.repair_utf8 = false, .drop_control = true},
       "a\xFF" "b\xC2" "A"},
      {"C0, DEL and C1 dropped", "a\n\x7F" "b\xC2\x85" "c\xC2\xA0", {.drop_control = true}, "abc\xC2\xA0"},
      {"controls kept unless asked", "a\tb", {}, "a\tb"},
      {"format characters dropped", "a" + rlo + "b", {.drop_format = true}, "ab"},
      {"format characters kept unless asked", "a" + rlo + "b", {.drop_control = true}, "a" + rlo + "b"},
      {"cut before a split character", "a" + e_acute, {.max_bytes = 2}, "a"},
      {"cut counts what remains", "\x01\x01" "abc", {.drop_control = true, .max_bytes = 3}, "abc"},
      {"empty", "", {.drop_control = true, .drop_format = true, .max_bytes = 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Sanitize(c.in, c.options), c.out) << c.name;
}

TEST(TextSanitizeTest, TrimTakesUnicodeWhiteSpaceAsThePhoneDoes) {
  const std::string nbsp = "\u00A0", ideographic = "\u3000", bom = "\uFEFF", narrow = "\u202F";
  const std::string zwsp = "\u200B";  // zero width space: a format character, not white space
  struct Case { const char* name; std::string in, out; } cases[] = {
      {"ASCII blanks", " \t\r\nNova\v\f ", "Nova"},
      {"no-break spaces", nbsp + "Nova" + nbsp, "Nova"},
      {"mixed runs", nbsp + " " + ideographic + "Neon Drive" + narrow + "\u2003\n" + bom, "Neon Drive"},
      {"next line and line separator", "\u0085a\u2028", "a"},
      {"inner spaces stay", "a" + nbsp + "b", "a" + nbsp + "b"},
      {"zero width space stays", zwsp + "a", zwsp + "a"},
      {"only spaces", nbsp + ideographic + " ", ""},
      {"a letter sharing the lead byte", "\u00E9", "\u00E9"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kestrune::text
