/*
 * Sends bursts one at a time on a single worker thread, so callers only queue them. mutex_ guards
 * the queue and both flags. changed_ wakes the loop for new work or shutdown, and dropAll() when a
 * burst ends.
 */
#include "app/core/pairing/room_fragment_sender.h"

#include <pthread.h>

#include <utility>

namespace kestrune {

RoomFragmentSender::~RoomFragmentSender() {
  std::deque<Burst> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(waiting_);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RoomFragmentSender::send(Burst burst) {
  if (!burst.socket || !burst.datagrams || burst.datagrams->empty() || burst.receivers.empty()) return;
  std::deque<Burst> pushedOut;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // With two already waiting, a third pushes out the oldest, leaving two behind whatever is
    // running.
    while (waiting_.size() >= kMaxWaiting) {
      pushedOut.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    waiting_.push_back(std::move(burst));
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  changed_.notify_all();
}

void RoomFragmentSender::dropAll() {
  std::unique_lock lock(mutex_);
  std::deque<Burst> dropped;
  dropped.swap(waiting_);
  lock.unlock();
  dropped.clear();  // let go of before the wait, outside the lock
  lock.lock();
  changed_.wait(lock, [this] { return !running_; });
}

void RoomFragmentSender::loop() {
  pthread_setname_np(pthread_self(), kThreadName);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Burst burst = std::move(waiting_.front());
    waiting_.pop_front();
    // Set under the same lock as the pop, so dropAll() can't miss a burst that has left the queue
    // but not yet ended.
    running_ = true;
    // Sending may block, so send() must be able to queue meanwhile.
    lock.unlock();
    for (const auto& to : burst.receivers) {
      burst.socket->sendEach(*burst.datagrams, to, kSendBufferPatience);
    }
    burst = {};  // the socket and the datagrams are let go before the burst counts as ended
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrune
