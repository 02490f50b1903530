#pragma once
// What each virtual gamepad looks like to games: identity per persona, and the buttons, axes and
// force feedback every persona shares. Adding a persona is adding a row.

#include <array>
#include <cstdint>
#include <span>

namespace kestrune_bridge {

// The bridge's persona indices (the wire values of the persona enumeration).
inline constexpr int64_t kPersonaDualsense = 0;
inline constexpr int64_t kPersonaXboxSeries = 1;
inline constexpr int64_t kPersonaSwitchPro = 2;

struct PadPersonaRow {
  int64_t persona;  // the wire value this row answers to
  uint16_t vendor;
  uint16_t product;
  uint16_t version;
  const char* default_name;
};

struct PadAxisRow {
  uint16_t code;
  int32_t minimum;
  int32_t maximum;
  int32_t fuzz;
  int32_t flat;
};

// Rows in table order; the last row (the X-Box 360 pad) also answers every value no row names.
std::span<const PadPersonaRow> PadPersonaRows();
const PadPersonaRow& PadPersonaFor(int64_t persona);

// Capabilities enabled on every gamepad, in the order they are enabled.
std::span<const uint16_t> PadEventTypes();
std::span<const uint16_t> PadKeyCodes();
std::span<const PadAxisRow> PadAxes();
inline constexpr uint16_t kPadForceFeedbackEffect = 80;  // FF_RUMBLE
inline constexpr uint32_t kPadForceFeedbackSlots = 16;

}  // namespace kestrune_bridge
