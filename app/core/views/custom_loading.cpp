#include "app/core/views/custom_loading.h"

#include <cmath>

#include "app/core/theme/theme_controller.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

namespace {
constexpr double kRevolutionUs = 1'400'000.0;  // one turn of the ring
}

CustomLoadingIndicator::CustomLoadingIndicator(Len width, Len height, std::optional<Argb> color)
    : width_(width), height_(height), color_(color) {
  get_style_context()->add_class("kit-loading-indicator");
  applySize();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    applySize();
    queue_draw();
  });
}

CustomLoadingIndicator::~CustomLoadingIndicator() {
  themeChanged_.disconnect();
  if (tickId_) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tickId_);
}

void CustomLoadingIndicator::applySize() {
  set_size_request(static_cast<int>(std::lround(width_.resolve())), static_cast<int>(std::lround(height_.resolve())));
}

void CustomLoadingIndicator::on_map() {
  Gtk::DrawingArea::on_map();
  if (tickId_) return;
  tickId_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(gobj()),
      [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
        auto* me = static_cast<CustomLoadingIndicator*>(self);
        if (ThemeController::instance().reducedMotion()) {
          me->phase_ = 0.0;
        } else {
          me->phase_ = std::fmod(double(kitNow()) / kRevolutionUs, 1.0);
          me->queue_draw();
        }
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
}

void CustomLoadingIndicator::on_unmap() {
  if (tickId_) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tickId_);
  tickId_ = 0;
  Gtk::DrawingArea::on_unmap();
}

bool CustomLoadingIndicator::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double stroke = 3.0;
  const double radius = std::min(w, h) / 2 - stroke / 2;
  if (radius <= 0) return true;
  // The arc breathes between a quarter and three quarters of the circle while it turns.
  const double sweep = (0.25 + 0.5 * (0.5 - 0.5 * std::cos(phase_ * 4 * M_PI))) * 2 * M_PI;
  const double start = phase_ * 2 * M_PI - M_PI / 2;
  setSourceArgb(cr, color_.value_or(toColorScheme(ThemeController::instance().colors()).primary));
  cr->set_line_width(stroke);
  cr->set_line_cap(Cairo::LINE_CAP_SQUARE);
  cr->arc(w / 2, h / 2, radius, start, start + sweep);
  cr->stroke();
  return true;
}

CustomLoadingOverlay::CustomLoadingOverlay() {
  set_name("custom_loading_overlay");
  set_size_request(0, 0);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  // Never shown: an overlay layer gets an input window of its own over everything below it, and
  // even a click-through one hides every drop target there (GTK looks for drop targets by
  // window). With nothing to draw, the layer stays unmapped.
  set_no_show_all(true);
}

}  // namespace kestrune
