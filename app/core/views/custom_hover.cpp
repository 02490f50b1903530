#include "app/core/views/custom_hover.h"

#include <cmath>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/accessible_states.h"

namespace kestrune {

CustomHover::CustomHover(HoverOptions options) : options_(std::move(options)) {
  set_visible_window(false);
  set_above_child(false);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
             Gdk::BUTTON_RELEASE_MASK);
  get_style_context()->add_class("kit-hover");
  set_can_focus(enabled());
  announceAsButton();
  // Read by what it shows (a button's label, a card's texts) unless it is given a name.
  nameAfterShownText(*this);
  shown_ = target();
  // A lost grab is a cancelled tap.
  signal_grab_broken_event().connect([this](GdkEventGrabBroken*) {
    if (pressed_) update(std::nullopt, false);
    return false;
  });
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    settle();
    shown_ = target();
    queue_draw();
  });
}

CustomHover::~CustomHover() { themeChanged_.disconnect(); }

HoverInputs CustomHover::inputs() const {
  return HoverInputs{enabled(), ThemeController::instance().reducedMotion(), options_.raised,
                     options_.pressDepth, options_.hoverScale, options_.pressScale};
}

// Assistive technologies (and whoever reads which control has the focus) see a tappable wrapper
// as the button it is, not as a bare panel.
void CustomHover::announceAsButton() {
  if (!enabled() || isChoice(*this)) return;  // an option of a choice stays a radio button
  if (auto accessible = get_accessible()) accessible->set_role(Atk::ROLE_PUSH_BUTTON);
}

HoverVisual CustomHover::target() const { return hoverVisual(inputs(), hovered_, pressed_); }

void CustomHover::setOnTap(std::function<void()> onTap) {
  options_.onTap = std::move(onTap);
  if (!enabled()) { hovered_ = false; pressed_ = false; }
  set_can_focus(enabled());
  announceAsButton();
  applyReserve();
  animateTo(target());
}

void CustomHover::setHighlighted(bool h) { options_.highlighted = h; queue_draw(); }
void CustomHover::setRaised(bool raised, std::optional<Argb> depth) {
  options_.raised = raised;
  options_.depthColor = depth;
  applyReserve();
  animateTo(target());
}
void CustomHover::setPressDepth(double depth) { options_.pressDepth = depth; applyReserve(); animateTo(target()); }
void CustomHover::setBorderRadius(CornerRadii r) { options_.borderRadius = r; queue_draw(); }

void CustomHover::on_add(Gtk::Widget* child) {
  Gtk::EventBox::on_add(child);
  applyReserve();
}

void CustomHover::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  // Lifts and zooms paint a little outside the box; widen the clip so they are not cut off.
  Gtk::Allocation clip = get_clip();
  clip.set_x(clip.get_x() - 4);
  clip.set_y(clip.get_y() - 4);
  clip.set_width(clip.get_width() + 8);
  clip.set_height(clip.get_height() + 8);
  set_clip(clip);
}

// A raised, enabled wrapper keeps room for its edge below the content, so the layout does not
// move between rest, hover and press.
void CustomHover::applyReserve() {
  if (auto* child = get_child())
    child->set_margin_bottom(options_.raised && enabled() ? static_cast<int>(std::ceil(options_.pressDepth)) : 0);
}

void CustomHover::update(std::optional<bool> hovered, std::optional<bool> pressed) {
  if (!enabled()) return;
  if (hovered) hovered_ = *hovered;
  if (pressed) pressed_ = *pressed;
  onFeedbackChanged();
  feedback_.emit(hovered_, pressed_);
  animateTo(target());
}

void CustomHover::animateTo(const HoverVisual& to) {
  const auto& durations = ThemeController::instance().durations();
  if (!get_mapped()) {
    // Nothing on screen yet: start in the end state.
    tween_.stop();
    shown_ = to;
    return;
  }
  from_ = shown_;
  tween_.start(*this, durations.isReducedMotion() ? std::chrono::microseconds(0) : durations.fast,
               MotionCurve::emphasized, [this, to](double t) {
                 shown_.shift = from_.shift + (to.shift - from_.shift) * t;
                 shown_.edgeOffset = from_.edgeOffset + (to.edgeOffset - from_.edgeOffset) * t;
                 shown_.scale = from_.scale + (to.scale - from_.scale) * t;
                 queue_draw();
               });
}

void CustomHover::settle() { tween_.finish(); }

bool CustomHover::on_enter_notify_event(GdkEventCrossing* event) {
  if (!enabled() || event->detail == GDK_NOTIFY_INFERIOR) return false;
  setPointerCursor(event->window, true);
  update(true, std::nullopt);
  return false;
}

bool CustomHover::on_leave_notify_event(GdkEventCrossing* event) {
  if (event->detail == GDK_NOTIFY_INFERIOR) return false;
  setPointerCursor(event->window, false);
  update(false, std::nullopt);
  return false;
}

bool CustomHover::on_button_press_event(GdkEventButton* event) {
  if (!enabled() || event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
  update(std::nullopt, true);
  return true;
}

bool CustomHover::on_button_release_event(GdkEventButton* event) {
  if (!enabled() || event->button != 1 || !pressed_) return false;
  update(std::nullopt, false);
  if (ClickArm::releasedOver(event, *this) && options_.onTap) {
    auto tap = options_.onTap;  // the action may rebuild or destroy this control
    tap();
  }
  return true;
}

bool CustomHover::on_key_press_event(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (!enabled() || !is_focus() || mods != 0 || !isActivationKey(event->keyval)) {
    return Gtk::EventBox::on_key_press_event(event);
  }
  auto tap = options_.onTap;  // the action may rebuild or destroy this control
  tap();
  return true;
}

// A row or a card of the kit may hold controls of its own: they are reached after the wrapper.
bool CustomHover::on_focus(Gtk::DirectionType direction) {
  if (!enabled()) return Gtk::EventBox::on_focus(direction);
  return focusSelfThenChild(*this, direction);
}

bool CustomHover::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto* child = get_child();
  if (!child) return false;
  const auto a = child->get_allocation();
  const auto self = get_allocation();
  const double x = a.get_x() - self.get_x(), y = a.get_y() - self.get_y();
  const double w = a.get_width(), h = a.get_height();
  const auto& colors = ThemeController::instance().colors();

  cr->save();
  cr->translate(0, shown_.shift);
  if (shown_.scale != 1.0) {
    cr->translate(x + w / 2, y + h / 2);
    cr->scale(shown_.scale, shown_.scale);
    cr->translate(-(x + w / 2), -(y + h / 2));
  }
  if (shown_.edgeOffset > 0) {
    // A hard edge: the decoration's solid shadow, offset straight down, no blur.
    setSourceArgb(cr, options_.depthColor.value_or(defaultDepthColor(colors)));
    roundedRectPath(cr, x, y + shown_.edgeOffset, w, h, options_.borderRadius);
    cr->fill();
  }
  propagate_draw(*child, cr);
  if (options_.highlighted) {
    // the accent: cyan is the focus ring's, and a selected control may have the focus too
    setSourceArgb(cr, colors.accent);
    cr->set_line_width(1.5);
    roundedRectPath(cr, x + 0.75, y + 0.75, w - 1.5, h - 1.5, options_.borderRadius);
    cr->stroke();
  }
  // Just outside the content, inside the widened clip: apart from the highlight border.
  paintFocusRing(*this, cr, x, y, w, h, options_.borderRadius, 3);
  cr->restore();
  return true;
}

}  // namespace kestrune
