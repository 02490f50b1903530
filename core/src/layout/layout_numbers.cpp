#include "core/src/layout/layout_numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kestrune {

double roundDecimalHalfAway(double v, int decimals) {
  if (!std::isfinite(v) || decimals < 0 || decimals > 17) return v;
  const bool negative = std::signbit(v);
  const double magnitude = std::fabs(v);
  // The exact decimal expansion of a double has at most 1074 fractional digits; one digit past
  // the kept ones decides the rounding, since everything after the cut is below one unit there.
  std::array<char, 1500> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                 std::chars_format::fixed, 1074);
  if (ec != std::errc()) return v;
  std::string text(buf.data(), end);
  const auto point = text.find('.');
  std::string kept = text.substr(0, point + 1 + static_cast<std::size_t>(decimals));
  if (decimals == 0) kept.pop_back();  // drop the point
  const char decider = text[point + 1 + static_cast<std::size_t>(decimals)];
  if (decider >= '5') {
    // Increment the kept decimal text by one unit in its last place.
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0; --i) {
      if (kept[i] == '.') continue;
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        break;
      }
    }
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  double result = 0;
  std::from_chars(kept.data(), kept.data() + kept.size(), result);
  return negative ? -result : result;
}

}  // namespace kestrune
