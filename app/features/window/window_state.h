#pragma once
// What the screens read of the window.

#include "app/core/desktop/window_status_snapshot.h"
#include "core/src/theme/app_ui_density.h"

namespace kestrune {

struct WindowState {
  bool isInitialized = false;
  bool isMaximized = false;
  bool isMinimized = false;
  bool isFullScreen = false;
  bool isAlwaysOnTop = false;
  bool isFocused = true;
  bool isPreventClose = false;
  AppUiDensity uiDensity = AppUiDensity::compact;
  double windowWidth = kDefaultWindowWidth;
  double windowHeight = kDefaultWindowHeight;

  // The snapshot's flags; its size only while the window is in its normal state, else the
  // current one.
  static WindowState fromSnapshot(const WindowStatusSnapshot& snapshot, AppUiDensity uiDensity, double windowWidth,
                                  double windowHeight);
  bool operator==(const WindowState&) const = default;
};

}  // namespace kestrune
