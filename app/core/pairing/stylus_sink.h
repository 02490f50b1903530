#pragma once
// Where the room's network thread hands the second screen's stylus strokes: straight to the
// host's injector when the host offers one (see engine/stylus_sink.h). Without it touches go to
// the second-screen service on the UI thread, which sends them over the bridge. The host registers
// its injector after the application has started, so whether it is there is asked touch by touch.

#include <memory>

#include "app/core/second_screen/stylus_tracker.h"

namespace kestrune {

class StylusSink {
 public:
  virtual ~StylusSink() = default;
  // Whether strokes are taken now; otherwise touches go to the UI thread.
  virtual bool available() const = 0;
  // Called on the room's network thread; must not wait.
  virtual void submit(const StylusStroke& stroke) = 0;
};

// The host's direct path through the engine: available while the host has one registered.
std::shared_ptr<StylusSink> hostStylusSink();

}  // namespace kestrune
