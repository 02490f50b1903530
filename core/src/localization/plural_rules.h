#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune {

// The plural category of a count in a language, as far as the catalogue's languages tell their
// forms apart: English, German and Spanish use the singular for exactly one, French and
// Portuguese for zero and one; Japanese, Korean, Chinese and Turkish do not change the noun after
// a number. Unknown languages follow English.
enum class PluralCategory { one, other };
PluralCategory pluralCategory(std::string_view locale, std::int64_t count);

}  // namespace kestrune
