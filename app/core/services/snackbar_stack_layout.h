#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/src/theme/motion_curves.h"

namespace kestrune {

// Where each toast of the stack sits: up to three (two in a low window) one below the other, the
// older ones tucked behind the last shown one as a deck.
struct SnackbarSlot {
  double top = 0;
  bool tucked = false;
  int depth = 0;          // 0 for shown toasts, 1.. behind the last shown one
  double scale = 1;       // tucked toasts shrink, anchored at their bottom centre
  double opacity = 1;
  bool takesPointer = true;
  int countBehind = 0;    // on the last shown toast: how many are tucked (the "+N" pill)
};

struct SnackbarStackLayout {
  int visibleLimit = 3;   // V
  int hiddenCount = 0;    // H
  int expanded = 0;       // E, the expanded count limited to 0..H
  int shownCount = 0;     // S
  int tuckedCount = 0;    // B
  double height = 0;      // of the stack's box
  std::vector<SnackbarSlot> slots;  // one per toast, newest first
};

// `heights`: the estimated heights of the toasts, newest first.
SnackbarStackLayout layoutSnackbarStack(const std::vector<double>& heights, int expandedCount, double windowHeight);

// The countdown of the toast at list index `index` that is shown for `display`: that long, 20 %
// longer per place down, up to 1.8 times as long (4 s to 7.2 s for a notice).
std::chrono::milliseconds snackbarCountdownFor(int index, std::chrono::milliseconds display = std::chrono::milliseconds(4000));

// A value that eases towards its latest target: every new target starts a fresh run of the given
// length from wherever the value is at that moment (so a toast pushed down twice in a row glides on
// without a jump). A zero length jumps at once.
class SnackbarGlide {
 public:
  SnackbarGlide() = default;
  explicit SnackbarGlide(double value) : from_(value), to_(value) {}

  void jump(double value);
  void aim(double target, std::int64_t nowUs, std::chrono::microseconds length, MotionCurve curve);
  double at(std::int64_t nowUs) const;
  double target() const { return to_; }
  bool settled(std::int64_t nowUs) const { return nowUs >= startUs_ + lengthUs_; }

 private:
  double from_ = 0, to_ = 0;
  std::int64_t startUs_ = 0, lengthUs_ = 0;
  MotionCurve curve_ = MotionCurve::linear;
};

// Where a card sits relative to its place in the stack while it comes in and goes out. The offset
// is in fractions of the card's own width (to the right) and height (downwards); the scale is
// anchored at the card's top right corner.
struct SnackbarPose {
  double dx = 0, dy = 0, scale = 1, opacity = 1;
};
// Before the frame that shows it a card waits to the right and above, small and clear; once shown
// it rests in place; while it is dismissed it leaves further to the right and upwards.
SnackbarPose snackbarPoseFor(bool visible, bool dismissing);

}  // namespace kestrune
