#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "app/core/views/kit_support.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

struct HoverOptions {
  std::function<void()> onTap = {};  // none: disabled, no cursor, no feedback, no taps
  double pressDepth = 1.5;
  bool raised = false;
  std::optional<Argb> depthColor = {};
  bool highlighted = false;
  double hoverScale = 1.0;
  double pressScale = 1.0;
  CornerRadii borderRadius = CornerRadii::all(8);
};

// The one hover and press feedback of every clickable kit surface: a hand cursor, a half-pixel
// lift on hover, a press that sinks the content onto a hard depth edge, optional scaling and an
// optional accent border (the selected one of a set). GTK 3 CSS cannot translate or scale, so the content is painted through a
// transformed Cairo context; the edge and the border are painted here too.
// An enabled wrapper is a keyboard control as well: Tab stops on it (and then on any control inside
// it), Space and Enter tap it, and it shows the kit's focus ring while the keyboard is in use.
class CustomHover : public Gtk::EventBox {
 public:
  explicit CustomHover(HoverOptions options = {});
  ~CustomHover() override;

  void setOnTap(std::function<void()> onTap);
  void setHighlighted(bool highlighted);
  void setRaised(bool raised, std::optional<Argb> depthColor);
  void setPressDepth(double depth);
  void setBorderRadius(CornerRadii radius);
  bool enabled() const { return static_cast<bool>(options_.onTap); }

  // The geometry being painted now (after any running animation).
  const HoverVisual& visual() const { return shown_; }
  // Where the current flags lead.
  HoverVisual target() const;
  // Finishes a running animation at once.
  void settle();
  // Puts the wrapper in a hover/press state without a pointer (previews of states in the gallery).
  void showFeedback(bool hovered, bool pressed) { update(hovered, pressed); settle(); }

  sigc::signal<void(bool hovered, bool pressed)>& signal_feedback() { return feedback_; }

 protected:
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus(Gtk::DirectionType direction) override;
  void on_add(Gtk::Widget* child) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

  // Called when the flags change, before the animation starts (buttons restyle here).
  virtual void onFeedbackChanged() {}

 private:
  void update(std::optional<bool> hovered, std::optional<bool> pressed);
  void announceAsButton();
  void applyReserve();
  void animateTo(const HoverVisual& target);
  HoverInputs inputs() const;

  HoverOptions options_;
  bool hovered_ = false;
  bool pressed_ = false;
  HoverVisual shown_;
  HoverVisual from_;
  Tween tween_;
  sigc::connection themeChanged_;
  sigc::signal<void(bool, bool)> feedback_;
};

}  // namespace kestrune
