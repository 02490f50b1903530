#include "app/core/pairing/room_network_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {

RoomNetworkThread::RoomNetworkThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([context = context_, loop = loop_] {
    pthread_setname_np(pthread_self(), kThreadName);
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    // Sources still attached (none, once the owner has closed its sockets) go with the context.
    g_main_context_pop_thread_default(context);
  });
}

RoomNetworkThread::~RoomNetworkThread() {
  post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void RoomNetworkThread::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
  if (wakeScheduled_) return;
  wakeScheduled_ = true;
  // Ahead of the sockets' reads, so a datagram is read with every decision posted before it. The
  // thread outlives every wake-up: the destructor's own post is the last one it runs.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer self) -> gboolean {
        static_cast<RoomNetworkThread*>(self)->runPosted();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void RoomNetworkThread::runPosted() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(posted_);
    wakeScheduled_ = false;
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
