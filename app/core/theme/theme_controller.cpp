#include "app/core/theme/theme_controller.h"

#include <cmath>
#include <utility>

#include "app/core/theme/kit_css_generator.h"

namespace kestrune {

namespace {
// A resize regenerates the style sheet only when a scale moved by at least this much, so a drag
// of the window edge does not rebuild it on every pixel.
constexpr double kScaleStep = 0.005;

bool scaleMoved(const ResponsiveScale& a, const ResponsiveScale& b) {
  return std::fabs(a.scaleW - b.scaleW) >= kScaleStep || std::fabs(a.scaleH - b.scaleH) >= kScaleStep ||
         a.densityFactor != b.densityFactor;
}
}  // namespace

ThemeController& ThemeController::instance() {
  static ThemeController controller;
  return controller;
}

ThemeController::ThemeController() : provider_(Gtk::CssProvider::create()) {
  NumericPaddingExtension::setWindowSource([this] { return metrics_; });
  lastScale_ = scale();
  css_ = generateKitCss(theme_, lastScale_);
}

void ThemeController::install() {
  if (installed_) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  // Pin the base theme so user themes cannot change the kit's look; the kit's sheet sits above it.
  if (auto settings = Gtk::Settings::get_default()) {
    settings->property_gtk_theme_name() = "Adwaita";
    settings->property_gtk_application_prefer_dark_theme() = !theme_.light;
    settings->property_gtk_enable_animations() = !reducedMotion();
  }
  Gtk::StyleContext::add_provider_for_screen(screen, provider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed_ = true;
  regenerate();
}

void ThemeController::setTheme(const AppTheme& theme) {
  if (theme == theme_) return;
  const AppTheme before = std::exchange(theme_, theme);
  setActiveDensity(theme.density);
  // Only what changed: every write of the dark preference, even of the same value, has GTK load
  // its whole base theme again and restyle every widget (most of a density change's time).
  if (auto settings = Gtk::Settings::get_default()) {
    if (before.light != theme_.light) settings->property_gtk_application_prefer_dark_theme() = !theme_.light;
    if (before.reduceMotion != theme_.reduceMotion) settings->property_gtk_enable_animations() = !reducedMotion();
  }
  regenerate();
}

void ThemeController::trackWindow(Gtk::Window& window) {
  resizeConnection_.disconnect();
  auto* w = &window;
  resizeConnection_ = window.signal_size_allocate().connect([this, w](Gtk::Allocation&) {
    const int sf = std::max(1, w->get_scale_factor());
    setWindowMetrics(WindowMetrics{double(w->get_allocated_width() * sf),
                                   double(w->get_allocated_height() * sf), double(sf)});
  });
  window.signal_hide().connect([this] { resizeConnection_.disconnect(); });
}

void ThemeController::setWindowMetrics(std::optional<WindowMetrics> metrics) {
  metrics_ = metrics;
  const auto next = scale();
  if (!scaleMoved(next, lastScale_)) return;
  // Regenerate from idle: restyling inside a size allocation would re-enter layout.
  Glib::signal_idle().connect_once([this] {
    if (scaleMoved(scale(), lastScale_)) regenerate();
  });
}

ResponsiveScale ThemeController::scale() const {
  return ResponsiveScale::of(logicalScreenSize(metrics_), theme_.density);
}

void ThemeController::regenerate() {
  setActiveDensity(theme_.density);
  lastScale_ = scale();
  css_ = generateKitCss(theme_, lastScale_);
  try {
    provider_->load_from_data(css_);
  } catch (const Glib::Error& e) {
    g_log("kestrune-theme", G_LOG_LEVEL_WARNING, "style sheet rejected: %s", e.what().c_str());
  }
  changed_.emit();
}

}  // namespace kestrune
