#pragma once
// A few helper threads that one capture shares its picture's strips with. The caller works on the
// strips too, so a capture finishes even when no helper gets a CPU in time on a busy machine.
//
// A helper can lose its CPU in the middle of a strip (a busy desktop runs many more tasks than it
// has cores). Once the caller has nothing left to take, it runs a strip a helper has held for
// much longer than strips take again itself, into the strip's second set of buffers, and the
// round ends with that copy; the helper's late copy is not used. Everything a task reads or writes
// must therefore stay as it is until WaitForStragglers() returns: the task is kept alive by the
// workers until its last run ends, so it should hold its inputs by value or point at buffers that
// outlive the round.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_bridge {

class StripWorkers {
 public:
  // task(strip, spare): spare is false for a strip's first run (on any thread) and true when the
  // caller runs it again because a helper holds it too long; the two runs of one strip may
  // overlap, so they must write to different buffers.
  using Task = std::function<void(int strip, bool spare)>;

  // `helpers` threads besides the caller (0: the caller does every strip), named `thread_name`.
  StripWorkers(int helpers, std::string thread_name);
  ~StripWorkers();
  StripWorkers(const StripWorkers&) = delete;
  StripWorkers& operator=(const StripWorkers&) = delete;

  // Runs task(i, false) for every i in [0, count), on the calling thread and the helpers, and
  // returns when every strip has one finished run. `spare_won` (when given) is resized to count
  // and tells for each strip whether the caller's second run is the one that counts. A strip's
  // first run may still be going on a helper then; see WaitForStragglers. One Run at a time (the
  // capture that owns these workers).
  void Run(int count, Task task, std::vector<bool>* spare_won = nullptr);

  // Returns once no helper runs a task of an earlier round any more.
  void WaitForStragglers();

  int helpers() const { return static_cast<int>(threads_.size()); }

 private:
  using Clock = std::chrono::steady_clock;
  enum class StripState : uint8_t { kWaiting, kRunning, kDone };
  struct Strip {
    StripState state = StripState::kWaiting;
    bool on_helper = false;
    bool rerun = false;
    bool spare_won = false;
    Clock::time_point started;
  };

  void HelperLoop();
  // Records the end of a run of `strip` in the current round; the first run to end counts.
  void Finish(int strip, bool spare, Clock::duration took);
  // The strip a helper has held longest without a rerun, or -1.
  int OldestHeldStrip() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::shared_ptr<const Task> task_;
  uint64_t round_ = 0;
  int count_ = 0;
  int next_ = 0;
  int done_ = 0;
  int busy_helpers_ = 0;  // helpers inside a task, of this round or an earlier one
  Clock::duration finished_time_{};  // wall time of the strips finished in this round
  int finished_runs_ = 0;
  std::vector<Strip> strips_;
  bool stopping_ = false;
  std::string thread_name_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrune_bridge
