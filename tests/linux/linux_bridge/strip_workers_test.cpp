// The helpers one capture shares its strips with: every strip has one finished run per round, the
// round ends only when the last strip has, the caller works too, and the helpers carry the capture
// thread's name (the benchmark and `top -H` count the capture's CPU by it). A helper that stops in
// the middle of a strip (as one that lost its CPU on a busy machine) is not waited for: the caller
// runs that strip again into its second buffers, and the helper's late run counts nowhere.
#include "linux/runner/linux_bridge/strip_workers.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_bridge {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What a strip writes into its buffer: different for every round and strip.
int StripValue(int round, int strip) { return round * 1000 + strip + 1; }

// One round's buffers, two per strip (first run, the caller's second run), and who ran what.
struct RoundRecord {
  explicit RoundRecord(int count)
      : values{std::vector<std::atomic<int>>(static_cast<size_t>(count)),
               std::vector<std::atomic<int>>(static_cast<size_t>(count))},
        runs{std::vector<std::atomic<int>>(static_cast<size_t>(count)),
             std::vector<std::atomic<int>>(static_cast<size_t>(count))} {}
  std::array<std::vector<std::atomic<int>>, 2> values;
  std::array<std::vector<std::atomic<int>>, 2> runs;
  std::atomic<int> spare_runs_off_caller{0};
};

// A gate a helper's strip stops at until the test opens it (or a deadline passes, so that a
// broken pool fails the test instead of hanging it).
class StripGate {
 public:
  void WaitOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait_until(lock, steady_clock::now() + std::chrono::seconds(10), [this] { return open_; });
    waiting_ = false;
    left_ = true;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  bool has_waiting_strip() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // Polls until a strip has left the gate, up to a deadline.
  bool WaitLeft() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, steady_clock::now() + std::chrono::seconds(10), [this] { return left_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
  bool left_ = false;
};

TEST(StripWorkers, EveryStripHasOneFinishedRunAndTheRoundEndsAfterTheLast) {
  for (const int helpers : {0, 1, 5}) {
    SCOPED_TRACE(testing::Message() << helpers << " helpers");
    StripWorkers workers(helpers, "kestrune-frames");
    EXPECT_EQ(workers.helpers(), helpers);
    const pid_t caller = gettid();
    std::mutex mutex;
    std::set<pid_t> threads;
    std::set<std::string> helper_names;
    int spare_wins = 0;
    for (int round = 0; round < 60; ++round) {
      const int count = 1 + round % 13;
      auto record = std::make_shared<RoundRecord>(count);
      std::vector<bool> spare_won;
      workers.Run(
          count,
          [&, record, round](int strip, bool spare) {
            // A slow strip now and then: the round must still wait for it or run it again.
            if (strip == count - 1 && round % 5 == 0) std::this_thread::sleep_for(milliseconds(5));
            const size_t copy = spare ? 1 : 0;
            record->runs[copy][static_cast<size_t>(strip)]++;
            record->values[copy][static_cast<size_t>(strip)] = StripValue(round, strip);
            if (spare && gettid() != caller) record->spare_runs_off_caller++;
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(gettid());
            if (gettid() != caller) {
              char name[16] = {};
              pthread_getname_np(pthread_self(), name, sizeof(name));
              helper_names.insert(name);
            }
          },
          &spare_won);
      ASSERT_EQ(spare_won.size(), static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        const size_t copy = spare_won[static_cast<size_t>(i)] ? 1 : 0;
        spare_wins += static_cast<int>(copy);
        ASSERT_EQ(record->values[copy][static_cast<size_t>(i)].load(), StripValue(round, i))
            << "round " << round << " ended before strip " << i << " had a finished run";
      }
      workers.WaitForStragglers();
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(record->runs[0][static_cast<size_t>(i)].load(), 1) << "round " << round << ", strip " << i;
        ASSERT_LE(record->runs[1][static_cast<size_t>(i)].load(), 1) << "round " << round << ", strip " << i;
        if (spare_won[static_cast<size_t>(i)]) EXPECT_EQ(record->runs[1][static_cast<size_t>(i)].load(), 1);
      }
      EXPECT_EQ(record->spare_runs_off_caller.load(), 0) << "only the caller runs a strip a second time";
    }
    EXPECT_TRUE(threads.count(caller) == 1) << "the caller works on strips too";
    EXPECT_LE(threads.size(), static_cast<size_t>(helpers) + 1);
    if (helpers == 0) {
      EXPECT_EQ(threads.size(), 1u);
      EXPECT_EQ(spare_wins, 0);
    }
    for (const std::string& name : helper_names) EXPECT_EQ(name, "kestrune-frames");
  }
}

TEST(StripWorkers, AHelperStoppedInAStripIsNotWaitedForAndItsLateRunCountsNowhere) {
  for (const int helpers : {1, 3}) {
    SCOPED_TRACE(testing::Message() << helpers << " helpers");
    StripWorkers workers(helpers, "kestrune-frames");
    const pid_t caller = gettid();
    constexpr int kCount = 8;
    auto gate = std::make_shared<StripGate>();
    std::atomic<int> stopped_strip{-1};
    // Round 1: the first strip a helper takes stops at the gate.
    auto first = std::make_shared<RoundRecord>(kCount);
    std::vector<bool> spare_won;
    workers.Run(
        kCount,
        [first, gate, caller, &stopped_strip, kept = std::vector<int>(64, 7)](int strip, bool spare) {
          int expected = -1;
          if (!spare && gettid() == caller) {
            // The caller's strips wait until a helper has taken one, so that one always does.
            const auto deadline = steady_clock::now() + std::chrono::seconds(10);
            while (stopped_strip.load() < 0 && steady_clock::now() < deadline) std::this_thread::yield();
          } else if (!spare && stopped_strip.compare_exchange_strong(expected, strip)) {
            gate->WaitOpen();
            // Reads what the task holds after its round has ended: the pool keeps the task alive.
            if (kept[63] != 7) return;
          }
          const size_t copy = spare ? 1 : 0;
          first->runs[copy][static_cast<size_t>(strip)]++;
          first->values[copy][static_cast<size_t>(strip)] = StripValue(1, strip);
        },
        &spare_won);
    const bool returned_while_stopped = gate->has_waiting_strip();
    const int stopped = stopped_strip.load();
    ASSERT_GE(stopped, 0) << "no helper took a strip";
    EXPECT_TRUE(returned_while_stopped) << "the round waited for the stopped helper (strip " << stopped << ")";
    EXPECT_TRUE(spare_won[static_cast<size_t>(stopped)]);
    for (int i = 0; i < kCount; ++i) {
      const size_t copy = spare_won[static_cast<size_t>(i)] ? 1 : 0;
      EXPECT_EQ(first->values[copy][static_cast<size_t>(i)].load(), StripValue(1, i)) << "strip " << i;
    }

    // Round 2 starts while the helper still stands at the gate; the gate opens during its first
    // strip, so the late run of round 1 ends in the middle of round 2.
    auto second = std::make_shared<RoundRecord>(kCount);
    workers.Run(
        kCount,
        [second, gate, caller](int strip, bool spare) {
          if (strip == 0 && gettid() == caller && !gate->is_open()) {
            gate->Open();
            EXPECT_TRUE(gate->WaitLeft());
          }
          // Helpers are slow in this round: a round that counted the late run of round 1 as one of
          // its own would end while a helper still works on its last strip.
          if (gettid() != caller) std::this_thread::sleep_for(milliseconds(3));
          const size_t copy = spare ? 1 : 0;
          second->runs[copy][static_cast<size_t>(strip)]++;
          second->values[copy][static_cast<size_t>(strip)] = StripValue(2, strip);
        },
        &spare_won);
    for (int i = 0; i < kCount; ++i) {
      const size_t copy = spare_won[static_cast<size_t>(i)] ? 1 : 0;
      EXPECT_EQ(second->values[copy][static_cast<size_t>(i)].load(), StripValue(2, i))
          << "round 2 ended before strip " << i << " had a finished run of its own";
    }
    gate->Open();
    workers.WaitForStragglers();
    EXPECT_EQ(first->runs[0][static_cast<size_t>(stopped)].load(), 1) << "the late run ended once";
    EXPECT_EQ(first->values[1][static_cast<size_t>(stopped)].load(), StripValue(1, stopped))
        << "the copy the round used is left as the caller wrote it";
  }
}

}  // namespace
}  // namespace kestrune_bridge
