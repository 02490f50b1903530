#pragma once
// A value, or the reason it could not be produced: what operations that can fail for outside
// reasons (a file, a package, the backend) return instead of throwing.

#include <optional>
#include <string>
#include <utility>

namespace kestrune {

template <typename T>
struct ValueOrError {
  std::optional<T> value;
  std::string error;

  static ValueOrError success(T v) { return {std::move(v), {}}; }
  static ValueOrError failure(std::string why) { return {std::nullopt, std::move(why)}; }
  explicit operator bool() const { return value.has_value(); }
};

}  // namespace kestrune
