#pragma once
// The room socket's queued sends (UI thread): the acks, notices, invites and rumble the control
// side sends to phones. A datagram goes out at once while nothing waits and the socket takes it;
// otherwise it waits behind the others, in order, and a timer sends what waits as soon as the
// socket takes it again. The queue is bounded: past the bound the oldest goes, the newest always
// gets in.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "app/core/pairing/room_transport.h"
#include "app/core/platform/timer_scheduler.h"

namespace kestrune {

class RoomOutgoingQueue {
 public:
  static constexpr std::size_t kMaxQueued = 256;
  // The socket datagrams go out on now (a port change replaces it); null while there is none.
  using CurrentSocket = std::function<RoomSocket*()>;

  RoomOutgoingQueue(TimerScheduler& timers, CurrentSocket socket);
  RoomOutgoingQueue(const RoomOutgoingQueue&) = delete;
  RoomOutgoingQueue& operator=(const RoomOutgoingQueue&) = delete;

  void send(std::vector<std::uint8_t> bytes, const UdpEndpoint& to);
  std::size_t queued() const { return queue_.size(); }

 private:
  struct Waiting {
    std::vector<std::uint8_t> bytes;
    UdpEndpoint to;
  };
  void flush();
  void armFlushTimer();

  TimerScheduler& timers_;
  CurrentSocket socket_;
  std::deque<Waiting> queue_;
  TimerHandle flushTimer_;
};

}  // namespace kestrune
