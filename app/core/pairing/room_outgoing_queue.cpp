/*
 * Sends datagrams straight to the socket or, once one is refused, from a queue that a
 * one-millisecond timer empties from the front. The timer is armed again while datagrams remain
 * after a flush; if it fires with no socket, they wait until the next send() arms it.
 */
#include "app/core/pairing/room_outgoing_queue.h"

#include <utility>

namespace kestrune {

RoomOutgoingQueue::RoomOutgoingQueue(TimerScheduler& timers, CurrentSocket socket)
    : timers_(timers), socket_(std::move(socket)) {}

void RoomOutgoingQueue::send(std::vector<std::uint8_t> bytes, const UdpEndpoint& to) {
  if (queue_.empty()) {
    if (RoomSocket* socket = socket_(); socket && socket->send(bytes, to)) return;
  }
  // Behind a queue the order is kept; the newest always gets in.
  while (queue_.size() >= kMaxQueued) queue_.pop_front();
  queue_.push_back({std::move(bytes), to});
  armFlushTimer();
}

void RoomOutgoingQueue::armFlushTimer() {
  if (flushTimer_.isActive()) return;
  // GLib timers count whole milliseconds.
  flushTimer_ = timers_.oneShot(std::chrono::milliseconds(1), [this] {
    if (socket_()) flush();
  });
}

void RoomOutgoingQueue::flush() {
  while (!queue_.empty()) {
    const auto& head = queue_.front();
    RoomSocket* socket = socket_();
    // Removed only once the socket took it, so a refused datagram stays first in line.
    if (!socket || !socket->send(head.bytes, head.to)) break;
    queue_.pop_front();
  }
  if (!queue_.empty()) armFlushTimer();
}

}  // namespace kestrune
