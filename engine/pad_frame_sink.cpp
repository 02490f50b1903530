/*
 * Forwards registering, removing and submitting to one shared slot, so all three functions act on
 * the same sink.
 */
#include "engine/pad_frame_sink.h"

#include "engine/host_sink_slot.h"

namespace kestrune::engine {
namespace {

// Built on first use, so callers need not care about static initialisation order.
HostSinkSlot<KestrunePadFrameSink, KESTRUNE_PAD_FRAME_SINK_VERSION>& padSlot() {
  static HostSinkSlot<KestrunePadFrameSink, KESTRUNE_PAD_FRAME_SINK_VERSION> slot;
  return slot;
}

}  // namespace

void RegisterPadFrameSink(const KestrunePadFrameSink& sink) { padSlot().install(sink); }
void UnregisterPadFrameSink(const void* userData) { padSlot().remove(userData); }
bool SubmitPadFrame(const KestrunePadFrame& frame) { return padSlot().submit(frame); }

}  // namespace kestrune::engine
