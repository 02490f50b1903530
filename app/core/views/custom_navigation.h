/*
 * Declares clickable navigation entries and the vertical rail that stacks them above a footer. One
 * entry class holds the behaviour; the sidebar variant only passes another CSS class, icon size
 * and gap to its protected constructor. Entries and rail each hold a theme connection, which their
 * destructors cut.
 */
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/views/app_icon.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/window_chrome_host.h"

namespace kestrune {

// An entry of the navigation rail (or, with the sidebar's sizes, of the settings sidebar).
class CustomNavigationItem : public Gtk::EventBox {
 public:
  CustomNavigationItem(IconGlyph icon, const std::string& label, bool isSelected, std::function<void()> onTap);
  ~CustomNavigationItem() override;
  bool isHovered() const { return hovered_; }
  bool isSelected() const { return selected_; }
  Gtk::Label& label() { return label_; }

 protected:
  // Icon size and gap are unscaled design values. cssClass also decides the widget name, so a new
  // variant needs a look at that choice in the constructor body.
  CustomNavigationItem(IconGlyph icon, const std::string& label, bool isSelected, std::function<void()> onTap,
                       const char* cssClass, double iconSize, double gap);
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  void applySizes();
  // Set at construction and not changed afterwards; showing another selection means building a new
  // item.
  bool selected_;
  bool hovered_ = false;
  ClickArm click_;
  // Kept unscaled so that applySizes can compute the pixels again after a theme change.
  double gap_;
  std::function<void()> onTap_;
  Gtk::Box entry_{Gtk::ORIENTATION_HORIZONTAL};
  AppIcon icon_;
  Gtk::Label label_;
  sigc::connection themeChanged_;
};

class CustomSidebarItem : public CustomNavigationItem {
 public:
  CustomSidebarItem(IconGlyph icon, const std::string& label, bool isSelected, std::function<void()> onTap)
      : CustomNavigationItem(icon, label, isSelected, std::move(onTap), "kit-sidebar-item", 15, 8) {}
};

// The console shell's vertical navigation: entries at the top, one footer entry at the bottom.
class CustomNavigationRail : public Gtk::Box {
 public:
  CustomNavigationRail(std::vector<Gtk::Widget*> items, Gtk::Widget* footer, int width, WindowChromeHost* host = nullptr);
  ~CustomNavigationRail() override;

 private:
  void applySizes();
  Gtk::Box itemsBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Separator divider_{Gtk::ORIENTATION_HORIZONTAL};
  // May be null; the rail then ends with its divider.
  Gtk::Widget* footer_;
  sigc::connection stateChanged_, themeChanged_;
};

}  // namespace kestrune
