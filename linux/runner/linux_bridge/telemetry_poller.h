#pragma once
// Runs the telemetry passes on a thread of its own, only while someone asks for the values: the
// first request after a pause wakes the thread and is answered after a fresh pass; while
// requests keep coming (the application asks about once a second while a phone is in the room),
// a pass runs every `period` and requests are answered at once from the cache; once no request
// came for `idle_after`, the thread sleeps without any timer until the next one. An idle host so
// starts no program and wakes no thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune_bridge {

class TelemetryPoller {
 public:
  using Pass = std::function<void()>;
  using Answer = std::function<void()>;

  TelemetryPoller(Pass pass, std::chrono::milliseconds period, std::chrono::milliseconds idle_after);
  // Answers still waiting are dropped unrun; a running pass ends first.
  ~TelemetryPoller();
  TelemetryPoller(const TelemetryPoller&) = delete;
  TelemetryPoller& operator=(const TelemetryPoller&) = delete;

  // Runs `answer` now (on the caller's thread) when the passes are running, otherwise once the
  // pass it wakes has finished (on the poller's thread).
  void Request(Answer answer);
  // Whether the passes are running (false while the thread sleeps until the next request).
  bool running();

 private:
  void Loop();

  const Pass pass_;
  const std::chrono::milliseconds period_;
  const std::chrono::milliseconds idle_after_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool active_ = false;
  std::chrono::steady_clock::time_point last_request_{};
  std::vector<Answer> waiting_;
  std::thread thread_;
};

}  // namespace kestrune_bridge
