#pragma once
// How the window looked when the user left it, read before the application starts so the host can
// show the window at once in that size, state and surface instead of its defaults.

#include <cstdint>

namespace kestrune {

struct WindowStartLook {
  int width = 0;
  int height = 0;
  bool maximized = false;
  std::uint32_t surfaceRgb = 0;  // the background of the user's theme, 0xRRGGBB
};

// From the saved window and settings records, decoded as the window and settings holders decode
// them; a record that is missing, unreadable or refused gives that record's defaults. Reads only:
// no store is opened, nothing is written or set aside.
WindowStartLook readWindowStartLook();

}  // namespace kestrune
