#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <functional>

namespace kestrune {

// Owns one GSource attached to the thread-default main context. Destroying (or resetting) the
// handle detaches the source, so a callback never runs after the object that scheduled it is gone.
class SourceHandle {
 public:
  SourceHandle() = default;
  // Takes over the caller's reference to an attached source.
  explicit SourceHandle(GSource* attached) : source_(attached) {}
  ~SourceHandle() { reset(); }

  SourceHandle(SourceHandle&& other) noexcept : source_(other.source_) { other.source_ = nullptr; }
  SourceHandle& operator=(SourceHandle&& other) noexcept;
  SourceHandle(const SourceHandle&) = delete;
  SourceHandle& operator=(const SourceHandle&) = delete;

  // Detaches the source; safe to call from inside its own callback.
  void reset();
  // True while the source is attached and has not removed itself.
  bool active() const;

 private:
  GSource* source_ = nullptr;
};

// Runs `callback` on the main loop as soon as it is idle; it runs again while it returns true.
SourceHandle scheduleIdle(std::function<bool()> callback, int priority = G_PRIORITY_DEFAULT);

// Runs `callback` after `delay`; it runs again every `delay` while it returns true.
SourceHandle scheduleTimeout(std::chrono::milliseconds delay, std::function<bool()> callback,
                             int priority = G_PRIORITY_DEFAULT);

// One source, attached to the thread-default main context for its whole life, that runs its
// callback once each time the moment it was armed for comes. Arming again moves that moment; no
// source is made or freed per arming. Made, armed and destroyed on the thread of its context.
class DeadlineSource {
 public:
  explicit DeadlineSource(std::function<void()> callback, int priority = G_PRIORITY_DEFAULT);
  ~DeadlineSource();
  DeadlineSource(const DeadlineSource&) = delete;
  DeadlineSource& operator=(const DeadlineSource&) = delete;

  // Runs the callback once `delay` from now (GLib's monotonic clock); a negative delay is now.
  void armIn(std::chrono::microseconds delay);
  void disarm();
  bool armed() const;

 private:
  struct Source;
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  Source* source_;
  std::function<void()> callback_;
};

// Calls `callback` whenever `socket` reaches one of `conditions`; the watch stays while it returns true.
// The watch stays armed during the callback: a callback that runs a nested main loop may be
// called again from inside it.
SourceHandle watchSocket(GSocket* socket, GIOCondition conditions, std::function<bool(GIOCondition)> callback);

// The same watch for a plain file descriptor (sockets driven with system calls directly).
SourceHandle watchFd(int fd, GIOCondition conditions, std::function<bool(GIOCondition)> callback);

}  // namespace kestrune
