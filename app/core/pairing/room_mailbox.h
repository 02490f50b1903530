#pragma once
// What the room's network thread hands to the control side on the UI thread: datagrams that are
// not controller frames of a known phone, the frames it took from a known phone's new port (for
// the control side to learn the port from), touch changes for the second screen, a report of what
// streamed (latest wins) and, without a direct pad sink, the virtual pad frames. The network
// thread only ever takes this mailbox's own short lock to drop something in; it never waits for
// the UI thread.

#include <glib.h>

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "app/core/pairing/room_state.h"
#include "app/core/platform/priority_inheriting_mutex.h"
#include "app/core/platform/udp_socket.h"
#include "app/core/platform/wake_source.h"
#include "core/src/dsu/dsu_models.h"

namespace kestrune {

// What streamed since the last report, per player (index 1..8).
struct FrameReport {
  struct Player {
    bool streamed = false;
    RoomInstant lastSeenAt{0};
    DsuVector3 gyro;
    std::optional<double> pingMs;
    // The phone fell silent and its pad was let go (newer than anything streamed before).
    bool silent = false;
  };
  std::array<Player, RoomState::kPlayers + 1> players{};
  // Takes `newer` over this one: the newest value of each player wins.
  void mergeNewer(const FrameReport& newer);
};

class RoomMailbox {
 public:
  class Receiver {
   public:
    virtual ~Receiver() = default;
    virtual void onForwardedDatagram(UdpDatagram&& datagram) = 0;
    // A controller frame the network thread already relayed for `playerNumber`.
    virtual void onFrameTakenForPlayer(int playerNumber, UdpDatagram&& datagram) = 0;
    virtual void onPlayerTouch(int playerNumber, const DsuTouchPoint& touch) = 0;
    virtual void onFrameReport(const FrameReport& report) = 0;
    virtual void onPadFrameWithoutSink(const app::VirtualControllerFrame& frame) = 0;
  };

  // Datagrams and frames waiting for the UI thread; beyond this a busy UI loses the newest ones
  // (a flood from a stranger cannot grow the queue).
  static constexpr std::size_t kMaxPending = 1024;

  // Delivers on `uiContext` (referenced here).
  explicit RoomMailbox(GMainContext* uiContext);
  ~RoomMailbox();
  RoomMailbox(const RoomMailbox&) = delete;
  RoomMailbox& operator=(const RoomMailbox&) = delete;

  // ---- UI thread ----
  void setReceiver(Receiver* receiver) { receiver_ = receiver; }
  // Delivers everything waiting now (also called by the room before it acts on time, so a report
  // already sent is seen first).
  void drain();

  // ---- network thread ----
  // False when the queue was full and the datagram was dropped.
  bool pushDatagram(UdpDatagram&& datagram);
  // A frame taken for `playerNumber` though its route did not cover it yet; false as above.
  bool pushTakenFrame(int playerNumber, UdpDatagram&& datagram);
  // A touch that starts or ends is queued in order; a moving touch keeps only its newest point.
  void pushTouch(int playerNumber, const DsuTouchPoint& touch);
  void pushPadFrame(const app::VirtualControllerFrame& frame);
  void pushReport(const FrameReport& report);

 private:
  struct Touch {
    int playerNumber;
    DsuTouchPoint point;
  };
  struct TakenFrame {
    int playerNumber;
    UdpDatagram datagram;
  };
  using Item = std::variant<UdpDatagram, Touch, app::VirtualControllerFrame, TakenFrame>;
  // Applies `change` under mutex_ (false: nothing was queued, and false is returned) and wakes the
  // UI thread unless a wake-up is already pending, once the lock is let go: woken under the lock,
  // the UI thread would run into the lock the network thread still holds and make it hand it over
  // through the kernel.
  template <typename Change>
  bool pushAndWake(Change change);

  GMainContext* uiContext_;
  Receiver* receiver_ = nullptr;  // UI thread only
  // Shared with the real-time network thread: a UI thread preempted while holding it runs at that
  // thread's priority until it lets go.
  PriorityInheritingMutex mutex_;
  std::deque<Item> items_;
  std::array<std::optional<DsuTouchPoint>, RoomState::kPlayers + 1> pendingMoves_{};
  std::array<bool, RoomState::kPlayers + 1> touchActive_{};
  std::optional<FrameReport> report_;
  std::unique_ptr<WakeSource> wake_;  // rung by the network thread, runs drain() on the UI thread
  bool wakePending_ = false;       // a wake-up was rung and not yet drained (under mutex_)
};

}  // namespace kestrune
