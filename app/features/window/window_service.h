#pragma once
// The thin layer over the window-manager plugin that the window state holder uses.

#include <functional>
#include <memory>
#include <utility>

#include "app/core/desktop/window_manager_plugin.h"
#include "app/core/state/broadcast_stream.h"
#include "app/features/window/window_state.h"

namespace kestrune {

class WindowService {
 public:
  using SnapshotDone = std::function<void(const WindowStatusSnapshot&)>;
  virtual ~WindowService() = default;

  // getStatus, then publishes the result with `normalSize` as the normal size. `normalSize` is the
  // size the window was given at start (the remembered one): the normal size until the window
  // reports a resize, so a window that starts maximised and is unmaximised keeps it, and a size the
  // window manager gave the window before the application started (a screen too small for it) is
  // never taken for the user's.
  virtual void initialize(std::pair<double, double> normalSize, SnapshotDone done) = 0;
  // The window's current state without publishing it.
  virtual void getStatus(SnapshotDone done) = 0;
  virtual BroadcastStream<WindowStatusSnapshot>& watchStatus() = 0;
  virtual void minimize() = 0;
  virtual void toggleMaximize() = 0;
  virtual void startDragging() = 0;
  virtual void setAlwaysOnTop(bool onTop) = 0;
  // Saves what is pending, closes the window and ends the program with status 0.
  virtual void close() = 0;
};

class WindowManagerService final : public WindowService {
 public:
  // `quit` saves the persisted state and ends the program (status 0). Without a plugin the
  // window's state is the one held here.
  WindowManagerService(std::shared_ptr<WindowManagerPlugin> plugin, std::function<void()> quit);
  ~WindowManagerService() override;

  void initialize(std::pair<double, double> normalSize, SnapshotDone done) override;
  void getStatus(SnapshotDone done) override;
  BroadcastStream<WindowStatusSnapshot>& watchStatus() override { return stream_; }
  void minimize() override;
  void toggleMaximize() override;
  void startDragging() override;
  void setAlwaysOnTop(bool onTop) override;
  void close() override;

  const WindowStatusSnapshot& held() const { return held_; }

 private:
  void onWindowEvent(const std::string& event);
  // Records the window's size when it is in its normal state and at least the minimum size.
  void syncNormalWindowBounds();
  void publish(WindowStatusSnapshot snapshot);
  std::function<void(std::optional<WindowStatusSnapshot>)> guarded(
      std::function<void(std::optional<WindowStatusSnapshot>)> body);

  std::shared_ptr<WindowManagerPlugin> plugin_;
  std::function<void()> quit_;
  WindowStatusSnapshot held_;
  BroadcastStream<WindowStatusSnapshot> stream_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
