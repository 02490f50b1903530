#pragma once
// The room's own thread: a GLib context and loop of its own, where the frame path's sockets are
// watched. A controller frame is read, relayed and handed to the virtual pads here, so drawing,
// layout or a slow handler on the UI thread never holds it.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {

class RoomNetworkThread {
 public:
  // The thread's name, as tools that list threads (top -H, /proc) show it.
  static constexpr const char* kThreadName = "kestrune-room";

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
  std::thread thread_;
  // The work waits in a queue of our own (not in GLib's sources), so what one thread hands the
  // other passes a lock that thread checkers see; one idle source wakes the loop for it.
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool wakeScheduled_ = false;
};

}  // namespace kestrune
