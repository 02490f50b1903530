/*
 * Checks timers on a hand-moved clock and on the real GLib main loop. In the fixture tests,
 * advancing the scheduler moves the clock and runs the callbacks that fall due; they note their
 * name and the clock's time in a shared list, so one comparison covers both order and timing. The
 * GLib test iterates the default main context instead, which dispatches its callbacks. A handle
 * has to stay in scope while its timer is wanted, because dropping it cancels the timer.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/platform/clock.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "tests/support/manual_timer_scheduler.h"

namespace kestrune {
namespace {

using std::chrono::milliseconds;

class ManualTimerSchedulerTest : public ::testing::Test {
 protected:
  // What fired, with the monotonic time (ms) the callback saw.
  void note(const std::string& what) { fired.push_back(what + "@" + std::to_string(clock.monotonicMillis().count())); }

  // Comes before the scheduler, which is built from it: members are initialised in declaration
  // order.
  ManualClock clock;
  ManualTimerScheduler scheduler{clock};
  std::vector<std::string> fired;
};

TEST_F(ManualTimerSchedulerTest, TimersFireInDueOrderAtTheirDueTime) {
  auto tick = scheduler.periodic(milliseconds(1000), [&] { note("tick"); });
  auto late = scheduler.oneShot(milliseconds(2500), [&] { note("late"); });
  auto early = scheduler.oneShot(milliseconds(300), [&] { note("early"); });
  auto tie = scheduler.oneShot(milliseconds(1000), [&] { note("tie"); });

  scheduler.advance(milliseconds(299));
  EXPECT_TRUE(fired.empty());
  // One step from 299 to 3000 crosses five due times; callbacks must see their own due time, not
  // the end of the step.
  scheduler.advance(milliseconds(2701));
  // tick and tie are both due at 1000; tick was scheduled first, so it runs first.
  EXPECT_EQ(fired, (std::vector<std::string>{"early@300", "tick@1000", "tie@1000", "tick@2000", "late@2500",
                                             "tick@3000"}));
  EXPECT_EQ(clock.monotonicMillis().count(), 3000);
  EXPECT_FALSE(early.isActive()) << "a one-shot timer is done once it fired";
  EXPECT_TRUE(tick.isActive());
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST_F(ManualTimerSchedulerTest, CallbacksMayCancelAndScheduleTimers) {
  // followUp is declared out here because a handle local to the canceller callback would cancel
  // the new timer on return.
  TimerHandle tick, followUp, victim;
  int ticks = 0;
  tick = scheduler.periodic(milliseconds(100), [&] {
    note("tick");
    if (++ticks == 2) tick.cancel();  // cancelling itself from inside its callback
  });
  victim = scheduler.oneShot(milliseconds(150), [&] { note("victim"); });
  auto canceller = scheduler.oneShot(milliseconds(120), [&] {
    note("canceller");
    victim.cancel();
    followUp = scheduler.oneShot(milliseconds(0), [&] { note("followUp"); });
  });

  scheduler.advance(milliseconds(1000));
  // victim, due at 150, was cancelled at 120; the zero-delay followUp still runs within the same
  // advance, at 120.
  EXPECT_EQ(fired, (std::vector<std::string>{"tick@100", "canceller@120", "followUp@120", "tick@200"}));
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ManualTimerSchedulerTest, DroppingTheHandleCancelsTheTimer) {
  { auto forgotten = scheduler.oneShot(milliseconds(10), [&] { note("forgotten"); }); }
  scheduler.advance(milliseconds(100));
  EXPECT_TRUE(fired.empty());
}

TEST(ManualClockTest, WallTimeMovesWithMonotonicTimeButCanBeSetAlone) {
  ManualClock clock;
  const int64_t start = clock.wallMillisSinceEpoch();
  clock.advance(std::chrono::seconds(2));
  clock.advance(std::chrono::seconds(-5));  // ignored: monotonic time never goes back
  EXPECT_EQ(clock.monotonicMillis().count(), 2000);
  EXPECT_EQ(clock.wallMillisSinceEpoch(), start + 2000);
  clock.setWallNow(std::chrono::system_clock::time_point(std::chrono::seconds(10)));
  EXPECT_EQ(clock.wallMillisSinceEpoch(), 10000);
  EXPECT_EQ(clock.monotonicMillis().count(), 2000);
}

TEST(GlibTimerSchedulerTest, ZeroDelayTimerRunsOnTheLoopUnlessCancelled) {
  GlibTimerScheduler scheduler;
  std::vector<std::string> fired;
  auto kept = scheduler.oneShot(milliseconds(0), [&] { fired.push_back("kept"); });
  auto cancelled = scheduler.oneShot(milliseconds(0), [&] { fired.push_back("cancelled"); });
  cancelled.cancel();
  EXPECT_TRUE(kept.isActive());
  // A 0 ms GLib timeout is ready at the next iteration; block until it has been dispatched.
  while (kept.isActive()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(fired, (std::vector<std::string>{"kept"}));
  // The cancelled timer was due at once too, so draining whatever is ready, without blocking,
  // would reveal it had it survived.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace kestrune
