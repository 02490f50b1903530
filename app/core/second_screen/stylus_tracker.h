#pragma once
// Which phone touches are down in the shared window, and the pointer strokes they make there.
// One tracker per thread that turns touches into strokes: the second-screen service on the UI
// thread (through the bridge) or the room's network thread (straight to the host's injector).
// It only decides; whoever owns it sends the strokes, in the order they come back.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "core/src/dsu/dsu_models.h"

namespace kestrune {

// Where touches may click: the shared window while the touch mode is window click, and the
// players who view it and are targeted. Without a window nobody touches.
struct StylusTarget {
  std::optional<std::int64_t> windowId;
  std::set<int> players;

  bool allows(int playerNumber) const { return windowId.has_value() && players.count(playerNumber) != 0; }
  bool operator==(const StylusTarget&) const = default;
};

struct StylusStroke {
  int playerNumber = 0;
  std::int64_t windowId = 0;
  double u = 0;  // 0..1 of the window's width
  double v = 0;  // 0..1 of the window's height
  app::StylusPhase phase = app::StylusPhase::down;

  app::NativeStylusInjectionRequest request() const;
  bool operator==(const StylusStroke&) const = default;
};

class StylusTracker {
 public:
  // The phone's DSU touch coordinates span 0..1920 by 0..942.
  static constexpr int kTouchMaxX = 1920;
  static constexpr int kTouchMaxY = 942;

  // The stroke `touch` of `playerNumber` makes under `target`: down when it starts, move when it
  // moved, up (where the finger last was) when it ends; nothing for a player the target does
  // not allow or a touch that says nothing new.
  std::optional<StylusStroke> touch(int playerNumber, const DsuTouchPoint& touch, const StylusTarget& target);
  // The lifts a change of target needs, in the window of `before`: every touch when the window
  // changed or went, else the touches of players no longer allowed. Lifted players are forgotten.
  std::vector<StylusStroke> retarget(const StylusTarget& before, const StylusTarget& after);
  // Forgets `playerNumber`; the lift in `windowId` when its touch was down and a window is known.
  std::optional<StylusStroke> release(int playerNumber, std::optional<std::int64_t> windowId);
  // Forgets everybody; the lifts of the touches that were down, when a window is known.
  std::vector<StylusStroke> releaseAll(std::optional<std::int64_t> windowId);
  // Two players traded slots: their touches go with them.
  void swap(int a, int b);

  bool isDown(int playerNumber) const;

 private:
  struct Touch {
    bool active = false;
    int x = 0;
    int y = 0;
  };
  static StylusStroke strokeAt(int playerNumber, std::int64_t windowId, int x, int y, app::StylusPhase phase);

  std::map<int, Touch> touches_;
};

}  // namespace kestrune
