#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/src/theme/app_colors.h"
#include "core/src/theme/app_radius.h"
#include "core/src/theme/motion_curves.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {

// A click of the first button: pressed on a control, then released over it. A release alone is
// none: its press began on another control, or closed a dialog's dim layer that stood above this
// one (the layer is gone by the release, which then lands here).
class ClickArm {
 public:
  void press(const GdkEventButton* event) {
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS) armed_ = true;
  }
  // Whether this release ends a click on `widget`, whose own window the event's coordinates are in.
  bool release(const GdkEventButton* event, const Gtk::Widget& widget) {
    if (event->button != 1) return false;
    const bool armed = std::exchange(armed_, false);
    return armed && releasedOver(event, widget);
  }
  // Whether a release lies over `widget` (a control that keeps its own press, to draw it, asks this).
  static bool releasedOver(const GdkEventButton* event, const Gtk::Widget& widget) {
    return event->x >= 0 && event->y >= 0 && event->x < widget.get_allocated_width() &&
           event->y < widget.get_allocated_height();
  }

 private:
  bool armed_ = false;
};

// A kit length: a design value and how it scales (one of the responsive sizing helpers).
struct Len {
  enum class Unit { px, w, h, r, sp };
  double value = 0;
  Unit unit = Unit::px;

  static Len px(double v) { return {v, Unit::px}; }
  static Len w(double v) { return {v, Unit::w}; }
  static Len h(double v) { return {v, Unit::h}; }
  static Len r(double v) { return {v, Unit::r}; }
  static Len sp(double v) { return {v, Unit::sp}; }
  double resolve() const;
};

// A kit length in whole pixels, as GTK takes sizes.
inline int px(Len l) { return static_cast<int>(std::lround(l.resolve())); }

void addClasses(Gtk::Widget& widget, std::initializer_list<const char*> classes);
void setClass(Gtk::Widget& widget, const char* cls, bool on);
bool hasClass(Gtk::Widget& widget, const char* cls);
// Declarations applied to this widget alone, above the kit's sheet (for per-instance colours).
void overrideWidgetCss(Gtk::Widget& widget, const std::string& declarations);
// The same for declarations that name colours: they are built from the current palette now and
// built again on every change of the theme for as long as the widget lives, so a colour picked
// from the palette never stays behind when the theme switches. A later call replaces the builder.
using ThemedCss = std::function<std::string(const AppColors&)>;
void overrideWidgetCss(Gtk::Widget& widget, ThemedCss declarations);

// The first widget named `name` in the tree under `root` (root included), depth first; null if none.
Gtk::Widget* findWidgetByName(Gtk::Widget& root, const std::string& name);

// Takes a child out of its container for good. gtkmm keeps a managed widget alive when it is only
// removed (it may be added elsewhere again), so a managed one is destroyed; others are removed.
void discardWidget(Gtk::Widget& widget);
// discardWidget for every child.
void discardChildren(Gtk::Container& container);
// For rebuilds that may run inside a handler of the widget being replaced (a tap that changes the
// state the view follows): the widget leaves its parent now and is destroyed once the main loop
// is idle again, unless it has been given a new parent by then.
void discardWidgetLater(Gtk::Widget& widget);
// discardWidgetLater for every child.
void discardChildrenLater(Gtk::Container& container);

// Layers of a window's overlay that stay above every layer added later (toasts above dialogs):
// mark one once, and whoever adds a layer raises the marked ones again.
void keepOverlayOnTop(Gtk::Widget& layer);
void raiseTopOverlays(Gtk::Overlay& overlay);
// While a layer below them holds the grab, pointer input meant for a marked layer (or anything in
// it) reaches the grabbing layer: this hands it on (true when it did). A toast above a dialog
// stays usable.
bool forwardToTopLayer(GdkEvent* event);
// The marked layers (shown ones) of `overlay` and of every overlay it lies in: what the keyboard
// reaches besides a dialog's own controls while the dialog keeps Tab inside itself.
std::vector<Gtk::Widget*> shownTopOverlays(Gtk::Overlay& overlay);

// A row that scrolls sideways only: a plain (vertical) wheel moves it sideways too, as a
// trackpad's sideways swipe does.
void scrollSidewaysWithWheel(Gtk::ScrolledWindow& row);

// A kit label made one line with an ellipsis (a button's, a status line's) wraps instead: at words,
// and inside a word too long for the line. For texts that must show whole in a narrow column.
void wrapInsteadOfEllipsis(Gtk::Label& label, Gtk::Justification justify = Gtk::JUSTIFY_CENTER);

// Shows the clickable (hand) cursor on an event window, or puts the inherited one back.
void setPointerCursor(GdkWindow* window, bool clickable);

// Keyboard use of the kit's custom-drawn controls, as GTK's own buttons behave: Tab reaches them,
// Space and Enter act as a click, and the focused one shows a ring once the keyboard is in use.
bool isActivationKey(guint keyval);
// Paints the focus ring around (x, y, w, h) when `widget` has the focus and its window shows focus;
// `outset` pixels outside that box (negative: inside).
void paintFocusRing(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w,
                    double h, const CornerRadii& radii, double outset = 2);
// A label that shows numbers only ("0 / 8", "2×1", "1 / 3"): laid out left to right in a
// right-to-left language too, where the neutral signs between the numbers would otherwise turn the
// expression round ("8 / 0"). The text itself stays as it is (as a screen reader reads it).
void keepNumbersLeftToRight(Gtk::Label& label);

// The kit's ring on one of GTK's own controls that draws its focus on an inner part (a switch on
// its knob, a slider on its thin track: a faint dashed line either way): the ring goes round the
// whole control, `outset` pixels outside its box (the clip widened to hold it), as a pill. The
// control's own focus outline is the stylesheet's to switch off (.kit-switch, .kit-slider).
void ringWholeControl(Gtk::Widget& widget, double outset);
// Whether the event being handled now is a key (a control activated from the keyboard rather
// than with the pointer).
bool activatedFromKeyboard();
// Makes a custom-drawn control that has no focus handling of its own a keyboard control: it takes
// the focus while `enabled` says so (always without one), `activate` runs on Space and Enter, the
// ring is painted just inside its box after it has drawn itself (its draw handler must not stop
// the signal), and assistive technologies see it as a button named after what it shows.
void makeKeyboardControl(Gtk::Widget& widget, std::function<void()> activate, CornerRadii radii,
                         std::function<bool()> enabled = {});
// The focus step of a focusable container that holds controls of its own (a card with a button on
// it): GTK treats a focusable container as a single stop and never reaches what it holds; this
// takes the focus on the container first, then hands it on to its child (backwards: the child,
// then the container). For a `focus` handler (on_focus) of such a container.
bool focusSelfThenChild(Gtk::Bin& container, Gtk::DirectionType direction);
// Moves the keyboard focus to the first (`forward`) or last control under `root`, clearing what
// the containers on the way remembered of an earlier focus; false when it holds none.
bool focusFirstControl(Gtk::Widget& root, bool forward = true);
// The name assistive technologies read for a control that shows no text of its own (an icon, a
// colour): what its tooltip says, or what it does.
void nameForAssistiveTechnologies(Gtk::Widget& widget, const std::string& name);

// What a page or a dialog opens on: the control Enter means when no field waits for typing (a
// form's main button, a dialog's confirm), and the close button a dialog's first focus skips.
void markDefaultControl(Gtk::Widget& widget);
void markCloseControl(Gtk::Widget& widget);
// Gives the focus to what `root` opens on: its first empty text field, else its default control,
// else its first control that is not a close button. False when it holds no control.
bool focusOpeningControl(Gtk::Widget& root);
// Each time `page` is shown, once the toolkit has placed its own first focus, the focus goes to
// what `body` (the page itself without one) opens on; never once the user clicked or typed in it
// (on a busy machine that moment comes after the first clicks and keys).
void focusWhenShown(Gtk::Widget& page, Gtk::Widget* body = nullptr);
// From now on notes whether the user presses a pointer button in `page` or a key in its window
// while the page is shown (once per page; later calls do nothing).
void watchUserInput(Gtk::Widget& page);
// Whether the user clicked or typed in `page` since watchUserInput.
bool userActedIn(Gtk::Widget& page);

// Scrolls every scrolled view around `control` (the innermost first) just far enough for the control
// and its focus ring to show whole; a control taller than its view shows from its top.
void scrollIntoView(Gtk::Widget& control);
// From now on the focused control of `window` is scrolled into view whenever the focus moves, once
// the window has laid out and drawn what the move changed (a rebuilt panel gives the focus to a
// control before it has a place).
void keepFocusInView(Gtk::Window& window);

// Keeps the keyboard focus across a rebuild of what `root` holds: made before the old controls go,
// it remembers the focused one by its name (the nearest named widget around the focus, and which of
// that name it was); restore() (or the end of its life) gives the focus to the new control of that
// name once the focus has gone with the old one. A focus that survived or moved elsewhere stays.
// When the rebuild left no control of that name that takes the focus (a button now busy, or
// another button in its place), the focus goes to the first control of the nearest named widget
// around it that still holds one (the row of that button).
// A text field gets it back without its text selected (the next key would replace it), with its
// caret and selection where they were.
class FocusKeeper {
 public:
  explicit FocusKeeper(Gtk::Widget& root);
  // Remembers `control` (under `root`) instead of the focused one: what a click opened a view from.
  FocusKeeper(Gtk::Widget& root, Gtk::Widget& control);
  ~FocusKeeper() { restore(); }
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;
  void restore();
  // Drops what it remembered: its end restores nothing (the root is going).
  void forget() { keys_.clear(); }

 private:
  void remember(Gtk::Widget& control);
  Gtk::Widget& root_;
  // The named widgets around the focus, the nearest first: each name and which of that name it was.
  std::vector<std::pair<std::string, size_t>> keys_;
  // The focused text field's caret and selection (none: the focus was not in a text field).
  int caret_ = -1;
  int selectionStart_ = 0;
  int selectionEnd_ = 0;
};

// The CSS `color` of the widget in its current state.
Argb styleColor(Gtk::Widget& widget);

void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb color, double opacity = 1.0);
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                     const CornerRadii& radii);

// Draws `child` of `parent` with an opacity, an offset and a scale about the child's centre.
// GTK 3 CSS has no transforms, so lifts, zooms and fades of kit views are painted this way.
void drawChildTransformed(Gtk::Container& parent, Gtk::Widget& child,
                          const Cairo::RefPtr<Cairo::Context>& cr, double opacity, double dx,
                          double dy, double scale);

// Time source of kit animations, in microseconds; tests install their own to drive time by hand.
using KitClock = std::function<std::int64_t()>;
void setKitClock(KitClock clock);
std::int64_t kitNow();

// One running animation from 0 to 1 over a duration along a curve, ticked by the widget's frame
// clock. A zero duration jumps to the end at once.
class Tween {
 public:
  using Frame = std::function<void(double value)>;
  Tween() = default;
  ~Tween();
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;

  void start(Gtk::Widget& widget, std::chrono::microseconds duration, MotionCurve curve, Frame onFrame);
  void stop();
  // Moves to the end at once (used when motion is switched off mid-way).
  void finish();
  bool running() const { return tickId_ != 0; }
  // Advances by the kit clock; returns false once finished.
  bool step();

 private:
  Gtk::Widget* widget_ = nullptr;
  guint tickId_ = 0;
  std::int64_t startUs_ = 0;
  std::int64_t durationUs_ = 0;
  MotionCurve curve_ = MotionCurve::linear;
  Frame onFrame_;
};

}  // namespace kestrune
