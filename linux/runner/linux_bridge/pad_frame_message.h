#pragma once
// The bridge's controller-frame message as the pad back end reads it.

#include "engine/pad_frame_sink.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/pad_frame.h"

namespace kestrune_bridge {

PadFrame PadFrameFromMessage(KestruneBridgeVirtualControllerFrame* frame);
// The same frame as the room's network thread hands it over directly (engine/pad_frame_sink.h).
PadFrame PadFrameFromSink(const KestrunePadFrame& frame);

}  // namespace kestrune_bridge
