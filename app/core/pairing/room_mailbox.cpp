#include "app/core/pairing/room_mailbox.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kestrune {

void FrameReport::mergeNewer(const FrameReport& newer) {
  for (std::size_t player = 1; player < players.size(); ++player) {
    const Player& next = newer.players[player];
    if (!next.streamed && !next.silent) continue;
    Player& kept = players[player];
    const auto ping = next.pingMs ? next.pingMs : kept.pingMs;
    kept = next;
    kept.pingMs = ping;
  }
}

RoomMailbox::RoomMailbox(GMainContext* uiContext)
    : uiContext_(g_main_context_ref(uiContext)),
      // One wake-up for the mailbox's whole life: the network thread never allocates a source or
      // takes the UI context's lock to wake the UI thread.
      wake_(std::make_unique<WakeSource>(uiContext_, G_PRIORITY_DEFAULT, [this] { drain(); }, "the room's mailbox")) {}

RoomMailbox::~RoomMailbox() {
  // On the UI thread, as the wake-up's own callback: it cannot run meanwhile.
  wake_.reset();
  g_main_context_unref(uiContext_);
}

template <typename Change>
bool RoomMailbox::pushAndWake(Change change) {
  {
    std::lock_guard lock(mutex_);
    if (!change()) return false;
    if (wakePending_) return true;
    wakePending_ = true;
  }
  wake_->wake();
  return true;
}

bool RoomMailbox::pushDatagram(UdpDatagram&& datagram) {
  return pushAndWake([&] {
    if (items_.size() >= kMaxPending) return false;
    items_.emplace_back(std::move(datagram));
    return true;
  });
}

bool RoomMailbox::pushTakenFrame(int playerNumber, UdpDatagram&& datagram) {
  return pushAndWake([&] {
    if (items_.size() >= kMaxPending) return false;
    items_.emplace_back(TakenFrame{playerNumber, std::move(datagram)});
    return true;
  });
}

void RoomMailbox::pushTouch(int playerNumber, const DsuTouchPoint& touch) {
  pushAndWake([&] {
    auto& move = pendingMoves_[playerNumber];
    if (touch.active && touchActive_[playerNumber]) {
      move = touch;  // still moving: the newest point replaces the one waiting
    } else {
      // A start or an end keeps its place after the move before it.
      // Starts and ends of a playing phone's touches are few; the cap only bounds a phone gone wild.
      if (items_.size() >= 4 * kMaxPending) return false;
      if (move) items_.emplace_back(Touch{playerNumber, *move});
      move.reset();
      items_.emplace_back(Touch{playerNumber, touch});
    }
    touchActive_[playerNumber] = touch.active;
    return true;
  });
}

void RoomMailbox::pushPadFrame(const app::VirtualControllerFrame& frame) {
  pushAndWake([&] {
    if (items_.size() >= kMaxPending) return false;
    items_.emplace_back(frame);
    return true;
  });
}

void RoomMailbox::pushReport(const FrameReport& report) {
  pushAndWake([&] {
    if (report_) {
      report_->mergeNewer(report);
    } else {
      report_ = report;
    }
    return true;
  });
}

void RoomMailbox::drain() {
  std::deque<Item> items;
  std::array<std::optional<DsuTouchPoint>, RoomState::kPlayers + 1> moves{};
  std::optional<FrameReport> report;
  {
    std::lock_guard lock(mutex_);
    // Drained early (the tick): a wake-up still on its way finds nothing and does no harm.
    wakePending_ = false;
    items.swap(items_);
    report.swap(report_);
    moves.swap(pendingMoves_);
  }
  if (receiver_ == nullptr) return;
  for (auto& item : items) {
    if (auto* datagram = std::get_if<UdpDatagram>(&item)) {
      receiver_->onForwardedDatagram(std::move(*datagram));
    } else if (auto* taken = std::get_if<TakenFrame>(&item)) {
      receiver_->onFrameTakenForPlayer(taken->playerNumber, std::move(taken->datagram));
    } else if (auto* touch = std::get_if<Touch>(&item)) {
      receiver_->onPlayerTouch(touch->playerNumber, touch->point);
    } else {
      receiver_->onPadFrameWithoutSink(std::get<app::VirtualControllerFrame>(item));
    }
    if (receiver_ == nullptr) return;
  }
  for (std::size_t player = 1; player < moves.size(); ++player) {
    if (moves[player]) receiver_->onPlayerTouch(static_cast<int>(player), *moves[player]);
  }
  if (report) receiver_->onFrameReport(*report);
}

}  // namespace kestrune
