#pragma once
// The default sink's volume and mute from the audio server itself (PulseAudio, or PipeWire's
// PulseAudio service) through its client library: read once when connected, then again on each
// change the server announces, so nothing is polled and no program is started. The library runs
// its own thread, asleep until the server says something. A server that is not running is never
// started for this (no autospawn).

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune_bridge {

struct AudioReading;

class PulseVolumeWatcher {
 public:
  // `server` as PulseAudio names servers ("unix:/run/user/1000/pulse/native"); empty for the
  // user's default server.
  explicit PulseVolumeWatcher(const std::string& server);
  ~PulseVolumeWatcher();
  PulseVolumeWatcher(const PulseVolumeWatcher&) = delete;
  PulseVolumeWatcher& operator=(const PulseVolumeWatcher&) = delete;

  // Waits up to `timeout` for the first reading (or the failure to connect).
  void WaitUntilSettled(std::chrono::milliseconds timeout);
  // The last reading; none before the first or once the connection failed or ended.
  std::optional<AudioReading> Reading();
  // Asks the server now and waits up to `timeout` for the answer (after a change made elsewhere).
  std::optional<AudioReading> ReadNow(std::chrono::milliseconds timeout);
  // The connection failed or ended: a new watcher is needed to try again.
  bool Failed();

 private:
  static void OnState(pa_context* context, void* self);
  static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
  static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void OnSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
  void Query();  // on the library's thread (or with its lock held)
  void Finish(std::optional<int64_t> volume, std::optional<bool> muted);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  bool failed_ = false;
  std::optional<int64_t> volume_;
  std::optional<bool> muted_;
  uint64_t answers_ = 0;  // sink readings (or failed lookups) so far
};

}  // namespace kestrune_bridge
