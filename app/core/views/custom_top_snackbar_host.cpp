#include "app/core/views/custom_top_snackbar_host.h"

#include <algorithm>
#include <cmath>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/kit_support.h"

namespace kestrune {

namespace {

constexpr double kPaddingTop = 46;
constexpr double kPaddingRight = 14;
constexpr double kRadius = 10;
constexpr double kStrip = 2.5;
constexpr double kCloseBox = 22;  // the close glyph with its padding
constexpr double kWheelStep = 18;
constexpr double kDragStep = 6;
constexpr double kSwipeDismiss = 4;

Argb kindColor(SnackbarType type, const AppColors& colors) {
  switch (type) {
    case SnackbarType::success:
      return colors.green;
    case SnackbarType::error:
      return colors.error;
    case SnackbarType::warning:
      return colors.yellow;
    case SnackbarType::info:
      break;
  }
  return colors.cyan;
}

IconGlyph kindGlyph(SnackbarType type) {
  switch (type) {
    case SnackbarType::success:
      return MaterialIcons::checkCircle;
    case SnackbarType::error:
      return MaterialIcons::errorOutline;
    case SnackbarType::warning:
      return MaterialIcons::warning;
    case SnackbarType::info:
      break;
  }
  return MaterialIcons::infoOutline;
}

Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, const TextStyle& style,
                                       double size, int weight, double width, int maxLines) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font;
  font.set_family(style.family);
  font.set_absolute_size(size * PANGO_SCALE);
  font.set_weight(static_cast<Pango::Weight>(weight));
  layout->set_font_description(font);
  layout->set_width(static_cast<int>(width * PANGO_SCALE));
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  layout->set_height(-maxLines);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  return layout;
}

}  // namespace

CustomTopSnackbarHost::CustomTopSnackbarHost(SnackbarService& service, Gtk::Overlay& overlay)
    : service_(service), overlay_(overlay) {
  set_name("snackbar-host");
  set_halign(Gtk::ALIGN_END);
  set_valign(Gtk::ALIGN_START);
  set_margin_top(static_cast<int>(kPaddingTop));
  set_margin_end(static_cast<int>(kPaddingRight));
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK |
             Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  set_no_show_all(true);
  overlay_.add_overlay(*this);
  overlay_.set_overlay_pass_through(*this, false);
  listenerId_ = service_.addListener([this](const std::vector<SnackbarService::Item>& items) { onItems(items); });
  service_.attachOverlay(this);
}

CustomTopSnackbarHost::~CustomTopSnackbarHost() {
  service_.removeListener(listenerId_);
  service_.attachOverlay(nullptr);
  if (tickId_) remove_tick_callback(tickId_);
}

void CustomTopSnackbarHost::mount() {
  if (mounted_) return;
  mounted_ = true;
  expanded_ = 0;  // a new stack starts collapsed
  hovered_ = false;
  lastTickUs_ = kitNow();
  show();
  if (!tickId_) {
    tickId_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      tick();
      return true;
    });
  }
}

void CustomTopSnackbarHost::unmount() {
  if (!mounted_) return;
  mounted_ = false;
  if (tickId_) {
    remove_tick_callback(tickId_);
    tickId_ = 0;
  }
  countdowns_.clear();
  hide();
}

void CustomTopSnackbarHost::afterNextFrame(std::function<void()> work) {
  // Idle work at default-idle priority runs after GTK has laid out and painted the pending frame.
  Glib::signal_idle().connect_once(std::move(work), Glib::PRIORITY_DEFAULT_IDLE);
}

void CustomTopSnackbarHost::onItems(const std::vector<SnackbarService::Item>& items) {
  items_ = items;
  std::map<std::string, Countdown> kept;
  for (size_t i = 0; i < items_.size(); ++i) {
    Countdown countdown = countdowns_.count(items_[i]->id) ? countdowns_[items_[i]->id] : Countdown{};
    countdown.lengthUs = std::chrono::microseconds(snackbarCountdownFor(static_cast<int>(i))).count();
    kept[items_[i]->id] = countdown;
  }
  countdowns_ = std::move(kept);
  relayout();
}

void CustomTopSnackbarHost::relayout() {
  std::vector<double> heights;
  for (const auto& item : items_) heights.push_back(item->estimatedHeight());
  double windowHeight = overlay_.get_allocated_height();
  if (windowHeight <= 1) windowHeight = 680;
  layout_ = layoutSnackbarStack(heights, expanded_, windowHeight);
  expanded_ = layout_.expanded;
  set_size_request(static_cast<int>(kWidth), std::max(1, static_cast<int>(std::ceil(layout_.height))));
  queue_draw();
}

double CustomTopSnackbarHost::remaining(const std::string& id) const {
  auto found = countdowns_.find(id);
  if (found == countdowns_.end() || found->second.lengthUs <= 0) return 1.0;
  return std::clamp(1.0 - double(found->second.elapsedUs) / double(found->second.lengthUs), 0.0, 1.0);
}

void CustomTopSnackbarHost::expandStep(int delta) {
  const int next = std::clamp(expanded_ + delta, 0, layout_.hiddenCount);
  if (next == expanded_) return;
  expanded_ = next;
  relayout();
}

void CustomTopSnackbarHost::tick() {
  const std::int64_t now = kitNow();
  const std::int64_t step = std::max<std::int64_t>(0, now - lastTickUs_);
  lastTickUs_ = now;
  if (hovered_) return;  // hovering freezes every countdown
  std::vector<std::string> finished;
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const auto& item = items_[i];
    if (layout_.slots[i].tucked || !item->visible || item->dismissing) continue;
    Countdown& countdown = countdowns_[item->id];
    if (countdown.finished) continue;
    countdown.elapsedUs += step;
    if (countdown.elapsedUs >= countdown.lengthUs) {
      countdown.finished = true;
      finished.push_back(item->id);
    }
  }
  if (step > 0) queue_draw();
  for (const std::string& id : finished) service_.dismissById(id);
}

bool CustomTopSnackbarHost::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppColors& colors = ThemeController::instance().colors();
  // oldest first, so the newest is painted on top
  for (int i = static_cast<int>(items_.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(layout_.slots.size())) continue;
    const SnackbarItemData& item = *items_[i];
    const SnackbarSlot& slot = layout_.slots[i];
    double opacity = slot.opacity;
    double offsetX = 0;
    if (!item.visible) opacity = 0;
    if (item.dismissing) {
      offsetX = 0.22 * kWidth;
      opacity = 0;
    }
    if (opacity <= 0) continue;
    const double height = item.estimatedHeight();
    const double width = cardWidth();
    cr->save();
    cr->translate(offsetX, slot.top);
    if (slot.scale != 1.0) {
      // tucked cards shrink towards their bottom centre
      cr->translate(width / 2, height);
      cr->scale(slot.scale, slot.scale);
      cr->translate(-width / 2, -height);
    }
    cr->push_group();
    // shadow, card, border
    roundedRectPath(cr, 0, 4, width, height, CornerRadii::all(kRadius));
    setSourceArgb(cr, colors.black, colors.isDark() ? 0.18 : 0.06);
    cr->fill();
    roundedRectPath(cr, 0.5, 0.5, width - 1, height - 1, CornerRadii::all(kRadius));
    setSourceArgb(cr, colors.surface);
    cr->fill_preserve();
    setSourceArgb(cr, colors.border);
    cr->set_line_width(1);
    cr->stroke();

    const Argb kind = kindColor(item.type, colors);
    const double contentHeight = height - kStrip;
    const double tileY = (contentHeight - 24) / 2;
    roundedRectPath(cr, 12, tileY, 24, 24, CornerRadii::all(6));
    setSourceArgb(cr, kind, 0.12);
    cr->fill();
    paintGlyph(cr, *this, kindGlyph(item.type), 17, tileY + 5, 14, kind);

    double textRight = width - 10 - kCloseBox - 4;
    const int behind = slot.countBehind;
    if (behind > 0) textRight -= 36;
    const double textX = 46;
    const double textWidth = std::max(20.0, textRight - textX);
    const TextStyle body = AppTypography::bodyBase(colors.textPrimary);
    if (item.hasTitle()) {
      auto title = textLayout(*this, *item.title, AppTypography::labelMd(colors.textPrimary), 12, 600, textWidth, 1);
      auto message = textLayout(*this, item.message, body, 11.5, 400, textWidth, 2);
      int tw, th, mw, mh;
      title->get_pixel_size(tw, th);
      message->get_pixel_size(mw, mh);
      double y = (contentHeight - (th + 2 + mh)) / 2;
      cr->move_to(textX, y);
      setSourceArgb(cr, colors.textPrimary);
      title->show_in_cairo_context(cr);
      cr->move_to(textX, y + th + 2);
      setSourceArgb(cr, colors.textSecondary);
      message->show_in_cairo_context(cr);
    } else {
      auto message = textLayout(*this, item.message, body, 12, 500, textWidth, 2);
      int mw, mh;
      message->get_pixel_size(mw, mh);
      cr->move_to(textX, (contentHeight - mh) / 2);
      setSourceArgb(cr, colors.textPrimary);
      message->show_in_cairo_context(cr);
    }
    if (behind > 0) {
      auto pill = textLayout(*this, "+" + std::to_string(behind), AppTypography::captionSm(colors.textSecondary), 10,
                             600, 40, 1);
      int pw, ph;
      pill->get_pixel_size(pw, ph);
      const double pillW = pw + 12, pillH = ph + 4;
      const double pillX = width - 10 - kCloseBox - 4 - pillW, pillY = (contentHeight - pillH) / 2;
      roundedRectPath(cr, pillX, pillY, pillW, pillH, CornerRadii::all(pillH / 2));
      setSourceArgb(cr, colors.surfaceRaised);
      cr->fill_preserve();
      setSourceArgb(cr, colors.borderSubtle);
      cr->stroke();
      cr->move_to(pillX + 6, pillY + 2);
      setSourceArgb(cr, colors.textSecondary);
      pill->show_in_cairo_context(cr);
    }
    cr->begin_new_path();  // paintGlyph draws at the current point when there is one
    paintGlyph(cr, *this, MaterialIcons::close, width - 10 - kCloseBox + 4, (contentHeight - 14) / 2, 14,
               colors.textMuted);

    // countdown strip
    cr->rectangle(1, height - kStrip - 1, width - 2, kStrip);
    setSourceArgb(cr, kind, 0.10);
    cr->fill();
    cr->rectangle(1, height - kStrip - 1, (width - 2) * remaining(item.id), kStrip);
    setSourceArgb(cr, kind, 0.85);
    cr->fill();
    cr->pop_group_to_source();
    cr->paint_with_alpha(opacity);
    cr->restore();
  }
  return true;
}

int CustomTopSnackbarHost::hitToast(double x, double y) const {
  // newest on top: the first hit from the front wins
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const SnackbarSlot& slot = layout_.slots[i];
    if (!slot.takesPointer) continue;
    if (x >= 0 && x <= kWidth && y >= slot.top && y <= slot.top + items_[i]->estimatedHeight()) {
      if (!slot.tucked) return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const SnackbarSlot& slot = layout_.slots[i];
    if (slot.tucked && slot.takesPointer && y >= slot.top && y <= slot.top + items_[i]->estimatedHeight()) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool CustomTopSnackbarHost::hitClose(int index, double x, double y) const {
  const SnackbarSlot& slot = layout_.slots[index];
  const double height = items_[index]->estimatedHeight() - kStrip;
  const double left = kWidth - 10 - kCloseBox;
  return x >= left && x <= kWidth - 6 && y >= slot.top + (height - kCloseBox) / 2 &&
         y <= slot.top + (height + kCloseBox) / 2;
}

bool CustomTopSnackbarHost::on_enter_notify_event(GdkEventCrossing*) {
  hovered_ = true;
  return false;
}

bool CustomTopSnackbarHost::on_leave_notify_event(GdkEventCrossing* event) {
  if (event->detail == GDK_NOTIFY_INFERIOR) return false;
  hovered_ = false;
  lastTickUs_ = kitNow();
  return false;
}

bool CustomTopSnackbarHost::on_scroll_event(GdkEventScroll* event) {
  if (layout_.hiddenCount <= 0) return false;
  double dy = 0;
  if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y * 20;
  else if (event->direction == GDK_SCROLL_DOWN) dy = 20;
  else if (event->direction == GDK_SCROLL_UP) dy = -20;
  scrollAccumulator_ += dy;
  if (scrollAccumulator_ > kWheelStep) {
    expandStep(1);
    scrollAccumulator_ = 0;
  } else if (scrollAccumulator_ < -kWheelStep) {
    expandStep(-1);
    scrollAccumulator_ = 0;
  }
  return true;
}

bool CustomTopSnackbarHost::on_button_press_event(GdkEventButton* event) {
  if (event->button != 1) return false;
  pressed_ = true;
  dragged_ = false;
  pressedToast_ = hitToast(event->x, event->y);
  pressX_ = lastX_ = event->x;
  pressY_ = lastY_ = event->y;
  return true;
}

bool CustomTopSnackbarHost::on_motion_notify_event(GdkEventMotion* event) {
  if (!pressed_) return false;
  const double dx = event->x - lastX_;
  const double dy = event->y - lastY_;
  if (pressedToast_ >= 0 && dx > kSwipeDismiss && std::abs(dx) > std::abs(dy)) {
    dragged_ = true;
    service_.dismissById(items_[pressedToast_]->id);
    pressed_ = false;
    return true;
  }
  if (dy > kDragStep && layout_.hiddenCount > 0) {
    dragged_ = true;
    expandStep(1);
  } else if (dy < -kDragStep) {
    dragged_ = true;
    if (expanded_ < 1) {
      if (!items_.empty()) service_.dismissById(items_.front()->id);
      pressed_ = false;
    } else {
      expandStep(-1);
    }
  }
  if (std::abs(dy) > kDragStep || std::abs(dx) > kSwipeDismiss) {
    lastX_ = event->x;
    lastY_ = event->y;
  }
  return true;
}

bool CustomTopSnackbarHost::on_button_release_event(GdkEventButton* event) {
  if (event->button != 1 || !pressed_) return false;
  pressed_ = false;
  if (dragged_) return true;
  const int index = hitToast(event->x, event->y);
  if (index < 0 || index != pressedToast_) return true;
  const SnackbarSlot& slot = layout_.slots[index];
  if (slot.tucked || slot.countBehind > 0) {
    if (!slot.tucked && hitClose(index, event->x, event->y)) {
      service_.dismissById(items_[index]->id);
    } else {
      expandStep(1);
    }
    return true;
  }
  if (hitClose(index, event->x, event->y)) service_.dismissById(items_[index]->id);
  return true;
}

}  // namespace kestrune
