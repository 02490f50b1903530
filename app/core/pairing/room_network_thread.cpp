#include "app/core/pairing/room_network_thread.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

#include "app/core/platform/realtime_scheduling.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

RoomNetworkThread::RoomNetworkThread()
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      // Ahead of the sockets' reads, so a datagram is read with every decision posted before it.
      wake_(std::make_unique<WakeSource>(context_, G_PRIORITY_HIGH, [this] { runPosted(); }, "the room's thread")),
      realtimeCancel_(g_cancellable_new()) {

  std::promise<pid_t> started;
  auto threadId = started.get_future();
  thread_ = std::thread([context = context_, loop = loop_, started = std::move(started)]() mutable {
    pthread_setname_np(pthread_self(), kThreadName);
    requestFairSlice(kFairSlice);
    started.set_value(gettid());
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    forgetRealtimeThread(gettid());
    // Sources still attached (none, once the owner has closed its sockets) go with the context.
    g_main_context_pop_thread_default(context);
  });
  realtimeRequest_ = std::thread([thread = threadId.get(), cancel = realtimeCancel_] {
    const RealtimeOutcome outcome =
        requestRealtimeScheduling({thread, kRealtimePriority, std::chrono::seconds(2), cancel, kNiceLevel});
    if (g_cancellable_is_cancelled(cancel)) return;
    // Said once per run: every room of a run asks the same service.
    static std::once_flag logged;
    std::call_once(logged, [&] {
      g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "%s",
            describeRealtimeOutcome("the room's network thread", outcome).c_str());
    });
  });
}

RoomNetworkThread::~RoomNetworkThread() {
  g_cancellable_cancel(realtimeCancel_);
  realtimeRequest_.join();
  g_object_unref(realtimeCancel_);
  post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  wake_.reset();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void RoomNetworkThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    if (wakePending_) return;
    wakePending_ = true;
  }
  // Rung once the lock is free: the real-time thread wakes at once, and woken under the lock it
  // would wait for this (normal) thread to be scheduled again and let go of it.
  wake_->wake();
}

void RoomNetworkThread::runPosted() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(posted_);
    wakePending_ = false;
  }
  for (auto& item : work) item();
}

void RoomNetworkThread::runAndWait(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  post([&] {
    work();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

}  // namespace kestrune
