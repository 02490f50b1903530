/*
 * Builds navigation entries and the column that holds them. An entry is an event box around a
 * styled row; pointer events switch its style classes, and a click and the keyboard control end in
 * the same tap callback. The column stacks the entries, an expanding filler, a divider and the
 * optional footer. Both classes turn design gaps into pixels in applySizes, which runs at
 * construction and again on each theme signal until the destructor disconnects it.
 */
#include "app/core/views/custom_navigation.h"

#include <cmath>

#include "app/core/theme/theme_controller.h"

namespace kestrune {

CustomNavigationItem::CustomNavigationItem(IconGlyph icon, const std::string& label, bool isSelected,
                                           std::function<void()> onTap)
    : CustomNavigationItem(icon, label, isSelected, std::move(onTap), "kit-navigation-item", 16, 9) {}

CustomNavigationItem::CustomNavigationItem(IconGlyph icon, const std::string& label, bool isSelected,
                                           std::function<void()> onTap, const char* cssClass, double iconSize, double gap)
    : selected_(isSelected), gap_(gap), onTap_(std::move(onTap)), icon_(icon, Len::r(iconSize)), label_(label) {
  // The comparison needs std::string: two const char* operands would compare addresses, not the
  // text.
  set_name(std::string(cssClass) == "kit-sidebar-item" ? "custom_sidebar_item" : "custom_navigation_item");
  set_visible_window(false);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  entry_.get_style_context()->add_class(cssClass);
  setClass(entry_, "selected", selected_);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  label_.set_xalign(0.0);
  label_.set_single_line_mode(true);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  entry_.pack_start(icon_, Gtk::PACK_SHRINK);
  entry_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  add(entry_);
  makeKeyboardControl(*this, [this] {
    if (!onTap_) return;
    // The callback is copied before the call because a tap may lead to this item being destroyed
    // together with onTap_; the local copy outlives that.
    auto tap = onTap_;
    tap();
  }, CornerRadii::all(Len::r(9).resolve()));
  applySizes();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { applySizes(); });
  show_all();
}

CustomNavigationItem::~CustomNavigationItem() { themeChanged_.disconnect(); }

void CustomNavigationItem::applySizes() { icon_.set_margin_end(px(Len::w(gap_))); }

bool CustomNavigationItem::on_enter_notify_event(GdkEventCrossing* e) {
  setPointerCursor(e->window, true);
  hovered_ = true;
  setClass(entry_, "hovered", true);
  return false;
}

bool CustomNavigationItem::on_leave_notify_event(GdkEventCrossing* e) {
  // An inferior crossing means the pointer went into a child window and is still over the item, so
  // the hover state stays.
  if (e->detail == GDK_NOTIFY_INFERIOR) return false;
  setPointerCursor(e->window, false);
  hovered_ = false;
  setClass(entry_, "hovered", false);
  return false;
}

bool CustomNavigationItem::on_button_press_event(GdkEventButton* e) {
  click_.press(e);
  return false;
}

bool CustomNavigationItem::on_button_release_event(GdkEventButton* e) {
  if (e->button != 1) return false;
  // The release goes to click_ first, so it sees the event even when there is no callback. The
  // copy serves as in the keyboard handler, and no member is read after tap().
  if (click_.release(e, *this) && onTap_) {
    auto tap = onTap_;
    tap();
  }
  return true;
}

CustomNavigationRail::CustomNavigationRail(std::vector<Gtk::Widget*> items, Gtk::Widget* footer, int width,
                                           WindowChromeHost* host)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), footer_(footer) {
  set_name("custom_navigation_rail");
  get_style_context()->add_class("kit-navigation-rail");
  set_size_request(width, -1);
  set_hexpand(false);
  for (auto* item : items) itemsBox_.pack_start(*item, Gtk::PACK_SHRINK);
  pack_start(itemsBox_, Gtk::PACK_SHRINK);
  // This empty box takes the spare height and so pushes the divider and footer to the bottom.
  pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
  divider_.get_style_context()->add_class("kit-divider");
  pack_start(divider_, Gtk::PACK_SHRINK);
  if (footer_) pack_start(*footer_, Gtk::PACK_SHRINK);
  applySizes();
  // A change of the window state (and so of the density) lays the rail out again.
  if (host) stateChanged_ = host->signal_state_changed().connect([this] { applySizes(); queue_resize(); });
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { applySizes(); });
  show_all();
}

CustomNavigationRail::~CustomNavigationRail() {
  // Without a host stateChanged_ is an empty connection, and disconnecting that does nothing.
  stateChanged_.disconnect();
  themeChanged_.disconnect();
}

void CustomNavigationRail::applySizes() {
  itemsBox_.set_spacing(px(Len::h(4)));
  divider_.set_margin_bottom(px(Len::h(8)));
}

}  // namespace kestrune
