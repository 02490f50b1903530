#pragma once
// One background thread that runs posted tasks one after another, in the order they came. Used
// for work the main thread must not wait for but whose order matters (deck actions: "pause"
// then "next" must reach the player in that order).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune_bridge {

class SerialWorker {
 public:
  SerialWorker();
  // Tasks not started yet are dropped (destroyed unrun); the running one finishes first.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(std::function<void()> task);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Runs `task` once on the GLib default main context (the GTK main thread), from any thread.
void PostToMainThread(std::function<void()> task);

}  // namespace kestrune_bridge
