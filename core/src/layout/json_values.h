#pragma once
// Small readers for JSON values from outside: numbers, truncation and text forms that never
// throw and never hit undefined behaviour (a double outside the int range, for example).

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/common/bounded_json.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune::jsonv {

using Json = nlohmann::ordered_json;

// The member under `key`, or nullptr when the object lacks it or holds null there (null counts as
// absent, as the phone app writes optional fields either way).
inline const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

inline double asDouble(const Json& value) { return value.get<double>(); }

// A number truncated toward zero and saturated into int64 (JSON numbers may be any size).
inline std::int64_t truncateToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

inline std::int64_t truncatedInt(const Json& number) {
  if (number.is_number_integer()) {
    if (number.is_number_unsigned()) {
      auto u = number.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return number.get<std::int64_t>();
  }
  return truncateToInt64(number.get<double>());
}

inline int saturateToInt(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Text without leading and trailing white space (Unicode's, as the phone trims).
inline std::string_view trimBlank(std::string_view s) { return text::trim(s); }

// Writes JSON text; text that is not valid UTF-8 is replaced rather than failing.
inline std::string dumpText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The text form of any JSON value: a text as it is, anything else as its JSON text. A value
// nested deeper than any reader accepts has no text form (writing it would recurse per level).
inline std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!withinDepth(value)) return {};
  return dumpText(value);
}

}  // namespace kestrune::jsonv
