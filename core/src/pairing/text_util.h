// Small text helpers the pairing code shares.
#pragma once

#include <string_view>

namespace kestrune::text {

// Trims ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace kestrune::text
