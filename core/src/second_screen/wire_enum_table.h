// Lookup shared by the enumerations that travel by name: one row per value, in value order.
#pragma once

#include <optional>
#include <string_view>

namespace kestrune::wire_enum {

// The value whose row carries `name`, or `fallback` for an unknown name or none.
template <typename Value, typename Rows>
Value fromName(const Rows& rows, std::optional<std::string_view> name, Value fallback) {
  if (!name) return fallback;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name == *name) return static_cast<Value>(i);
  }
  return fallback;
}

}  // namespace kestrune::wire_enum
