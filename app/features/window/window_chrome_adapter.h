#pragma once
// The title bar's view of the window state holder: full-window screens hand it to their
// HardwareHeaderBar, so the bar maximises and closes the real window and takes the
// density's height.

#include <memory>

#include "app/core/views/window_chrome_host.h"
#include "app/features/window/window_cubit.h"

namespace kestrune {

class WindowChromeAdapter final : public WindowChromeHost {
 public:
  explicit WindowChromeAdapter(std::shared_ptr<WindowCubit> window);

  bool isMaximized() const override { return window_->state().isMaximized; }
  AppUiDensity uiDensity() const override { return window_->state().uiDensity; }
  void minimize() override { window_->minimize(); }
  void toggleMaximize() override { window_->toggleMaximize(); }
  void closeWindow() override { window_->closeWindow(); }
  sigc::signal<void()>& signal_state_changed() override { return changed_; }

 private:
  std::shared_ptr<WindowCubit> window_;
  sigc::signal<void()> changed_;
  StreamSubscription subscription_;
};

}  // namespace kestrune
