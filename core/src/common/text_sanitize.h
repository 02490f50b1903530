#pragma once
// Cleaning of text that arrives from outside (phones, X properties, media players) before it is
// shown, sent to the phone or handed to the kernel. Each caller picks the steps it needs.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::text {

struct SanitizeOptions {
  // What a zero byte does: dropped like any other byte, or taken as the end of the text (C
  // strings read from X properties).
  enum class ZeroByte { kDrop, kEndsText };
  ZeroByte zero_byte = ZeroByte::kDrop;
  // Invalid UTF-8 sequences become U+FFFD. When off, the bytes pass through unchanged.
  bool repair_utf8 = true;
  // C0 and C1 control characters and DEL.
  bool drop_control = false;
  // Unicode format characters (bidi overrides, zero-width joiners, ...). Reads characters, so it
  // repairs the text first whatever `repair_utf8` says.
  bool drop_format = false;
  // Longer results are cut on a character boundary to at most this many bytes.
  size_t max_bytes = std::string::npos;
};

// The steps run in the order listed in SanitizeOptions, so the cut applies to what remains.
std::string Sanitize(std::string_view text, const SanitizeOptions& options);

// A name another device sent (a player, a phone model, a virtual controller): valid UTF-8, no zero
// bytes, control or format characters, cut on a character boundary to at most `max_bytes` bytes.
// May return an empty string.
std::string CleanName(std::string_view text, size_t max_bytes);
// `s` without the white space at both ends, as the phone trims: every character with the
// Unicode White_Space property (no-break and ideographic spaces among them) and the byte order
// mark, not only ASCII blanks.
std::string_view trim(std::string_view s);
// The same, as a string of its own.
inline std::string trimmed(std::string_view s) { return std::string(trim(s)); }
// `s` without the ASCII blanks (space, tab, line breaks, form feed, vertical tab) at both ends; other
// white space stays.
inline std::string trimmedAscii(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(kBlanks) - first + 1));
}

}  // namespace kestrune::text
