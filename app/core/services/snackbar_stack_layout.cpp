/*
 * Computes the toast stack as plain numbers, without touching a widget: callers hand in card
 * heights, a list index or a time in microseconds and get back slots, countdowns, eased values or
 * poses. The layout splits the list into full-size cards at the front and a deck behind the last
 * of them, then sizes the box around both. Only the glide keeps state between calls.
 */
#include "app/core/services/snackbar_stack_layout.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
constexpr double kGap = 8;
constexpr double kPeek = 9;
}  // namespace

// Five toasts in a window 700 high with one expanded give a limit of 3, 2 hidden, 4 shown and 1
// tucked.
SnackbarStackLayout layoutSnackbarStack(const std::vector<double>& heights, int expandedCount, double windowHeight) {
  SnackbarStackLayout layout;
  const int n = static_cast<int>(heights.size());
  layout.visibleLimit = windowHeight >= 540 ? 3 : 2;
  layout.hiddenCount = std::max(0, n - layout.visibleLimit);
  layout.expanded = std::clamp(expandedCount, 0, layout.hiddenCount);
  layout.shownCount = std::min(n, layout.expanded + layout.visibleLimit);
  layout.tuckedCount = n - layout.shownCount;
  layout.slots.resize(n);

  double top = 0;
  for (int i = 0; i < layout.shownCount; ++i) {
    layout.slots[i].top = top;
    top += heights[i] + kGap;
  }
  const int last = std::max(0, layout.shownCount - 1);
  const double bottom = layout.shownCount == 0 ? 0 : layout.slots[last].top + heights[last];

  for (int j = layout.shownCount; j < n; ++j) {
    SnackbarSlot& slot = layout.slots[j];
    slot.tucked = true;
    slot.depth = j - layout.shownCount + 1;
    // Lines up bottom edges, so at depths 1 and 2 a card ends 9 and 18 below the last shown one
    // whatever its own height. Deeper cards stop at 27, fully transparent and deaf to the pointer.
    slot.top = bottom - heights[j] + std::min(slot.depth, 3) * kPeek;
    slot.scale = std::max(0.84, 1 - 0.055 * slot.depth);
    slot.opacity = slot.depth == 1 ? 0.9 : slot.depth == 2 ? 0.65 : 0.0;
    slot.takesPointer = slot.depth < 3;
  }
  if (layout.tuckedCount > 0 && layout.shownCount > 0) layout.slots[last].countBehind = layout.tuckedCount;

  if (layout.tuckedCount == 0) {
    double sum = 0;
    for (int i = 0; i < layout.shownCount; ++i) sum += heights[i];
    layout.height = std::max(0.0, sum + kGap * std::max(0, layout.shownCount - 1) + 4);
    // Without this the trailing 4 would give an empty stack a height.
    if (n == 0) layout.height = 0;
  } else {
    layout.height = bottom + std::min(layout.tuckedCount, 2) * kPeek + kGap;
  }
  return layout;
}

std::chrono::milliseconds snackbarCountdownFor(int index, std::chrono::milliseconds display) {
  const int place = std::clamp(index, 0, 4);
  // Index 2 with 4000 ms gives 1.4 * 4000 = 5600 ms; places beyond 4 count as 4.
  const auto length = static_cast<long long>(std::llround((1 + 0.2 * place) * double(display.count())));
  return std::chrono::milliseconds(std::max(500LL, length));
}

void SnackbarGlide::jump(double value) {
  from_ = to_ = value;
  lengthUs_ = 0;
}

void SnackbarGlide::aim(double target, std::int64_t nowUs, std::chrono::microseconds length, MotionCurve curve) {
  if (length.count() <= 0) {
    jump(target);
    return;
  }
  if (target == to_) return;  // there already, or on its way
  // Must come before the fields below change, since at() reads the old run from them.
  from_ = at(nowUs);
  to_ = target;
  startUs_ = nowUs;
  lengthUs_ = length.count();
  curve_ = curve;
}

double SnackbarGlide::at(std::int64_t nowUs) const {
  if (lengthUs_ <= 0 || nowUs >= startUs_ + lengthUs_) return to_;
  const double t = std::clamp(double(nowUs - startUs_) / double(lengthUs_), 0.0, 1.0);
  return from_ + (to_ - from_) * evaluateCurve(curve_, t);
}

SnackbarPose snackbarPoseFor(bool visible, bool dismissing) {
  // Tested first, so a card that is still flagged visible takes the leaving pose.
  if (dismissing) return {0.22, -0.15, 0.95, 0};
  if (!visible) return {0.14, -0.3, 0.95, 0};
  return {};
}

}  // namespace kestrune
