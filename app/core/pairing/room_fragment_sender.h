#pragma once
// The second screen's frames leave from a thread of their own. A frame is a couple of hundred
// datagrams; sent from the UI thread they cost it 2-4 ms per frame at 1080p, and sent from the
// room's thread they would hold up the controller frames behind them.
// Here they wait in line: the running burst finishes, and of those waiting only the newest few
// are kept (a newer picture makes an older one moot).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/pairing/room_transport.h"

namespace kestrune {

class RoomFragmentSender {
 public:
  using Datagrams = std::shared_ptr<const std::vector<std::vector<uint8_t>>>;
  struct Burst {
    std::shared_ptr<RoomSocket> socket;
    std::vector<UdpEndpoint> receivers;  // each gets every datagram, in order
    Datagrams datagrams;
  };

  static constexpr const char* kThreadName = "kestrune-screen";
  // Bursts waiting behind the running one; a new burst beyond this pushes out the oldest.
  static constexpr std::size_t kMaxWaiting = 2;
  // How long one receiver's datagrams may wait for room in a full send buffer before the rest of
  // that burst is given up for that receiver.
  static constexpr std::chrono::milliseconds kSendBufferPatience{50};

  RoomFragmentSender() = default;
  // Waiting bursts are dropped; the running one finishes first.
  ~RoomFragmentSender();
  RoomFragmentSender(const RoomFragmentSender&) = delete;
  RoomFragmentSender& operator=(const RoomFragmentSender&) = delete;

  // From the owner's thread. The first burst starts the thread.
  void send(Burst burst);
  // Drops what waits and returns once the running burst has ended, so nothing here holds a socket
  // any more (before the room closes its socket and binds another on the same port).
  void dropAll();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Burst> waiting_;
  bool running_ = false;  // a burst is being sent
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrune
