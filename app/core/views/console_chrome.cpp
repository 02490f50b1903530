/*
 * Draws the application's title bar and turns pointer events into window actions. The bar packs
 * the screen's chips at its start and the window buttons at its end. Presses on a chip or a button
 * travel on to the bar, which tells by the event's window whether its own empty area was hit, and
 * so whether to arm a window move or maximise. Window buttons ask for their look at each paint,
 * while a chip works out its colours on hover and theme changes. The signal handlers hold a plain
 * `this`, so each connection is kept and cut before its widget goes.
 */
#include "app/core/views/console_chrome.h"

#include <cmath>

#include "app/core/theme/kit_css_generator.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

// The look is a function, asked again at each paint, so a change of theme or window state needs no
// more than a redraw. It is called without a check and must not be empty; an empty onTap is
// allowed. What both functions capture must outlive the button.
LinuxWindowButton::LinuxWindowButton(std::function<Look()> look, std::function<void()> onTap)
    : look_(std::move(look)), onTap_(std::move(onTap)) {
  set_visible_window(false);
  set_size_request(22, 22);
  set_valign(Gtk::ALIGN_CENTER);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  get_style_context()->add_class("kit-window-button");
  makeKeyboardControl(*this, [this] { if (onTap_) onTap_(); }, CornerRadii::all(11));
}

bool LinuxWindowButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto l = look_();
  const double w = get_allocated_width(), h = get_allocated_height();
  // The circle is centred and capped at 22: in a 30 x 22 allocation its centre is (15, 11) and its
  // radius 11. A 12 pixel glyph in a 22 x 22 button starts at (22 - 12) / 2 = 5.
  const double d = std::min({w, h, 22.0});
  setSourceArgb(cr, hovered_ ? l.hoverBackground : l.background);
  cr->arc(w / 2, h / 2, d / 2, 0, 2 * M_PI);
  cr->fill();
  paintGlyph(cr, *this, l.icon, (w - l.iconSize) / 2, (h - l.iconSize) / 2, l.iconSize,
             hovered_ ? l.hoverIconColor : l.iconColor);
  return false;  // the focus ring is painted after
}

bool LinuxWindowButton::on_enter_notify_event(GdkEventCrossing* e) {
  setPointerCursor(e->window, true);
  hovered_ = true;
  queue_draw();
  return false;
}

bool LinuxWindowButton::on_leave_notify_event(GdkEventCrossing* e) {
  // The pointer went into a child window of this one and is still over the button, so the hover
  // stays.
  if (e->detail == GDK_NOTIFY_INFERIOR) return false;
  setPointerCursor(e->window, false);
  hovered_ = false;
  queue_draw();
  return false;
}

bool LinuxWindowButton::on_button_press_event(GdkEventButton* e) {
  // Returning false lets the press reach the header bar, which sees that it is not its own and
  // drops any move it had armed.
  click_.press(e);
  return false;
}

bool LinuxWindowButton::on_button_release_event(GdkEventButton* e) {
  if (e->button != 1) return false;
  // The action needs a press and a release that ClickArm accepts as a click; the release of button
  // 1 is consumed either way.
  if (click_.release(e, *this) && onTap_) onTap_();
  return true;
}

// The host may be null: the buttons are then drawn but do nothing, and the middle one keeps its
// maximise look.
HardwareWindowControls::HardwareWindowControls(WindowChromeHost* host) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), host_(host) {
  set_name("hardware_window_controls");
  set_valign(Gtk::ALIGN_CENTER);
  // Fetches the palette when a look is asked for, not when the buttons are built, so the looks
  // below follow the theme.
  auto colors = [] { return ThemeController::instance().colors(); };
  minimize_ = Gtk::make_managed<LinuxWindowButton>(
      [colors] {
        const auto c = colors();
        return LinuxWindowButton::Look{MaterialIcons::remove, 12, c.surfaceRaised, c.borderStrong, c.textPrimary, c.textPrimary};
      },
      [this] { if (host_) host_->minimize(); });
  minimize_->set_name("window_minimize_button");
  maximize_ = Gtk::make_managed<LinuxWindowButton>(
      [this, colors] {
        const auto c = colors();
        // Read at paint time, so the state handler below just redraws. A maximised window gets the
        // 10 pixel glyph, starting at (22 - 10) / 2 = 6.
        const bool maximized = host_ && host_->isMaximized();
        return LinuxWindowButton::Look{maximized ? MaterialIcons::filterNone : MaterialIcons::cropSquare,
                                       maximized ? 10.0 : 11.0, c.surfaceRaised, c.borderStrong, c.textPrimary, c.textPrimary};
      },
      [this] { if (host_) host_->toggleMaximize(); });
  maximize_->set_name("window_maximize_button");
  close_ = Gtk::make_managed<LinuxWindowButton>(
      [colors] {
        const auto c = colors();
        return LinuxWindowButton::Look{MaterialIcons::close, 12, c.surfaceRaised, c.accent, c.textPrimary, c.white};
      },
      [this] { if (host_) host_->closeWindow(); });
  close_->set_name("window_close_button");
  pack_start(*minimize_, Gtk::PACK_SHRINK);
  pack_start(*maximize_, Gtk::PACK_SHRINK);
  pack_start(*close_, Gtk::PACK_SHRINK);
  applySpacing();
  applyNames();
  if (host_) {
    stateChanged_ = host_->signal_state_changed().connect([this] {
      maximize_->queue_draw();
      applyNames();
    });
  }
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    applySpacing();
    for (auto* b : {minimize_, maximize_, close_}) b->queue_draw();
  });
  languageChanged_ = signalLanguageChanged().connect([this] { applyNames(); });
}

// The maximise button's name depends on the window state as well as the language, so this runs
// again on both signals. All three buttons must exist before the first call.
void HardwareWindowControls::applyNames() {
  nameForAssistiveTechnologies(*minimize_, AppStringAccessors::commonMinimizeWindow());
  nameForAssistiveTechnologies(*maximize_, host_ && host_->isMaximized() ? AppStringAccessors::commonRestoreWindow()
                                                                         : AppStringAccessors::commonMaximizeWindow());
  nameForAssistiveTechnologies(*close_, AppStringAccessors::commonClose());
}

HardwareWindowControls::~HardwareWindowControls() {
  // A sigc::connection does not disconnect when it is destroyed; without these calls a later
  // signal would run a lambda on a dead object.
  languageChanged_.disconnect();
  stateChanged_.disconnect();
  themeChanged_.disconnect();
}

void HardwareWindowControls::applySpacing() {
  set_spacing(px(Len::w(8)));
  set_margin_start(px(Len::w(4)));
  set_margin_end(px(Len::w(8)));
}

// The children must not be null, as each is dereferenced while packing. Nothing is connected here:
// on_map() does that, and the height set at the end holds until then.
HardwareHeaderBar::HardwareHeaderBar(std::vector<Gtk::Widget*> children, WindowChromeHost* host) : host_(host) {
  set_name("hardware_header_bar");
  get_style_context()->add_class("kit-header-bar");
  // Visible window: the bar paints its panel fill and catches presses everywhere, also between
  // the children.
  set_visible_window(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  content_.get_style_context()->add_class("kit-header-bar-content");
  content_.set_valign(Gtk::ALIGN_FILL);
  for (auto* child : children) {
    child->set_valign(Gtk::ALIGN_CENTER);
    content_.pack_start(*child, Gtk::PACK_SHRINK);
  }
  content_.set_spacing(6);
  // The content takes all spare width, which pushes the window buttons to the far end.
  row_.pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  controls_ = Gtk::make_managed<HardwareWindowControls>(host_);
  row_.pack_start(*controls_, Gtk::PACK_SHRINK);
  add(row_);
  applyHeight();
  show_all();
}

void HardwareHeaderBar::on_map() {
  Gtk::EventBox::on_map();
  // Assigning a connection does not cut the one it held, so on_unmap() must disconnect before the
  // next map. The height is applied again below because density or theme may have changed while
  // nothing was listening.
  if (host_) stateChanged_ = host_->signal_state_changed().connect([this] { applyHeight(); });
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { applyHeight(); });
  applyHeight();
}

void HardwareHeaderBar::on_unmap() {
  stateChanged_.disconnect();
  themeChanged_.disconnect();
  Gtk::EventBox::on_unmap();
}

HardwareHeaderBar::~HardwareHeaderBar() {
  // During destruction of the base class the on_unmap() override can no longer be reached, so
  // connections still open are cut here.
  stateChanged_.disconnect();
  themeChanged_.disconnect();
}

int HardwareHeaderBar::barHeight() const {
  return headerBarHeight(host_ ? host_->uiDensity() : activeDensity());
}

// A width of -1 leaves the width to the layout; the height is a minimum.
void HardwareHeaderBar::applyHeight() { set_size_request(-1, barHeight()); }

bool HardwareHeaderBar::pressIsOnBar(GdkEvent* event) const {
  // Chips and window buttons have input windows of their own; a press they let through still
  // names their window. Only a press on the bar's own window is on its empty area (labels and
  // boxes have no window and count as empty).
  return gtk_get_event_widget(event) == GTK_WIDGET(gobj());
}

bool HardwareHeaderBar::on_button_press_event(GdkEventButton* e) {
  if (e->button != 1 || !host_) return false;
  if (!pressIsOnBar(reinterpret_cast<GdkEvent*>(e))) {
    movePress_.reset();
    return false;
  }
  if (e->type == GDK_2BUTTON_PRESS) {
    // GTK sends a plain press before the double-press event, so the second click has already armed
    // a move. Dropping it keeps a small movement from dragging the window that was just toggled.
    movePress_.reset();
    host_->toggleMaximize();
  } else if (e->type == GDK_BUTTON_PRESS) {
    movePress_ = MovePress{e->x_root, e->y_root, e->x, e->y, e->button};
  }
  return true;
}

bool HardwareHeaderBar::on_motion_notify_event(GdkEventMotion* e) {
  if (!movePress_) return false;
  // Button 1 is no longer held, so the release went elsewhere; a hold left armed would start a
  // move with no button down.
  if (!(e->state & GDK_BUTTON1_MASK)) {
    movePress_.reset();
    return false;
  }
  // A click (or the first half of a double click) never moves the window: the move starts once
  // the held button has travelled past the drag threshold, here and now, while the button is
  // still down. A move asked for later, through the window manager plugin's channel, reached the
  // window manager after the release, and the window then followed a pointer with no button held.
  if (!gtk_drag_check_threshold(GTK_WIDGET(gobj()), static_cast<int>(movePress_->x), static_cast<int>(movePress_->y),
                                static_cast<int>(e->x), static_cast<int>(e->y))) {
    // Still within the threshold, so the hold stays armed. With a threshold of 8, a press at x =
    // 100 counts as a click up to x = 108 and becomes a move at 109.
    return true;
  }
  const MovePress press = *movePress_;
  // Disarmed before the move begins: the window manager takes over the pointer, and the release
  // may not come back to the bar. Each press starts one move at most.
  movePress_.reset();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // Anchored where the press was, so the window keeps its place under the pointer.
    window->begin_move_drag(static_cast<int>(press.button), static_cast<int>(press.xRoot),
                            static_cast<int>(press.yRoot), e->time);
  }
  return true;
}

bool HardwareHeaderBar::on_button_release_event(GdkEventButton* e) {
  if (e->button == 1) movePress_.reset();
  return false;
}

HardwareTelemetryChip::HardwareTelemetryChip(TelemetryChipOptions options) : options_(std::move(options)) {
  set_name("hardware_telemetry_chip");
  set_visible_window(false);
  if (options_.onTap) add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  chip_.get_style_context()->add_class("kit-telemetry-chip");
  // One of the two at most is shown, and a flag wins over an icon. With neither, the chip is just
  // its label.
  if (options_.flag) {
    options_.flag->set_valign(Gtk::ALIGN_CENTER);
    chip_.pack_start(*options_.flag, Gtk::PACK_SHRINK);
  } else if (options_.icon) {
    icon_ = Gtk::make_managed<AppIcon>(*options_.icon, Len::r(13));
    icon_->set_valign(Gtk::ALIGN_CENTER);
    chip_.pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  label_.set_text(options_.label);
  label_.set_single_line_mode(true);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  chip_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  add(chip_);
  // With keepsFocus and no onTap the chip can be focused, but its key action finds an empty
  // function and does nothing.
  if (options_.onTap || options_.keepsFocus) {
    makeKeyboardControl(*this, [this] {
      auto tap = options_.onTap;
      if (tap) tap();
    }, CornerRadii::all(Len::r(6).resolve()));
  }
  buildChip(false);
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { buildChip(hovered_); });
  set_valign(Gtk::ALIGN_CENTER);
  show_all();
}

HardwareTelemetryChip::~HardwareTelemetryChip() { themeChanged_.disconnect(); }

// The colour is picked in this order: hover, palette role, fixed colour, textSecondary. A chip
// given both a role and a fixed colour therefore shows the role's, read from the current palette.
void HardwareTelemetryChip::buildChip(bool isHovered) {
  const auto& c = ThemeController::instance().colors();
  setClass(chip_, "hovered", isHovered);
  chip_.set_spacing(options_.flag || options_.icon ? px(Len::w(5)) : 0);
  const Argb color = isHovered ? c.textPrimary
                     : options_.colorRole ? c.*options_.colorRole
                                          : options_.color.value_or(c.textSecondary);
  // The rule applies to the label, so the icon has to be given the same colour separately.
  overrideWidgetCss(label_, "color: " + color.css() + ";");
  if (icon_) icon_->setColor(color);
}

bool HardwareTelemetryChip::on_enter_notify_event(GdkEventCrossing* e) {
  if (!options_.onTap) return false;
  setPointerCursor(e->window, true);
  hovered_ = true;
  buildChip(true);
  return false;
}

bool HardwareTelemetryChip::on_leave_notify_event(GdkEventCrossing* e) {
  if (!options_.onTap || e->detail == GDK_NOTIFY_INFERIOR) return false;
  setPointerCursor(e->window, false);
  hovered_ = false;
  buildChip(false);
  return false;
}

bool HardwareTelemetryChip::on_button_press_event(GdkEventButton* e) {
  if (options_.onTap) click_.press(e);
  return false;
}

bool HardwareTelemetryChip::on_button_release_event(GdkEventButton* e) {
  if (!options_.onTap || e->button != 1) return false;
  if (!click_.release(e, *this)) return true;
  // The action may replace the page and destroy this chip together with options_. The local copy
  // keeps the running function alive, and no member is touched after the call.
  auto tap = options_.onTap;
  tap();
  return true;
}

}  // namespace kestrune
