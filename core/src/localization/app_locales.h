#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The languages of the application, in the order the language pickers cycle through them. Only the
// language code counts; English is both the start language and the fallback.
inline constexpr std::array<std::string_view, 9> kSupportedLocales = {"en", "de", "es", "fr", "pt",
                                                                      "tr", "zh", "ja", "ko"};
inline constexpr std::string_view kFallbackLocale = "en";

// The language part of a locale name: "pt_BR" and "pt-BR" give "pt".
std::string languageCodeOf(std::string_view locale);

// The supported locale for a saved or requested code: the first with the same language code, else
// the first whose canonical (lower-case) code matches; none when no supported language fits.
std::optional<std::string_view> matchSupportedLocale(std::string_view code);

// The language tag text is shaped and its fonts are chosen for: the language code, with Chinese
// written as Simplified Chinese ("zh-cn"), so that Han characters get the forms of the language
// the texts are in.
std::string textLanguageTag(std::string_view locale);

// `value` with `decimals` digits after the mark the language writes between the whole and the
// fraction ("12.5" in English, Japanese, Korean and Chinese; "12,5" in German, Spanish, French,
// Portuguese and Turkish), rounded half away from zero.
std::string decimalText(double value, int decimals, std::string_view locale);

}  // namespace kestrune
