/*
 * Copies a controller frame from either of its two carriers, the bridge's message object or the
 * engine's plain struct, into the PadFrame that the event builder takes. Both paths fill the same
 * fields, so equal input gives equal events whichever way a frame came.
 */
#include "linux/runner/linux_bridge/pad_frame_message.h"

namespace kestrune_bridge {

PadFrame PadFrameFromMessage(KestruneBridgeVirtualControllerFrame* m) {
  // A field missed below would silently keep its default: a centred stick (128), a released button
  // or a zero trigger. A new PadFrame field therefore needs a line in both functions.
  PadFrame f;
  f.player_number = kestrune_bridge_virtual_controller_frame_get_player_number(m);
  f.button_mask1 = kestrune_bridge_virtual_controller_frame_get_button_mask1(m);
  f.button_mask2 = kestrune_bridge_virtual_controller_frame_get_button_mask2(m);
  // gboolean is an integer type; the comparison makes any non-zero value true.
  f.home_button = kestrune_bridge_virtual_controller_frame_get_home_button(m) != FALSE;
  f.touch_click_button = kestrune_bridge_virtual_controller_frame_get_touch_click_button(m) != FALSE;
  f.left_stick_x = kestrune_bridge_virtual_controller_frame_get_left_stick_x(m);
  f.left_stick_y = kestrune_bridge_virtual_controller_frame_get_left_stick_y(m);
  f.right_stick_x = kestrune_bridge_virtual_controller_frame_get_right_stick_x(m);
  f.right_stick_y = kestrune_bridge_virtual_controller_frame_get_right_stick_y(m);
  f.l2_analog = kestrune_bridge_virtual_controller_frame_get_l2_analog(m);
  f.r2_analog = kestrune_bridge_virtual_controller_frame_get_r2_analog(m);
  return f;
}

// Values pass through unclamped here as well; BuildPadEventBatch bounds the sticks and triggers
// later.
PadFrame PadFrameFromSink(const KestrunePadFrame& m) {
  PadFrame f;
  f.player_number = m.player_number;
  f.button_mask1 = m.button_mask1;
  f.button_mask2 = m.button_mask2;
  f.home_button = m.home_button != 0;
  f.touch_click_button = m.touch_click_button != 0;
  f.left_stick_x = m.left_stick_x;
  f.left_stick_y = m.left_stick_y;
  f.right_stick_x = m.right_stick_x;
  f.right_stick_y = m.right_stick_y;
  f.l2_analog = m.l2_analog;
  f.r2_analog = m.r2_analog;
  return f;
}

}  // namespace kestrune_bridge
