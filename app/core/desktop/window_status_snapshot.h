#pragma once
// What the window-manager plugin reports of the window.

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

}  // namespace kestrune
