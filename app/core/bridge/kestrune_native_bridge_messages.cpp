/*
 * Implements comparison, hashing and log text once for all bridge messages by walking each type's
 * kFields list. Overloads of DeepEqual, DeepHash and AppendText settle how one field of a given
 * C++ type behaves, and the Message templates combine them field by field. The macro at the end
 * turns those templates into the members that the header declares.
 */
#include "app/core/bridge/kestrune_native_bridge_messages.h"

#include <charconv>
#include <cmath>
#include <functional>

#include "app/core/bridge/bridge_message_fields.h"

namespace kestrune::app {

namespace {

using bridge_detail::AllFields;
using bridge_detail::ForEachField;

bool DeepEqual(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
template <typename T>
bool DeepEqual(const T& a, const T& b) {
  return a == b;
}

size_t DeepHash(double v) {
  // NaNs with different bit patterns count as equal, so they must share one hash.
  if (std::isnan(v)) return 0x7FF80000u;
  if (v == 0.0) return 0;  // 0.0 and -0.0 are equal, so they hash alike
  return std::hash<double>{}(v);
}
size_t DeepHash(const std::vector<uint8_t>& bytes) {
  size_t h = 0;
  // Order counts: {1, 2} gives 1 * 31 + 2 = 33 and {2, 1} gives 63. An empty vector gives 0.
  for (uint8_t b : bytes) h = h * 31 + b;
  return h;
}
// An absent text hashes to 0. Equality still tells it from an empty string.
size_t DeepHash(const std::optional<std::string>& text) { return text ? std::hash<std::string>{}(*text) : 0; }
template <typename T>
size_t DeepHash(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<size_t>(static_cast<int>(v));
  } else {
    return std::hash<T>{}(v);
  }
}

void AppendText(std::string& out, int64_t v) { out += std::to_string(v); }
void AppendText(std::string& out, bool v) { out += v ? "true" : "false"; }
void AppendText(std::string& out, double v) {
  char buffer[64];
  // This form of to_chars writes the shortest text that reads back as the same double, regardless
  // of locale, and that fits well within 64 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}
void AppendText(std::string& out, const std::string& v) { out += v; }
void AppendText(std::string& out, const std::optional<std::string>& v) { out += v ? *v : "null"; }
void AppendText(std::string& out, const std::vector<uint8_t>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(v[i]);
  }
  out += ']';
}
template <BridgeEnum E>
void AppendText(std::string& out, E v) {
  out.append(BridgeEnumTraits<E>::schema().name).append(".").append(EnumValueName(v));
}

template <typename M>
bool MessageEquals(const M& a, const M& b) {
  return AllFields<M>([&](size_t, auto member) { return DeepEqual(a.*member, b.*member); });
}

template <typename M>
size_t MessageHash(const M& m) {
  // Starting from the type id and multiplying by 31 per field makes both the message type and the
  // field order count.
  size_t h = M::kTypeId;
  ForEachField<M>([&](size_t, auto member) { h = h * 31 + DeepHash(m.*member); });
  return h;
}

template <typename M>
std::string MessageText(const M& m) {
  const auto& schema = bridge_detail::SchemaOf<M>();
  std::string out(schema.name);
  out += '(';
  // The index serves both kFields and the schema's names, so the two must run in the same order.
  ForEachField<M>([&](size_t index, auto member) {
    if (index > 0) out += ", ";
    out.append(schema.fields[index].camel_name).append(": ");
    AppendText(out, m.*member);
  });
  out += ')';
  return out;
}

}  // namespace

#define KESTRUNE_BRIDGE_DEFINE_MESSAGE(M)                                                        \
  static_assert(bridge_detail::FieldsMatchSchema<M>(), #M " does not match the shared field table"); \
  bool M::operator==(const M& other) const { return MessageEquals(*this, other); }               \
  size_t M::hash() const { return MessageHash(*this); }                                          \
  std::string M::toString() const { return MessageText(*this); }

// A new message type needs its own line here, or its operator==, hash and toString stay undefined
// at link time.
KESTRUNE_BRIDGE_DEFINE_MESSAGE(NativeDriverHealth)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(VirtualControllerMountRequest)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(VirtualControllerFrame)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(NativeRumbleEvent)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(NativePlayerLedEvent)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(NativeDeckActionRequest)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(NativeSystemTelemetrySnapshot)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(CapturableWindowInfo)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(SecondScreenCaptureConfig)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(CapturedWindowFrame)
KESTRUNE_BRIDGE_DEFINE_MESSAGE(NativeStylusInjectionRequest)

}  // namespace kestrune::app
