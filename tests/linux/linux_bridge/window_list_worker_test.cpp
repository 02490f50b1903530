// The window list is read off the main thread: the caller goes on while a (slow) listing runs, and
// requests that come meanwhile are answered together by the next listing, not by one each.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "linux/runner/linux_bridge/window_list_worker.h"

namespace kestrune_bridge {
namespace {

using namespace std::chrono_literals;

// A listing that waits until the test lets it finish (at most 5 s, so a fault fails rather than
// hangs), and names each list by its number.
class SlowLister {
 public:
  std::vector<CapturableX11Window> List() {
    std::unique_lock lock(mutex);
    threads.push_back(std::this_thread::get_id());
    const uint64_t number = ++listings;
    changed.notify_all();
    changed.wait_for(lock, 5s, [&] { return open; });
    return {CapturableX11Window{.window_id = number}};
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits until `condition` holds (with the lock held), at most 5 s.
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, condition);
  }
  WindowListWorker::DoneFunction Answer(int request) {
    return [this, request](const std::vector<CapturableX11Window>& windows) {
      std::lock_guard lock(mutex);
      answers.emplace_back(request, windows.at(0).window_id);
      changed.notify_all();
    };
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  uint64_t listings = 0;
  std::vector<std::thread::id> threads;
  std::vector<std::pair<int, uint64_t>> answers;  // (request, number of the listing that answered it)
};

TEST(WindowListWorker, ListsOffTheCallersThreadAndAnswersRequestsThatWaitedWithOneListing) {
  SlowLister lister;
  WindowListWorker worker([&] { return lister.List(); });

  worker.Request(lister.Answer(1));
  ASSERT_TRUE(lister.WaitFor([&] { return lister.listings == 1; }));
  // Three more while the first listing runs.
  for (int request = 2; request <= 4; ++request) worker.Request(lister.Answer(request));
  lister.Open();
  ASSERT_TRUE(lister.WaitFor([&] { return lister.answers.size() == 4; }));

  std::lock_guard lock(lister.mutex);
  EXPECT_EQ(lister.listings, 2u);
  EXPECT_EQ(lister.answers, (std::vector<std::pair<int, uint64_t>>{{1, 1}, {2, 2}, {3, 2}, {4, 2}}));
  ASSERT_EQ(lister.threads.size(), 2u);
  EXPECT_NE(lister.threads[0], std::this_thread::get_id()) << "the caller waited for the listing";
  EXPECT_EQ(lister.threads[0], lister.threads[1]) << "one thread serves every listing";
}

TEST(WindowListWorker, NothingIsListedOrAnsweredAfterStop) {
  SlowLister lister;
  lister.Open();
  WindowListWorker worker([&] { return lister.List(); });
  worker.Request(lister.Answer(1));
  ASSERT_TRUE(lister.WaitFor([&] { return lister.answers.size() == 1; }));
  worker.Stop();  // the thread is gone once this returns
  worker.Request(lister.Answer(2));

  std::lock_guard lock(lister.mutex);
  EXPECT_EQ(lister.listings, 1u);
  EXPECT_EQ(lister.answers, (std::vector<std::pair<int, uint64_t>>{{1, 1}}));
}

}  // namespace
}  // namespace kestrune_bridge
