#include "core/src/localization/app_locales.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/src/common/ascii_number.h"

namespace kestrune {

std::string languageCodeOf(std::string_view locale) {
  return std::string(locale.substr(0, locale.find_first_of("-_")));
}

std::optional<std::string_view> matchSupportedLocale(std::string_view code) {
  const std::string language = languageCodeOf(code);
  for (std::string_view locale : kSupportedLocales) {
    if (locale == language) return locale;
  }
  std::string canonical = language;
  for (char& c : canonical) c = g_ascii_tolower(c);
  for (std::string_view locale : kSupportedLocales) {
    if (locale == canonical) return locale;
  }
  return std::nullopt;
}

std::string textLanguageTag(std::string_view locale) {
  std::string language = languageCodeOf(locale);
  for (char& c : language) c = g_ascii_tolower(c);
  if (language == "zh") return "zh-cn";
  return language;
}

std::string decimalText(double value, int decimals, std::string_view locale) {
  decimals = std::clamp(decimals, 0, 6);
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Rounded once here (after removing the binary noise of values such as 0.285 * 100), so no
  // tie depends on the C library's rounding.
  const double rounded = static_cast<double>(std::llround(std::round(value * scale * 1e6) / 1e6)) / scale;
  // Written with '.', whatever the C library's locale; the language's own separator follows.
  std::string text = ascii::fixed(rounded, decimals);
  const std::string language = languageCodeOf(locale);
  static constexpr std::string_view kCommaLanguages[] = {"de", "es", "fr", "pt", "tr"};
  if (std::find(std::begin(kCommaLanguages), std::end(kCommaLanguages), language) != std::end(kCommaLanguages)) {
    std::replace(text.begin(), text.end(), '.', ',');
  }
  return text;
}

}  // namespace kestrune
