#pragma once

#include <concepts>
#include <functional>
#include <utility>

#include "app/core/state/bloc_base.h"
#include "app/core/state/broadcast_stream.h"

namespace kestrune {

// Base of the state holders (classes named ...Cubit). The state is an immutable value compared with
// ==; emit() replaces it at once and publishes it to listeners on the main loop, unless it equals the
// current state. Emitting after close() is reported as an error and changes nothing.
template <class State>
  requires std::equality_comparable<State>
class Cubit : public BlocBase {
 public:
  explicit Cubit(State initial) : state_(std::move(initial)) {}

  const State& state() const { return state_; }

  // `onData` receives every state emitted after this call, at the loop's next turn, in order.
  StreamSubscription listen(std::function<void(const State&)> onData) { return stream_.listen(std::move(onData)); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    stream_.close();
  }
  bool isClosed() const override { return closed_; }

 protected:
  void emit(State next) {
    if (closed_) {
      addError("Cannot emit new states after calling close");
      return;
    }
    if (next == state_) return;
    State previous = std::exchange(state_, std::move(next));
    onChange(previous, state_);
    stream_.add(state_);
  }

  // Called after each state change, before listeners hear of it.
  virtual void onChange(const State& previous, const State& current) {
    (void)previous;
    (void)current;
  }

  // Replaces the state without publishing it (a persisted holder restoring itself at creation).
  void replaceStateSilently(State state) { state_ = std::move(state); }

 private:
  State state_;
  bool closed_ = false;
  BroadcastStream<State> stream_;
};

}  // namespace kestrune
