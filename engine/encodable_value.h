// The engine's value model: what travels over message channels between host and application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune::engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// A map keeps the order in which its entries arrived on the wire.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

// A value owned by a codec extension (type id plus a payload only that extension understands).
// Two custom values are equal when they carry the same id and the very same payload object.
struct CustomEncodableValue {
  uint8_t type_id = 0;
  std::shared_ptr<void> object;

  bool operator==(const CustomEncodableValue& other) const {
    return type_id == other.type_id && object == other.object;
  }
};

using EncodableVariant =
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, std::vector<float>,
                 EncodableList, EncodableMap, CustomEncodableValue>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;

  EncodableValue() = default;
  // Without these a string literal would become a bool and a plain int would be ambiguous.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(int32_t number) : EncodableVariant(static_cast<int64_t>(number)) {}
  EncodableValue(uint32_t number) : EncodableVariant(static_cast<int64_t>(number)) {}
  // Values past INT64_MAX wrap: the wire has no unsigned 64-bit integer.
  EncodableValue(uint64_t number) : EncodableVariant(static_cast<int64_t>(number)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(*this);
  }
  // Null when the value holds another kind.
  template <typename T>
  const T* GetIf() const {
    return std::get_if<T>(this);
  }
  template <typename T>
  T* GetIf() {
    return std::get_if<T>(this);
  }

  const EncodableVariant& variant() const { return *this; }

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
  }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }
};

}  // namespace kestrune::engine
