#pragma once

#include <sigc++/sigc++.h>

#include "core/src/theme/app_ui_density.h"

namespace kestrune {

// What the title bar and its window buttons need of the window state holder. The holder (or an
// adapter over it) implements this; views that find none use the active density and do nothing
// on drags and clicks. Moving the window is the title bar's own business: it must start while the
// press that asks for it is being handled.
class WindowChromeHost {
 public:
  virtual ~WindowChromeHost() = default;
  virtual bool isMaximized() const = 0;
  virtual AppUiDensity uiDensity() const = 0;
  virtual void minimize() = 0;
  virtual void toggleMaximize() = 0;
  virtual void closeWindow() = 0;
  // Emitted whenever the window state changes.
  virtual sigc::signal<void()>& signal_state_changed() = 0;
};

}  // namespace kestrune
