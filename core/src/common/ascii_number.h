#pragma once
// Numbers and protocol words written or read for a machine: CSS, JSON built by hand, stored files,
// wire messages, HTTP headers and query strings, addresses and command arguments.
//
// Once GTK has started, the C library follows the user's locale: printf("%f"), std::to_string of a
// double and strtod write and read "0,5" on a German desktop, and tolower/strcasecmp leave 'I'
// unchanged on a Turkish one (its lower case is the dotless i, which is no single byte). Machine
// text goes through these functions instead, which are the same in every locale. Text shown to
// people keeps its own rules (core/src/localization).

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ascii {

// printf's "%.*f" in the C locale: `decimals` digits after a '.' (0 to 17).
std::string fixed(double value, int decimals);
// printf's "%.*g" in the C locale: `precision` significant digits, trailing zeros dropped.
std::string general(double value, int precision = 6);
// The shortest text that reads back as the same double ("0.1", "18", "1e+30").
std::string shortest(double value);
// A CSS length: two decimals and "px" ("10.50px").
std::string cssPx(double value);

// A decimal number written with '.' (an optional sign, digits, fraction and exponent), the whole
// text; leading and trailing ASCII blanks are allowed. Not a number, an empty text, a comma, or
// anything after the number: nullopt. "inf" and "nan" are refused too.
std::optional<double> parseDouble(std::string_view text);

// The C locale's <cctype>, for bytes: anything outside ASCII is none of these and stays as it is.
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(char c) { return isUpper(c) || isLower(c); }
constexpr bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
constexpr bool isXDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string_view text);
std::string upper(std::string_view text);
// Equal when ASCII letters are folded ("Content-Length" and "content-LENGTH"; 'I' and 'i' in
// every locale). Other bytes compare as they are.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace kestrune::ascii
