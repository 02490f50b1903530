#include "engine/pad_frame_sink.h"

#include <mutex>
#include <shared_mutex>

namespace kestrune::engine {
namespace {

// Frames take the lock shared; only registering takes it alone, twice per run.
std::shared_mutex& sinkLock() {
  static std::shared_mutex lock;
  return lock;
}
KestrunePadFrameSink registered{0, nullptr, nullptr};

}  // namespace

void RegisterPadFrameSink(const KestrunePadFrameSink& sink) {
  if (sink.version != KESTRUNE_PAD_FRAME_SINK_VERSION || sink.submit == nullptr) return;
  std::unique_lock lock(sinkLock());
  registered = sink;
}

void UnregisterPadFrameSink(const void* userData) {
  std::unique_lock lock(sinkLock());
  if (registered.user_data == userData) registered = {0, nullptr, nullptr};
}

bool HasPadFrameSink() {
  std::shared_lock lock(sinkLock());
  return registered.submit != nullptr;
}

bool SubmitPadFrame(const KestrunePadFrame& frame) {
  std::shared_lock lock(sinkLock());
  if (registered.submit == nullptr) return false;
  registered.submit(registered.user_data, &frame);
  return true;
}

}  // namespace kestrune::engine
