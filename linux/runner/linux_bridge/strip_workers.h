#pragma once
// A few helper threads that one capture shares its picture's strips with. The caller works on the
// strips too, so a capture finishes even when no helper gets a CPU in time on a busy machine.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_bridge {

class StripWorkers {
 public:
  // `helpers` threads besides the caller (0: the caller does every strip), named `thread_name`.
  StripWorkers(int helpers, std::string thread_name);
  ~StripWorkers();
  StripWorkers(const StripWorkers&) = delete;
  StripWorkers& operator=(const StripWorkers&) = delete;

  // Calls task(i) once for every i in [0, count), on the calling thread and the helpers, and
  // returns when every call has returned. One Run at a time (the capture that owns these workers).
  void Run(int count, const std::function<void(int)>& task);

  int helpers() const { return static_cast<int>(threads_.size()); }

 private:
  void HelperLoop();
  // Takes and runs strips of the current run until none is left; the lock is held on entry and exit.
  void WorkOn(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0;
  int next_ = 0;
  int done_ = 0;
  bool stopping_ = false;
  std::string thread_name_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrune_bridge
