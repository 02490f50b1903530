// The host's direct path for virtual gamepad frames. Both deliverables live in one process; the
// room's network thread hands every frame of a mounted pad to the host's pad back end through this
// small C table instead of a bridge message (which would cross the UI thread twice per frame). The
// bridge's mount, unmount and frame messages stay for control and for hosts without a sink.
#pragma once

#include <stdint.h>

#define KESTRUNE_PAD_FRAME_SINK_VERSION 1

extern "C" {

// The fields of a controller frame that drive a gamepad; the masks keep the DSU pad data layout.
struct KestrunePadFrame {
  int64_t player_number;
  int64_t button_mask1;
  int64_t button_mask2;
  int32_t home_button;
  int32_t touch_click_button;
  int64_t left_stick_x;
  int64_t left_stick_y;
  int64_t right_stick_x;
  int64_t right_stick_y;
  int64_t l2_analog;
  int64_t r2_analog;
};

struct KestrunePadFrameSink {
  int version;  // KESTRUNE_PAD_FRAME_SINK_VERSION
  void* user_data;
  // Called from the application's network thread; must not wait for the UI thread.
  void (*submit)(void* user_data, const KestrunePadFrame* frame);
};

}  // extern "C"

namespace kestrune::engine {

// The host registers its sink at start-up, once the application (and its room) has started, and
// takes it back before its back end goes; a frame being handed over meanwhile finishes first.
void RegisterPadFrameSink(const KestrunePadFrameSink& sink);
// Takes back the sink registered with `userData` (another one stays).
void UnregisterPadFrameSink(const void* userData);
// Hands `frame` to the sink; false when none is registered. Any thread.
bool SubmitPadFrame(const KestrunePadFrame& frame);

}  // namespace kestrune::engine
