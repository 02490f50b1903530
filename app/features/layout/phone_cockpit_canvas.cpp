/*
 * Draws the phone with its control elements and turns pointer drags and arrow keys into edits on
 * the shared editor. The widget holds no layout of its own: input calls the cubit, the cubit
 * publishes a state, and the subscription asks for a redraw from it. Painting and hit testing
 * derive the phone rectangle from the same function, so the pointer meets what is on screen. A
 * pointer gesture is recorded at the press but reaches the editor only with the first real
 * movement, and a begun element drag has to be ended once on each path out, including destruction.
 */
#include "app/features/layout/phone_cockpit_canvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/canvas_text.h"
#include "app/core/views/kit_support.h"
#include "app/features/layout/layout_studio_page.h"
#include "core/src/layout/layout_edit_geometry.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {
namespace {

constexpr Argb kPhoneBody{0xFF0B0E14};
constexpr Argb kElementFill{0xFF1B202E};
constexpr Argb kCapFill{0xFF111827};
constexpr Argb kWhite{0xFFFFFFFF};
constexpr double kPhoneMargin = 10;
constexpr double kPhoneRadius = 28;
// Two less than the body's radius, for the inset shape that keeps the grid lines within the body's
// outline.
constexpr double kClipRadius = 26;
// Edge handles: bar and hit area, for a vertical (left/right) handle; a horizontal one is turned.
constexpr double kHandleBarLong = 24, kHandleBarShort = 4;
// Larger than the drawn bar so that it is easy to grab: centred on a bar of 24 by 4, an area of 38
// by 14 reaches 7 pixels past its ends and 5 past its sides.
constexpr double kHandleHitLong = 38, kHandleHitShort = 14;
constexpr char32_t kTouchGlyph = 0xE913;
constexpr char32_t kMenuGlyph = 0xE5D2;  // "menu" of the round icon font

// Limits the radius to half the shorter side, since larger corners would overlap. A box 20 high
// asked for radius 14 gets 10, and a negative size yields 0.
void roundRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  roundedRectPath(cr, x, y, w, h, CornerRadii::all(std::max(0.0, std::min({r, w / 2, h / 2}))));
}

// Top-left of a child of size (cw, ch) aligned in a box: -1 flush with the start, +1 with the end.
double aligned(double start, double extent, double child, double alignment) {
  // Zero centres the child, and values in between shift it in proportion. With extent 100, child
  // 20 and alignment 0.32 the offset is 40 * 1.32 = 52.8.
  return start + (extent - child) / 2 * (1 + alignment);
}

// On the Wii Remote style the back and start buttons carry minus and plus signs; other elements
// and styles fall back to the studio's short code.
std::string systemLabel(CockpitElementId id, FaceButtonStyle style) {
  if (style == FaceButtonStyle::wiiRemote) {
    if (id == CockpitElementId::back) return "\u2212";
    if (id == CockpitElementId::start) return "+";
  }
  return LayoutStudioPage::shortCodeFor(id);
}

struct CanvasFrame {
  PixelRect phone;
  CanvasSize canvas;
};

}  // namespace

// Fits a 6:13 phone, or 13:6 for landscape, into the area less its margins: the full width is
// tried first, and the height takes over if the result is too tall. A portrait area of 320 by 620
// leaves 300 by 600; 300 wide would need 650, so the phone becomes 276 by 600 at (22, 10).
PixelRect phoneRectIn(double areaWidth, double areaHeight, CockpitOrientation orientation) {
  const double ratio = orientation == CockpitOrientation::portrait ? 6.0 / 13.0 : 13.0 / 6.0;
  const double w = std::max(0.0, areaWidth - 2 * kPhoneMargin), h = std::max(0.0, areaHeight - 2 * kPhoneMargin);
  double pw = w, ph = w / ratio;
  if (ph > h) {
    ph = h;
    pw = h * ratio;
  }
  // Whole-pixel origin and size keep the phone's edges and grid lines sharp, and rounding the size
  // down keeps it within the margins. An area no larger than its margins gives a zero size, which
  // callers have to check.
  return {std::round((areaWidth - pw) / 2), std::round((areaHeight - ph) / 2), std::floor(pw), std::floor(ph)};
}

// Sets up input and the subscription. The handlers capture this widget, so the subscription is
// cancelled in the destructor.
PhoneCockpitCanvas::PhoneCockpitCanvas(std::shared_ptr<LayoutEditorCubit> editor) : editor_(std::move(editor)) {
  set_name("layout_studio_canvas");
  // Without this the canvas could not take the keyboard focus, and the arrow keys would not reach
  // it.
  set_can_focus(true);
  set_hexpand(true);
  set_vexpand(true);
  // A drawing area does not ask for pointer or key events by itself, so the ones used here are
  // requested.
  add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::LEAVE_NOTIFY_MASK |
             Gdk::KEY_PRESS_MASK);
  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double x, double y) { onDragBegin(x, y); });
  drag_->signal_drag_update().connect([this](double dx, double dy) { onDragUpdate(dx, dy); });
  drag_->signal_drag_end().connect([this](double dx, double dy) { onDragEnd(dx, dy); });
  // A cancelled sequence closes the gesture without selecting anything. If a drag end arrives as
  // well, finishGesture finds no gesture and does nothing.
  drag_->signal_cancel().connect([this](GdkEventSequence*) { finishGesture(); });
  // The cursor is left alone during a gesture, so it does not change when the pointer runs ahead
  // of the element. Returning false lets other handlers see the motion too.
  signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    if (!gesture_) updateCursor(e->x, e->y);
    return false;
  });
  // Redraws on each published state without comparing it with the last one; GTK gathers requests
  // made before the next frame into one drawing.
  subscription_ = editor_->listen([this](const LayoutEditorState&) { queue_draw(); });
}

// The subscription is cancelled first, so that a state published by ending the drag does not call
// back into a widget being destroyed. A drag that had started is then ended, since the shared
// editor may live on and would otherwise stay in the middle of it.
PhoneCockpitCanvas::~PhoneCockpitCanvas() {
  subscription_.cancel();
  if (gesture_ && gesture_->started) editor_->endElementDrag();
}

PixelRect PhoneCockpitCanvas::phoneRect() const {
  return phoneRectIn(get_allocated_width(), get_allocated_height(), editor_->state().workingConfig.orientation);
}

// Handles exist only for a touchpad that is selected, visible and part of the current mode. The
// paint method draws them under the same conditions, and the two must stay in step or there would
// be invisible handles or dead ones.
std::optional<CanvasEdge> PhoneCockpitCanvas::handleAt(double x, double y, const LayoutEditorState& state) const {
  if (state.selectedElement != CockpitElementId::touchpad || !state.withTouchpad) return std::nullopt;
  const auto placement = state.activeCanvasLayout().placementOf(CockpitElementId::touchpad);
  if (!placement.visible) return std::nullopt;
  const PixelRect phone = phoneRect();
  const PixelRect r = placement.resolveRect(CockpitElementId::touchpad, {phone.width, phone.height}, true);
  // The resolved rectangle is relative to the phone's corner, so the pointer is moved into the
  // same coordinates first.
  const double px = x - phone.left, py = y - phone.top;
  const double cx = r.left + r.width / 2, cy = r.top + r.height / 2;
  auto inside = [&](double hx, double hy, double w, double h) {
    return std::abs(px - hx) <= w / 2 && std::abs(py - hy) <= h / 2;
  };
  // The first match wins. On a very small touchpad the hit areas can overlap, and then left and
  // right are preferred over top and bottom.
  if (inside(r.left, cy, kHandleHitShort, kHandleHitLong)) return CanvasEdge::left;
  if (inside(r.right(), cy, kHandleHitShort, kHandleHitLong)) return CanvasEdge::right;
  if (inside(cx, r.top, kHandleHitLong, kHandleHitShort)) return CanvasEdge::top;
  if (inside(cx, r.bottom(), kHandleHitLong, kHandleHitShort)) return CanvasEdge::bottom;
  return std::nullopt;
}

// Passes the pointer in phone coordinates; beside the phone these are negative or beyond its size.
std::optional<CockpitElementId> PhoneCockpitCanvas::elementAt(double x, double y, const LayoutEditorState& state) const {
  const PixelRect phone = phoneRect();
  return LayoutEditGeometry::hitTest(state.activeCanvasLayout(), {phone.width, phone.height}, state.withTouchpad,
                                     x - phone.left, y - phone.top);
}

// Asks for a handle before an element, just as onDragBegin does, so the cursor announces what a
// press at this point would start.
void PhoneCockpitCanvas::updateCursor(double x, double y) {
  const auto& state = editor_->state();
  std::string name;
  if (const auto edge = handleAt(x, y, state)) {
    name = *edge == CanvasEdge::left || *edge == CanvasEdge::right ? "ew-resize" : "ns-resize";
  } else if (elementAt(x, y, state)) {
    name = "grab";
  }
  // Motion events come in quick succession, so an unchanged cursor is not set again. Without a
  // window the name is not remembered either, and a later motion can still set it.
  if (name == cursorName_ || !get_window()) return;
  cursorName_ = name;
  // Over empty canvas the null cursor removes the widget's own one, and the parent's cursor shows
  // again.
  get_window()->set_cursor(name.empty() ? Glib::RefPtr<Gdk::Cursor>()
                                        : Gdk::Cursor::create(get_display(), name));
}

// Only records what was pressed. Telling the editor about a drag waits for onDragUpdate, so a
// plain click does not open an edit.
void PhoneCockpitCanvas::onDragBegin(double x, double y) {
  // After a click the arrow keys act on the canvas.
  grab_focus();
  const auto& state = editor_->state();
  Gesture g;
  // Handles lie on the touchpad's border and partly over it, so they are tested first; otherwise a
  // press on one would move the touchpad instead of resizing it.
  g.edge = handleAt(x, y, state);
  g.element = g.edge ? std::optional(CockpitElementId::touchpad) : elementAt(x, y, state);
  if (!g.element) {
    // A press on empty canvas is given up so that other widgets may handle it. No gesture is
    // recorded and the selection stays as it is.
    drag_->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  gesture_ = g;
}

// The offsets count from the press point and not from the previous update, which is why the last
// ones are kept for resizing.
void PhoneCockpitCanvas::onDragUpdate(double dx, double dy) {
  if (!gesture_) return;
  const PixelRect phone = phoneRect();
  // Written as a negated comparison so that a size that is not a number is turned away along with
  // zero.
  if (!(phone.width > 0) || !(phone.height > 0)) return;
  if (!gesture_->started) {
    // An update without movement does not start a drag, so the press can still count as a click in
    // onDragEnd.
    if (dx == 0 && dy == 0) return;
    // From here on the editor has an open drag; this flag makes finishGesture or the destructor
    // end it.
    gesture_->started = true;
    editor_->beginElementDrag(*gesture_->element);
    gestureChanged_.emit(true);
  }
  const CanvasSize canvas{phone.width, phone.height};
  if (gesture_->edge) {
    // A handle resizes by this step's movement along its own axis only.
    const double stepX = dx - gesture_->lastDx, stepY = dy - gesture_->lastDy;
    // Only the field of the grabbed edge is set. If the horizontal offset goes from 12 to 15 on
    // the right handle, this update passes right = 3 and ignores vertical movement.
    EdgeDeltas deltas;
    switch (*gesture_->edge) {
      case CanvasEdge::left: deltas.left = stepX; break;
      case CanvasEdge::right: deltas.right = stepX; break;
      case CanvasEdge::top: deltas.top = stepY; break;
      case CanvasEdge::bottom: deltas.bottom = stepY; break;
    }
    editor_->resizeElementByEdge(CockpitElementId::touchpad, canvas, deltas);
  } else {
    // Unlike a resize, a move is given the whole offset since the press and not the last step.
    editor_->dragElementBy(*gesture_->element, dx, dy, canvas);
  }
  gesture_->lastDx = dx;
  gesture_->lastDy = dy;
  queue_draw();
}

// Moves the selected element with the arrow keys, each press being a complete drag of its own.
// Other keys go to the base class.
bool PhoneCockpitCanvas::on_key_press_event(GdkEventKey* event) {
  // Masks out Caps Lock, Num Lock and button bits, which would otherwise count as modifiers and
  // block the arrows.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  double dx = 0, dy = 0;
  switch (event->keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: dx = -1; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: dx = 1; break;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: dy = -1; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: dy = 1; break;
    default: return Gtk::DrawingArea::on_key_press_event(event);
  }
  // Only Shift may accompany an arrow. During a pointer gesture the key is left to the base class,
  // since a second drag would begin and end inside the open one.
  if ((mods & ~GDK_SHIFT_MASK) != 0 || gesture_) return Gtk::DrawingArea::on_key_press_event(event);
  const PixelRect phone = phoneRect();
  if (!(phone.width > 0) || !(phone.height > 0)) return false;
  // A step of a fiftieth of the phone (a two-hundredth with Shift): past the grid's snap, so each
  // press moves the element.
  const double step = (mods & GDK_SHIFT_MASK ? 0.005 : 0.02) * std::max(phone.width, phone.height);
  const CockpitElementId element = editor_->state().selectedElement;
  editor_->beginElementDrag(element);
  editor_->dragElementBy(element, dx * step, dy * step, CanvasSize{phone.width, phone.height});
  editor_->endElementDrag();
  queue_draw();
  // Reports the key as handled, which keeps GTK from using the arrow to move the focus to another
  // widget.
  return true;
}

void PhoneCockpitCanvas::onDragEnd(double dx, double dy) {
  if (!gesture_) return;
  // A press and release without movement selects the element. A handle needs no selection, since
  // it appears only on a touchpad already selected.
  if (!gesture_->started && dx == 0 && dy == 0 && !gesture_->edge) editor_->selectElement(*gesture_->element);
  finishGesture();
}

// The common end for release and cancel; a second call returns at once because the gesture is
// already cleared.
void PhoneCockpitCanvas::finishGesture() {
  if (!gesture_) return;
  const bool started = gesture_->started;
  // Cleared before the editor is called, so that code run by the resulting state change or by the
  // signal already finds no gesture. The flag is copied out first for that reason.
  gesture_.reset();
  if (started) {
    editor_->endElementDrag();
    gestureChanged_.emit(false);
  }
  queue_draw();
}

// Paints from the editor's current state, with the focus ring on top, and keeps the time this took
// in microseconds. The steady clock is used because changes of the system time do not affect it.
bool PhoneCockpitCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto start = std::chrono::steady_clock::now();
  paint(cr, get_allocated_width(), get_allocated_height(), editor_->state());
  paintFocusRing(*this, cr, 0, 0, get_allocated_width(), get_allocated_height(), CornerRadii::all(10), 0);
  lastPaintMicros_ =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return true;
}

// Takes size and state as arguments, so the picture depends on them and the theme, not on the
// widget's allocation. Later steps cover earlier ones: backdrop, snap guides, elements, then the
// touchpad's handles.
void PhoneCockpitCanvas::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height,
                               const LayoutEditorState& state) {
  const PixelRect phone = phoneRectIn(width, height, state.workingConfig.orientation);
  if (!(phone.width > 0) || !(phone.height > 0)) return;
  const double W = phone.width, H = phone.height;
  paintBackdrop(cr, width, height, phone);
  // The shift makes the phone's corner the origin, so resolved rectangles can be used as they are.
  // It and the clip last until the restore at the end.
  cr->save();
  cr->translate(phone.left, phone.top);
  // A plain rectangle clip: a rounded one would make every later fill go through a mask.
  cr->rectangle(0, 0, W, H);
  cr->clip();
  paintGuides(cr, W, H, state);

  const CanvasSize canvas{W, H};
  const auto& layout = state.activeCanvasLayout();
  // The list order is also the stacking order: where elements overlap, the later one is drawn over
  // the earlier.
  for (CockpitElementId id : LayoutStudioPage::elementsForMode(state.withTouchpad)) {
    const auto placement = layout.placementOf(id);
    if (!placement.visible) continue;
    paintElement(cr, id, placement.resolveRect(id, canvas, state.withTouchpad), state);
  }

  // Edge handles of the selected touchpad.
  if (state.withTouchpad && state.selectedElement == CockpitElementId::touchpad) {
    const auto placement = layout.placementOf(CockpitElementId::touchpad);
    if (placement.visible) {
      const PixelRect r = placement.resolveRect(CockpitElementId::touchpad, canvas, true);
      const Argb accent = ThemeController::instance().colors().accent;
      const double cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      auto bar = [&](double x, double y, double w, double h) {
        // A light rim keeps the bar apart from the selection frame it sits on.
        roundRect(cr, x - w / 2, y - h / 2, w, h, 2);
        setSourceArgb(cr, accent);
        // Filling with the path preserved lets the following stroke trace the same outline, a
        // pattern used for the shapes below as well.
        cr->fill_preserve();
        setSourceArgb(cr, kWhite, 0.9);
        cr->set_line_width(1);
        cr->stroke();
      };
      bar(r.left, cy, kHandleBarShort, kHandleBarLong);
      bar(r.right(), cy, kHandleBarShort, kHandleBarLong);
      bar(cx, r.top, kHandleBarLong, kHandleBarShort);
      bar(cx, r.bottom(), kHandleBarLong, kHandleBarShort);
    }
  }
  cr->restore();
}

void PhoneCockpitCanvas::paintBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height,
                                       const PixelRect& phone) {
  const AppColors& colors = ThemeController::instance().colors();
  // Redraws the cached picture only when something it was made from changes. Cyan is the one theme
  // colour used in it, so comparing that is enough to notice a theme change; a new orientation
  // shows up in the phone rectangle.
  if (!backdrop_ || backdropWidth_ != width || backdropHeight_ != height || backdropPhone_ != phone ||
      backdropAccent_ != colors.cyan) {
    // The phone body, its grid and the side bar change only with the size (and the theme).
    backdropWidth_ = width;
    backdropHeight_ = height;
    backdropPhone_ = phone;
    backdropAccent_ = colors.cyan;
    // Rounded up so that a fractional area is fully covered. A new surface starts transparent, so
    // the widget's surroundings show through beside the phone.
    backdrop_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(std::ceil(width)),
                                            static_cast<int>(std::ceil(height)));
    auto g = Cairo::Context::create(backdrop_);
    const double W = phone.width, H = phone.height;
    g->translate(phone.left, phone.top);
    // Fakes a soft shadow with three faint shapes, widest first. For i = 3 the shape reaches 6
    // pixels past the body on each side and the whole is shifted 6 down; where the layers overlap,
    // near the body, the shadow gets darker.
    for (int i = 3; i >= 1; --i) {
      roundRect(g, -i * 2.0, -i * 2.0 + 6, W + i * 4.0, H + i * 4.0, kPhoneRadius + i * 2.0);
      setSourceArgb(g, Argb(0xFF000000), 0.07);
      g->fill();
    }
    // Painted after the shadow so that the body covers the middle of it.
    roundRect(g, 0, 0, W, H, kPhoneRadius);
    setSourceArgb(g, kPhoneBody);
    g->fill_preserve();
    setSourceArgb(g, kWhite, 0.14);
    g->set_line_width(2.2);
    g->stroke();
    roundRect(g, 1.1, 1.1, W - 2.2, H - 2.2, kClipRadius);
    // This clip stays in force for the rest of the picture, so the grid, the centre lines and the
    // side bar cannot reach over the rounded outline.
    g->clip();
    g->set_line_width(1);
    setSourceArgb(g, kWhite, 0.045);
    for (int i = 1; i <= 19; ++i) {
      // Lines stand at each 5 percent of the phone. Rounding and adding a half puts a one-pixel
      // line on pixel centres, which keeps it sharp: a width of 276 gives 14.5 for the first. This
      // relies on the phone's origin being whole.
      const double x = std::round(i * 0.05 * W) + 0.5, y = std::round(i * 0.05 * H) + 0.5;
      g->move_to(x, 0);
      g->line_to(x, H);
      g->move_to(0, y);
      g->line_to(W, y);
    }
    g->stroke();
    g->set_line_width(1.2);
    setSourceArgb(g, colors.cyan, 0.16);
    g->move_to(0.5 * W, 0);
    g->line_to(0.5 * W, H);
    g->move_to(0, 0.5 * H);
    g->line_to(W, 0.5 * H);
    g->stroke();
    // The short bar near the left edge.
    g->set_line_cap(Cairo::LINE_CAP_ROUND);
    g->set_line_width(4);
    setSourceArgb(g, kWhite, 0.12);
    // The round caps add 2 pixels at each end, half the line width, so the ends are pulled in by 2
    // and the bar covers exactly 38 to 62 percent of the height.
    g->move_to(10, 0.38 * H + 2);
    g->line_to(10, 0.62 * H - 2);
    g->stroke();
  }
  cr->set_source(backdrop_, 0, 0);
  cr->paint();
}

// Draws a line for each axis on which a snap is active. The snap positions are fractions of the
// phone, so 0.5 on a width of 276 gives a line at 138.
void PhoneCockpitCanvas::paintGuides(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h,
                                     const LayoutEditorState& state) {
  if (!state.activeSnapX && !state.activeSnapY) return;
  cr->set_line_width(1.8);
  setSourceArgb(cr, ThemeController::instance().colors().accent);
  if (state.activeSnapX) {
    cr->move_to(*state.activeSnapX * w, 0);
    cr->line_to(*state.activeSnapX * w, h);
  }
  if (state.activeSnapY) {
    cr->move_to(0, *state.activeSnapY * h);
    cr->line_to(w, *state.activeSnapY * h);
  }
  cr->stroke();
}

// Draws the text centred on (cx, cy) and scaled to fit the given box. Pango layouts are cached by
// text, size and font, since building them for each label in each frame would be wasteful.
void PhoneCockpitCanvas::paintLabel(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double cx,
                                    double cy, double maxWidth, double maxHeight, double size, Argb color,
                                    bool iconFont) {
  if (text.empty() || maxWidth <= 0 || maxHeight <= 0) return;
  // A text is drawn at 9 pixels or more, or not at all: shrunk further to fit a small element it
  // cannot be read (and neighbours' labels run into each other). Glyphs may shrink.
  if (!iconFont) size = std::max(size, kMinCanvasTextPx);
  // The separator keeps digits of the text apart from the size. Sizes are cut to tenths, so 11.92
  // and 11.98 share one layout, and the trailing letter tells the icon font from the text font.
  const std::string key = text + '\x1f' + std::to_string(static_cast<int>(size * 10)) + (iconFont ? "i" : "t");
  // A missing key inserts an empty pointer, and the reference lets the block below fill that same
  // cache entry.
  auto& layout = labels_[key];
  if (!layout) {
    layout = create_pango_layout(text);
    // Family, weight and size set apart: a size written into a description's text would follow the
    // user's locale ("18,000000px" on a German desktop, which Pango does not read as 18 pixels).
    Pango::FontDescription font;
    font.set_family(iconFont ? std::string(kMaterialRoundFamily) : std::string("Sans"));
    if (!iconFont) font.set_weight(Pango::WEIGHT_BOLD);
    // An absolute size is in pixels times PANGO_SCALE and does not depend on the screen's font
    // resolution, so labels keep their proportion to the elements.
    font.set_absolute_size(static_cast<double>(std::lround(size * PANGO_SCALE)));
    layout->set_font_description(font);
  }
  int lw = 0, lh = 0;
  layout->get_pixel_size(lw, lh);
  if (lw <= 0 || lh <= 0) return;
  // A glyph is only ever shrunk: 40 by 20 in a box of 30 by 30 gives the smallest of 1, 0.75 and
  // 1.5. Text takes its scale from canvasTextScale, and a result of zero or less means it is left
  // out.
  const double s =
      iconFont ? std::min({1.0, maxWidth / lw, maxHeight / lh}) : canvasTextScale(size, lw, lh, maxWidth, maxHeight);
  if (s <= 0) return;
  cr->save();
  // Moves to the top-left corner of the scaled text, hence half of the scaled size and not of the
  // measured one.
  cr->translate(cx - lw * s / 2, cy - lh * s / 2);
  cr->scale(s, s);
  setSourceArgb(cr, color);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

// Here d is the diameter. The label box of 0.7 * d is just under the largest square that fits in
// the circle, about 0.707 * d, so the label stays inside the ring.
void PhoneCockpitCanvas::paintCap(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double d, Argb ring,
                                  const std::string& label) {
  cr->arc(cx, cy, d / 2, 0, 2 * M_PI);
  setSourceArgb(cr, kCapFill);
  cr->fill_preserve();
  setSourceArgb(cr, ring, 0.8);
  cr->set_line_width(1.6);
  cr->stroke();
  paintLabel(cr, label, cx, cy, d * 0.7, d * 0.7, d * 0.5, kWhite);
}

// Draws either the Wii Remote's column of buttons or a diamond of four caps, placed relative to
// the element's box so that they follow its size within limits.
void PhoneCockpitCanvas::paintFaceCluster(const Cairo::RefPtr<Cairo::Context>& cr, const PixelRect& r,
                                          FaceButtonStyle style, Argb outline) {
  const double W = r.width, H = r.height;
  const double cx = r.left + W / 2;
  if (style == FaceButtonStyle::wiiRemote) {
    roundRect(cr, r.left, r.top, W, H, 16);
    setSourceArgb(cr, kWhite, 0.03);
    cr->fill_preserve();
    // Multiplying by the outline's own alpha keeps a faint outline faint: the unselected white
    // with alpha 61 of 255 ends up at about 0.11 instead of 0.45.
    setSourceArgb(cr, outline, 0.45 * outline.alphaF());
    cr->set_line_width(1.2);
    cr->stroke();
    // The size follows the width between fixed limits: a width of 100 gives 40, while 150 would
    // give 60 and is held at 52.
    const double a = std::clamp(0.4 * W, 18.0, 52.0);
    // The alignment yields the cap's top edge, and half its size is added for the centre. With a
    // height of 200 and a cap of 40 that is 12.8 + 20 = 32.8 below the top.
    paintCap(cr, cx, aligned(r.top, H, a, -0.84) + a / 2, a, Argb(0xFF00A8E8), "A");
    const double bw = std::clamp(0.5 * W, 26.0, 68.0), bh = std::clamp(0.16 * H, 14.0, 28.0);
    const double by = aligned(r.top, H, bh, -0.22);
    roundRect(cr, cx - bw / 2, by, bw, bh, 6);
    setSourceArgb(cr, kCapFill);
    cr->fill_preserve();
    setSourceArgb(cr, outline, 0.8 * outline.alphaF());
    cr->set_line_width(1.2);
    cr->stroke();
    paintLabel(cr, "B TRIG", cx, by + bh / 2, bw * 0.85, bh * 0.8, bh * 0.55, kWhite);
    const double n = std::clamp(0.28 * W, 14.0, 38.0);
    paintCap(cr, cx, aligned(r.top, H, n, 0.32) + n / 2, n, Argb(0xFF94A3B8), "1");
    paintCap(cr, cx, aligned(r.top, H, n, 0.88) + n / 2, n, Argb(0xFF94A3B8), "2");
    return;
  }
  const double cy = r.top + H / 2;
  cr->arc(cx, cy, std::min(W, H) / 2, 0, 2 * M_PI);
  setSourceArgb(cr, kWhite, 0.03);
  cr->fill_preserve();
  setSourceArgb(cr, outline, 0.45 * outline.alphaF());
  cr->set_line_width(1.2);
  cr->stroke();
  static constexpr const char* kLabels[3][4] = {
      {"Y", "A", "X", "B"},                              // xbox: top, bottom, left, right
      {"X", "B", "Y", "A"},                              // nintendo
      {"\u25B3", "\u2715", "\u25A1", "\u25CB"},  // playstation
  };
  // Styles other than Nintendo and PlayStation use the Xbox row; the Wii Remote has already
  // returned above.
  const int row = style == FaceButtonStyle::nintendo ? 1 : style == FaceButtonStyle::playstation ? 2 : 0;
  const double d = std::clamp(0.28 * W, 16.0, 48.0);
  // Colours go by position in the same order as the labels, not by letter, so the top cap has the
  // same colour in all three rows.
  const Argb colours[4] = {Argb(0xFFF59E0B), Argb(0xFF38BDF8), Argb(0xFFA855F7), Argb(0xFFEF4444)};
  // Opposite alignments place the caps evenly about the middle: with a height of 100 and caps of
  // 28 the centres lie at 21.92 and 78.08.
  const double top = aligned(r.top, H, d, -0.78) + d / 2, bottom = aligned(r.top, H, d, 0.78) + d / 2;
  const double left = aligned(r.left, W, d, -0.78) + d / 2, right = aligned(r.left, W, d, 0.78) + d / 2;
  paintCap(cr, cx, top, d, colours[0], kLabels[row][0]);
  paintCap(cr, cx, bottom, d, colours[1], kLabels[row][1]);
  paintCap(cr, left, cy, d, colours[2], kLabels[row][2]);
  paintCap(cr, right, cy, d, colours[3], kLabels[row][3]);
}

// Draws one element inside its resolved box by the kind in its spec, then the frame if it is
// highlighted. The outline colour is settled once at the top, so the shape and its frame agree.
void PhoneCockpitCanvas::paintElement(const Cairo::RefPtr<Cairo::Context>& cr, CockpitElementId id,
                                      const PixelRect& r, const LayoutEditorState& state) {
  const AppColors& colors = ThemeController::instance().colors();
  const bool selected = state.selectedElement == id;
  const auto partner = LayoutEditGeometry::partnerOf(id);
  // The partner is highlighted only while symmetric editing is on, showing which other element is
  // tied to the selected one.
  const bool isPartner = state.mirrorSymmetric && partner && *partner == state.selectedElement;
  const Argb outline = selected ? colors.accent : isPartner ? colors.cyan : kWhite.withAlpha(61);
  const auto& spec = cockpit_element::spec(id);
  const double cx = r.left + r.width / 2, cy = r.top + r.height / 2;
  // About a third of the shorter side, held between 8 and 15: a side of 40 gives 12.8. For text,
  // paintLabel raises sizes below its own minimum.
  const double labelSize = std::clamp(std::min(r.width, r.height) * 0.32, 8.0, 15.0);
  const Argb text = kWhite.withAlpha(230);

  switch (spec.kind) {
    case CockpitElementSpecKind::thumbstick: {
      const double rad = std::min(r.width, r.height) / 2;
      // The gradient's inner circle sits above the centre, which makes the stick look lit from the
      // top.
      auto gradient = Cairo::RadialGradient::create(cx, cy - rad * 0.2, rad * 0.1, cx, cy, rad);
      gradient->add_color_stop_rgb(0, 0x2A / 255.0, 0x31 / 255.0, 0x42 / 255.0);
      gradient->add_color_stop_rgb(1, 0x0E / 255.0, 0x12 / 255.0, 0x1B / 255.0);
      cr->arc(cx, cy, rad, 0, 2 * M_PI);
      cr->set_source(gradient);
      cr->fill_preserve();
      setSourceArgb(cr, outline);
      cr->set_line_width(selected ? 2 : 1.2);
      cr->stroke();
      cr->arc(cx, cy, rad * 0.54, 0, 2 * M_PI);
      setSourceArgb(cr, kElementFill);
      cr->fill_preserve();
      setSourceArgb(cr, outline, 0.6 * outline.alphaF());
      cr->set_line_width(1);
      cr->stroke();
      paintLabel(cr, LayoutStudioPage::shortCodeFor(id), cx, cy, rad, rad, labelSize, text);
      break;
    }
    case CockpitElementSpecKind::dpad: {
      // Both arms take 34 percent of their side, so the cross stretches with a box that is not
      // square.
      const double armW = 0.34 * r.width, armH = 0.34 * r.height;
      const double x0 = cx - armW / 2, x1 = cx + armW / 2, y0 = cy - armH / 2, y1 = cy + armH / 2;
      // Walks the twelve corners of the cross clockwise from the top left of the upper arm, making
      // one path so that the outline has no lines across the middle.
      cr->move_to(x0, r.top);
      cr->line_to(x1, r.top);
      cr->line_to(x1, y0);
      cr->line_to(r.right(), y0);
      cr->line_to(r.right(), y1);
      cr->line_to(x1, y1);
      cr->line_to(x1, r.bottom());
      cr->line_to(x0, r.bottom());
      cr->line_to(x0, y1);
      cr->line_to(r.left, y1);
      cr->line_to(r.left, y0);
      cr->line_to(x0, y0);
      cr->close_path();
      setSourceArgb(cr, kElementFill);
      cr->fill_preserve();
      setSourceArgb(cr, outline);
      cr->set_line_width(1.4);
      cr->stroke();
      // The label has only the square where the arms meet, so its box is limited by the arm sizes
      // and not by the whole element.
      paintLabel(cr, "D-PAD", cx, cy, armW * 0.95, armH * 0.8, labelSize * 0.8, text);
      break;
    }
    case CockpitElementSpecKind::faceButtonCluster:
      paintFaceCluster(cr, r, state.buttonStyle, outline);
      break;
    case CockpitElementSpecKind::shoulderButton:
      roundRect(cr, r.left, r.top, r.width, r.height, 14);
      setSourceArgb(cr, kElementFill);
      cr->fill_preserve();
      setSourceArgb(cr, outline);
      cr->set_line_width(selected ? 1.8 : 1.1);
      cr->stroke();
      paintLabel(cr, std::string(face_button_style::shoulderLabelFor(state.buttonStyle, spec.shoulderSlot)), cx, cy,
                 r.width * 0.8, r.height * 0.8, labelSize, text);
      break;
    case CockpitElementSpecKind::stickClick: {
      const double rad = std::min(r.width, r.height) / 2;
      cr->arc(cx, cy, rad, 0, 2 * M_PI);
      setSourceArgb(cr, kElementFill);
      cr->fill_preserve();
      setSourceArgb(cr, outline);
      cr->set_line_width(selected ? 1.8 : 1.1);
      cr->stroke();
      // A box of 1.4 by 1.2 radii has its corners at about 0.92 of the radius, so the label stays
      // within the circle.
      paintLabel(cr, LayoutStudioPage::shortCodeFor(id), cx, cy, rad * 1.4, rad * 1.2, labelSize, text);
      break;
    }
    case CockpitElementSpecKind::systemButton:
    case CockpitElementSpecKind::hudMenu:
    case CockpitElementSpecKind::touchpadClick:
      // Half the height as radius gives a pill shape; for a box taller than wide, roundRect lowers
      // it to half the width.
      roundRect(cr, r.left, r.top, r.width, r.height, r.height / 2);
      setSourceArgb(cr, kElementFill);
      cr->fill_preserve();
      setSourceArgb(cr, outline);
      cr->set_line_width(selected ? 1.8 : 1.0);
      cr->stroke();
      if (spec.kind == CockpitElementSpecKind::hudMenu) {
        // The menu button is about as small as a button gets: "MENU" would not fit at a readable
        // size, so it carries the menu sign, a glyph that shrinks with it.
        const double icon = std::min(r.width, r.height) * 0.7;
        paintLabel(cr, IconGlyph{kMenuGlyph}.utf8(), cx, cy, icon, icon, icon, text, true);
      } else {
        paintLabel(cr, systemLabel(id, state.buttonStyle), cx, cy, r.width * 0.8, r.height * 0.75, labelSize, text);
      }
      break;
    case CockpitElementSpecKind::touchpadSurface: {
      roundRect(cr, r.left, r.top, r.width, r.height, 14);
      setSourceArgb(cr, Argb(0xFF141925));
      cr->fill_preserve();
      setSourceArgb(cr, outline);
      cr->set_line_width(selected ? 1.8 : 1.1);
      cr->stroke();
      // Glyph and caption are placed around the middle by the glyph's size. A height of 80 gives a
      // glyph of 22.4, centred about 10 above the middle, with the caption about 13 below it.
      const double icon = std::clamp(r.height * 0.28, 12.0, 30.0);
      paintLabel(cr, IconGlyph{kTouchGlyph}.utf8(), cx, cy - icon * 0.45, icon * 1.2, icon * 1.2, icon,
                 kWhite.withAlpha(150), true);
      paintLabel(cr, AppStrings::layoutStudioTouchpadCanvasLabel(), cx, cy + icon * 0.6, r.width * 0.8,
                 r.height * 0.3, labelSize, kWhite.withAlpha(150));
      break;
    }
  }

  // Only the selected element and its mirror partner get a frame, the partner's being thinner.
  if (selected || isPartner) {
    // The frame around the whole box, with a soft glow of its colour.
    const double width = selected ? 2 : 1.4;
    // The glow is centred 3 pixels outside the box and the frame 1 pixel outside. For a selected
    // element the glow, 6 wide, covers 0 to 6 pixels outside and the frame, 2 wide, covers 0 to 2,
    // so neither hides the element.
    roundRect(cr, r.left - 3, r.top - 3, r.width + 6, r.height + 6, 12);
    setSourceArgb(cr, outline, 0.18);
    cr->set_line_width(width + 4);
    cr->stroke();
    roundRect(cr, r.left - 1, r.top - 1, r.width + 2, r.height + 2, 10);
    setSourceArgb(cr, outline);
    cr->set_line_width(width);
    cr->stroke();
  }
}

}  // namespace kestrune
