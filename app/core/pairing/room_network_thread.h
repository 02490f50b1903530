#pragma once
// The room's own thread: a GLib context and loop of its own, where the frame path's sockets are
// watched. A controller frame is read, relayed and handed to the virtual pads here, so drawing,
// layout or a slow handler on the UI thread never holds it. The thread asks for real-time
// scheduling (see realtime_scheduling.h) so that a busy machine hands it a processor the moment a
// frame arrives; it runs under normal scheduling where that is refused, at a high nice level where
// it may have one and with a short time slice.

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "app/core/platform/priority_inheriting_mutex.h"
#include "app/core/platform/wake_source.h"

namespace kestrune {

class RoomNetworkThread {
 public:
  // The thread's name, as tools that list threads (top -H, /proc) show it.
  static constexpr const char* kThreadName = "kestrune-room";
  // The SCHED_RR priority asked for: low, above every normal thread and below the audio servers'.
  static constexpr int kRealtimePriority = 5;
  // The nice level asked for where real-time scheduling is refused, as audio servers ask: well
  // above the UI thread's and a build's (0), so that a frame that wakes the thread does not wait
  // behind the program's own redraw; within RealtimeKit's default MinNiceLevel (-15).
  static constexpr int kNiceLevel = -11;
  // The fair scheduler's time slice the thread asks for while it runs under normal scheduling
  // (the kernel's default is about 3 ms): its work per wake-up is a few tens of microseconds, and
  // woken it should not wait out the slice of a thread that redraws or builds.
  static constexpr std::chrono::microseconds kFairSlice{300};

  RoomNetworkThread();
  // Runs what was posted, then stops the loop and joins the thread.
  ~RoomNetworkThread();
  RoomNetworkThread(const RoomNetworkThread&) = delete;
  RoomNetworkThread& operator=(const RoomNetworkThread&) = delete;

  // Runs `work` on the network thread, after everything posted before it.
  void post(std::function<void()> work);
  // Runs `work` on the network thread after everything posted before it and waits for it. For the
  // few calls that must be done before the caller goes on (closing a socket before its port is
  // bound again); never called from the network thread itself.
  void runAndWait(const std::function<void()>& work);

  GMainContext* context() const { return context_; }
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void runPosted();

  GMainContext* context_;
  GMainLoop* loop_;
  // The work waits in a queue of our own (not in GLib's sources), so what one thread hands the
  // other passes a lock that thread checkers see. A poster only writes to a descriptor that one
  // lasting source of the loop watches: it never takes the loop context's lock, which a normal
  // thread preempted while holding it would keep from the real-time thread.
  PriorityInheritingMutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool wakePending_ = false;  // under mutex_
  std::unique_ptr<WakeSource> wake_;  // gone once the thread has stopped
  std::thread thread_;
  // Asks for real-time scheduling beside the thread, which starts serving at once.
  GCancellable* realtimeCancel_ = nullptr;
  std::thread realtimeRequest_;
};

}  // namespace kestrune
