/*
 * Turns each state the window cubit emits into a signal without values; listeners read them back
 * through the getters.
 */
#include "app/features/window/window_chrome_adapter.h"

namespace kestrune {

WindowChromeAdapter::WindowChromeAdapter(std::shared_ptr<WindowCubit> window) : window_(std::move(window)) {
  subscription_ = window_->listen([this](const WindowState&) { changed_.emit(); });
}

}  // namespace kestrune
