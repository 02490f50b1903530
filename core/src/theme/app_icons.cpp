/*
 * Encodes an icon's code point as UTF-8 text and maps language or country codes to flag pictures.
 */
#include "core/src/theme/app_icons.h"

#include <cctype>

#include "core/src/common/ascii_number.h"

namespace kestrune {

std::string IconGlyph::utf8() const {
  std::string out;
  const auto cp = static_cast<std::uint32_t>(codePoint);
  if (cp < 0x80) {
    // Code point 0, the default, gives a string holding one NUL byte, not an empty string.
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // 0xF013 takes this branch and becomes the bytes EF 80 93.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::optional<std::string> flagAssetPathForCode(std::string_view code) {
  const std::string lower = ascii::lower(code);
  struct Row { const char* code; const char* lang; };
  // Country codes share the picture of a language, so "br" and "pt" both lead to
  // assets/flags/pt.svg, and "uk" leads to the English one.
  static constexpr Row kRows[] = {{"en", "en"}, {"gb", "en"}, {"uk", "en"}, {"de", "de"},
                                  {"es", "es"}, {"fr", "fr"}, {"pt", "pt"}, {"br", "pt"},
                                  {"tr", "tr"}, {"zh", "zh"}, {"cn", "zh"}, {"ja", "ja"},
                                  {"jp", "ja"}, {"ko", "ko"}, {"kr", "ko"}};
  // The whole code must match a row: "EN" is found after lowering, but "en-GB" is not and gives
  // nullopt.
  for (const auto& row : kRows)
    if (lower == row.code) return std::string("assets/flags/") + row.lang + ".svg";
  return std::nullopt;
}

}  // namespace kestrune
