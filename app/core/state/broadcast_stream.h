#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/platform/main_loop_source.h"
#include "app/core/state/stream_subscription.h"

namespace kestrune {

// A stream of values with any number of listeners, delivered on the main loop: add() queues the
// value and returns at once; listeners receive the values in order at the loop's next turn. A
// listener receives only values added after it subscribed. Services publish their snapshots on one
// of these; state holders publish their states. Main thread only.
template <class T>
class BroadcastStream {
 public:
  using Listener = std::function<void(const T&)>;

  BroadcastStream() : core_(std::make_shared<Core>()) {}
  // Values not yet delivered are dropped; open subscriptions become inert.
  ~BroadcastStream() {
    core_->delivery.reset();
    core_->pending.clear();
    core_->listeners.clear();
    core_->closed = true;
  }
  BroadcastStream(const BroadcastStream&) = delete;
  BroadcastStream& operator=(const BroadcastStream&) = delete;

  StreamSubscription listen(Listener onData) {
    if (core_->closed || !onData) return {};
    const uint64_t id = core_->nextListenerId++;
    core_->listeners.push_back({id, core_->nextSeq, std::make_shared<Listener>(std::move(onData))});
    return StreamSubscription([weak = std::weak_ptr<Core>(core_), id] {
      if (auto core = weak.lock()) core->removeListener(id);
    });
  }

  // Ignored after close().
  void add(T value) {
    if (core_->closed) return;
    core_->pending.emplace_back(core_->nextSeq++, std::move(value));
    core_->scheduleDelivery();
  }

  // Values already added are still delivered; then every listener is dropped.
  void close() {
    if (core_->closed) return;
    core_->closed = true;
    if (core_->pending.empty()) core_->listeners.clear();
  }

  bool isClosed() const { return core_->closed; }
  bool hasListener() const { return !core_->listeners.empty(); }

 private:
  struct Entry {
    uint64_t id;
    uint64_t firstSeq;  // first value this listener may receive
    std::shared_ptr<Listener> onData;
  };

  struct Core : std::enable_shared_from_this<Core> {
    std::vector<Entry> listeners;
    std::deque<std::pair<uint64_t, T>> pending;
    uint64_t nextSeq = 0;
    uint64_t nextListenerId = 1;
    bool closed = false;
    SourceHandle delivery;

    void removeListener(uint64_t id) {
      std::erase_if(listeners, [id](const Entry& entry) { return entry.id == id; });
    }

    void scheduleDelivery() {
      if (delivery.active()) return;
      delivery = scheduleIdle([weak = this->weak_from_this()] {
        if (auto core = weak.lock()) core->deliver();
        return false;
      });
    }

    void deliver() {
      // Listeners may add values (delivered in this same pass, after the current one), cancel
      // themselves or others, or destroy the stream's owner (which empties the queue).
      auto self = this->shared_from_this();
      while (!pending.empty()) {
        auto [seq, value] = std::move(pending.front());
        pending.pop_front();
        const std::vector<Entry> targets = listeners;
        for (const Entry& target : targets) {
          if (target.firstSeq > seq) continue;
          const bool stillListening = std::any_of(listeners.begin(), listeners.end(),
                                                  [&](const Entry& entry) { return entry.id == target.id; });
          if (stillListening) (*target.onData)(value);
        }
      }
      if (closed) listeners.clear();
    }
  };

  std::shared_ptr<Core> core_;
};

}  // namespace kestrune
