// The second screen's quality profiles, shared with the phone by name ("eco20Fps", ...).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class SecondScreenQualityProfile {
 public:
  enum Value { eco20Fps, balanced30Fps, smooth60Fps };
  static constexpr std::array<Value, 3> kValues{eco20Fps, balanced30Fps, smooth60Fps};
  static constexpr Value kDefault = balanced30Fps;

  constexpr SecondScreenQualityProfile(Value value = kDefault) : value_(value) {}
  constexpr operator Value() const { return value_; }

  int fps() const;
  int targetWidth() const;
  int targetHeight() const;
  int jpegQuality() const;
  std::string_view turkishLabel() const;
  std::string_view englishLabel() const;

  std::string_view name() const;
  // "SecondScreenQualityProfile.<name>"
  std::string toString() const;

  // The profile of that name; an unknown name or none gives balanced30Fps.
  static SecondScreenQualityProfile fromName(std::optional<std::string_view> name);

 private:
  Value value_;
};

}  // namespace kestrune
