#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/views/app_icon.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/window_chrome_host.h"

namespace kestrune {

// One round window button: a 22 x 22 circle with a glyph; colours swap on hover, no animation.
class LinuxWindowButton : public Gtk::EventBox {
 public:
  struct Look {
    IconGlyph icon = {};
    double iconSize = {};
    Argb background = {};
    Argb hoverBackground = {};
    Argb iconColor = {};
    Argb hoverIconColor = {};
  };
  LinuxWindowButton(std::function<Look()> look, std::function<void()> onTap);
  bool isHovered() const { return hovered_; }
  Look look() const { return look_(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  std::function<Look()> look_;
  std::function<void()> onTap_;
  bool hovered_ = false;
  ClickArm click_;
};

// Minimise, maximise/restore and close of the application's own title bar.
class HardwareWindowControls : public Gtk::Box {
 public:
  explicit HardwareWindowControls(WindowChromeHost* host);
  ~HardwareWindowControls() override;

 private:
  void applySpacing();
  // What each button does, in the window's language and for its state (maximise or restore).
  void applyNames();
  WindowChromeHost* host_;
  LinuxWindowButton* minimize_ = nullptr;
  LinuxWindowButton* maximize_ = nullptr;
  LinuxWindowButton* close_ = nullptr;
  sigc::connection stateChanged_, themeChanged_, languageChanged_;
};

// The title bar every full-window screen puts at its top: a drag surface with the screen's
// chips, then the window buttons. Its height is the density's header bar height, unscaled.
// A press on a chip or a window button is that control's; only a press on the bar's empty area
// moves the window (once dragged past the threshold) or, doubled, maximises it.
class HardwareHeaderBar : public Gtk::EventBox {
 public:
  HardwareHeaderBar(std::vector<Gtk::Widget*> children, WindowChromeHost* host);
  ~HardwareHeaderBar() override;
  int barHeight() const;
  HardwareWindowControls& controls() { return *controls_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  // The bar follows the window's density and the theme only while it is on screen: a page that was
  // replaced may wait to be destroyed after the window's chrome has gone.
  void on_map() override;
  void on_unmap() override;

 private:
  struct MovePress {
    double xRoot = 0, yRoot = 0;  // where the window is held
    double x = 0, y = 0;          // the same point in the bar, for the drag threshold
    guint button = 1;
  };
  bool pressIsOnBar(GdkEvent* event) const;
  void applyHeight();
  std::optional<MovePress> movePress_;
  WindowChromeHost* host_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  HardwareWindowControls* controls_ = nullptr;
  sigc::connection stateChanged_, themeChanged_;
};

struct TelemetryChipOptions {
  std::string label = {};
  Gtk::Widget* flag = nullptr;  // takes precedence over the icon
  std::optional<IconGlyph> icon = {};
  std::optional<Argb> color = {};    // default textSecondary
  // A colour of the palette instead, read again whenever the theme changes (a chip built once).
  Argb AppColors::*colorRole = nullptr;
  std::function<void()> onTap = {};  // none: a passive label
  // A passive chip that still takes the focus: one that replaced a pressed chip while its action
  // runs (a download under way), so that the focus stays on it until it can be pressed again.
  bool keepsFocus = false;
};

// The small chip screens put into the title bar.
class HardwareTelemetryChip : public Gtk::EventBox {
 public:
  explicit HardwareTelemetryChip(TelemetryChipOptions options);
  ~HardwareTelemetryChip() override;
  Gtk::Label& label() { return label_; }

 protected:
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  void buildChip(bool isHovered);
  TelemetryChipOptions options_;
  bool hovered_ = false;
  ClickArm click_;
  Gtk::Box chip_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label label_;
  AppIcon* icon_ = nullptr;
  sigc::connection themeChanged_;
};

}  // namespace kestrune
