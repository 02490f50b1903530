/*
 * Formats and parses doubles through std::to_chars and std::from_chars, which ignore the process
 * locale, so the decimal separator stays a point under any language setting. The formatters share
 * one buffer size and one conversion to std::string, while the case helpers work byte by byte and
 * keep the text's length.
 */
#include "core/src/common/ascii_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kestrune::ascii {

namespace {

// Enough for any double in "%.17f" (309 integer digits) and every shorter form.
constexpr std::size_t kNumberBuffer = 400;

// to_chars writes no terminating NUL, so the end of the text has to come from result.ptr.
std::string written(char* first, std::to_chars_result result) {
  if (result.ec != std::errc()) return "0";  // cannot happen with kNumberBuffer
  return std::string(first, result.ptr);
}

}  // namespace

// The clamp bounds the length: sign, 309 integer digits, point and 17 decimals make 328
// characters, which fits the buffer.
std::string fixed(double value, int decimals) {
  char buffer[kNumberBuffer];
  return written(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                       std::clamp(decimals, 0, 17)));
}

// Precision counts significant digits, not decimals: 1234.5 with precision 2 gives "1.2e+03".
std::string general(double value, int precision) {
  char buffer[kNumberBuffer];
  return written(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                       std::clamp(precision, 1, 17)));
}

std::string shortest(double value) {
  char buffer[kNumberBuffer];
  return written(buffer, std::to_chars(buffer, buffer + sizeof buffer, value));
}

std::string cssPx(double value) { return fixed(value, 2) + "px"; }

std::optional<double> parseDouble(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // from_chars takes no '+' (strtod does).
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The whole text must be consumed, so "12px" is refused because ptr stops at the "p". from_chars
  // accepts "inf" and "nan", hence the finite check.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toUpper(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps std::equal from reading past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return toLower(x) == toLower(y); });
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestrune::ascii
