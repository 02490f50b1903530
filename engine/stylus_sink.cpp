/*
 * Holds the host's stylus table in one process-wide slot; the four public functions only forward
 * to it.
 */
#include "engine/stylus_sink.h"

#include "engine/host_sink_slot.h"

namespace kestrune::engine {
namespace {

HostSinkSlot<KestruneStylusSink, KESTRUNE_STYLUS_SINK_VERSION>& stylusSlot() {
  // Built on the first call, so it also works during the static initialization of other files.
  static HostSinkSlot<KestruneStylusSink, KESTRUNE_STYLUS_SINK_VERSION> slot;
  return slot;
}

}  // namespace

void RegisterStylusSink(const KestruneStylusSink& sink) { stylusSlot().install(sink); }
void UnregisterStylusSink(const void* userData) { stylusSlot().remove(userData); }
bool HasStylusSink() { return stylusSlot().has(); }
bool SubmitStylusStroke(const KestruneStylusStroke& stroke) { return stylusSlot().submit(stroke); }

}  // namespace kestrune::engine
