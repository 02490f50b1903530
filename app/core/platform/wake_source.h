#pragma once
// A wake-up for a GLib main context that any thread may ring without taking the context's lock or
// allocating: an eventfd watched by one source attached for the object's whole life. The callback
// runs on the context's thread once per turn of its loop, however often it was rung meanwhile.

#include <glib.h>

#include <functional>

namespace kestrune {

class WakeSource {
 public:
  // `who` names the owner in the fatal message when the descriptor cannot be made.
  WakeSource(GMainContext* context, int priority, std::function<void()> onWake, const char* who);
  // On the context's thread, or once its loop has stopped: the callback cannot run meanwhile.
  ~WakeSource();
  WakeSource(const WakeSource&) = delete;
  WakeSource& operator=(const WakeSource&) = delete;

  // From any thread.
  void wake();

 private:
  std::function<void()> onWake_;
  int fd_ = -1;
  GSource* source_ = nullptr;
};

}  // namespace kestrune
