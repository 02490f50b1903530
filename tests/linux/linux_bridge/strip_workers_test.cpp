// The helpers one capture shares its strips with: every strip runs exactly once per round, the
// round ends only when the last strip has, the caller works too, and the helpers carry the capture
// thread's name (the benchmark and `top -H` count the capture's CPU by it).
#include "linux/runner/linux_bridge/strip_workers.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_bridge {
namespace {

TEST(StripWorkers, EveryStripRunsOnceAndTheRoundEndsAfterTheLast) {
  for (const int helpers : {0, 1, 5}) {
    SCOPED_TRACE(testing::Message() << helpers << " helpers");
    StripWorkers workers(helpers, "kestrune-frames");
    EXPECT_EQ(workers.helpers(), helpers);
    std::mutex mutex;
    std::set<pid_t> threads;
    std::set<std::string> helper_names;
    for (int round = 0; round < 50; ++round) {
      const int count = 1 + round % 13;
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      std::atomic<int> finished{0};
      workers.Run(count, [&](int strip) {
        // A slow strip now and then: the round must still wait for it.
        if (strip == count - 1 && round % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runs[static_cast<size_t>(strip)]++;
        {
          std::lock_guard<std::mutex> lock(mutex);
          threads.insert(gettid());
          if (gettid() != getpid()) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            helper_names.insert(name);
          }
        }
        finished++;
      });
      ASSERT_EQ(finished.load(), count) << "round " << round << " ended before its last strip";
      for (int i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "strip " << i;
    }
    EXPECT_TRUE(threads.count(gettid()) == 1) << "the caller works on strips too";
    EXPECT_LE(threads.size(), static_cast<size_t>(helpers) + 1);
    if (helpers == 0) EXPECT_EQ(threads.size(), 1u);
    for (const std::string& name : helper_names) EXPECT_EQ(name, "kestrune-frames");
  }
}

}  // namespace
}  // namespace kestrune_bridge
