// The host's direct path for the second screen's stylus. The room's network thread turns a phone's
// touches on the shared window into strokes and hands them to the host through this small C table,
// instead of a bridge message through the UI thread, so a busy window does not hold a drag. The
// bridge's stylus message stays for hosts without a sink.
#pragma once

#include <stdint.h>

#define KESTRUNE_STYLUS_SINK_VERSION 1

extern "C" {

// One pointer event in a window, as the bridge's stylus request carries it.
struct KestruneStylusStroke {
  uint64_t window_id;
  double normalized_u;  // 0..1 of the window's width
  double normalized_v;  // 0..1 of the window's height
  int32_t phase;        // 0 down, 1 move, 2 up
  int32_t restore_cursor_on_release;
};

struct KestruneStylusSink {
  int version;  // KESTRUNE_STYLUS_SINK_VERSION
  void* user_data;
  // Called from the application's network thread; queues the stroke and returns at once.
  void (*submit)(void* user_data, const KestruneStylusStroke* stroke);
};

}  // extern "C"

namespace kestrune::engine {

void RegisterStylusSink(const KestruneStylusSink& sink);
void UnregisterStylusSink(const void* userData);
bool HasStylusSink();
// Hands `stroke` to the sink; false when none is registered. Any thread.
bool SubmitStylusStroke(const KestruneStylusStroke& stroke);

}  // namespace kestrune::engine
