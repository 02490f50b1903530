#pragma once

#include <chrono>
#include <vector>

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

// The countdown of the toast at list index `index`: 4 s, 20 % longer per place down, up to 7.2 s.
std::chrono::milliseconds snackbarCountdownFor(int index);

}  // namespace kestrune
