#include "linux/runner/linux_bridge/strip_workers.h"

#include <pthread.h>

#include <utility>

namespace kestrune_bridge {

StripWorkers::StripWorkers(int helpers, std::string thread_name) : thread_name_(std::move(thread_name)) {
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { HelperLoop(); });
}

StripWorkers::~StripWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void StripWorkers::WorkOn(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const int strip = next_++;
    const std::function<void(int)>& task = *task_;
    lock.unlock();
    task(strip);
    lock.lock();
    if (++done_ == count_) finished_.notify_all();
  }
}

void StripWorkers::Run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  done_ = 0;
  if (!threads_.empty() && count > 1) wake_.notify_all();
  WorkOn(lock);
  // Strips a helper took are still running: the task and its buffers must outlive them.
  finished_.wait(lock, [this] { return done_ == count_; });
  task_ = nullptr;
  count_ = 0;
  next_ = 0;
  done_ = 0;
}

void StripWorkers::HelperLoop() {
  // Named like the capture thread, so the capture's whole CPU time is told apart by one name.
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    WorkOn(lock);
  }
}

}  // namespace kestrune_bridge
