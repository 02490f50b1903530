#pragma once

#include <gtkmm.h>

#include <string>

#include "app/core/views/kit_support.h"

namespace kestrune {

enum class CustomSwitchTransition { fade, fadeScale, fadeSlideHorizontal, fadeSlideVertical };

// What a switch transition draws at animation value v (0..1, curve applied).
struct SwitchFrame {
  double opacity = 1, dx = 0, dy = 0, scale = 1;
};
SwitchFrame switchFrameAt(CustomSwitchTransition transition, double v);

// Whether kit motion runs: off under reduced motion or when the duration is zero.
bool kitMotionEnabled(std::chrono::microseconds duration);

// Draws its child scaled about the child's centre (GTK 3 CSS has no transforms).
class ScaledBin : public Gtk::EventBox {
 public:
  explicit ScaledBin(double scale = 1.0);
  void setScale(double scale) { scale_ = scale; queue_draw(); }
  double scale() const { return scale_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double scale_;
};

// Lets its child enter once with a fade, a rise from `beginOffset` and a zoom from `beginScale`.
class CustomFadeSlideIn : public Gtk::EventBox {
 public:
  CustomFadeSlideIn(double beginOffsetX = 0, double beginOffsetY = 14, double beginScale = 0.96,
                    MotionCurve curve = MotionCurve::emphasized);
  double progress() const { return t_; }
  void settle() { tween_.finish(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;

 private:
  double bx_, by_, bs_;
  MotionCurve curve_;
  double t_ = 1.0;
  bool started_ = false;
  Tween tween_;
};

// Replaces its content with an entrance animation; the outgoing child disappears at once.
class CustomAnimatedSwitcher : public Gtk::EventBox {
 public:
  explicit CustomAnimatedSwitcher(CustomSwitchTransition transition = CustomSwitchTransition::fade);
  // Shows `child` (managed by the caller's make_managed); a child with the same key as the
  // current one replaces it without animation.
  void setChild(Gtk::Widget& child, const std::string& key);
  const std::string& key() const { return key_; }
  double progress() const { return v_; }
  void settle() { tween_.finish(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  CustomSwitchTransition transition_;
  std::string key_;
  bool hasChild_ = false;
  double v_ = 1.0;
  Tween tween_;
};

}  // namespace kestrune
