#pragma once

#include <functional>
#include <utility>

namespace kestrune {

// A listener's registration on a stream. The handle owns it: cancel() or destroying the handle
// stops deliveries, so a callback never reaches an object that has gone away. Move-only.
class StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~StreamSubscription() { cancel(); }
  StreamSubscription(StreamSubscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  StreamSubscription(const StreamSubscription&) = delete;
  StreamSubscription& operator=(const StreamSubscription&) = delete;

  void cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  // False after cancel(); a subscription to a closed stream is never active.
  bool isActive() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

}  // namespace kestrune
