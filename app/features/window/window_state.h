#pragma once
// What the window-manager plugin reports of the window, and what the screens read of it.

#include <optional>

#include "core/src/theme/app_ui_density.h"

namespace kestrune {

// The smallest normal size that is remembered, and the bounds of a restored size.
inline constexpr double kMinimumWindowWidth = 800;
inline constexpr double kMinimumWindowHeight = 520;
inline constexpr double kMaximumWindowWidth = 7680;
inline constexpr double kMaximumWindowHeight = 4320;
inline constexpr double kDefaultWindowWidth = 1080;
inline constexpr double kDefaultWindowHeight = 680;

struct WindowStatusSnapshot {
  bool isMaximized = false;
  bool isMinimized = false;
  bool isFullScreen = false;
  bool isAlwaysOnTop = false;
  bool isFocused = true;
  bool isPreventClose = false;
  double windowWidth = kDefaultWindowWidth;
  double windowHeight = kDefaultWindowHeight;

  // Neither maximised, minimised nor full screen.
  bool isNormal() const { return !isMaximized && !isMinimized && !isFullScreen; }
  bool operator==(const WindowStatusSnapshot&) const = default;
};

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
