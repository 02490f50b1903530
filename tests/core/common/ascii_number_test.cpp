/*
 * Checks that number formatting, number parsing and case folding come out the same whichever of
 * the C, German and Turkish locales is in force. Text printed by snprintf under the C locale is
 * the reference for the formatting functions, which then run under another locale. Parsing and
 * folding are checked against tables and literals while a locale that would change the result is
 * active.
 */
#include "core/src/common/ascii_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/locale_scope.h"

namespace kestrune {
namespace {

// The same text as printf in the C locale, whatever locale is in force.
TEST(AsciiNumber, WritesAsTheCLocaleDoesInEveryLocale) {
  // The small and large values 1e-7 and 2.5e21 make %g switch to an exponent, and 999.995 rounds
  // up to 1000 under %.4g.
  const double values[] = {0, -0.0, 0.5, 10.5, -0.48, 1.0 / 3, 25.5, 123456789.125, 1e-7, 2.5e21, 0.0049999, 999.995};
  for (const char* locale : {"C", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::vector<std::string> printed;
    test::LocaleScope classic("C");  // whatever locale the program runs in
    for (double v : values) {
      char fixed2[64], fixed6[64], general[64], general4[64];
      std::snprintf(fixed2, sizeof fixed2, "%.2f", v);
      std::snprintf(fixed6, sizeof fixed6, "%f", v);
      std::snprintf(general, sizeof general, "%g", v);
      std::snprintf(general4, sizeof general4, "%.4g", v);
      // Four texts go in per value, in the order in which k reads them below.
      for (const char* text : {fixed2, fixed6, general, general4}) printed.emplace_back(text);
    }
    test::LocaleScope scope(locale);
    KESTRUNE_SKIP_WITHOUT_LOCALE(scope, locale);
    // Value n owns entries 4n to 4n+3, so 10.5 at index 3 starts at entry 12 with "10.50".
    std::size_t k = 0;
    for (double v : values) {
      EXPECT_EQ(ascii::fixed(v, 2), printed[k++]) << v;
      EXPECT_EQ(ascii::fixed(v, 6), printed[k++]) << v;
      EXPECT_EQ(ascii::general(v), printed[k++]) << v;
      EXPECT_EQ(ascii::general(v, 4), printed[k++]) << v;
      EXPECT_EQ(ascii::parseDouble(ascii::shortest(v)), v) << ascii::shortest(v);
    }
    EXPECT_EQ(ascii::cssPx(10.5), "10.50px");
    EXPECT_EQ(ascii::shortest(0.1), "0.1");
  }
}

TEST(AsciiNumber, ReadsOnlyADotDecimalWhateverTheLocale) {
  test::LocaleScope german("de_DE.UTF-8");
  KESTRUNE_SKIP_WITHOUT_LOCALE(german, "de_DE.UTF-8");
  // Without a decimal comma in force, a parser that follows the locale would pass the rows below
  // too.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  struct Row {
    const char* text;
    std::optional<double> value;
  };
  // Surrounding blanks and one leading plus are accepted, but the rest must be a number to its
  // end. 1e999 overflows a double and gives no value rather than infinity.
  const Row rows[] = {
      {"0.5", 0.5},    {" 18.25\n", 18.25}, {"-3", -3.0},         {"+2.5", 2.5},          {"1e3", 1000.0},
      {"0,5", std::nullopt}, {"", std::nullopt}, {"1.5px", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt}, {".", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ascii::parseDouble(row.text), row.value) << row.text;
}

// Turkish folds 'I' to a dotless i and 'i' to a dotted capital; protocol words fold in ASCII.
TEST(AsciiNumber, FoldsProtocolWordsInAsciiUnderTurkish) {
  test::LocaleScope turkish("tr_TR.UTF-8");
  KESTRUNE_SKIP_WITHOUT_LOCALE(turkish, "tr_TR.UTF-8");
  EXPECT_TRUE(ascii::equalsIgnoreCase("Content-ID", "content-id"));
  EXPECT_TRUE(ascii::equalsIgnoreCase("TITLE", "title"));
  EXPECT_FALSE(ascii::equalsIgnoreCase("title", "titles"));
  EXPECT_FALSE(ascii::equalsIgnoreCase("\xc4\xb1", "I"));  // the dotless i is no ASCII letter
  EXPECT_TRUE(ascii::startsWithIgnoreCase("HTTPS://host", "https://"));
  EXPECT_EQ(ascii::lower("WIIMOTE-I"), "wiimote-i");
  EXPECT_EQ(ascii::upper("wiimote-i \xc3\xa7"), "WIIMOTE-I \xc3\xa7");
  EXPECT_TRUE(ascii::isSpace('\t'));
  // As a signed char this byte is negative, which std::isalpha may not be given.
  EXPECT_FALSE(ascii::isAlpha('\xe7'));
}

}  // namespace
}  // namespace kestrune
