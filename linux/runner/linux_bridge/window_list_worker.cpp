#include "linux/runner/linux_bridge/window_list_worker.h"

#include <utility>

namespace kestrune_bridge {

WindowListWorker::WindowListWorker(ListFunction list) : list_(std::move(list)) {}

WindowListWorker::~WindowListWorker() { Stop(); }

void WindowListWorker::Request(DoneFunction done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    waiting_.push_back(std::move(done));
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  wake_.notify_one();
}

void WindowListWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::vector<DoneFunction> batch;
    batch.swap(waiting_);
    lock.unlock();
    const std::vector<CapturableX11Window> windows = list_();
    for (const DoneFunction& done : batch) {
      if (done) done(windows);
    }
    batch.clear();  // released before the lock is taken again
    lock.lock();
  }
}

void WindowListWorker::Stop() {
  std::vector<DoneFunction> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(waiting_);
  }
  wake_.notify_all();
  // No request starts the thread once stopping is set, so the thread is read safely here.
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrune_bridge
