#pragma once
// Controller names come from phones and end up as kernel device names (visible to every process
// through /proc/bus/input/devices and udev), so they are cleaned before use.

#include <string>
#include <string_view>

namespace kestrune_bridge {

// The uinput name field holds 80 bytes including the terminating zero.
inline constexpr size_t kMaxDeviceNameBytes = 79;

// Invalid UTF-8 repaired, control characters removed, cut on a character boundary to at most
// `max_bytes` bytes. May return an empty string.
std::string SanitizeControllerName(std::string_view name, size_t max_bytes = kMaxDeviceNameBytes);

}  // namespace kestrune_bridge
