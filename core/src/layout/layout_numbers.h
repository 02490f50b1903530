#pragma once
// Number helpers for layout geometry and the short decimals of the layout JSON.

namespace kestrune {

// Bounds v to lo..hi. Unlike std::clamp it is defined when the bounds cross (lo > hi), which
// happens on canvases smaller than the minimum control sizes: the lower bound then wins, so a
// control never shrinks below its minimum size.
constexpr double clampBounded(double v, double lo, double hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

// Rounds half away from zero at `decimals` places, deciding on the exact binary value of `v`
// (so 1.125 gives 1.13 while 0.56785, stored as 0.567849999..., gives 0.5678), and returns the
// double nearest to that short decimal. printf's "%.*f" would round exact ties to even, and
// scaling by a power of ten rounds the product instead of the value.
double roundDecimalHalfAway(double v, int decimals);

}  // namespace kestrune
