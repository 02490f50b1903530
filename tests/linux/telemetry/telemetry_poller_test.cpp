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

TEST(TelemetryPollerTest, RunsOnlyWhileAskedAndAnswersTheFirstRequestAfterAPass) {
  std::atomic<int> passes{0};
  TelemetryPoller poller([&] { ++passes; }, milliseconds(1), milliseconds(30));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(passes.load(), 0) << "nothing runs before the first request";

  std::promise<int> seen;
  poller.Request([&] { seen.set_value(passes.load()); });
  auto answered = seen.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get(), 1) << "answered after the pass it woke";

  // Without further requests the passes stop.
  int settled = -1;
  ASSERT_TRUE(Eventually([&] {
    const int before = poller.passes();
    std::this_thread::sleep_for(milliseconds(100));
    settled = poller.passes();
    return settled == before;
  }));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(poller.passes(), settled);

  // Asked again: awake again.
  std::promise<void> again;
  poller.Request([&] { again.set_value(); });
  ASSERT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GT(poller.passes(), settled);
}

}  // namespace
}  // namespace kestrune_bridge
