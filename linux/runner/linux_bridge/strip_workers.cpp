#include "linux/runner/linux_bridge/strip_workers.h"

#include <pthread.h>

#include <utility>

namespace kestrune_bridge {
namespace {

// A helper's strip is run again once it has been held this many times as long as the round's
// finished strips took on average (and at least kStripRerunFloor): a helper that merely runs a
// little behind is left alone, one that lost its CPU for a time slice or more is not waited for.
constexpr int kStripRerunFactor = 2;
constexpr std::chrono::microseconds kStripRerunFloor{300};
// Before any strip has finished (the caller always finishes one first; this is only a bound).
constexpr std::chrono::milliseconds kStripRerunFallback{2};

}  // namespace

StripWorkers::StripWorkers(int helpers, std::string thread_name) : thread_name_(std::move(thread_name)) {
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { HelperLoop(); });
}

StripWorkers::~StripWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void StripWorkers::Finish(int strip, bool spare, Clock::duration took) {
  Strip& s = strips_[static_cast<size_t>(strip)];
  if (s.state == StripState::kDone) return;  // the other run was first
  s.state = StripState::kDone;
  s.spare_won = spare;
  ++done_;
  finished_time_ += took;
  ++finished_runs_;
}

int StripWorkers::OldestHeldStrip() const {
  int oldest = -1;
  for (int i = 0; i < count_; ++i) {
    const Strip& s = strips_[static_cast<size_t>(i)];
    if (s.state != StripState::kRunning || !s.on_helper || s.rerun) continue;
    if (oldest < 0 || s.started < strips_[static_cast<size_t>(oldest)].started) oldest = i;
  }
  return oldest;
}

void StripWorkers::Run(int count, Task task, std::vector<bool>* spare_won) {
  if (spare_won != nullptr) spare_won->assign(static_cast<size_t>(std::max(count, 0)), false);
  if (count <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto shared_task = std::make_shared<const Task>(std::move(task));
  task_ = shared_task;
  ++round_;
  count_ = count;
  next_ = 0;
  done_ = 0;
  finished_time_ = {};
  finished_runs_ = 0;
  strips_.assign(static_cast<size_t>(count), Strip{});
  if (!threads_.empty() && count > 1) wake_.notify_all();
  while (done_ < count_) {
    int strip = -1;
    bool spare = false;
    const Clock::time_point now = Clock::now();
    if (next_ < count_) {
      strip = next_++;
    } else if (const int held = OldestHeldStrip(); held >= 0) {
      const Clock::duration usual =
          finished_runs_ > 0 ? finished_time_ / finished_runs_ : Clock::duration(kStripRerunFallback);
      const Clock::time_point overdue =
          strips_[static_cast<size_t>(held)].started + std::max<Clock::duration>(usual * kStripRerunFactor, kStripRerunFloor);
      if (now < overdue) {
        finished_.wait_until(lock, overdue);
        continue;
      }
      strip = held;
      spare = true;
    } else {
      finished_.wait(lock);  // every strip taken, each either done or being run again here
      continue;
    }
    Strip& s = strips_[static_cast<size_t>(strip)];
    if (spare) {
      s.rerun = true;
    } else {
      s.state = StripState::kRunning;
      s.started = now;
    }
    lock.unlock();
    (*shared_task)(strip, spare);
    const Clock::duration took = Clock::now() - now;
    lock.lock();
    Finish(strip, spare, took);
  }
  if (spare_won != nullptr) {
    for (int i = 0; i < count; ++i) (*spare_won)[static_cast<size_t>(i)] = strips_[static_cast<size_t>(i)].spare_won;
  }
  // Helpers still in a strip of this round hold their own reference to the task.
  task_.reset();
  count_ = 0;
  next_ = 0;
}

void StripWorkers::WaitForStragglers() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return busy_helpers_ == 0; });
}

void StripWorkers::HelperLoop() {
  // Named like the capture thread, so the capture's whole CPU time is told apart by one name.
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    while (next_ < count_) {
      const int strip = next_++;
      const uint64_t round = round_;
      const std::shared_ptr<const Task> task = task_;
      Strip& s = strips_[static_cast<size_t>(strip)];
      s.state = StripState::kRunning;
      s.on_helper = true;
      const Clock::time_point started = s.started = Clock::now();
      ++busy_helpers_;
      lock.unlock();
      (*task)(strip, false);
      const Clock::duration took = Clock::now() - started;
      lock.lock();
      --busy_helpers_;
      // A strip of a round that has ended was run again by the caller; this copy is not used.
      if (round == round_ && count_ > 0) Finish(strip, false, took);
      finished_.notify_all();
    }
  }
}

}  // namespace kestrune_bridge
