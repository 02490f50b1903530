#include "linux/runner/linux_bridge/window_list_worker.h"

#include <utility>

namespace kestrune_bridge {

WindowListWorker::WindowListWorker(ListFunction list) : list_(std::move(list)) {}

WindowListWorker::~WindowListWorker() { Stop(); }

void WindowListWorker::Request(DoneFunction done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  waiting_.push_back(std::move(done));
  if (listingPosted_) return;  // the listing already posted answers this one too
  listingPosted_ = true;
  if (!worker_) worker_ = std::make_unique<SerialWorker>();
  worker_->Post([this] { ListOnce(); });
}

void WindowListWorker::ListOnce() {
  std::vector<DoneFunction> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(waiting_);
    listingPosted_ = false;  // a request from now on needs a listing of its own
  }
  const std::vector<CapturableX11Window> windows = list_();
  for (const DoneFunction& done : batch) {
    if (done) done(windows);
  }
}

void WindowListWorker::Stop() {
  std::vector<DoneFunction> dropped;
  std::unique_ptr<SerialWorker> worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    dropped.swap(waiting_);
    worker = std::move(worker_);
  }
  // Drops the listing not yet started and waits for the running one, answers included.
  worker.reset();
}

}  // namespace kestrune_bridge
