#pragma once
// One controller frame as the pad back end needs it, and its translation into the evdev events
// a virtual gamepad reports. Pure: values in, events out.

#include <linux/input.h>

#include <array>
#include <cstdint>

namespace kestrune_bridge {

// The fields of the bridge's controller frame that drive a gamepad. The masks keep the DSU pad
// data layout: buttonMask1 bit 7 left, 6 down, 5 right, 4 up, 3 options, 2 R3, 1 L3, 0 share;
// buttonMask2 bit 7 west, 6 south, 5 east, 4 north, 3 R1, 2 L1, 1 R2, 0 L2.
struct PadFrame {
  int64_t player_number = 0;
  int64_t button_mask1 = 0;
  int64_t button_mask2 = 0;
  bool home_button = false;
  bool touch_click_button = false;
  int64_t left_stick_x = 128;
  int64_t left_stick_y = 128;
  int64_t right_stick_x = 128;
  int64_t right_stick_y = 128;
  int64_t l2_analog = 0;
  int64_t r2_analog = 0;
};

inline constexpr size_t kPadEventCount = 22;
using PadEventBatch = std::array<input_event, kPadEventCount>;

// One evdev event with a zero time stamp, for the kernel to fill.
input_event MakeInputEvent(uint16_t type, uint16_t code, int32_t value);

// 0..255 stick byte (128 = centre) to the axis range -32768..32767.
int32_t ScaleStickAxis(int64_t value);

// The 22 events of one frame, ending in SYN_REPORT; time stamps are zero for the kernel to fill.
PadEventBatch BuildPadEventBatch(const PadFrame& frame);

}  // namespace kestrune_bridge
