#pragma once
// The bridge's controller-frame message as the pad back end reads it.

#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/pad_frame.h"

namespace kestrune_bridge {

PadFrame PadFrameFromMessage(KestruneBridgeVirtualControllerFrame* frame);

}  // namespace kestrune_bridge
