/*
 * Keeps timers in a table and runs their callbacks inside advance(), on the thread that calls it,
 * stepping the clock from one due time to the next. One-shot and periodic timers are both made by
 * schedule(), whose handle holds only an id and a weak reference to the table, so a handle may
 * outlive the scheduler. The table has no lock: scheduling, cancelling and advancing belong on one
 * thread.
 */
#include "tests/support/manual_timer_scheduler.h"

#include <utility>

namespace kestrune {

struct ManualTimerScheduler::Entry {
  std::chrono::microseconds due{0};
  std::chrono::microseconds interval{0};
  bool periodic = false;
  std::shared_ptr<std::function<void()>> callback;
};

struct ManualTimerScheduler::Core {
  uint64_t nextId = 1;
  // Keyed by id, so equal due times fire in scheduling order.
  std::map<uint64_t, Entry> entries;
};

namespace {

class ManualTimer final : public TimerHandle::Impl {
 public:
  ManualTimer(std::weak_ptr<ManualTimerScheduler::Core> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  // Destroying the handle's implementation cancels the timer, so it must be kept for as long as
  // the callback is wanted.
  ~ManualTimer() override { cancel(); }
  void cancel() override {
    // Erasing by id does nothing for a one-shot that has already fired, because ids are not
    // reused.
    if (auto core = core_.lock()) core->entries.erase(id_);
  }
  bool isActive() const override {
    auto core = core_.lock();
    return core && core->entries.count(id_) != 0;
  }

 private:
  std::weak_ptr<ManualTimerScheduler::Core> core_;
  uint64_t id_;
};

}  // namespace

ManualTimerScheduler::ManualTimerScheduler(ManualClock& clock) : clock_(clock), core_(std::make_shared<Core>()) {}

ManualTimerScheduler::~ManualTimerScheduler() = default;

TimerHandle ManualTimerScheduler::oneShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return schedule(delay, false, std::move(callback));
}

TimerHandle ManualTimerScheduler::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
  // With an interval of zero the due time would never move on, and the loop in advance() would not
  // end.
  if (interval.count() < 1) interval = std::chrono::milliseconds(1);
  return schedule(interval, true, std::move(callback));
}

TimerHandle ManualTimerScheduler::schedule(std::chrono::milliseconds delay, bool periodic,
                                           std::function<void()> callback) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  Entry entry;
  entry.due = clock_.monotonicNow() + delay;
  entry.interval = delay;
  entry.periodic = periodic;
  entry.callback = std::make_shared<std::function<void()>>(std::move(callback));
  const uint64_t id = core_->nextId++;
  core_->entries.emplace(id, std::move(entry));
  return TimerHandle(std::make_unique<ManualTimer>(core_, id));
}

void ManualTimerScheduler::advance(std::chrono::microseconds amount) {
  if (amount.count() < 0) amount = std::chrono::microseconds(0);
  const auto target = clock_.monotonicNow() + amount;
  Core* core = core_.get();
  // Callbacks may schedule or cancel timers, so the table is searched afresh before each firing.
  for (;;) {
    auto next = core->entries.end();
    for (auto it = core->entries.begin(); it != core->entries.end(); ++it) {
      // The strict comparison keeps the lower id when two due times are equal.
      if (it->second.due <= target && (next == core->entries.end() || it->second.due < next->second.due)) next = it;
    }
    if (next == core->entries.end()) break;
    // If the clock was moved directly past this due time, the difference is negative and
    // ManualClock ignores it.
    clock_.advance(next->second.due - clock_.monotonicNow());
    // This shared reference keeps the function alive while it runs, even after its entry is erased
    // below or by the callback itself.
    auto callback = next->second.callback;
    if (next->second.periodic) {
      // Rearmed from the due time before the callback runs: a 10 ms timer advanced by 35 ms fires
      // at 10, 20 and 30, and is left due at 40.
      next->second.due += next->second.interval;
    } else {
      core->entries.erase(next);
    }
    (*callback)();
  }
  clock_.advance(target - clock_.monotonicNow());
}

size_t ManualTimerScheduler::pendingCount() const { return core_->entries.size(); }

}  // namespace kestrune
