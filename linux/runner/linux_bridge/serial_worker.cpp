/*
 * Runs posted work off the calling thread: Post appends to a queue under the mutex, and Loop takes
 * the front task and runs it with the mutex released, so a task may itself call Post.
 * PostToMainThread is independent of that queue and goes through GLib's main loop.
 */
#include "linux/runner/linux_bridge/serial_worker.h"

#include <glib.h>

#include <utility>

namespace kestrune_bridge {

SerialWorker::SerialWorker() : thread_([this] { Loop(); }) {}

// Must not run from inside a task, since the thread would then join itself.
SerialWorker::~SerialWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  changed_.notify_all();
  thread_.join();
  // `dropped` is destroyed here, on the owner's thread, releasing whatever the tasks held.
}

void SerialWorker::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void SerialWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // released before the lock is taken again
    lock.lock();
  }
}

void PostToMainThread(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // G_SOURCE_REMOVE makes the source run once; its destroy callback then frees the heap copy.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kestrune_bridge
