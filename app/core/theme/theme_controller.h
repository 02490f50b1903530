#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "core/src/theme/app_theme.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {

// Owns the application's style sheet: one CSS provider at application priority whose text is
// generated from the tokens and regenerated when the theme (brightness, reduced motion, density)
// or the window's responsive scale changes. Views read the current tokens from here and listen
// to signal_changed() to redraw what they paint themselves. UI thread only.
class ThemeController {
 public:
  static ThemeController& instance();

  // Attaches the provider to the default screen (idempotent).
  void install();

  void setTheme(const AppTheme& theme);
  const AppTheme& theme() const { return theme_; }
  const AppColors& colors() const { return theme_.colors(); }
  const AppDurations& durations() const { return theme_.durations(); }
  bool reducedMotion() const { return theme_.durations().isReducedMotion(); }

  // The window whose size drives the responsive lengths (the application's first window).
  void trackWindow(Gtk::Window& window);
  void setWindowMetrics(std::optional<WindowMetrics> metrics);
  ResponsiveScale scale() const;

  const std::string& css() const { return css_; }
  // Emitted after every regeneration of the style sheet.
  sigc::signal<void()>& signal_changed() { return changed_; }

 private:
  ThemeController();
  void regenerate();

  AppTheme theme_;
  std::optional<WindowMetrics> metrics_;
  ResponsiveScale lastScale_;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  bool installed_ = false;
  std::string css_;
  sigc::signal<void()> changed_;
  sigc::connection resizeConnection_;
};

}  // namespace kestrune
