// The room's default stylus sink: the host's direct path through the engine, when it offers one.
#include "engine/stylus_sink.h"

#include "app/core/pairing/stylus_sink.h"

namespace kestrune {
namespace {

class EngineStylusSink final : public StylusSink {
 public:
  bool available() const override { return engine::HasStylusSink(); }
  void submit(const StylusStroke& s) override {
    KestruneStylusStroke stroke{};
    stroke.window_id = static_cast<std::uint64_t>(s.windowId);
    stroke.normalized_u = s.u;
    stroke.normalized_v = s.v;
    stroke.phase = static_cast<std::int32_t>(s.phase);
    stroke.restore_cursor_on_release = 1;
    engine::SubmitStylusStroke(stroke);
  }
};

}  // namespace

std::shared_ptr<StylusSink> hostStylusSink() { return std::make_shared<EngineStylusSink>(); }

}  // namespace kestrune
