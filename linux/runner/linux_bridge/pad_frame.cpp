/*
 * Turns one controller frame into a fixed batch of evdev events: keys, then axes, then the
 * SYN_REPORT that closes the group. The batch restates the whole pad from the frame alone, so
 * nothing is remembered between frames. Sticks are clamped and rescaled, each trigger feeds both a
 * key and an axis, and the four d-pad bits fold into two hat axes.
 */
#include "linux/runner/linux_bridge/pad_frame.h"

#include <algorithm>

namespace kestrune_bridge {
namespace {

// An analog trigger pressed this far also counts as a digital press, like the real pads report.
constexpr int64_t kTriggerPressThreshold = 31;

// Yields 0 or 1, so results can serve as key values or be subtracted: right (bit 5) minus left
// (bit 7) gives 1, -1, or 0 when both or neither are held.
int32_t Bit(int64_t mask, int bit) { return static_cast<int32_t>((mask >> bit) & 1); }

}  // namespace

input_event MakeInputEvent(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

int32_t ScaleStickAxis(int64_t value) {
  // The clamp keeps the result in axis range: 300 counts as 255 and gives 32767, 64 gives -64 *
  // 256 = -16384, and 128 gives 0.
  const int64_t centred = std::clamp<int64_t>(value, 0, 255) - 128;
  // Asymmetric on purpose: both ends reach the axis limits exactly (127 -> 32767, -128 -> -32768).
  if (centred > 0) return static_cast<int32_t>(centred * 32767 / 127);
  return static_cast<int32_t>(centred * 256);
}

PadEventBatch BuildPadEventBatch(const PadFrame& f) {
  const int64_t m1 = f.button_mask1;
  const int64_t m2 = f.button_mask2;
  // The clamped value drives both the axis and the key: 31 reports axis 31 with the key pressed,
  // 30 leaves the key to the mask bit.
  const int64_t l2 = std::clamp<int64_t>(f.l2_analog, 0, 255);
  const int64_t r2 = std::clamp<int64_t>(f.r2_analog, 0, 255);
  // One entry too many fails to compile, but one too few leaves a zeroed event at the end, so
  // kPadEventCount must change together with this list.
  return PadEventBatch{
      MakeInputEvent(EV_KEY, BTN_SOUTH, Bit(m2, 6)),
      MakeInputEvent(EV_KEY, BTN_EAST, Bit(m2, 5)),
      MakeInputEvent(EV_KEY, BTN_WEST, Bit(m2, 7)),
      MakeInputEvent(EV_KEY, BTN_NORTH, Bit(m2, 4)),
      MakeInputEvent(EV_KEY, BTN_TL, Bit(m2, 2)),
      MakeInputEvent(EV_KEY, BTN_TR, Bit(m2, 3)),
      MakeInputEvent(EV_KEY, BTN_TL2, (l2 >= kTriggerPressThreshold || Bit(m2, 0)) ? 1 : 0),
      MakeInputEvent(EV_KEY, BTN_TR2, (r2 >= kTriggerPressThreshold || Bit(m2, 1)) ? 1 : 0),
      MakeInputEvent(EV_KEY, BTN_SELECT, (Bit(m1, 0) || f.touch_click_button) ? 1 : 0),
      MakeInputEvent(EV_KEY, BTN_START, Bit(m1, 3)),
      MakeInputEvent(EV_KEY, BTN_MODE, f.home_button ? 1 : 0),
      MakeInputEvent(EV_KEY, BTN_THUMBL, Bit(m1, 1)),
      MakeInputEvent(EV_KEY, BTN_THUMBR, Bit(m1, 2)),
      MakeInputEvent(EV_ABS, ABS_X, ScaleStickAxis(f.left_stick_x)),
      MakeInputEvent(EV_ABS, ABS_Y, ScaleStickAxis(f.left_stick_y)),
      MakeInputEvent(EV_ABS, ABS_RX, ScaleStickAxis(f.right_stick_x)),
      MakeInputEvent(EV_ABS, ABS_RY, ScaleStickAxis(f.right_stick_y)),
      MakeInputEvent(EV_ABS, ABS_Z, static_cast<int32_t>(l2)),
      MakeInputEvent(EV_ABS, ABS_RZ, static_cast<int32_t>(r2)),
      MakeInputEvent(EV_ABS, ABS_HAT0X, Bit(m1, 5) - Bit(m1, 7)),
      MakeInputEvent(EV_ABS, ABS_HAT0Y, Bit(m1, 6) - Bit(m1, 4)),
      MakeInputEvent(EV_SYN, SYN_REPORT, 0),
  };
}

}  // namespace kestrune_bridge
