#pragma once
// Reads the list of shareable windows off the main thread. A listing makes dozens of X round trips
// (a new connection, the window tree, each window's attributes and names): beside a busy X server
// it took 20-50 ms, and the second screen's dialog asks once a second, which stalled the main loop
// and with it the frames going to the phones. One listing runs at a time; requests that come while
// one runs are all answered by the next one, so a slow server never piles listings up.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "linux/runner/linux_bridge/serial_worker.h"
#include "linux/runner/linux_bridge/x11_window_list.h"

namespace kestrune_bridge {

class WindowListWorker {
 public:
  using ListFunction = std::function<std::vector<CapturableX11Window>()>;
  // Called on the worker thread with the listing; it should only hand the list to the main loop.
  using DoneFunction = std::function<void(const std::vector<CapturableX11Window>&)>;

  explicit WindowListWorker(ListFunction list);
  ~WindowListWorker();  // Stop()
  WindowListWorker(const WindowListWorker&) = delete;
  WindowListWorker& operator=(const WindowListWorker&) = delete;

  // Any thread; returns at once. `done` gets the first listing that starts after this call.
  void Request(DoneFunction done);
  // Waits for the running listing (its answers included) and the thread; requests still waiting
  // are dropped unanswered, and later ones are refused.
  void Stop();

 private:
  // On the worker: one listing for every request that came before it started.
  void ListOnce();

  ListFunction list_;
  std::mutex mutex_;
  std::vector<DoneFunction> waiting_;
  bool listingPosted_ = false;  // a listing is posted and has not yet taken the waiting requests
  bool stopped_ = false;
  std::unique_ptr<SerialWorker> worker_;  // made by the first request: an unused dialog starts no thread
};

}  // namespace kestrune_bridge
