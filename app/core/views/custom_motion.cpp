/*
 * Entrance and switch animations that act at paint time. A tween feeds a progress number into the
 * widget and queues a redraw, and the draw handler turns that number into the opacity, offset and
 * scale its child is painted with. When motion is disabled the number is set straight to 1, the
 * resting state.
 */
#include "app/core/views/custom_motion.h"

#include <algorithm>

#include "app/core/theme/theme_controller.h"

namespace kestrune {

// Offset and scale are linear in v, while opacity gets a further easeOut. At v = 0.5 the
// horizontal slide gives dx = 8 and scale = 0.9925; at v = 1 they are 0 and 1.
SwitchFrame switchFrameAt(CustomSwitchTransition transition, double v) {
  v = std::clamp(v, 0.0, 1.0);
  SwitchFrame f;
  f.opacity = evaluateCurve(MotionCurve::easeOut, v);
  switch (transition) {
    case CustomSwitchTransition::fade: break;
    case CustomSwitchTransition::fadeScale: f.scale = 0.96 + 0.04 * v; break;
    case CustomSwitchTransition::fadeSlideHorizontal: f.dx = 16 * (1 - v); f.scale = 0.985 + 0.015 * v; break;
    case CustomSwitchTransition::fadeSlideVertical: f.dy = 14 * (1 - v); f.scale = 0.985 + 0.015 * v; break;
  }
  return f;
}

bool kitMotionEnabled(std::chrono::microseconds duration) {
  if (ThemeController::instance().reducedMotion()) return false;
  // Missing default settings do not block motion.
  if (auto settings = Gtk::Settings::get_default(); settings && !settings->property_gtk_enable_animations()) return false;
  return duration.count() > 0;
}

ScaledBin::ScaledBin(double scale) : scale_(scale) { set_visible_window(false); }

bool ScaledBin::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (auto* child = get_child()) drawChildTransformed(*this, *child, cr, 1.0, 0, 0, scale_);
  // Returning true without calling the base handler keeps the child from being painted a second
  // time, unscaled.
  return true;
}

CustomFadeSlideIn::CustomFadeSlideIn(double bx, double by, double bs, MotionCurve curve)
    : bx_(bx), by_(by), bs_(bs), curve_(curve) {
  set_visible_window(false);
  get_style_context()->add_class("kit-fade-slide-in");
}

void CustomFadeSlideIn::on_map() {
  Gtk::EventBox::on_map();
  if (started_) return;  // once per view: later rebuilds do not restart it
  started_ = true;
  const auto duration = ThemeController::instance().durations().slow;
  if (!kitMotionEnabled(duration)) {
    t_ = 1.0;
    return;
  }
  tween_.start(*this, duration, curve_, [this](double t) {
    t_ = t;
    queue_draw();
  });
}

bool CustomFadeSlideIn::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (auto* child = get_child()) {
    const double t = std::clamp(t_, 0.0, 1.0);
    // Progress doubles as opacity. With by_ = 20 and bs_ = 0.9, t = 0.25 paints the child 15 lower
    // at scale 0.925.
    drawChildTransformed(*this, *child, cr, t, bx_ * (1 - t), by_ * (1 - t), bs_ + (1 - bs_) * t);
  }
  return true;
}

CustomAnimatedSwitcher::CustomAnimatedSwitcher(CustomSwitchTransition transition) : transition_(transition) {
  set_visible_window(false);
  get_style_context()->add_class("kit-animated-switcher");
}

void CustomAnimatedSwitcher::setChild(Gtk::Widget& child, const std::string& key) {
  // Must be compared before key_ is overwritten below.
  const bool same = hasChild_ && key == key_;
  if (Gtk::Widget* old = get_child(); old && old != &child) discardWidget(*old);
  add(child);
  child.set_halign(Gtk::ALIGN_START);
  child.set_valign(Gtk::ALIGN_START);
  child.show();
  // The first child, or a rebuild under the same key, appears without a transition.
  const bool animate = hasChild_ && !same;
  hasChild_ = true;
  key_ = key;
  const auto duration = ThemeController::instance().durations().slow;
  if (!animate || !kitMotionEnabled(duration)) {
    // A tween still running from an earlier switch would otherwise go on overwriting v_.
    tween_.stop();
    v_ = 1.0;
    queue_draw();
    return;
  }
  tween_.start(*this, duration, MotionCurve::emphasized, [this](double v) {
    v_ = v;
    queue_draw();
  });
}

bool CustomAnimatedSwitcher::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto* child = get_child();
  if (!child) return true;
  // Whatever reaches outside the switcher during the entrance is clipped.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  const auto f = switchFrameAt(transition_, v_);
  drawChildTransformed(*this, *child, cr, f.opacity, f.dx, f.dy, f.scale);
  return true;
}

}  // namespace kestrune
