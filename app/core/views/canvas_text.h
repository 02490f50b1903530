#pragma once
// Texts drawn by hand on a canvas (the layout studio's phone, the theme preview) shrink to fit
// their element, but never below a size that can be read: below it they are left out, as a
// shrunk label cannot be read and runs into its neighbours' labels.

#include <algorithm>

namespace kestrune {

inline constexpr double kMinCanvasTextPx = 9;

// The scale to draw a text of `size` pixels whose extent is `width` × `height` at, to fit into
// `maxWidth` × `maxHeight` (a bound of 0 or less does not bound): at most 1, and 0 when the text
// would come out under kMinCanvasTextPx. `size` itself is raised to kMinCanvasTextPx by the caller.
inline double canvasTextScale(double size, double width, double height, double maxWidth, double maxHeight) {
  if (width <= 0 || height <= 0) return 0;
  double scale = 1.0;
  if (maxWidth > 0) scale = std::min(scale, maxWidth / width);
  if (maxHeight > 0) scale = std::min(scale, maxHeight / height);
  return size * scale < kMinCanvasTextPx - 1e-6 ? 0 : scale;
}

}  // namespace kestrune
