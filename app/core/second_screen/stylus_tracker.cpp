/*
 * Keeps one record per player, holding the last position and whether the finger is down, and
 * compares every new touch with it to choose down, move, up or no stroke. The record changes
 * before the stroke is returned, so a caller that drops or reorders strokes leaves the window in a
 * state the tracker no longer knows. retarget, release and releaseAll end touches from the outside
 * and build their lifts from the recorded position.
 */
#include "app/core/second_screen/stylus_tracker.h"

#include <algorithm>

namespace kestrune {

app::NativeStylusInjectionRequest StylusStroke::request() const {
  app::NativeStylusInjectionRequest request;
  request.windowId = windowId;
  request.normalizedU = u;
  request.normalizedV = v;
  request.phase = phase;
  // Set for every phase, so the request looks the same for down, move and up.
  request.restoreCursorOnRelease = true;
  return request;
}

StylusStroke StylusTracker::strokeAt(int playerNumber, std::int64_t windowId, int x, int y, app::StylusPhase phase) {
  // The cast comes before the division, as integers would give 0 nearly everywhere: x = 960
  // becomes 960 / 1920 = 0.5, and the edge 1920 becomes exactly 1.0.
  return StylusStroke{playerNumber, windowId, static_cast<double>(x) / kTouchMaxX, static_cast<double>(y) / kTouchMaxY,
                      phase};
}

std::optional<StylusStroke> StylusTracker::touch(int playerNumber, const DsuTouchPoint& touch,
                                                 const StylusTarget& target) {
  // Only someone who watches the shared window may click into it.
  if (!target.allows(playerNumber)) return std::nullopt;
  // Can be dereferenced because allows() is false without a window.
  const std::int64_t window = *target.windowId;
  // Clamped before the comparison below, so a finger sliding from x = 1950 to 2000 stays at 1920
  // and makes no move.
  const int x = std::clamp(touch.x, 0, kTouchMaxX);
  const int y = std::clamp(touch.y, 0, kTouchMaxY);
  const auto found = touches_.find(playerNumber);
  // A player without a record counts as lifted, so the first active touch is a down.
  const Touch previous = found != touches_.end() ? found->second : Touch{};
  if (touch.active && !previous.active) {
    touches_[playerNumber] = {true, x, y};
    return strokeAt(playerNumber, window, x, y, app::StylusPhase::down);
  }
  if (touch.active) {
    if (previous.x == x && previous.y == y) return std::nullopt;
    touches_[playerNumber] = {true, x, y};
    return strokeAt(playerNumber, window, x, y, app::StylusPhase::move);
  }
  if (!previous.active) return std::nullopt;
  // The record stays, marked as lifted, so repeated lifting frames make no second up.
  touches_[playerNumber] = {false, previous.x, previous.y};
  // Lifted where the finger last was, not where the lifting frame says.
  return strokeAt(playerNumber, window, previous.x, previous.y, app::StylusPhase::up);
}

std::vector<StylusStroke> StylusTracker::retarget(const StylusTarget& before, const StylusTarget& after) {
  // Also taken when sharing starts or ends. Without a window before, the records are cleared and
  // no lifts come back.
  if (before.windowId != after.windowId) return releaseAll(before.windowId);
  std::vector<StylusStroke> lifts;
  for (auto it = touches_.begin(); it != touches_.end();) {
    if (after.allows(it->first)) {
      ++it;
      continue;
    }
    if (it->second.active && before.windowId) {
      lifts.push_back(strokeAt(it->first, *before.windowId, it->second.x, it->second.y, app::StylusPhase::up));
    }
    // erase returns the next entry, which is why only the branch that keeps a player advances the
    // iterator.
    it = touches_.erase(it);
  }
  return lifts;
}

std::optional<StylusStroke> StylusTracker::release(int playerNumber, std::optional<std::int64_t> windowId) {
  const auto found = touches_.find(playerNumber);
  if (found == touches_.end()) return std::nullopt;
  const Touch touch = found->second;
  touches_.erase(found);
  // The record is already gone here, so a second release of the same player yields nothing.
  if (!touch.active || !windowId) return std::nullopt;
  return strokeAt(playerNumber, *windowId, touch.x, touch.y, app::StylusPhase::up);
}

std::vector<StylusStroke> StylusTracker::releaseAll(std::optional<std::int64_t> windowId) {
  std::vector<StylusStroke> lifts;
  if (windowId) {
    for (const auto& [player, touch] : touches_) {
      if (touch.active) lifts.push_back(strokeAt(player, *windowId, touch.x, touch.y, app::StylusPhase::up));
    }
  }
  touches_.clear();
  return lifts;
}

void StylusTracker::swap(int a, int b) {
  // Both entries are taken out before either goes back in. Inserting under a key that is still
  // occupied would fail and lose that touch. If only one player has a record, it moves and the
  // other number is left without one.
  auto na = touches_.extract(a);
  auto nb = touches_.extract(b);
  if (!na.empty()) {
    na.key() = b;
    touches_.insert(std::move(na));
  }
  if (!nb.empty()) {
    nb.key() = a;
    touches_.insert(std::move(nb));
  }
}

bool StylusTracker::isDown(int playerNumber) const {
  const auto found = touches_.find(playerNumber);
  return found != touches_.end() && found->second.active;
}

}  // namespace kestrune
