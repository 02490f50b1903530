#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The part of the application's preference store the language choice needs: one text per key.
class StringPreferenceStore {
 public:
  virtual ~StringPreferenceStore() = default;
  virtual std::optional<std::string> getString(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
};

}  // namespace kestrune
