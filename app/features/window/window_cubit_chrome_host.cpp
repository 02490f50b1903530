/*
 * Turns each window state the cubit emits into the title bars' argument-free change signal.
 */
#include "app/features/window/window_cubit_chrome_host.h"

namespace kestrune {

WindowCubitChromeHost::WindowCubitChromeHost(std::shared_ptr<WindowCubit> window) : window_(std::move(window)) {
  subscription_ = window_->listen([this](const WindowState&) { changed_.emit(); });
}

}  // namespace kestrune
