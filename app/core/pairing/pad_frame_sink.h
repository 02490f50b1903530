#pragma once
// Where the room's network thread hands a virtual gamepad frame: straight to the host's pad back
// end when the host offers one (see engine/pad_frame_sink.h), without a trip through the UI thread.

#include <memory>

#include "app/core/bridge/kestrune_native_bridge_messages.h"

namespace kestrune {

class PadFrameSink {
 public:
  virtual ~PadFrameSink() = default;
  // Called on the room's network thread, once per frame of a player whose pad is mounted.
  virtual void submit(const app::VirtualControllerFrame& frame) = 0;
};

// The host's direct path when the host registered one with the engine, else null.
std::shared_ptr<PadFrameSink> hostPadFrameSink();

}  // namespace kestrune
