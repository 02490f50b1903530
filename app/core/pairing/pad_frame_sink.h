#pragma once
// Where the room's network thread hands a virtual gamepad frame: straight to the host's pad back
// end when the host offers one (see engine/pad_frame_sink.h), without a trip through the UI thread.
// The host registers its back end after the application has started (and its room with it), so
// the sink is asked frame by frame.

#include <memory>

#include "app/core/bridge/kestrune_native_bridge_messages.h"

namespace kestrune {

class PadFrameSink {
 public:
  virtual ~PadFrameSink() = default;
  // Called on the room's network thread, once per frame of a player whose pad is mounted; false
  // when nothing took it (the frame then goes through the bridge messages).
  virtual bool submit(const app::VirtualControllerFrame& frame) = 0;
};

// The host's direct path through the engine: takes frames while the host has one registered.
std::shared_ptr<PadFrameSink> hostPadFrameSink();

}  // namespace kestrune
