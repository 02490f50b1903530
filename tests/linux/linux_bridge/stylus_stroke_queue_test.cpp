// The stylus worker: strokes from the network thread are injected in order, and moves that piled
// up behind a slow injection collapse into the newest one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "linux/runner/linux_bridge/stylus_stroke_queue.h"

namespace kestrune_bridge {
namespace {

StylusInjectionRequest stroke(StylusPhase phase, double u, uint64_t window = 7) {
  return StylusInjectionRequest{.window_id = window, .normalized_u = u, .phase = static_cast<int64_t>(phase)};
}

TEST(StylusStrokeQueue, MovesBehindASlowInjectionCollapseButPressesAndLiftsStayInOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::pair<int64_t, double>> injected;
  StylusStrokeQueue queue([&](const StylusInjectionRequest& r) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });  // the X server is slow to answer
    injected.emplace_back(r.phase, r.normalized_u);
    changed.notify_all();
  });
  using P = StylusPhase;
  queue.Push(stroke(P::kDown, 0.0));
  for (double u : {0.1, 0.2, 0.3}) queue.Push(stroke(P::kMove, u));
  queue.Push(stroke(P::kUp, 0.3));
  queue.Push(stroke(P::kDown, 0.5));
  queue.Push(stroke(P::kMove, 0.6));
  queue.Push(stroke(P::kMove, 0.7, /*window=*/8));  // another window: not merged into the last
  queue.Push(stroke(P::kMove, 0.8, 8));
  {
    std::unique_lock lock(mutex);
    open = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return injected.size() >= 6; }));
  }
  const auto m = [](P phase) { return static_cast<int64_t>(phase); };
  const std::vector<std::pair<int64_t, double>> expected = {
      {m(P::kDown), 0.0}, {m(P::kMove), 0.3}, {m(P::kUp), 0.3}, {m(P::kDown), 0.5}, {m(P::kMove), 0.6}, {m(P::kMove), 0.8}};
  std::lock_guard lock(mutex);
  EXPECT_EQ(injected, expected);
}

}  // namespace
}  // namespace kestrune_bridge
