/*
 * Follows the default sink through PulseAudio callbacks. Once the context is ready it subscribes
 * to changes and runs a query, a chain in which the server info names the default sink, the sink
 * info gives its values, and Finish stores them and wakes the waiters. Sink and server events
 * start the same chain again. The mainloop lock covers library calls made from other threads,
 * while mutex_ covers the stored state that callers read.
 */
#include "linux/runner/linux_bridge/pulse_volume_watcher.h"

#include <algorithm>

#include "linux/runner/linux_bridge/system_telemetry.h"

namespace kestrune_bridge {

PulseVolumeWatcher::PulseVolumeWatcher(const std::string& server) {
  loop_ = pa_threaded_mainloop_new();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kestrune Desktop");
  pa_context_set_state_callback(context_, &PulseVolumeWatcher::OnState, this);
  pa_context_set_subscribe_callback(context_, &PulseVolumeWatcher::OnEvent, this);
  if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Settled as well as failed, so WaitUntilSettled returns at once and does not sit out its
    // timeout.
    failed_ = settled_ = true;
  }
  // Started last: until the loop thread runs, the calls above need no mainloop lock.
  pa_threaded_mainloop_start(loop_);
}

PulseVolumeWatcher::~PulseVolumeWatcher() {
  pa_threaded_mainloop_lock(loop_);
  // Callbacks are cleared first because disconnecting changes the context's state, which would
  // call OnState on an object being destroyed. The lock must be released before the stop, which
  // waits for the loop thread and would hang if that thread could not take it.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseVolumeWatcher::WaitUntilSettled(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return settled_; });
}

std::optional<AudioReading> PulseVolumeWatcher::Reading() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ || !volume_ || !muted_) return std::nullopt;
  return AudioReading{*volume_, *muted_};
}

std::optional<AudioReading> PulseVolumeWatcher::ReadNow(std::chrono::milliseconds timeout) {
  uint64_t before = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || !settled_) return Reading();
    before = answers_;
  }
  pa_threaded_mainloop_lock(loop_);
  Query();
  pa_threaded_mainloop_unlock(loop_);
  std::unique_lock<std::mutex> lock(mutex_);
  // Counting answers means one that arrives before this wait begins is not missed: with before at
  // 4, the wait ends once answers_ reaches 5. A timeout is no error; the last stored reading is
  // returned.
  changed_.wait_for(lock, timeout, [&] { return failed_ || answers_ > before; });
  lock.unlock();
  return Reading();
}

bool PulseVolumeWatcher::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// Runs on the library's thread with the mainloop lock already held, so Query is called directly.
void PulseVolumeWatcher::OnState(pa_context* context, void* self) {
  auto* watcher = static_cast<PulseVolumeWatcher*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // Sink changes (volume, mute) and server changes (another default sink).
      pa_operation_unref(pa_context_subscribe(
          context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
          nullptr, nullptr));
      // Subscribing ahead of the first query leaves no gap: a change made after the values were
      // read still raises an event.
      watcher->Query();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      std::lock_guard<std::mutex> lock(watcher->mutex_);
      watcher->failed_ = watcher->settled_ = true;
      watcher->changed_.notify_all();
      break;
    }
    default:
      break;
  }
}

void PulseVolumeWatcher::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
  // The type also carries the kind of change, so the mask isolates the facility. The index is
  // ignored because the query looks up the default sink afresh whichever sink changed.
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    static_cast<PulseVolumeWatcher*>(self)->Query();
  }
}

void PulseVolumeWatcher::Query() {
  // Dropping the operation's reference does not cancel it; the callback still comes.
  if (pa_operation* op = pa_context_get_server_info(context_, &PulseVolumeWatcher::OnServerInfo, this)) {
    pa_operation_unref(op);
  }
}

void PulseVolumeWatcher::OnServerInfo(pa_context* context, const pa_server_info* info, void* self) {
  auto* watcher = static_cast<PulseVolumeWatcher*>(self);
  pa_operation* op = nullptr;
  if (info != nullptr && info->default_sink_name != nullptr) {
    op = pa_context_get_sink_info_by_name(context, info->default_sink_name, &PulseVolumeWatcher::OnSinkInfo, self);
  }
  // A null operation covers both a missing default sink and a request that could not be issued.
  // Finish must run in either case, or ReadNow would wait for its whole timeout.
  if (op != nullptr) {
    pa_operation_unref(op);
  } else {
    watcher->Finish(std::nullopt, std::nullopt);  // no default sink: nothing to read
  }
}

void PulseVolumeWatcher::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* watcher = static_cast<PulseVolumeWatcher*>(self);
  if (eol < 0) {
    watcher->Finish(std::nullopt, std::nullopt);
    return;
  }
  // A successful lookup calls back with the sink and then once more with eol above 0. Ignoring
  // that last call keeps answers_ at one count per lookup.
  if (eol > 0 || info == nullptr) return;
  const uint64_t average = pa_cvolume_avg(&info->volume);
  // Adding half of PA_VOLUME_NORM (65536) rounds to the nearest percent: an average of 29491 gives
  // 45, where plain division gives 44. Amplified sinks above the norm are capped at 100 below.
  const auto percent = static_cast<int64_t>((average * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
  watcher->Finish(std::clamp<int64_t>(percent, 0, 100), info->mute != 0);
}

// An empty argument keeps the stored value, so a failed lookup counts as an answer and wakes the
// waiters without erasing the last reading.
void PulseVolumeWatcher::Finish(std::optional<int64_t> volume, std::optional<bool> muted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (volume) volume_ = volume;
  if (muted) muted_ = muted;
  settled_ = true;
  ++answers_;
  changed_.notify_all();
}

}  // namespace kestrune_bridge
