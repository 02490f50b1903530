#pragma once
// Small checks on texts the room receives from phones and the relay.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/src/common/text_sanitize.h"
#include "core/src/pairing/text_util.h"

namespace kestrune::room_text {

inline std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

// Trimmed, and none when blank.
inline std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

// Trimmed of ASCII blanks only (a phone's avatar address or card id), and none when blank.
inline std::optional<std::string> asciiTrimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = text::trimmedAscii(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

// An IPv4 or IPv6 address in text form (no host names).
inline bool isIpAddress(const std::string& text) {
  GInetAddress* address = g_inet_address_new_from_string(text.c_str());
  if (address == nullptr) return false;
  g_object_unref(address);
  return true;
}

}  // namespace kestrune::room_text
