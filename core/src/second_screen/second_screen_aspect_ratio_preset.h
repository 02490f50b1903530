// The picture aspect the phone should use for the second screen, shared with the phone by name.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class SecondScreenAspectRatioPreset {
 public:
  enum Value { autoAspect, ratio4x3, ratio16x9 };
  static constexpr std::array<Value, 3> kValues{autoAspect, ratio4x3, ratio16x9};
  static constexpr Value kDefault = autoAspect;

  constexpr SecondScreenAspectRatioPreset(Value value = kDefault) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view label() const;
  // None for auto: the window's own aspect.
  std::optional<double> aspectRatio() const;

  // Wire name: "auto", "ratio4x3", "ratio16x9" (auto is a C++ keyword, hence autoAspect).
  std::string_view name() const;
  // "SecondScreenAspectRatioPreset.<name>"
  std::string toString() const;

  // The preset of that name; an unknown name or none gives auto.
  static SecondScreenAspectRatioPreset fromName(std::optional<std::string_view> name);

 private:
  Value value_;
};

}  // namespace kestrune
