#include "linux/runner/linux_bridge/telemetry_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace kestrune_bridge {
namespace {

using std::chrono::milliseconds;

// Waits (polling) until `done` holds or about ten seconds passed.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(milliseconds(5));
  return done();
}

// What an answer saw: the passes run by then, and whether it ran on the asking thread.
struct Answered {
  int passes = 0;
  bool onCaller = false;
};

// Asks once and waits for the answer.
Answered Ask(TelemetryPoller& poller, const std::atomic<int>& passes) {
  const auto caller = std::this_thread::get_id();
  std::promise<Answered> seen;
  poller.Request([&] { seen.set_value({passes.load(), std::this_thread::get_id() == caller}); });
  auto answer = seen.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return answer.get();
}

TEST(TelemetryPollerTest, RunsOnlyWhileAskedAndAnswersTheFirstRequestAfterAPass) {
  std::atomic<int> passes{0};
  TelemetryPoller poller([&] { ++passes; }, milliseconds(1), milliseconds(30));
  EXPECT_FALSE(poller.running());

  // The first request finds the thread asleep: it is answered on the poller's thread after the
  // pass it woke, the first pass of all.
  const Answered first = Ask(poller, passes);
  EXPECT_EQ(first.passes, 1) << "nothing ran before the first request; answered after the pass it woke";
  EXPECT_FALSE(first.onCaller);

  // Without further requests the passes stop and the thread goes back to sleep...
  ASSERT_TRUE(Eventually([&] { return !poller.running(); }));
  const int settled = passes.load();
  EXPECT_GE(settled, 1);

  // ...until the next request, which again waits for exactly one fresh pass.
  const Answered again = Ask(poller, passes);
  EXPECT_EQ(again.passes, settled + 1) << "no pass ran while asleep";
  EXPECT_FALSE(again.onCaller);
  EXPECT_GT(passes.load(), settled);
}

}  // namespace
}  // namespace kestrune_bridge
