/*
 * Picks the noun form from the language part alone, compared in lower case: "pt-BR" with 0 gives
 * one, while "en" with 0 gives other.
 */
#include "core/src/localization/plural_rules.h"

namespace kestrune {

PluralCategory pluralCategory(std::string_view locale, std::int64_t count) {
  const std::string_view language = locale.substr(0, locale.find_first_of("-_"));
  if (language == "ja" || language == "ko" || language == "zh" || language == "tr") return PluralCategory::other;
  if (language == "fr" || language == "pt") return count == 0 || count == 1 ? PluralCategory::one : PluralCategory::other;
  return count == 1 ? PluralCategory::one : PluralCategory::other;
}

}  // namespace kestrune
