#include "app/core/views/custom_top_snackbar_host.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

namespace {
// A toast's close button as a keyboard stop: its id behind this mark.
constexpr std::string_view kCloseStop = "close:";
bool isCloseStop(const std::string& stop) { return stop.rfind(kCloseStop, 0) == 0; }
std::string toastOfStop(const std::string& stop) {
  return isCloseStop(stop) ? stop.substr(kCloseStop.size()) : stop;
}
}  // namespace

namespace {

constexpr double kPaddingTop = 46;
constexpr double kPaddingRight = 14;
// Between the stack and what it moved below.
constexpr double kStackGap = 8;
constexpr double kRadius = 10;
constexpr double kShadowBlur = 12;
constexpr double kShadowOffset = 4;
constexpr double kStrip = 2.5;
constexpr double kCloseBox = 22;  // the close glyph with its padding
constexpr double kWheelStep = 18;
constexpr double kDragStep = 6;
constexpr double kSwipeDismiss = 4;
constexpr double kRowPadTop = 10;
constexpr double kRowPadBottom = 9;
constexpr double kRowPadRight = 10;
constexpr double kTextX = 12 + 24 + 10;  // row padding, kind tile, gap
constexpr double kActionGap = 6;         // between the message and the action's button

std::string trimmedTitle(const SnackbarItemData& item) {
  if (!item.title) return {};
  Glib::ustring title = *item.title;
  const auto first = title.find_first_not_of(" \t\r\n");
  if (first == Glib::ustring::npos) return {};
  return title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
}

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

// A text of a card, wrapped at `width`: words move to the next line and a word longer than a line
// (an address) breaks anywhere. It shows whole; only a text taller than `maxHeight` (the window's
// room for a card) ends in an ellipsis there.
Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, const TextStyle& style,
                                       double size, int weight, double width, double maxHeight,
                                       double lineHeight = 0) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font;
  font.set_family(style.family);
  font.set_absolute_size(readableTextSize(size) * PANGO_SCALE);
  font.set_weight(static_cast<Pango::Weight>(weight));
  layout->set_font_description(font);
  layout->set_width(static_cast<int>(width * PANGO_SCALE));
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  // at least one line, whatever the room
  layout->set_height(std::max(static_cast<int>(maxHeight * PANGO_SCALE), -1));
  if (lineHeight > 0) {
    // a line height in multiples of the font size, as the type scale gives it
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(static_cast<int>(lineHeight * size * PANGO_SCALE)));
    pango_layout_set_attributes(layout->gobj(), attrs);
    pango_attr_list_unref(attrs);
  }
  keepPhrasesWhole(layout->gobj());  // after the line height: it adds to the attributes
  return layout;
}

}  // namespace

// The texts of one card laid out at the card's width, and the height they give the card.
struct SnackbarCardText {
  Glib::RefPtr<Pango::Layout> title, message, pill, action;
  double titleHeight = 0, messageHeight = 0;
  double pillWidth = 0, pillHeight = 0;
  double height = 0;     // the whole card: row padding, tile or text column, countdown strip
  double columnTop = 0;  // where the text column starts, centred in the row
  // The action's button, in the card's coordinates (below the message, at the column's end).
  double actionX = 0, actionY = 0, actionWidth = 0, actionHeight = 0;
};

// Each card's laid-out texts, by toast and by the count of cards behind it, with what they were
// laid out from.
struct CustomTopSnackbarHost::KeptCardTexts {
  struct Entry {
    std::string title, message, action;
    double room = 0;
    SnackbarCardText text;
  };
  std::map<std::pair<std::string, int>, Entry> entries;
};

namespace {

// `maxHeight`: the most a card may take of the window; a text is cut only beyond it.
SnackbarCardText layoutCard(Gtk::Widget& widget, const SnackbarItemData& item, int behind, const AppColors& colors,
                    double maxHeight) {
  SnackbarCardText text;
  double textRight = CustomTopSnackbarHost::kWidth - kRowPadRight - kCloseBox - 4;
  if (behind > 0) {
    text.pill = textLayout(widget, "+" + std::to_string(behind), AppTypography::captionSm(colors.textSecondary), 10,
                           600, 60, -1);
    int pw, ph;
    text.pill->get_pixel_size(pw, ph);
    text.pillWidth = pw + 12;
    text.pillHeight = ph + 4;
    textRight -= 6 + text.pillWidth;
  }
  const double textWidth = std::max(20.0, textRight - kTextX);
  const TextStyle body = AppTypography::bodyBase(colors.textPrimary);
  int w, h;
  if (item.action) {
    text.action = textLayout(widget, item.action->label, AppTypography::labelMd(colors.cyan), 12, 600, textWidth - 16, -1);
    text.action->get_pixel_size(w, h);
    text.actionWidth = w + 16;
    text.actionHeight = h + 8;
  }
  // What the texts may take: the card's room less its padding, strip and action button.
  double room = maxHeight - kRowPadTop - kRowPadBottom - kStrip - (item.action ? kActionGap + text.actionHeight : 0);
  double column = 0;
  if (item.hasTitle()) {
    text.title = textLayout(widget, trimmedTitle(item), AppTypography::labelMd(colors.textPrimary), 12, 600,
                            textWidth, room / 2);
    text.title->get_pixel_size(w, h);
    text.titleHeight = h;
    room -= text.titleHeight + 2;
    text.message = textLayout(widget, item.message, body, 11.5, 400, textWidth, room, 1.3);
    text.message->get_pixel_size(w, h);
    text.messageHeight = h;
    column = text.titleHeight + 2 + text.messageHeight;
  } else {
    text.message = textLayout(widget, item.message, body, 12, 500, textWidth, room, 1.3);
    text.message->get_pixel_size(w, h);
    text.messageHeight = h;
    column = h;
  }
  if (item.action) column += kActionGap + text.actionHeight;
  text.height = kRowPadTop + std::max({24.0, column, text.pillHeight}) + kRowPadBottom + kStrip;
  const double rowHeight = text.height - kStrip - kRowPadTop - kRowPadBottom;
  text.columnTop = kRowPadTop + (rowHeight - column) / 2;
  text.actionX = textRight - text.actionWidth;
  text.actionY = text.columnTop + column - text.actionHeight;
  return text;
}

// The box radius of each of the three passes that approximate a Gaussian of `sigma`.
int boxRadiusFor(double sigma) {
  return std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1) - 1) / 2)));
}
// A blur radius is twice the Gaussian's standard deviation.
constexpr double kShadowSigma = kShadowBlur / 2;
}  // namespace

int CardShadowMasks::reach() { return 3 * boxRadiusFor(kShadowSigma); }

Cairo::RefPtr<Cairo::ImageSurface> CardShadowMasks::mask(double width, double height) {
  const long w4 = std::lround(width * 4), h4 = std::lround(height * 4);
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->width != w4 || entry->height != h4) continue;
    Entry used = std::move(*entry);
    entries_.erase(entry);
    entries_.push_back(std::move(used));
    return entries_.back().surface;
  }
  const int pad = reach();
  const double cardWidth = w4 / 4.0, cardHeight = h4 / 4.0;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, static_cast<int>(std::ceil(cardWidth)) + 2 * pad,
                                             static_cast<int>(std::ceil(cardHeight)) + 2 * pad);
  {
    auto m = Cairo::Context::create(surface);
    roundedRectPath(m, pad, pad, cardWidth, cardHeight, CornerRadii::all(kRadius));
    m->set_source_rgba(0, 0, 0, 1);
    m->fill();
  }
  surface->flush();
  boxBlurAlpha(surface->get_data(), surface->get_width(), surface->get_height(), surface->get_stride(), kShadowSigma);
  surface->mark_dirty();
  if (entries_.size() >= kKept) entries_.erase(entries_.begin());
  entries_.push_back({w4, h4, surface});
  return surface;
}

void paintCardShadow(const Cairo::RefPtr<Cairo::Context>& cr, CardShadowMasks& masks, double width, double height,
                     Argb color) {
  // The card's shape offset downwards and blurred: three box blurs come within a few percent of
  // the Gaussian.
  const int pad = CardShadowMasks::reach();
  cr->save();
  setSourceArgb(cr, color);
  cr->mask(masks.mask(width, height), -pad, kShadowOffset - pad);
  cr->restore();
}

void boxBlurAlpha(unsigned char* data, int width, int height, int stride, double sigma) {
  if (sigma <= 0 || width <= 0 || height <= 0) return;
  const int radius = boxRadiusFor(sigma);
  std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
  auto pass = [&](int count, int length, auto at) {
    for (int k = 0; k < count; ++k) {
      for (int i = 0; i < length; ++i) line[i] = at(k, i);
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, length - 1)];
      for (int i = 0; i < length; ++i) {
        at(k, i) = static_cast<unsigned char>(sum / (2 * radius + 1));
        sum += line[std::min(i + radius + 1, length - 1)] - line[std::max(i - radius, 0)];
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    pass(height, width, [&](int y, int x) -> unsigned char& { return data[y * stride + x]; });
    pass(width, height, [&](int x, int y) -> unsigned char& { return data[y * stride + x]; });
  }
}

namespace {

void paintCard(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, CardShadowMasks& shadows,
               const SnackbarItemData& item, const SnackbarCardText& text, double remaining, const AppColors& colors) {
  const double width = CustomTopSnackbarHost::kWidth;
  const double height = text.height;
  // shadow, card, border
  paintCardShadow(cr, shadows, width, height, colors.black.withOpacity(colors.isDark() ? 0.30 : 0.08));
  roundedRectPath(cr, 0.5, 0.5, width - 1, height - 1, CornerRadii::all(kRadius));
  setSourceArgb(cr, colors.surface);
  cr->fill_preserve();
  setSourceArgb(cr, colors.border);
  cr->set_line_width(1);
  cr->stroke();

  const Argb kind = kindColor(item.type, colors);
  const double rowTop = kRowPadTop;
  const double rowHeight = height - kStrip - kRowPadTop - kRowPadBottom;
  const double tileY = rowTop + (rowHeight - 24) / 2;
  roundedRectPath(cr, 12, tileY, 24, 24, CornerRadii::all(6));
  setSourceArgb(cr, kind, 0.12);
  cr->fill();
  paintGlyph(cr, widget, kindGlyph(item.type), 17, tileY + 5, 14, kind);

  if (text.title) {
    const double y = text.columnTop;
    cr->move_to(kTextX, y);
    setSourceArgb(cr, colors.textPrimary);
    text.title->show_in_cairo_context(cr);
    cr->move_to(kTextX, y + text.titleHeight + 2);
    setSourceArgb(cr, colors.textSecondary);
    text.message->show_in_cairo_context(cr);
  } else {
    cr->move_to(kTextX, text.columnTop);
    setSourceArgb(cr, colors.textPrimary);
    text.message->show_in_cairo_context(cr);
  }
  if (text.action) {
    roundedRectPath(cr, text.actionX + 0.5, text.actionY + 0.5, text.actionWidth - 1, text.actionHeight - 1,
                    CornerRadii::all(6));
    setSourceArgb(cr, colors.surfaceRaised);
    cr->fill_preserve();
    setSourceArgb(cr, colors.border);
    cr->set_line_width(1);
    cr->stroke();
    cr->move_to(text.actionX + 8, text.actionY + 4);
    setSourceArgb(cr, colors.cyan);
    text.action->show_in_cairo_context(cr);
  }
  if (text.pill) {
    const double pillX = width - kRowPadRight - kCloseBox - 4 - text.pillWidth;
    const double pillY = rowTop + (rowHeight - text.pillHeight) / 2;
    roundedRectPath(cr, pillX, pillY, text.pillWidth, text.pillHeight, CornerRadii::all(text.pillHeight / 2));
    setSourceArgb(cr, colors.surfaceRaised);
    cr->fill_preserve();
    setSourceArgb(cr, colors.borderSubtle);
    cr->stroke();
    cr->move_to(pillX + 6, pillY + 2);
    setSourceArgb(cr, colors.textSecondary);
    text.pill->show_in_cairo_context(cr);
  }
  cr->begin_new_path();  // paintGlyph draws at the current point when there is one
  paintGlyph(cr, widget, MaterialIcons::close, width - kRowPadRight - kCloseBox + 4, rowTop + (rowHeight - 14) / 2, 14,
             colors.textMuted);

  // countdown strip
  cr->rectangle(1, height - kStrip - 1, width - 2, kStrip);
  setSourceArgb(cr, kind, 0.10);
  cr->fill();
  cr->rectangle(1, height - kStrip - 1, (width - 2) * std::clamp(remaining, 0.0, 1.0), kStrip);
  setSourceArgb(cr, kind, 0.85);
  cr->fill();
}

// Glides run over the theme's standard duration; under reduced motion they jump.
std::chrono::microseconds motionLength() {
  const auto length = ThemeController::instance().durations().standard;
  return kitMotionEnabled(length) ? length : std::chrono::microseconds(0);
}

}  // namespace

namespace {
// The widgets toasts keep clear of, and the layers that place themselves by them.
std::vector<Gtk::Widget*>& snackbarKeptClearWidgets() {
  static std::vector<Gtk::Widget*> widgets;
  return widgets;
}
// The dialogs and overlays whose controls toasts keep clear of.
std::vector<Gtk::Widget*>& snackbarControlLayers() {
  static std::vector<Gtk::Widget*> layers;
  return layers;
}
std::vector<CustomTopSnackbarHost*>& snackbarLayersAlive() {
  static std::vector<CustomTopSnackbarHost*> layers;
  return layers;
}

// Where each control of `widget` shows in `overlay`: every mapped widget that takes the focus
// (not a scrolled view's frame), cut to the scrolled views it lies in; a control's insides are
// part of it.
void addShownControls(Gtk::Widget& widget, Gtk::Widget& overlay, std::vector<Gdk::Rectangle>& out) {
  if (!widget.get_mapped()) return;
  const bool frame = GTK_IS_SCROLLED_WINDOW(widget.gobj()) || GTK_IS_VIEWPORT(widget.gobj());
  if (widget.get_can_focus() && !frame) {
    int x = 0, y = 0;
    if (!widget.translate_coordinates(overlay, 0, 0, x, y)) return;
    Gdk::Rectangle shown(x, y, widget.get_allocated_width(), widget.get_allocated_height());
    for (Gtk::Widget* up = widget.get_parent(); up != nullptr && up != &overlay; up = up->get_parent()) {
      if (!GTK_IS_SCROLLED_WINDOW(up->gobj())) continue;
      int vx = 0, vy = 0;
      if (!up->translate_coordinates(overlay, 0, 0, vx, vy)) return;
      bool overlaps = false;
      shown.intersect(Gdk::Rectangle(vx, vy, up->get_allocated_width(), up->get_allocated_height()), overlaps);
      if (!overlaps) return;
    }
    if (shown.get_width() > 0 && shown.get_height() > 0) out.push_back(shown);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) addShownControls(*child, overlay, out);
  }
}
// Places every layer again, once the widget that moved or came or went has been laid out.
void snackbarLayersPlaceAgain() {
  Glib::signal_idle().connect_once([] {
    for (CustomTopSnackbarHost* layer : snackbarLayersAlive()) {
      if (layer->get_visible()) layer->queue_resize();
    }
  });
}
}  // namespace

void CustomTopSnackbarHost::keepClearOf(Gtk::Widget& widget) {
  snackbarKeptClearWidgets().push_back(&widget);
  widget.signal_map().connect([] { snackbarLayersPlaceAgain(); });
  widget.signal_unmap().connect([] { snackbarLayersPlaceAgain(); });
  widget.add_destroy_notify_callback(&widget, [](void* gone) -> void* {
    auto& widgets = snackbarKeptClearWidgets();
    widgets.erase(std::remove(widgets.begin(), widgets.end(), static_cast<Gtk::Widget*>(gone)), widgets.end());
    return nullptr;
  });
}

void CustomTopSnackbarHost::keepControlsClear(Gtk::Widget& layer) {
  snackbarControlLayers().push_back(&layer);
  layer.signal_map().connect([] { snackbarLayersPlaceAgain(); });
  layer.signal_unmap().connect([] { snackbarLayersPlaceAgain(); });
  layer.add_destroy_notify_callback(&layer, [](void* gone) -> void* {
    auto& layers = snackbarControlLayers();
    layers.erase(std::remove(layers.begin(), layers.end(), static_cast<Gtk::Widget*>(gone)), layers.end());
    return nullptr;
  });
}

CustomTopSnackbarHost::StackPlace CustomTopSnackbarHost::stackPlaceAvoiding(
    double windowWidth, double windowHeight, double top, double height, const std::vector<Gdk::Rectangle>& clear,
    const std::vector<Gdk::Rectangle>& controls) {
  const auto covered = [&](double left, double at, const std::vector<Gdk::Rectangle>& rects) {
    double area = 0;
    for (const Gdk::Rectangle& r : rects) {
      const double across = std::min(left + kWidth, double(r.get_x() + r.get_width())) - std::max(left, double(r.get_x()));
      const double down = std::min(at + height, double(r.get_y() + r.get_height())) - std::max(at, double(r.get_y()));
      if (across > 0 && down > 0) area += across * down;
    }
    return area;
  };
  // What a place costs: first what it covers of the widgets kept clear, then of the controls.
  const auto cost = [&](double left, double at) { return std::pair{covered(left, at, clear), covered(left, at, controls)}; };
  // The place the widgets kept clear give, as before any control counted.
  const double keptLeft = stackLeftAvoiding(windowWidth, top, height, clear);
  StackPlace best{keptLeft, stackTopAvoiding(windowHeight, keptLeft, top, height, clear)};
  auto bestCost = cost(best.left, best.top);
  if (bestCost == std::pair{0.0, 0.0}) return best;
  // Else the first free place from the top right: at the usual top or just below something in
  // the way, at the usual right, beside something or at the left edge; where none is free, the
  // one that covers least.
  const double usual = windowWidth - kPaddingRight - kWidth;
  const auto tidy = [](std::vector<double>& values, auto order) {
    for (double& v : values) v = std::round(v);
    std::sort(values.begin(), values.end(), order);
    values.erase(std::unique(values.begin(), values.end()), values.end());
  };
  std::vector<double> tops{top};
  for (const auto* rects : {&clear, &controls}) {
    for (const Gdk::Rectangle& r : *rects) tops.push_back(r.get_y() + r.get_height() + kStackGap);
  }
  tidy(tops, std::less<double>());
  for (const double at : tops) {
    if (at < top || at + height > windowHeight) continue;
    // Beside what lies across this band.
    std::vector<double> lefts{usual, kPaddingRight};
    for (const auto* rects : {&clear, &controls}) {
      for (const Gdk::Rectangle& r : *rects) {
        if (r.get_y() >= at + height || r.get_y() + r.get_height() <= at) continue;
        lefts.push_back(r.get_x() - kPaddingRight - kWidth);
        lefts.push_back(r.get_x() + r.get_width() + kPaddingRight);
      }
    }
    tidy(lefts, std::greater<double>());
    for (const double left : lefts) {
      if (left < kPaddingRight || left > usual) continue;
      const auto placed = cost(left, at);
      if (placed < bestCost) {
        best = {left, at};
        bestCost = placed;
        if (bestCost == std::pair{0.0, 0.0}) return best;
      }
    }
  }
  return best;
}

double CustomTopSnackbarHost::stackLeftAvoiding(double windowWidth, double top, double height,
                                                const std::vector<Gdk::Rectangle>& clear) {
  const double usual = windowWidth - kPaddingRight - kWidth;
  auto covers = [&](double left) {
    for (const Gdk::Rectangle& r : clear) {
      const bool across = left < r.get_x() + r.get_width() && left + kWidth > r.get_x();
      const bool down = top < r.get_y() + r.get_height() && top + height > r.get_y();
      if (across && down) return true;
    }
    return false;
  };
  if (!covers(usual)) return usual;
  // Left of the leftmost widget in the way, else at the window's left edge.
  double besideLeft = usual;
  for (const Gdk::Rectangle& r : clear) {
    const bool down = top < r.get_y() + r.get_height() && top + height > r.get_y();
    if (down) besideLeft = std::min(besideLeft, r.get_x() - kPaddingRight - kWidth);
  }
  for (const double left : {besideLeft, kPaddingRight}) {
    if (left >= kPaddingRight && !covers(left)) return left;
  }
  return usual;
}

double CustomTopSnackbarHost::stackTopAvoiding(double windowHeight, double left, double top, double height,
                                               const std::vector<Gdk::Rectangle>& clear) {
  double below = top;
  for (const Gdk::Rectangle& r : clear) {
    const bool across = left < r.get_x() + r.get_width() && left + kWidth > r.get_x();
    const bool down = top < r.get_y() + r.get_height() && top + height > r.get_y();
    if (across && down) below = std::max(below, static_cast<double>(r.get_y() + r.get_height()) + kStackGap);
  }
  return below + height <= windowHeight ? below : top;
}

bool CustomTopSnackbarHost::placeInOverlay(Gtk::Widget* child, Gdk::Rectangle& allocation) {
  if (child != this) return false;
  std::vector<Gdk::Rectangle> clear, controls;
  for (Gtk::Widget* widget : snackbarKeptClearWidgets()) {
    if (!widget->get_mapped() || widget->get_toplevel() != overlay_.get_toplevel()) continue;
    int x = 0, y = 0;
    if (!widget->translate_coordinates(overlay_, 0, 0, x, y)) continue;
    clear.emplace_back(x, y, widget->get_allocated_width(), widget->get_allocated_height());
  }
  for (Gtk::Widget* layer : snackbarControlLayers()) {
    if (layer->get_mapped() && layer->get_toplevel() == overlay_.get_toplevel()) addShownControls(*layer, overlay_, controls);
  }
  if (clear.empty() && controls.empty()) return false;  // the overlay's own placement: top right
  int minimumWidth = 0, width = 0, minimumHeight = 0, height = 0;
  get_preferred_width(minimumWidth, width);
  get_preferred_height_for_width(width, minimumHeight, height);
  // The preferred sizes hold the margins: the cards are kWidth wide at the right, under the top one.
  // The same question as last time (a frame of a glide, a relayout elsewhere) has the same answer.
  PlaceQuestion question{overlay_.get_allocated_width(), overlay_.get_allocated_height(), height, clear, controls};
  if (!lastPlace_ || lastPlace_->first != question) {
    const StackPlace answer = stackPlaceAvoiding(question.width, question.height, kPaddingTop,
                                                 height - kPaddingTop, clear, controls);
    lastPlace_.emplace(std::move(question), answer);
  }
  const StackPlace place = lastPlace_->second;
  allocation = Gdk::Rectangle(static_cast<int>(std::lround(place.left + kWidth + kPaddingRight)) - width,
                              static_cast<int>(std::lround(place.top - kPaddingTop)), width, height);
  return true;
}

CustomTopSnackbarHost::CustomTopSnackbarHost(SnackbarService& service, Gtk::Overlay& overlay)
    // A type of its own: its accessible lists the toasts (ToastAccessibles).
    : Glib::ObjectBase("KestruneToastLayer"),
      service_(service),
      overlay_(overlay),
      texts_(std::make_unique<KeptCardTexts>()) {
  snackbarLayersAlive().push_back(this);
  // The texts are laid out in the theme's fonts and the language's phrases.
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { texts_->entries.clear(); });
  languageChanged_ = signalLanguageChanged().connect([this] { texts_->entries.clear(); });
  placement_ = overlay_.signal_get_child_position().connect(sigc::mem_fun(*this, &CustomTopSnackbarHost::placeInOverlay),
                                                            /*after=*/false);
  set_name("snackbar-host");
  set_halign(Gtk::ALIGN_END);
  set_valign(Gtk::ALIGN_START);
  set_margin_top(static_cast<int>(kPaddingTop));
  set_margin_end(static_cast<int>(kPaddingRight));
  add_events(Gdk::KEY_PRESS_MASK);
  set_no_show_all(true);
  // Its one keyboard stop is the focused toast's button; it takes the focus only from Tab.
  set_can_focus(false);
  accessibles_ = std::make_unique<ToastAccessibles>(GTK_WIDGET(gobj()));
  if (auto accessible = get_accessible()) accessible->set_role(Atk::ROLE_PUSH_BUTTON);
  overlay_.add_overlay(*this);
  // The pointer passes through the layer's window to what lies under it; the layer sees it on
  // its way there (followWindowPointer) and takes only what is its own.
  overlay_.set_overlay_pass_through(*this, true);
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(GTK_WIDGET(gobj()), nothing);
  cairo_region_destroy(nothing);
  // Toasts are read above dialogs: a notice posted from a dialog is not dimmed by its own layer.
  keepOverlayOnTop(*this);
  listenerId_ = service_.addListener([this](const std::vector<SnackbarService::Item>& items) { onItems(items); });
  service_.attachOverlay(this);
}

CustomTopSnackbarHost::~CustomTopSnackbarHost() {
  stopFollowingWindowPointer();
  windowFocus_.disconnect();
  windowKeys_.disconnect();
  if (focusCameFrom_) g_object_remove_weak_pointer(G_OBJECT(focusCameFrom_), reinterpret_cast<gpointer*>(&focusCameFrom_));
  placement_.disconnect();
  themeChanged_.disconnect();
  languageChanged_.disconnect();
  auto& layers = snackbarLayersAlive();
  layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
  service_.removeListener(listenerId_);
  service_.attachOverlay(nullptr);
  if (tickId_) remove_tick_callback(tickId_);
}

void CustomTopSnackbarHost::mount() {
  if (mounted_) return;
  mounted_ = true;
  expanded_ = 0;  // a new stack starts collapsed
  hovered_ = false;
  taking_ = pressed_ = false;
  lastTickUs_ = kitNow();
  followWindowFocus();
  followWindowPointer();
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
  // Runs on the next tick of the frame clock, so what it changes starts moving on a later frame
  // than the change that asked for it.
  afterFrame_.push_back(std::move(work));
}

void CustomTopSnackbarHost::onItems(const std::vector<SnackbarService::Item>& items) {
  items_ = items;
  if (accessibles_) accessibles_->sync(items_);
  std::map<std::string, Countdown> kept;
  for (size_t i = 0; i < items_.size(); ++i) {
    Countdown countdown = countdowns_.count(items_[i]->id) ? countdowns_[items_[i]->id] : Countdown{};
    countdown.lengthUs =
        std::chrono::microseconds(snackbarCountdownFor(static_cast<int>(i), items_[i]->displayDuration)).count();
    kept[items_[i]->id] = countdown;
  }
  countdowns_ = std::move(kept);
  for (auto entry = texts_->entries.begin(); entry != texts_->entries.end();) {
    const bool shown = std::any_of(items_.begin(), items_.end(),
                                   [&](const SnackbarService::Item& item) { return item->id == entry->first.first; });
    entry = shown ? std::next(entry) : texts_->entries.erase(entry);
  }
  relayout();
}

void CustomTopSnackbarHost::relayout() {
  // The stack is laid out with each card's own height, measured from its text at the card's
  // width, so a wrapped message or a title never runs into the card below.
  std::vector<double> heights;
  const double windowHeight = overlayHeight();
  laidOutRoom_ = cardRoom();
  for (size_t i = 0; i < items_.size(); ++i) heights.push_back(cardTexts(i, 0).height);
  layout_ = layoutSnackbarStack(heights, expanded_, windowHeight);
  // The "+N" pill narrows the text of the last shown card, which may then wrap.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (layout_.slots[i].countBehind == 0) continue;
    const double withPill = cardTexts(i, layout_.slots[i].countBehind).height;
    if (withPill != heights[i]) {
      heights[i] = withPill;
      layout_ = layoutSnackbarStack(heights, expanded_, windowHeight);
    }
  }
  expanded_ = layout_.expanded;

  // A card that is new to the stack starts where it is placed (a fresh one waits in its entry
  // pose); one already here glides from wherever it is to its new place and pose. Changes within
  // one frame count as one: cards posted together all start in their final places.
  const std::int64_t now = kitNow();
  const auto length = motionLength();
  const bool firstLayout = motion_.empty();
  std::map<std::string, Motion> next;
  for (size_t i = 0; i < items_.size(); ++i) {
    const SnackbarItemData& item = *items_[i];
    const SnackbarSlot& slot = layout_.slots[i];
    const SnackbarPose pose = snackbarPoseFor(item.visible, item.dismissing);
    auto found = motion_.find(item.id);
    Motion m;
    if (found == motion_.end() || found->second.bornFrame == frame_) {
      if (found != motion_.end()) m = found->second;
      else m.bornFrame = frame_;
      m.top.jump(slot.top);
      m.stackScale.jump(slot.scale);
      m.stackOpacity.jump(slot.opacity);
      m.dx.jump(pose.dx);
      m.dy.jump(pose.dy);
      m.scale.jump(pose.scale);
      m.opacity.jump(pose.opacity);
    } else {
      m = found->second;
      m.top.aim(slot.top, now, length, MotionCurve::easeOutCubic);
      m.stackScale.aim(slot.scale, now, length, MotionCurve::easeOutCubic);
      m.stackOpacity.aim(slot.opacity, now, length, MotionCurve::easeOut);
      m.dx.aim(pose.dx, now, length, MotionCurve::easeOutCubic);
      m.dy.aim(pose.dy, now, length, MotionCurve::easeOutCubic);
      m.scale.aim(pose.scale, now, length, MotionCurve::easeOutCubic);
      m.opacity.aim(pose.opacity, now, length, MotionCurve::easeOut);
    }
    m.anchorBottom = slot.tucked;
    m.height = heights[i];
    next[item.id] = std::move(m);
  }
  motion_ = std::move(next);
  if (firstLayout) boxBornFrame_ = frame_;
  if (items_.empty() || boxBornFrame_ == frame_) {
    box_.jump(layout_.height);
  } else {
    box_.aim(layout_.height, now, length, MotionCurve::easeOutCubic);
  }
  applySize(now);
  followKeyboardActions();
  queue_draw();
}

void CustomTopSnackbarHost::applySize(std::int64_t nowUs) {
  const double tallest = box_.settled(nowUs) ? box_.target() : std::max(box_.at(nowUs), box_.target());
  const int height = std::max(1, static_cast<int>(std::ceil(tallest)));
  if (height == sizedHeight_) return;
  sizedHeight_ = height;
  set_size_request(static_cast<int>(kWidth), height);
}

std::optional<CustomTopSnackbarHost::CardFrame> CustomTopSnackbarHost::cardFrame(const std::string& id) const {
  auto found = motion_.find(id);
  if (found == motion_.end()) return std::nullopt;
  const Motion& m = found->second;
  const std::int64_t now = kitNow();
  CardFrame frame;
  frame.top = m.top.at(now);
  frame.height = m.height;
  frame.stackScale = m.stackScale.at(now);
  frame.anchorBottom = m.anchorBottom;
  frame.dx = m.dx.at(now) * kWidth;
  frame.dy = m.dy.at(now) * m.height;
  frame.scale = m.scale.at(now);
  frame.opacity = m.stackOpacity.at(now) * m.opacity.at(now);
  return frame;
}

double CustomTopSnackbarHost::boxHeight() const { return box_.at(kitNow()); }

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
  ++frame_;
  auto pending = std::move(afterFrame_);
  afterFrame_.clear();
  for (auto& work : pending) work();
  applySize(now);
  if (hovered_ || has_focus()) {  // hovering or a focused button freezes every countdown; glides go on
    const bool moving = gliding(now);
    if (moving || glidedLastFrame_) queue_draw();
    glidedLastFrame_ = moving;
    return;
  }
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
  if (step > 0) queueFrameDraw(now);
  for (const std::string& id : finished) service_.dismissById(id);
}

bool CustomTopSnackbarHost::gliding(std::int64_t nowUs) const {
  if (!box_.settled(nowUs)) return true;
  for (const auto& [id, m] : motion_) {
    for (const SnackbarGlide* glide : {&m.top, &m.stackScale, &m.stackOpacity, &m.dx, &m.dy, &m.scale, &m.opacity}) {
      if (!glide->settled(nowUs)) return true;
    }
  }
  return false;
}

void CustomTopSnackbarHost::queueFrameDraw(std::int64_t nowUs) {
  const bool moving = gliding(nowUs);
  const bool whole = moving || glidedLastFrame_;
  glidedLastFrame_ = moving;
  if (whole) {
    queue_draw();
    return;
  }
  // At rest only the strips of the cards counting down change.
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const auto& item = items_[i];
    if (layout_.slots[i].tucked || !item->visible || item->dismissing) continue;
    const auto frame = cardFrame(item->id);
    if (!frame || frame->opacity <= 0.001) continue;
    if (frame->stackScale != 1.0 || frame->scale != 1.0 || frame->dx != 0 || frame->dy != 0) {
      queue_draw();
      return;
    }
    const double stripTop = frame->top + frame->height - kStrip - 1;
    queue_draw_area(0, static_cast<int>(std::floor(stripTop)) - 1, static_cast<int>(kWidth),
                    static_cast<int>(std::ceil(kStrip)) + 3);
  }
}

const SnackbarCardText& CustomTopSnackbarHost::cardTexts(size_t index, int behind) {
  const SnackbarItemData& item = *items_[index];
  auto& entry = texts_->entries[{item.id, behind}];
  const std::string title = item.title.value_or("");
  const std::string action = item.action ? item.action->label : std::string();
  if (!entry.text.message || entry.title != title || entry.message != item.message || entry.action != action ||
      entry.room != laidOutRoom_) {
    entry.title = title;
    entry.message = item.message;
    entry.action = action;
    entry.room = laidOutRoom_;
    entry.text = layoutCard(*this, item, behind, ThemeController::instance().colors(), laidOutRoom_);
  }
  return entry.text;
}

void CustomTopSnackbarHost::on_style_updated() {
  Gtk::DrawingArea::on_style_updated();
  texts_->entries.clear();
}

void CustomTopSnackbarHost::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  Gtk::DrawingArea::on_screen_changed(previous);
  texts_->entries.clear();
}

double CustomTopSnackbarHost::overlayHeight() const {
  const double height = overlay_.get_allocated_height();
  return height <= 1 ? 680 : height;  // before the first allocation: the smallest window's
}

double CustomTopSnackbarHost::cardRoom() const {
  // below the stack's top padding, with the side padding left free at the bottom
  return std::max(0.0, overlayHeight() - kPaddingTop - kPaddingRight);
}

void CustomTopSnackbarHost::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::DrawingArea::on_size_allocate(allocation);
  // A window made lower (or higher) gives a long toast another room: it is laid out again once
  // this allocation is over.
  if (!items_.empty() && cardRoom() != laidOutRoom_ && !relayoutQueued_) {
    relayoutQueued_ = true;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
          relayoutQueued_ = false;
          relayout();
        },
        *this));
  }
  // The cards' shadows reach past the stack's box.
  const int pad = CardShadowMasks::reach();
  Gtk::Allocation clip(allocation.get_x() - pad, allocation.get_y(), allocation.get_width() + 2 * pad,
                       allocation.get_height() + pad + static_cast<int>(kShadowOffset));
  set_clip(clip);
}

bool CustomTopSnackbarHost::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppColors& colors = ThemeController::instance().colors();
  // Nothing but the shadows is drawn outside the stack's box, so a card slides in from near its
  // right edge.
  const double reach = CardShadowMasks::reach();
  cr->rectangle(-reach, 0, kWidth + 2 * reach, boxHeight() + reach + kShadowOffset);
  cr->clip();
  // oldest first, so the newest is painted on top
  for (int i = static_cast<int>(items_.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(layout_.slots.size())) continue;
    const SnackbarItemData& item = *items_[i];
    const auto frame = cardFrame(item.id);
    if (!frame || frame->opacity <= 0.001) continue;
    const SnackbarCardText& text = cardTexts(static_cast<size_t>(i), layout_.slots[i].countBehind);
    const double width = kWidth;
    const double height = text.height;
    cr->save();
    if (layout_.slots[i].tucked) {
      // A tucked card shows only below the card in front of it: one taller than that card does
      // not rise above it, and its text does not show through the translucent cards of the deck.
      const double top = tuckedVisibleTop(static_cast<size_t>(i));
      cr->rectangle(-reach, top, kWidth + 2 * reach, boxHeight() + reach + kShadowOffset - top);
      cr->clip();
    }
    cr->translate(0, frame->top);
    if (frame->stackScale != 1.0) {
      const double ax = frame->anchorBottom ? width / 2 : width;
      const double ay = frame->anchorBottom ? height : 0;
      cr->translate(ax, ay);
      cr->scale(frame->stackScale, frame->stackScale);
      cr->translate(-ax, -ay);
    }
    cr->translate(frame->dx, frame->dy);
    if (frame->scale != 1.0) {
      cr->translate(width, 0);
      cr->scale(frame->scale, frame->scale);
      cr->translate(-width, 0);
    }
    cr->push_group();
    paintCard(cr, *this, shadows_, item, text, remaining(item.id), colors);
    if (text.action && has_focus() && item.id == focusedAction_) {
      paintFocusRing(*this, cr, text.actionX, text.actionY, text.actionWidth, text.actionHeight, CornerRadii::all(6));
    }
    if (has_focus() && isCloseStop(focusedAction_) && toastOfStop(focusedAction_) == item.id) {
      const double rowHeight = height - kStrip - kRowPadTop - kRowPadBottom;
      paintFocusRing(*this, cr, kWidth - kRowPadRight - kCloseBox, kRowPadTop + (rowHeight - kCloseBox) / 2, kCloseBox,
                     kCloseBox, CornerRadii::all(6));
    }
    cr->pop_group_to_source();
    cr->paint_with_alpha(frame->opacity);
    cr->restore();
  }
  return true;
}

double CustomTopSnackbarHost::tuckedVisibleTop(size_t index) const {
  if (index == 0 || index >= items_.size()) return 0;
  // (a card behind is narrower than its front card's rounded corners)
  const auto front = cardFrame(items_[index - 1]->id);
  return front ? front->top + front->height : 0;
}

double CustomTopSnackbarHost::cardHeight(size_t index) const {
  auto found = motion_.find(items_[index]->id);
  return found == motion_.end() ? items_[index]->estimatedHeight() : found->second.height;
}

int CustomTopSnackbarHost::hitToast(double x, double y) const {
  // newest on top: the first hit from the front wins
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const SnackbarSlot& slot = layout_.slots[i];
    if (!slot.takesPointer) continue;
    if (x >= 0 && x <= kWidth && y >= slot.top && y <= slot.top + cardHeight(i)) {
      if (!slot.tucked) return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const SnackbarSlot& slot = layout_.slots[i];
    if (slot.tucked && slot.takesPointer && y >= std::max(slot.top, tuckedVisibleTop(i)) &&
        y <= slot.top + cardHeight(i)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool CustomTopSnackbarHost::hitClose(int index, double x, double y) const {
  const SnackbarSlot& slot = layout_.slots[index];
  const double rowTop = slot.top + kRowPadTop;
  const double rowHeight = cardHeight(index) - kStrip - kRowPadTop - kRowPadBottom;
  const double left = kWidth - kRowPadRight - kCloseBox;
  return x >= left && x <= kWidth - 6 && y >= rowTop + (rowHeight - kCloseBox) / 2 &&
         y <= rowTop + (rowHeight + kCloseBox) / 2;
}

bool CustomTopSnackbarHost::hitAction(int index, double x, double y) {
  const SnackbarItemData& item = *items_[index];
  if (!item.action) return false;
  const SnackbarCardText& text = cardTexts(static_cast<size_t>(index), layout_.slots[index].countBehind);
  const double top = layout_.slots[index].top + text.actionY;
  return x >= text.actionX && x <= text.actionX + text.actionWidth && y >= top && y <= top + text.actionHeight;
}

std::optional<std::array<double, 4>> CustomTopSnackbarHost::actionArea(const std::string& id) {
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    if (items_[i]->id != id || !items_[i]->action) continue;
    const SnackbarCardText& text = cardTexts(i, layout_.slots[i].countBehind);
    return std::array<double, 4>{text.actionX, layout_.slots[i].top + text.actionY, text.actionWidth, text.actionHeight};
  }
  return std::nullopt;
}

namespace {
// Whether `widget` takes the pointer as a control: it takes the focus (every control of the kit
// does) or asks for presses (a row that toggles its switch when clicked anywhere), and is no
// scrolled view's frame, no dialog's dim layer nor the window. The dim layer asks for presses only
// to close its dialog: a click on a notice over it is the notice's, not a dismissal of the dialog
// (which would lose what the user had typed there).
bool isPointerControl(GtkWidget* widget) {
  if (GTK_IS_SCROLLED_WINDOW(widget) || GTK_IS_VIEWPORT(widget) || GTK_IS_WINDOW(widget)) return false;
  if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "kit-dialog-scrim")) return false;
  return gtk_widget_get_can_focus(widget) || (gtk_widget_get_events(widget) & GDK_BUTTON_PRESS_MASK) != 0;
}

// Whether a control lies at (x, y) of the toplevel `window` under what the pointer event reached:
// the widget the display picked with the layer out of the way, the innermost of its children there
// (those without a window of their own are not picked by the display), or anything it lies in.
bool controlUnderPointer(GdkEvent* event, GtkWidget* window, GtkWidget* layer, double x, double y) {
  GtkWidget* under = gtk_get_event_widget(event);
  if (under == nullptr || under == layer || gtk_widget_is_ancestor(under, layer)) return false;
  const auto contains = [&](GtkWidget* widget) {
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(window, widget, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                                          &wx, &wy)) {
      return false;
    }
    return wx >= 0 && wy >= 0 && wx < gtk_widget_get_allocated_width(widget) && wy < gtk_widget_get_allocated_height(widget);
  };
  GtkWidget* deepest = under;
  for (bool deeper = true; deeper && GTK_IS_CONTAINER(deepest);) {
    deeper = false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(deepest));
    // The last child is drawn on top where children overlap (an overlay's layers).
    for (GList* at = g_list_last(children); at != nullptr; at = at->prev) {
      auto* child = GTK_WIDGET(at->data);
      if (child == layer || !gtk_widget_get_mapped(child)) continue;
      if (GTK_IS_OVERLAY(deepest) && child != gtk_bin_get_child(GTK_BIN(deepest)) &&
          gtk_overlay_get_overlay_pass_through(GTK_OVERLAY(deepest), child)) {
        continue;
      }
      if (!contains(child)) continue;
      deepest = child;
      deeper = true;
      break;
    }
    g_list_free(children);
  }
  for (GtkWidget* at = deepest; at != nullptr; at = gtk_widget_get_parent(at)) {
    if (isPointerControl(at)) return true;
  }
  return false;
}
}  // namespace

namespace {
// Every pointer event of the display reaches the toast layers before GTK dispatches it: what a layer
// takes goes no further, the rest goes on as GTK would have it. Ahead of GTK's own dispatch, a grab
// (an open dialog's) does not hide the layers' buttons.
void dispatchThroughToastLayers(GdkEvent* event, gpointer) {
  for (CustomTopSnackbarHost* layer : snackbarLayersAlive()) {
    if (layer->takePointer(event)) return;
  }
  gtk_main_do_event(event);
}
}  // namespace

void CustomTopSnackbarHost::followWindowPointer() {
  static bool installed = false;
  if (!installed) {
    installed = true;
    gdk_event_handler_set(&dispatchThroughToastLayers, nullptr, nullptr);
  }
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(gobj()));
  if (window == pointerWindow_ || !GTK_IS_WINDOW(window)) return;
  stopFollowingWindowPointer();
  pointerWindow_ = window;
  g_object_add_weak_pointer(G_OBJECT(pointerWindow_), reinterpret_cast<gpointer*>(&pointerWindow_));
  // The pointer's moves reach the window wherever nothing under the pointer asks for them.
  gtk_widget_add_events(pointerWindow_, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                            GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_BUTTON_PRESS_MASK |
                                            GDK_BUTTON_RELEASE_MASK);
}

void CustomTopSnackbarHost::stopFollowingWindowPointer() {
  if (pointerWindow_ == nullptr) return;
  g_object_remove_weak_pointer(G_OBJECT(pointerWindow_), reinterpret_cast<gpointer*>(&pointerWindow_));
  pointerWindow_ = nullptr;
}

std::optional<std::pair<double, double>> CustomTopSnackbarHost::pointerInWindow(const GdkEvent* event) const {
  double x = 0, y = 0;
  if (pointerWindow_ == nullptr || event == nullptr || !gdk_event_get_coords(event, &x, &y)) return std::nullopt;
  // From the display's window the event came to up to the toplevel's.
  GdkWindow* top = gtk_widget_get_window(pointerWindow_);
  GdkWindow* at = event->any.window;
  while (at != nullptr && at != top) {
    gdk_window_coords_to_parent(at, x, y, &x, &y);
    at = gdk_window_get_effective_parent(at);
  }
  if (at == nullptr) return std::nullopt;
  return std::pair{x, y};
}

std::optional<std::pair<double, double>> CustomTopSnackbarHost::pointerInLayer(const std::pair<double, double>& inWindow) {
  int left = 0, top = 0;
  if (!get_realized() || !gtk_widget_translate_coordinates(GTK_WIDGET(gobj()), pointerWindow_, 0, 0, &left, &top)) {
    return std::nullopt;
  }
  return std::pair{inWindow.first - left, inWindow.second - top};
}

void CustomTopSnackbarHost::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  if (!hovered) lastTickUs_ = kitNow();
}

bool CustomTopSnackbarHost::cardTakes(GdkEvent* event, double x, double y, double windowX, double windowY) {
  if (!mounted_ || !get_mapped()) return false;
  if (x < 0 || y < 0 || x >= get_allocated_width() || y >= get_allocated_height()) return false;
  const int index = hitToast(x, y);
  if (index < 0) return false;  // between or beside the cards the pointer goes on
  // Over a control, only the card's own buttons take the pointer.
  return onOwnButton(index, x, y) || !controlUnderPointer(event, pointerWindow_, GTK_WIDGET(gobj()), windowX, windowY);
}

bool CustomTopSnackbarHost::takePointer(GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_LEAVE_NOTIFY: break;
    case GDK_GRAB_BROKEN:
      taking_ = pressed_ = false;
      return false;
    default: return false;
  }
  if (pointerWindow_ == nullptr || (!taking_ && (!mounted_ || !get_mapped()))) {
    setHovered(false);
    return false;
  }
  const auto inWindow = pointerInWindow(event);
  const auto at = inWindow ? pointerInLayer(*inWindow) : std::nullopt;
  if (taking_) {
    // A press the layer took: its moves and its release are the layer's too, even when the card
    // it pressed (and with it the layer) has gone meanwhile.
    if (event->type == GDK_MOTION_NOTIFY && at) pointerMoved(at->first, at->second);
    if (event->type == GDK_BUTTON_RELEASE && event->button.button == 1) {
      taking_ = false;
      if (at && mounted_) pointerReleased(at->first, at->second);
      pressed_ = false;
    }
    return true;
  }
  if (event->type == GDK_LEAVE_NOTIFY) {
    // The pointer left the window (not for a part of it with a window of its own).
    if (event->crossing.window == gtk_widget_get_window(pointerWindow_) && event->crossing.detail != GDK_NOTIFY_INFERIOR) {
      setHovered(false);
    }
    return false;
  }
  if (!at) return false;
  const auto [x, y] = *at;
  setHovered(x >= 0 && y >= 0 && x < get_allocated_width() && y < get_allocated_height());
  const bool press = event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
  if (!(press || event->type == GDK_SCROLL)) return false;
  if (!cardTakes(event, x, y, inWindow->first, inWindow->second)) return false;
  if (event->type == GDK_SCROLL) {
    if (layout_.hiddenCount <= 0) return false;
    double dy = 0;
    if (event->scroll.direction == GDK_SCROLL_SMOOTH) dy = event->scroll.delta_y;
    else if (event->scroll.direction == GDK_SCROLL_DOWN) dy = 1;
    else if (event->scroll.direction == GDK_SCROLL_UP) dy = -1;
    wheel(dy);
    return true;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) {
    taking_ = true;
    pointerPressed(x, y);
  }
  return true;  // a press of another button, or a double press, on the card goes nowhere
}

bool CustomTopSnackbarHost::onPill(int index, double x, double y) {
  const SnackbarSlot& slot = layout_.slots[index];
  if (slot.tucked || slot.countBehind <= 0) return false;
  const SnackbarCardText& text = cardTexts(static_cast<size_t>(index), slot.countBehind);
  if (!text.pill) return false;
  const double rowTop = slot.top + kRowPadTop;
  const double rowHeight = cardHeight(index) - kStrip - kRowPadTop - kRowPadBottom;
  const double pillX = kWidth - kRowPadRight - kCloseBox - 4 - text.pillWidth;
  const double pillY = rowTop + (rowHeight - text.pillHeight) / 2;
  return x >= pillX && x <= pillX + text.pillWidth && y >= pillY && y <= pillY + text.pillHeight;
}

bool CustomTopSnackbarHost::onOwnButton(int index, double x, double y) {
  if (layout_.slots[index].tucked) return false;
  return hitClose(index, x, y) || hitAction(index, x, y) || onPill(index, x, y);
}

void CustomTopSnackbarHost::wheel(double dy) {
  if (layout_.hiddenCount <= 0) return;
  scrollAccumulator_ += dy * 20;
  if (scrollAccumulator_ > kWheelStep) {
    expandStep(1);
    scrollAccumulator_ = 0;
  } else if (scrollAccumulator_ < -kWheelStep) {
    expandStep(-1);
    scrollAccumulator_ = 0;
  }
}

void CustomTopSnackbarHost::pointerPressed(double x, double y) {
  pressed_ = true;
  dragged_ = false;
  pressedToast_ = hitToast(x, y);
  pressX_ = lastX_ = x;
  pressY_ = lastY_ = y;
}

void CustomTopSnackbarHost::pointerMoved(double x, double y) {
  if (!pressed_) return;
  const double dx = x - lastX_;
  const double dy = y - lastY_;
  if (pressedToast_ >= 0 && pressedToast_ < static_cast<int>(items_.size()) && dx > kSwipeDismiss &&
      std::abs(dx) > std::abs(dy)) {
    dragged_ = true;
    service_.dismissById(items_[pressedToast_]->id);
    pressed_ = false;
    return;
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
    lastX_ = x;
    lastY_ = y;
  }
}

void CustomTopSnackbarHost::pointerReleased(double x, double y) {
  if (!pressed_) return;
  pressed_ = false;
  if (dragged_) return;
  const int index = hitToast(x, y);
  if (index < 0 || index != pressedToast_) return;
  const SnackbarSlot& slot = layout_.slots[index];
  if (slot.tucked || slot.countBehind > 0) {
    if (!slot.tucked && hitClose(index, x, y)) {
      service_.dismissById(items_[index]->id);
    } else {
      expandStep(1);
    }
    return;
  }
  if (hitClose(index, x, y)) {
    service_.dismissById(items_[index]->id);
  } else if (hitAction(index, x, y)) {
    runAction(index);
  }
}

void CustomTopSnackbarHost::runAction(int index) {
  // The toast goes first: the action may post a toast of its own.
  auto run = items_[index]->action->run;
  service_.dismissById(items_[index]->id);
  if (run) run();
}

std::vector<std::string> CustomTopSnackbarHost::keyboardActions() const {
  std::vector<std::string> ids;
  if (!mounted_) return ids;
  // Each toast in view: its button, then its close button.
  for (size_t i = 0; i < items_.size() && i < layout_.slots.size(); ++i) {
    const SnackbarItemData& item = *items_[i];
    if (item.dismissing || item.disposed || layout_.slots[i].tucked) continue;
    if (item.action) ids.push_back(item.id);
    ids.push_back(std::string(kCloseStop) + item.id);
  }
  return ids;
}

std::optional<std::string> CustomTopSnackbarHost::focusedAction() const {
  if (!has_focus() || focusedAction_.empty()) return std::nullopt;
  return focusedAction_;
}

void CustomTopSnackbarHost::followKeyboardActions() {
  const std::vector<std::string> actions = keyboardActions();
  // A toast that appears takes no focus (Tab comes to it), unless its button is the way back from
  // what the user just did with the keyboard: then that button takes it, once.
  set_can_focus(!actions.empty());
  for (auto given = focusGiven_.begin(); given != focusGiven_.end();) {
    const bool live = std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return item->id == *given; });
    given = live ? std::next(given) : focusGiven_.erase(given);
  }
  for (const auto& item : items_) {
    if (!item->action || !item->action->takesFocus || focusGiven_.count(item->id) > 0) continue;
    if (std::find(actions.begin(), actions.end(), item->id) == actions.end()) continue;
    focusGiven_.insert(item->id);
    if (!is_sensitive() || !get_mapped()) break;
    focusedAction_ = item->id;
    grab_focus();
    queue_draw();
    return;
  }
  if (!has_focus()) return;
  if (std::find(actions.begin(), actions.end(), focusedAction_) != actions.end()) return;
  if (!actions.empty()) {
    // The focused toast left: the next one's button takes its place.
    focusedAction_ = actions.front();
    nameFocusedAction();
    queue_draw();
    return;
  }
  // The last button went: the focus goes back to the control it came from, else to the first
  // control of the window (never to nothing).
  focusedAction_.clear();
  GtkWidget* back = focusCameFrom_;
  if (back && gtk_widget_get_mapped(back) && gtk_widget_is_sensitive(back) && gtk_widget_get_can_focus(back)) {
    gtk_widget_grab_focus(back);
  } else if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    window->unset_focus();
    window->child_focus(Gtk::DIR_TAB_FORWARD);
  }
}

void CustomTopSnackbarHost::followWindowFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window || windowFocus_.connected()) return;
  // Tab round the window's end clears the focus before it comes here: the control it came from is
  // the last one that had it.
  windowFocus_ = window->signal_set_focus().connect([this](Gtk::Widget* focus) {
    if (!focus || focus == this) return;
    if (focusCameFrom_) g_object_remove_weak_pointer(G_OBJECT(focusCameFrom_), reinterpret_cast<gpointer*>(&focusCameFrom_));
    focusCameFrom_ = GTK_WIDGET(focus->gobj());
    g_object_add_weak_pointer(G_OBJECT(focusCameFrom_), reinterpret_cast<gpointer*>(&focusCameFrom_));
  });
  windowKeys_ = window->signal_key_press_event().connect([this](GdkEventKey* event) { return answerUndoKey(event); },
                                                         /*after=*/false);
  if (Gtk::Widget* focus = window->get_focus(); focus && focus != this && !focusCameFrom_) {
    focusCameFrom_ = GTK_WIDGET(focus->gobj());
    g_object_add_weak_pointer(G_OBJECT(focusCameFrom_), reinterpret_cast<gpointer*>(&focusCameFrom_));
  }
}

bool CustomTopSnackbarHost::answerUndoKey(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_z || !mounted_) return false;
  // The newest such toast still shown, in front or tucked behind a newer one.
  for (size_t i = 0; i < items_.size(); ++i) {
    const SnackbarItemData& item = *items_[i];
    if (!item.action || !item.action->answersUndoKey || item.dismissing || item.disposed) continue;
    runAction(static_cast<int>(i));
    return true;
  }
  return false;
}

void CustomTopSnackbarHost::on_grab_focus() {
  const std::vector<std::string> actions = keyboardActions();
  if (std::find(actions.begin(), actions.end(), focusedAction_) == actions.end()) {
    focusedAction_ = actions.empty() ? std::string() : actions.front();
  }
  nameFocusedAction();
  Gtk::DrawingArea::on_grab_focus();
  queue_draw();
}

bool CustomTopSnackbarHost::on_focus(Gtk::DirectionType direction) {
  const std::vector<std::string> actions = keyboardActions();
  if (actions.empty() || !is_sensitive()) return false;
  const bool forward = direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN || direction == Gtk::DIR_RIGHT;
  if (!has_focus()) {
    grab_focus();
    focusedAction_ = forward ? actions.front() : actions.back();
  } else {
    auto at = std::find(actions.begin(), actions.end(), focusedAction_);
    if (at == actions.end()) {
      focusedAction_ = actions.front();
    } else if (forward) {
      if (at + 1 == actions.end()) return false;  // on to the next control after the toasts
      focusedAction_ = *(at + 1);
    } else {
      if (at == actions.begin()) return false;
      focusedAction_ = *(at - 1);
    }
  }
  nameFocusedAction();
  queue_draw();
  return true;
}

void CustomTopSnackbarHost::nameFocusedAction() {
  // What assistive technologies read for the one stop: the focused button's label.
  for (const auto& item : items_) {
    if (item->id == focusedAction_ && item->action) {
      if (auto accessible = get_accessible()) accessible->set_name(item->action->label);
    }
    if (isCloseStop(focusedAction_) && toastOfStop(focusedAction_) == item->id) {
      if (auto accessible = get_accessible()) accessible->set_name(AppStringAccessors::commonClose());
    }
  }
}

bool CustomTopSnackbarHost::on_key_press_event(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Escape dismisses the focused toast; Space or Enter on its close button does too.
  const bool escape = event->keyval == GDK_KEY_Escape;
  if (mods == 0 && has_focus() && !focusedAction_.empty() &&
      (escape || (isActivationKey(event->keyval) && isCloseStop(focusedAction_)))) {
    service_.dismissById(toastOfStop(focusedAction_));
    return true;
  }
  if (mods != 0 || !has_focus() || !isActivationKey(event->keyval)) return Gtk::DrawingArea::on_key_press_event(event);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->id == focusedAction_ && items_[i]->action) {
      runAction(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

bool CustomTopSnackbarHost::on_focus_out_event(GdkEventFocus* event) {
  queue_draw();
  return Gtk::DrawingArea::on_focus_out_event(event);
}

}  // namespace kestrune
