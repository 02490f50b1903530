#pragma once
// The window state holder as the title bars of full-window screens need it (their window buttons,
// dragging and the density they are sized for).

#include <memory>

#include "app/core/state/stream_subscription.h"
#include "app/core/views/window_chrome_host.h"
#include "app/features/window/window_cubit.h"

namespace kestrune {

class WindowCubitChromeHost final : public WindowChromeHost {
 public:
  explicit WindowCubitChromeHost(std::shared_ptr<WindowCubit> window);

  bool isMaximized() const override { return window_->state().isMaximized; }
  AppUiDensity uiDensity() const override { return window_->state().uiDensity; }
  void minimize() override { window_->minimize(); }
  void toggleMaximize() override { window_->toggleMaximize(); }
  void closeWindow() override { window_->closeWindow(); }
  void startDragging() override { window_->startDragging(); }
  sigc::signal<void()>& signal_state_changed() override { return changed_; }

 private:
  std::shared_ptr<WindowCubit> window_;
  sigc::signal<void()> changed_;
  StreamSubscription subscription_;
};

}  // namespace kestrune
