/*
 * Keeps one snapshot of the window, held_, in step with the window-manager plugin and hands
 * changes to the listeners of the stream. Plugin events change flags on a copy of held_, while
 * sizes are asked for and arrive in a callback; both end in publish. The held size is the normal
 * size, so a reply for which isNormal() is false does not replace it. Call initialize first, since
 * it puts the remembered size there.
 */
#include "app/features/window/window_service.h"

#include <glib.h>

#include "core/src/common/ascii_number.h"

namespace kestrune {

WindowState WindowState::fromSnapshot(const WindowStatusSnapshot& s, AppUiDensity uiDensity, double windowWidth,
                                      double windowHeight) {
  WindowState state;
  state.isInitialized = true;
  state.isMaximized = s.isMaximized;
  state.isMinimized = s.isMinimized;
  state.isFullScreen = s.isFullScreen;
  state.isAlwaysOnTop = s.isAlwaysOnTop;
  state.isFocused = s.isFocused;
  state.isPreventClose = s.isPreventClose;
  state.uiDensity = uiDensity;
  // With 1000x700 passed in and a snapshot of 1920x1080 for which isNormal() is false, the state
  // keeps 1000x700.
  state.windowWidth = s.isNormal() ? s.windowWidth : windowWidth;
  state.windowHeight = s.isNormal() ? s.windowHeight : windowHeight;
  return state;
}

WindowManagerService::WindowManagerService(std::shared_ptr<WindowManagerPlugin> plugin, std::function<void()> quit)
    : plugin_(std::move(plugin)), quit_(std::move(quit)) {
  if (plugin_) plugin_->setListener([this](const std::string& event) { onWindowEvent(event); });
}

WindowManagerService::~WindowManagerService() {
  *alive_ = false;
  // The listener captures this and the shared plugin can outlive the service, so it has to be
  // removed here.
  if (plugin_) plugin_->setListener(nullptr);
}

std::function<void(std::optional<WindowStatusSnapshot>)> WindowManagerService::guarded(
    std::function<void(std::optional<WindowStatusSnapshot>)> body) {
  // The flag is held weakly, so a reply that comes after destruction is dropped instead of
  // reaching a dead this.
  return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)](std::optional<WindowStatusSnapshot> state) {
    if (auto a = alive.lock(); a && *a) body(state);
  };
}

void WindowManagerService::publish(WindowStatusSnapshot snapshot) {
  g_log("kestrune-app", G_LOG_LEVEL_DEBUG, "window maximized=%d minimized=%d fullScreen=%d alwaysOnTop=%d size=%sx%s",
        snapshot.isMaximized, snapshot.isMinimized, snapshot.isFullScreen, snapshot.isAlwaysOnTop,
        ascii::general(snapshot.windowWidth).c_str(), ascii::general(snapshot.windowHeight).c_str());
  // Stored before it is sent, so a listener that asks for held() gets the new snapshot.
  held_ = snapshot;
  stream_.add(std::move(snapshot));
}

void WindowManagerService::initialize(std::pair<double, double> normalSize, SnapshotDone done) {
  held_.windowWidth = normalSize.first;
  held_.windowHeight = normalSize.second;
  if (!plugin_) {
    if (done) done(held_);
    return;
  }
  getStatus([this, done = std::move(done)](WindowStatusSnapshot snapshot) {
    // The size the window has now is the one it was shown with (the remembered one) or the window
    // manager's correction of it (a screen smaller than the window), never one the user chose: the
    // remembered size stays the normal size until the window reports a resize.
    snapshot.windowWidth = held_.windowWidth;
    snapshot.windowHeight = held_.windowHeight;
    publish(snapshot);
    if (done) done(snapshot);
  });
}

void WindowManagerService::getStatus(SnapshotDone done) {
  if (!plugin_) {
    if (done) done(held_);
    return;
  }
  plugin_->getState(guarded([this, done = std::move(done)](std::optional<WindowStatusSnapshot> state) {
    // held_ is read when the reply comes, so events in between count; if the reply has no state,
    // it is the whole answer.
    WindowStatusSnapshot snapshot = held_;
    if (state) {
      // the held size unless the window is in its normal state and at least the minimum size
      const bool takeSize = state->isNormal() && state->windowWidth >= kMinimumWindowWidth &&
                            state->windowHeight >= kMinimumWindowHeight;
      // Width and height are replaced together even if only one is too small; the flags still come
      // from the reply.
      if (!takeSize) {
        state->windowWidth = snapshot.windowWidth;
        state->windowHeight = snapshot.windowHeight;
      }
      snapshot = *state;
    }
    if (done) done(snapshot);
  }));
}

void WindowManagerService::minimize() {
  if (plugin_) plugin_->minimize();
}

void WindowManagerService::toggleMaximize() {
  if (!plugin_) return;
  // The callback captures the plugin and not this, so it needs no guard; an empty reply changes
  // nothing.
  plugin_->isMaximized([plugin = plugin_](std::optional<bool> maximized) {
    if (!maximized) return;
    if (*maximized) plugin->unmaximize();
    else plugin->maximize();
  });
}

void WindowManagerService::startDragging() {
  if (plugin_) plugin_->startDragging();
}

void WindowManagerService::setAlwaysOnTop(bool onTop) {
  if (plugin_) plugin_->setAlwaysOnTop(onTop);
  // onWindowEvent knows no event for this flag, so it is published here at once, also without a
  // plugin.
  WindowStatusSnapshot next = held_;
  next.isAlwaysOnTop = onTop;
  publish(next);
}

void WindowManagerService::close() {
  if (quit_) quit_();
}

void WindowManagerService::onWindowEvent(const std::string& event) {
  WindowStatusSnapshot next = held_;
  if (event == "maximize") {
    next.isMaximized = true;
    next.isMinimized = false;
  } else if (event == "unmaximize") {
    next.isMaximized = false;
  } else if (event == "minimize") {
    next.isMinimized = true;
  } else if (event == "restore") {
    next.isMinimized = false;
  } else if (event == "enter-full-screen") {
    next.isFullScreen = true;
  } else if (event == "leave-full-screen") {
    next.isFullScreen = false;
  } else if (event == "focus") {
    next.isFocused = true;
  } else if (event == "blur") {
    next.isFocused = false;
  } else if (event == "resize" || event == "resized") {
    // The event carries no size, so the plugin is asked and publishing is left to its reply.
    syncNormalWindowBounds();
    return;
  } else if (event == "close") {
    close();
    return;
  } else {
    return;
  }
  publish(next);
}

void WindowManagerService::syncNormalWindowBounds() {
  // There is no null check because this runs only from the plugin's listener, which is set only
  // when there is a plugin. Just the size is taken from the reply, not its flags.
  plugin_->getState(guarded([this](std::optional<WindowStatusSnapshot> state) {
    if (!state || !state->isNormal()) return;
    if (state->windowWidth < kMinimumWindowWidth || state->windowHeight < kMinimumWindowHeight) return;
    WindowStatusSnapshot next = held_;
    next.windowWidth = state->windowWidth;
    next.windowHeight = state->windowHeight;
    publish(next);
  }));
}

}  // namespace kestrune
