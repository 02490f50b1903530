#include "core/src/localization/app_locales.h"

#include <glib.h>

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

}  // namespace kestrune
