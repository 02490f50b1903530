/*
 * Gives GTK 3 widgets what the kit needs beyond the toolkit: per-widget CSS, deferred removal,
 * overlay layering, keyboard focus, custom painting and timed animation. Much of the state hangs
 * on the widget's GObject under string keys, so it goes with the widget and needs no register.
 * Focus code builds on one walk over the mapped widgets, which both finds the opening control and
 * lets FocusKeeper find a control again after a rebuild. Painting goes through cairo helpers for
 * colour and rounded paths, and Tween reads its time from a clock that can be replaced. A
 * FocusKeeper must be made before the old controls go.
 */
#include "app/core/views/kit_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <gtkmm/entry.h>

#include "app/core/theme/kit_css_generator.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/phrase_lines.h"

namespace kestrune {

// Pixels pass through unscaled; the other units are handed to the matching NumericPaddingExtension
// helper each time, so nothing is cached here and a changed scale shows at the next call.
double Len::resolve() const {
  switch (unit) {
    case Unit::px: return value;
    case Unit::w: return NumericPaddingExtension::w(value);
    case Unit::h: return NumericPaddingExtension::h(value);
    case Unit::r: return NumericPaddingExtension::r(value);
    case Unit::sp: return NumericPaddingExtension::spMin(value);
  }
  // Reached when `unit` holds a value outside the enumerators; the number is then taken as pixels.
  return value;
}

void addClasses(Gtk::Widget& widget, std::initializer_list<const char*> classes) {
  auto ctx = widget.get_style_context();
  for (const char* c : classes) ctx->add_class(c);
}

void setClass(Gtk::Widget& widget, const char* cls, bool on) {
  auto ctx = widget.get_style_context();
  if (on) ctx->add_class(cls); else ctx->remove_class(cls);
}

bool hasClass(Gtk::Widget& widget, const char* cls) { return widget.get_style_context()->has_class(cls); }

// GTK reports the type name for a widget that was given no name, so searching for a type name can
// match an unnamed widget. A widget is tested before its children, and the search ends at the
// first match.
Gtk::Widget* findWidgetByName(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) {
      if (auto* found = findWidgetByName(*child, name)) return found;
    }
  }
  return nullptr;
}

// After this call a managed widget is gone, so the caller must not touch the reference again.
void discardWidget(Gtk::Widget& widget) {
  if (widget.is_managed_()) {
    delete &widget;  // leaves its parent on the way
  } else if (auto* parent = widget.get_parent()) {
    // The owner of an unmanaged widget still holds it, so it is just taken out; without a parent
    // nothing happens.
    parent->remove(widget);
  }
}

void discardChildren(Gtk::Container& container) {
  // get_children() returns a vector of its own, so the loop is not disturbed when children leave
  // the container or are deleted.
  for (Gtk::Widget* child : container.get_children()) discardWidget(*child);
}

// Leaving the parent at once lets the replacement take the place in the same handler, while the
// delete waits until no signal of the old widget is still running.
void discardWidgetLater(Gtk::Widget& widget) {
  if (auto* parent = widget.get_parent()) parent->remove(widget);  // a managed one stays alive
  // For an unmanaged widget the removal is all there is to do; its owner decides when it dies.
  if (!widget.is_managed_()) return;
  // The slot goes with the widget should something else destroy it first.
  Glib::signal_idle().connect_once(sigc::track_obj(
      [w = &widget] {
        // A parent at this point means the widget was put to use again in the meantime, so it is
        // kept.
        if (!w->get_parent()) discardWidget(*w);
      },
      widget));
}

void discardChildrenLater(Gtk::Container& container) {
  for (Gtk::Widget* child : container.get_children()) discardWidgetLater(*child);
}

// Each widget has one provider, made at the first call and reloaded afterwards, so new
// declarations replace the earlier ones instead of adding to them. The ThemedCss overload writes
// through the same provider: a plain string set on a widget that has a builder lasts until the
// next theme change.
void overrideWidgetCss(Gtk::Widget& widget, const std::string& declarations) {
  static const char* kKey = "kestrune-override-css";
  auto* existing = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget.gobj()), kKey));
  GtkCssProvider* provider = existing;
  if (!provider) {
    provider = gtk_css_provider_new();
    // One step above application priority, so these rules win over a sheet installed at that
    // priority. A provider added to a single style context does not reach the widget's children.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget.gobj()), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The reference from gtk_css_provider_new() passes to the widget's data, which releases it
    // when the widget goes; the style context holds its own.
    g_object_set_data_full(G_OBJECT(widget.gobj()), kKey, provider, g_object_unref);
  }
  // A scrolled window's undershoot and overshoot are nodes of its own: they keep the theme's
  // transparent fill, or the 40-pixel band GTK paints at an edge with more content past it would
  // hide the controls under it in the window's colour.
  const std::string css = "* { " + declarations + " } undershoot, overshoot { background-color: transparent; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

void overrideWidgetCss(Gtk::Widget& widget, ThemedCss declarations) {
  static const char* kKey = "kestrune-themed-css";
  // The builder lives on the heap because it must outlast this call: it runs again at every theme
  // change.
  auto* builder = new ThemedCss(std::move(declarations));
  // Must be read before the new builder is stored below, or the key would be found on the first
  // call too and the theme signal would never be connected.
  const bool following = g_object_get_data(G_OBJECT(widget.gobj()), kKey) != nullptr;
  // Storing under a key in use runs the destroy function of the old value, so the former builder
  // is deleted here.
  g_object_set_data_full(G_OBJECT(widget.gobj()), kKey, builder,
                         [](gpointer data) { delete static_cast<ThemedCss*>(data); });
  overrideWidgetCss(widget, (*builder)(ThemeController::instance().colors()));
  // An earlier call has already connected the slot. As the slot looks the builder up when it runs,
  // it uses the new one; connecting again would rebuild the CSS twice per change.
  if (following) return;
  // The slot goes with the widget.
  ThemeController::instance().signal_changed().connect(sigc::track_obj(
      [w = &widget] {
        if (auto* current = static_cast<ThemedCss*>(g_object_get_data(G_OBJECT(w->gobj()), kKey)))
          overrideWidgetCss(*w, (*current)(ThemeController::instance().colors()));
      },
      widget));
}

namespace {
constexpr const char* kOnTopKey = "kestrune-overlay-on-top";
}

// The mark is just a non-null pointer under the key; readers test for its presence and not for its
// value.
void keepOverlayOnTop(Gtk::Widget& layer) { g_object_set_data(G_OBJECT(layer.gobj()), kOnTopKey, GINT_TO_POINTER(1)); }

// Position -1 puts a layer at the end, which is the top. Marked layers are moved in their present
// order, so they keep it among themselves: A*, B, C* becomes B, C*, A* and then B, A*, C*.
void raiseTopOverlays(Gtk::Overlay& overlay) {
  for (Gtk::Widget* child : overlay.get_children()) {
    // The main child is not an overlay layer and has no place in that order.
    if (child == overlay.get_child()) continue;
    if (g_object_get_data(G_OBJECT(child->gobj()), kOnTopKey))
      gtk_overlay_reorder_overlay(overlay.gobj(), child->gobj(), -1);
  }
}

std::vector<Gtk::Widget*> shownTopOverlays(Gtk::Overlay& overlay) {
  std::vector<Gtk::Widget*> layers;
  // The walk starts at the overlay itself and climbs, so layers of the innermost overlay come
  // first in the result.
  for (Gtk::Widget* at = &overlay; at; at = at->get_parent()) {
    auto* each = dynamic_cast<Gtk::Overlay*>(at);
    if (!each) continue;
    for (Gtk::Widget* child : each->get_children()) {
      if (child != each->get_child() && child->get_visible() && g_object_get_data(G_OBJECT(child->gobj()), kOnTopKey)) {
        layers.push_back(child);
      }
    }
  }
  return layers;
}

// Works on pointer events alone; keys, and the extra events GDK sends for double clicks, return
// false and stay with the caller.
bool forwardToTopLayer(GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: break;
    default: return false;
  }
  // The widget the pointer event was meant for before the grab took it. Null makes the loop below
  // end at once with false.
  GtkWidget* target = gtk_get_event_widget(event);
  // The marked layer may belong to any overlay above the one holding the grab (a dialog opened
  // from a dialog grabs on an overlay of its own).
  for (GtkWidget* layer = target; layer; layer = gtk_widget_get_parent(layer)) {
    if (g_object_get_data(G_OBJECT(layer), kOnTopKey)) {
      // Sent to the widget itself and not to the marked layer found around it. The result is
      // ignored: true tells the caller that the event belonged to a marked layer, not that a
      // handler used it.
      gtk_widget_event(target, event);
      return true;
    }
  }
  return false;
}

void wrapInsteadOfEllipsis(Gtk::Label& label, Gtk::Justification justify) {
  keepPhrasesWhole(label);
  // Single-line mode and the ellipsis both have to go, since either would keep the text from
  // spreading over several lines.
  label.set_single_line_mode(false);
  label.set_ellipsize(Pango::ELLIPSIZE_NONE);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_justify(justify);
  // Justification lines up the rows of a wrapped text with each other; xalign places the whole
  // block in the label. Both are needed for the text to sit left or centred. Other justifications
  // leave xalign as it was.
  if (justify == Gtk::JUSTIFY_LEFT) label.set_xalign(0.0);
  if (justify == Gtk::JUSTIFY_CENTER) label.set_xalign(0.5);
}

void scrollSidewaysWithWheel(Gtk::ScrolledWindow& row) {
  // Without these masks the widget's window may not be sent wheel or smooth scroll events at all.
  row.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  // Connected ahead of the default handler (the `false` at the end), so that returning true keeps
  // the scrolled window from handling the same wheel turn itself.
  row.signal_scroll_event().connect(
      [&row](GdkEventScroll* event) {
        double dy = 0;
        if (event->direction == GDK_SCROLL_SMOOTH) {
          if (event->delta_x != 0) return false;  // a sideways swipe scrolls by itself
          dy = event->delta_y;
        } else if (event->direction == GDK_SCROLL_DOWN) {
          dy = 1;
        } else if (event->direction == GDK_SCROLL_UP) {
          dy = -1;
        } else {
          // Left and right wheel steps already go sideways and are left to the default handler.
          return false;
        }
        auto adjustment = row.get_hadjustment();
        // A quarter of the visible width per step, but at least 24 pixels: a row 400 wide moves by
        // 100, one 80 wide by 24 instead of 20.
        const double step = std::max(24.0, adjustment->get_page_size() / 4);
        // The furthest value is the upper bound less one page, where the end of the content meets
        // the edge of the view.
        adjustment->set_value(std::clamp(adjustment->get_value() + dy * step, adjustment->get_lower(),
                                         adjustment->get_upper() - adjustment->get_page_size()));
        // Also returned when the row is already at its end, so the turn does not pass on to a
        // scroller around it.
        return true;
      },
      false);
}

void setPointerCursor(GdkWindow* window, bool clickable) {
  if (!window) return;
  // A null cursor makes a GDK window show its parent's, which is how the inherited one comes back.
  // It is also what remains if no cursor named "pointer" can be loaded.
  GdkCursor* cursor = clickable ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
  gdk_window_set_cursor(window, cursor);
  // The window keeps its own reference, so the one made here has to be released.
  if (cursor) g_object_unref(cursor);
}

bool isActivationKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return true;
    default:
      return false;
  }
}

void paintFocusRing(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w,
                    double h, const CornerRadii& radii, double outset) {
  if (!gtk_widget_has_visible_focus(widget.gobj())) return;
  // With an outset of 2 the path grows by 1, and the 2-pixel stroke covers 0 to 2 pixels outside
  // the box: a 40 by 20 box at the origin gets a 42 by 22 path from (-1, -1). With outset 0 it
  // shrinks by 1 and the stroke covers the outermost 2 pixels inside.
  constexpr double kRingWidth = 2;
  // The stroke runs along the middle of the ring: its outer edge lies `outset` outside the box.
  const double grow = outset - kRingWidth / 2;
  // Corners grow or shrink with the path so that the ring runs parallel to the box; a square
  // corner on a shrunk path stays at 0 and does not go negative.
  auto widen = [grow](double r) { return std::max(0.0, r + grow); };
  // Colour and line width are put back by the restore below, so a draw handler may go on painting
  // after the ring.
  cr->save();
  setSourceArgb(cr, focusRingColor(ThemeController::instance().colors()));
  cr->set_line_width(kRingWidth);
  roundedRectPath(cr, x - grow, y - grow, w + 2 * grow, h + 2 * grow,
                  CornerRadii{widen(radii.topLeft), widen(radii.topRight), widen(radii.bottomRight),
                              widen(radii.bottomLeft)});
  cr->stroke();
  cr->restore();
}

void keepNumbersLeftToRight(Gtk::Label& label) { label.set_direction(Gtk::TEXT_DIR_LTR); }

void ringWholeControl(Gtk::Widget& widget, double outset) {
  // Connected after the default handler (the closing `true`), so the ring lies over what the
  // control draws itself. The widget is captured by reference, which holds because the handler
  // sits on that widget's own signal.
  widget.signal_draw().connect(
      [&widget, outset](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = widget.get_allocated_width(), h = widget.get_allocated_height();
        // A corner radius of half the height turns the ring into a pill: 12 for a control 24 high.
        paintFocusRing(widget, cr, 0, 0, w, h, CornerRadii::all(h / 2), outset);
        return false;
      },
      true);
  // A ring with no outset stays inside the box, which the clip already covers.
  if (outset <= 0) return;
  // GTK cuts painting at the widget's clip, so a ring outside the box would be lost without this.
  // It has to run after the default handler, which sets the clip for the new allocation.
  widget.signal_size_allocate().connect(
      [&widget, outset](Gtk::Allocation& allocation) {
        // Rounded up so that a fractional outset still fits whole: 2.5 needs 3 pixels.
        const int grow = static_cast<int>(std::ceil(outset));
        Gtk::Allocation clip = widget.get_clip();
        // The new clip is the union of the present one and the grown box, so nothing it already
        // held is cut off. An allocation from x 10 to 60 with grow 2 gives 8 to 62, a width of 54.
        const int left = std::min(clip.get_x(), allocation.get_x() - grow);
        const int top = std::min(clip.get_y(), allocation.get_y() - grow);
        const int right = std::max(clip.get_x() + clip.get_width(), allocation.get_x() + allocation.get_width() + grow);
        const int bottom = std::max(clip.get_y() + clip.get_height(), allocation.get_y() + allocation.get_height() + grow);
        Gtk::Allocation wider(left, top, right - left, bottom - top);
        widget.set_clip(wider);
      },
      true);
}

// GTK hands out a copy of the current event, which must be freed here, after its type has been
// read. Outside event handling, as in an idle or timeout callback, there is none and the answer is
// false.
bool activatedFromKeyboard() {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return false;
  const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  gdk_event_free(event);
  return key;
}

void makeKeyboardControl(Gtk::Widget& widget, std::function<void()> activate, CornerRadii radii,
                         std::function<bool()> enabled) {
  // `enabled` is asked here for the first state and again at each key press, so an action that has
  // become unavailable does not run.
  widget.set_can_focus(!enabled || enabled());
  if (auto accessible = widget.get_accessible()) accessible->set_role(Atk::ROLE_PUSH_BUTTON);
  nameAfterShownText(widget);
  // Runs before the default handlers, so a handled key goes no further.
  widget.signal_key_press_event().connect(
      [&widget, activate = std::move(activate), enabled](GdkEventKey* event) {
        // The mask leaves out lock keys such as Caps Lock and Num Lock, which therefore do not
        // block activation; Shift+Space or Ctrl+Enter is not taken.
        const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        // Only its own keys: not those a control inside it left unhandled.
        if (mods != 0 || !widget.is_focus() || !isActivationKey(event->keyval) || (enabled && !enabled()) ||
            !activate) {
          return false;
        }
        auto run = activate;  // the action may rebuild or destroy the control
        run();
        return true;
      },
      false);
  // Runs after the control's own drawing. An outset of 0 keeps the ring inside the allocation, so
  // the clip needs no widening as it does in ringWholeControl.
  widget.signal_draw().connect(
      [&widget, radii](const Cairo::RefPtr<Cairo::Context>& cr) {
        paintFocusRing(widget, cr, 0, 0, widget.get_allocated_width(), widget.get_allocated_height(), radii, 0);
        return false;
      },
      true);
}

// Returning true means the focus was placed; false lets it leave the container. Tabbing forward
// gives container, then child controls, then out; backwards the same stops come in reverse. Up and
// left count as backward.
bool focusSelfThenChild(Gtk::Bin& container, Gtk::DirectionType direction) {
  Gtk::Widget* child = container.get_child();
  const bool forward = direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN || direction == Gtk::DIR_RIGHT;
  // Tells a focus that sits somewhere in the child from one that comes from outside; going
  // forward, the first must not fall back onto the container.
  const bool inside = container.get_focus_child() != nullptr;
  // A container made no stop of its own (a switch row, whose switch is the stop) only passes the
  // move on to what it holds: a grab it refuses moved nothing, and claiming it did traps Tab.
  auto takeIt = [&container] {
    if (!container.get_can_focus() || !container.is_sensitive()) return false;
    container.grab_focus();
    // The outcome is checked instead of assumed, as a grab can be refused.
    return container.is_focus();
  };
  if (forward) {
    if (!container.is_focus() && !inside && takeIt()) return true;
    return child && child->child_focus(direction);
  }
  // The container is the last stop on the way back, so from here the focus leaves.
  if (container.is_focus()) return false;
  if (child && child->child_focus(direction)) return true;
  return takeIt();
}

bool focusFirstControl(Gtk::Widget& root, bool forward) {
  // A container remembers which child held the focus last and starts the next move there; the
  // move starts afresh from the first (or last) control.
  Gtk::Widget* at = &root;
  // Follows the chain of remembered children down from `root`, clearing each link after reading
  // it. It stops at the first container that remembers none.
  while (auto* container = dynamic_cast<Gtk::Container*>(at)) {
    Gtk::Widget* child = container->get_focus_child();
    if (!child) break;
    // Clears just the container's memory; the window's focus widget stays where it is until the
    // move below.
    gtk_container_set_focus_child(container->gobj(), nullptr);
    at = child;
  }
  return root.child_focus(forward ? Gtk::DIR_TAB_FORWARD : Gtk::DIR_TAB_BACKWARD);
}

namespace {
constexpr const char* kDefaultControlKey = "kestrune-default-control";
constexpr const char* kCloseControlKey = "kestrune-close-control";

// A name given to the widget, not the toolkit's type name it has without one.
bool hasOwnName(Gtk::Widget& widget) {
  const char* name = gtk_widget_get_name(widget.gobj());
  return name && *name && std::strcmp(name, G_OBJECT_TYPE_NAME(widget.gobj())) != 0;
}

// Mapped and not merely visible: a control on a hidden page has its visible flag set but cannot be
// typed into. Sensitivity takes the ancestors into account.
bool takesKeys(Gtk::Widget& widget) {
  return widget.get_mapped() && widget.is_sensitive() && widget.get_can_focus();
}

// Every widget under `root` (itself first) that is shown, in the order the tree holds them.
void shownWidgets(Gtk::Widget& root, std::vector<Gtk::Widget*>& out) {
  if (!root.get_mapped()) return;
  out.push_back(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) shownWidgets(*child, out);
  }
}

// The topmost ancestor need not be a window: for a widget outside any window the cast yields null,
// which callers have to check.
Gtk::Window* windowOf(Gtk::Widget& widget) { return dynamic_cast<Gtk::Window*>(widget.get_toplevel()); }
}  // namespace

void markDefaultControl(Gtk::Widget& widget) {
  g_object_set_data(G_OBJECT(widget.gobj()), kDefaultControlKey, GINT_TO_POINTER(1));
}

void markCloseControl(Gtk::Widget& widget) {
  g_object_set_data(G_OBJECT(widget.gobj()), kCloseControlKey, GINT_TO_POINTER(1));
}

// Three passes from the strongest wish to the weakest, over one list of shown widgets. A field
// that already holds text or cannot be edited is passed over, so a filled-in form opens on its
// default control.
bool focusOpeningControl(Gtk::Widget& root) {
  std::vector<Gtk::Widget*> shown;
  shownWidgets(root, shown);
  for (Gtk::Widget* w : shown) {
    auto* entry = dynamic_cast<Gtk::Entry*>(w);
    if (entry && takesKeys(*entry) && entry->get_editable() && entry->get_text_length() == 0) {
      entry->grab_focus();
      return true;
    }
  }
  // With several marked controls the first in tree order that can take keys wins; an insensitive
  // one is skipped.
  for (Gtk::Widget* w : shown) {
    if (g_object_get_data(G_OBJECT(w->gobj()), kDefaultControlKey) && takesKeys(*w)) {
      w->grab_focus();
      return true;
    }
  }
  if (!focusFirstControl(root)) return false;
  Gtk::Window* window = windowOf(root);
  // The focus move does not tell which control it reached, so the window is asked.
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (focus && g_object_get_data(G_OBJECT(focus->gobj()), kCloseControlKey)) {
    // On past the close button; it keeps the focus when it is the only control.
    if (!root.child_focus(Gtk::DIR_TAB_FORWARD)) focusFirstControl(root);
  }
  return true;
}

void scrollIntoView(Gtk::Widget& control) {
  // A control that is not mapped has no dependable position to scroll to.
  if (!control.get_mapped()) return;
  // Room for the focus ring drawn just outside the control.
  constexpr double kRing = 6;
  // `start` is measured from the visible edge of the view, not from the start of the content. In a
  // view 200 high scrolled to 100, a control at 190 with height 30 ends at 226 with its ring, so
  // the target is 126; one at -10 gives 100 - 10 - 6 = 84.
  auto fit = [](const Glib::RefPtr<Gtk::Adjustment>& adjustment, double start, double length, double visible) {
    if (!adjustment || visible <= 0) return;
    const double value = adjustment->get_value();
    double target = value;
    // A control that cannot fit with its ring takes this branch wherever it lies, so its start is
    // shown and not its end.
    if (start - kRing < 0 || length + 2 * kRing > visible) {
      target = value + start - kRing;
    } else if (start + length + kRing > visible) {
      target = value + start + length + kRing - visible;
    }
    // Keeps the target within the scrollable range. The inner max keeps the upper limit from
    // falling below the lower one, which std::clamp requires.
    target = std::clamp(target, adjustment->get_lower(), std::max(adjustment->get_lower(),
                                                                 adjustment->get_upper() - adjustment->get_page_size()));
    // Differences under half a pixel would not show and are not worth a change signal.
    if (std::abs(target - value) >= 0.5) adjustment->set_value(target);
  };
  const int width = control.get_allocated_width();
  const int height = control.get_allocated_height();
  for (Gtk::Widget* at = control.get_parent(); at; at = at->get_parent()) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(at);
    Gtk::Widget* view = scroller ? scroller->get_child() : nullptr;
    if (!view || !view->get_mapped()) continue;
    // Asked anew at each level, because scrolling an inner view may have moved the control within
    // the outer ones.
    int x = 0, y = 0;
    // in the view's own coordinates: its allocation is the part that shows
    if (!control.translate_coordinates(*view, 0, 0, x, y)) continue;
    // A direction whose policy is "never" is left alone, even if its adjustment has room.
    Gtk::PolicyType across = Gtk::POLICY_NEVER, down = Gtk::POLICY_NEVER;
    scroller->get_policy(across, down);
    if (down != Gtk::POLICY_NEVER) fit(scroller->get_vadjustment(), y, height, view->get_allocated_height());
    if (across != Gtk::POLICY_NEVER) fit(scroller->get_hadjustment(), x, width, view->get_allocated_width());
  }
}

namespace {
// What keepFocusInView keeps for one window: the frame it waits for, the control moved to.
struct FocusInView {
  // Weak, since the control may be destroyed between the focus move and the frame that is waited
  // for.
  GWeakRef focus;
  // Non-zero while a frame is being waited for; this is what keeps a second handler from being
  // connected.
  gulong afterPaint = 0;
  // Holds a reference from the focus move until stopWaiting().
  GdkFrameClock* clock = nullptr;
  FocusInView() { g_weak_ref_init(&focus, nullptr); }
  ~FocusInView() {
    stopWaiting();
    g_weak_ref_clear(&focus);
  }
  // GLib tracks a weak reference by its address, and the signal handlers hold a pointer to this
  // object, so it must not be copied.
  FocusInView(const FocusInView&) = delete;
  FocusInView& operator=(const FocusInView&) = delete;
  void stopWaiting() {
    // A window destroyed before the frame came has had its clock's handlers dropped with it.
    if (clock && afterPaint && g_signal_handler_is_connected(clock, afterPaint)) {
      g_signal_handler_disconnect(clock, afterPaint);
    }
    if (clock) g_object_unref(clock);
    clock = nullptr;
    afterPaint = 0;
  }
};
constexpr const char* kFocusInViewKey = "kestrune-focus-in-view";
}  // namespace

void keepFocusInView(Gtk::Window& window) {
  GtkWidget* top = GTK_WIDGET(window.gobj());
  // The stored state also marks the window as served, so a second call adds no second handler.
  if (g_object_get_data(G_OBJECT(top), kFocusInViewKey)) return;
  auto* state = new FocusInView();
  g_object_set_data_full(G_OBJECT(top), kFocusInViewKey, state, [](gpointer data) { delete static_cast<FocusInView*>(data); });
  g_signal_connect(top, "set-focus", G_CALLBACK(+[](GtkWindow* moved, GtkWidget* focus, gpointer data) {
    auto* keep = static_cast<FocusInView*>(data);
    // Updated before the early return below, so several moves within one frame lead to a single
    // scroll, to the last control focused.
    g_weak_ref_set(&keep->focus, focus);
    if (!focus || keep->afterPaint) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(moved));
    // A window that is not realized has no frame clock; the move is then not followed by a scroll.
    if (!clock) return;
    keep->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    // After the frame that lays out what the move changed (a panel built anew, a page shown).
    keep->afterPaint = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer waiting) {
      auto* keep = static_cast<FocusInView*>(waiting);
      // Disconnecting first makes the handler run once per wait and frees the state for the next
      // focus move.
      keep->stopWaiting();
      // Yields a strong reference, or null if the control has died. The reference keeps it alive
      // during the scroll and is dropped afterwards.
      if (auto* focus = static_cast<GtkWidget*>(g_weak_ref_get(&keep->focus))) {
        scrollIntoView(*Glib::wrap(focus));
        g_object_unref(focus);
      }
    }), keep);
    // Asks for a frame explicitly; with nothing to redraw none might come, and the wait would stay
    // open.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }), state);
}

void focusWhenShown(Gtk::Widget& page, Gtk::Widget* body) {
  Gtk::Widget* target = body ? body : &page;
  // Started before the page is shown, so that input arriving ahead of the idle callback is already
  // noted.
  watchUserInput(page);
  page.signal_map().connect([&page, target] {
    // After the toolkit's own choice: a window that shows picks its first control by itself.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [&page, target] {
          // By the time the loop is idle the page may be hidden again or in use, so both are
          // checked here and not when the page maps. The slot tracks page and target and is
          // dropped if either is destroyed.
          if (page.get_mapped() && target->get_mapped() && !userActedIn(page)) focusOpeningControl(*target);
        },
        page, *target));
  });
}

namespace {
constexpr const char* kPageUserActedKey = "kestrune-user-acted";
constexpr const char* kPageInputWatchKey = "kestrune-input-watch";

// Nothing here takes the mark off again, so it also holds for later showings of the same page.
void notePageUserActed(GtkWidget* page) { g_object_set_data(G_OBJECT(page), kPageUserActedKey, GINT_TO_POINTER(1)); }

// What watches one page: its pointer presses, seen on their way down before the control under the
// pointer takes them, and the key presses of its window while it is shown (a key goes to the
// window first, which hands it to the focused control).
struct PageInputWatch {
  GtkGesture* press = nullptr;
  // Weak because the page can outlive its window or be moved to another one; each map looks the
  // window up afresh.
  GWeakRef window;
  gulong keyHandler = 0;
  PageInputWatch() { g_weak_ref_init(&window, nullptr); }
  ~PageInputWatch() {
    stopKeys();
    g_weak_ref_clear(&window);
    if (press) g_object_unref(press);
  }
  PageInputWatch(const PageInputWatch&) = delete;
  PageInputWatch& operator=(const PageInputWatch&) = delete;
  void watchKeys(GtkWidget* page) {
    // Drops the previous handler first, so mapping again or in another window leaves one handler
    // connected.
    stopKeys();
    GtkWidget* top = gtk_widget_get_toplevel(page);
    // For a widget outside any window GTK returns its topmost ancestor, possibly the widget
    // itself, which is no window to listen on.
    if (!GTK_IS_WINDOW(top)) return;
    g_weak_ref_set(&window, top);
    keyHandler = g_signal_connect(top, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer watched) -> gboolean {
                                    notePageUserActed(GTK_WIDGET(watched));
                                    // FALSE lets the key travel on to the focused control; the
                                    // watch just takes note.
                                    return FALSE;
                                  }),
                                  page);
  }
  void stopKeys() {
    // The strong reference keeps the window alive while the handler is removed. A null result
    // means the window is gone, and its handlers with it.
    if (auto* top = static_cast<GtkWidget*>(g_weak_ref_get(&window))) {
      if (keyHandler && g_signal_handler_is_connected(top, keyHandler)) g_signal_handler_disconnect(top, keyHandler);
      g_object_unref(top);
    }
    keyHandler = 0;
    g_weak_ref_set(&window, nullptr);
  }
};

PageInputWatch* pageInputWatchOf(GtkWidget* page) {
  return static_cast<PageInputWatch*>(g_object_get_data(G_OBJECT(page), kPageInputWatchKey));
}
}  // namespace

void watchUserInput(Gtk::Widget& page) {
  GtkWidget* widget = page.gobj();
  if (pageInputWatchOf(widget)) return;
  auto* watch = new PageInputWatch();
  g_object_set_data_full(G_OBJECT(widget), kPageInputWatchKey, watch, [](gpointer data) { delete static_cast<PageInputWatch*>(data); });
  watch->press = gtk_gesture_multi_press_new(widget);
  // Button 0 stands for any button; a gesture for single buttons otherwise answers to the first
  // one alone.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(watch->press), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(watch->press), GTK_PHASE_CAPTURE);
  // The handler does not claim the press, so the control under the pointer still gets it.
  g_signal_connect(watch->press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer watched) {
                     notePageUserActed(GTK_WIDGET(watched));
                   }),
                   widget);
  g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
                     if (PageInputWatch* w = pageInputWatchOf(shown)) w->watchKeys(shown);
                   }),
                   nullptr);
  g_signal_connect(widget, "unmap", G_CALLBACK(+[](GtkWidget* hidden, gpointer) {
                     if (PageInputWatch* w = pageInputWatchOf(hidden)) w->stopKeys();
                   }),
                   nullptr);
  // A page already on screen emits no "map" now, so its window is watched right away.
  if (gtk_widget_get_mapped(widget)) watch->watchKeys(widget);
}

bool userActedIn(Gtk::Widget& page) { return g_object_get_data(G_OBJECT(page.gobj()), kPageUserActedKey) != nullptr; }

// With no window or no focus nothing is remembered, and restore() then does nothing.
FocusKeeper::FocusKeeper(Gtk::Widget& root) : root_(root) {
  Gtk::Window* window = windowOf(root);
  if (Gtk::Widget* focus = window ? window->get_focus() : nullptr) remember(*focus);
}

FocusKeeper::FocusKeeper(Gtk::Widget& root, Gtk::Widget& control) : root_(root) { remember(control); }

void FocusKeeper::remember(Gtk::Widget& focus) {
  Gtk::Widget& root = root_;
  // Covers a focus elsewhere in the window as well as `root` itself, which does not count as its
  // own ancestor.
  if (!focus.is_ancestor(root)) return;
  std::vector<Gtk::Widget*> keyed;
  for (Gtk::Widget* w = &focus; w && w != &root; w = w->get_parent()) {
    if (hasOwnName(*w)) keyed.push_back(w);
  }
  if (keyed.empty()) return;
  if (auto* entry = dynamic_cast<Gtk::Entry*>(&focus)) {
    // A caret of 0 or more also tells restore() that the focus was in a text field. Without a
    // selection both ends are set to the caret, and their being equal is what restore() tests.
    caret_ = entry->get_position();
    if (!entry->get_selection_bounds(selectionStart_, selectionEnd_)) selectionStart_ = selectionEnd_ = caret_;
  }
  std::vector<Gtk::Widget*> shown;
  shownWidgets(root, shown);
  for (Gtk::Widget* w : keyed) {
    const std::string name = w->get_name();
    // How many shown widgets of the same name come earlier in the walk: the third of three equally
    // named buttons gets 2.
    size_t occurrence = 0;
    for (Gtk::Widget* other : shown) {
      if (other == w) break;
      if (hasOwnName(*other) && other->get_name() == name) ++occurrence;
    }
    keys_.emplace_back(name, occurrence);
  }
}

void FocusKeeper::restore() {
  if (keys_.empty()) return;
  // Emptied before anything else, so the destructor does nothing after an explicit restore().
  const std::vector<std::pair<std::string, size_t>> keys = std::move(keys_);
  keys_.clear();
  Gtk::Window* window = windowOf(root_);
  if (!window) return;
  // A focus still on a mapped widget, in `root` or elsewhere in the window, is left alone.
  if (Gtk::Widget* focus = window->get_focus(); focus && focus->get_mapped()) return;
  std::vector<Gtk::Widget*> shown;
  shownWidgets(root_, shown);
  // Takes the widget with the remembered position among those of that name, or the last one if
  // there are now fewer: with position 2 and two left, the second is returned. Null if none has
  // the name.
  auto find = [&shown](const std::string& key, size_t occurrence) {
    Gtk::Widget* same = nullptr;
    size_t seen = 0;
    for (Gtk::Widget* w : shown) {
      if (!hasOwnName(*w) || w->get_name() != key) continue;
      same = w;
      if (seen++ == occurrence) break;
    }
    return same;
  };
  Gtk::Widget* same = find(keys.front().first, keys.front().second);
  if (same && caret_ >= 0) {
    // A text field: its text is not selected anew, so the next key adds to it.
    Gtk::Entry* entry = dynamic_cast<Gtk::Entry*>(same);
    // The name may belong to a container around the field, when the field had none of its own; the
    // first usable entry inside it is taken.
    if (!entry) {
      std::vector<Gtk::Widget*> inside;
      shownWidgets(*same, inside);
      for (Gtk::Widget* w : inside) {
        if ((entry = dynamic_cast<Gtk::Entry*>(w)) && takesKeys(*entry)) break;
        // Reset so that a loop ending without a usable entry leaves null and not the last one
        // looked at.
        entry = nullptr;
      }
    }
    if (entry && takesKeys(*entry)) {
      entry->grab_focus_without_selecting();
      if (selectionStart_ != selectionEnd_) {
        entry->select_region(selectionStart_, selectionEnd_);
      } else {
        entry->set_position(caret_);
      }
      return;
    }
  }
  // Goes outward from the nearest name; the first was already looked up above. A widget that
  // cannot take the focus itself is searched for a control inside it before the next name is
  // tried.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) same = find(keys[i].first, keys[i].second);
    if (!same) continue;
    if (takesKeys(*same)) {
      same->grab_focus();
      return;
    }
    if (focusFirstControl(*same)) return;
  }
}

void nameForAssistiveTechnologies(Gtk::Widget& widget, const std::string& name) {
  if (auto accessible = widget.get_accessible()) accessible->set_name(name);
}

Argb styleColor(Gtk::Widget& widget) {
  const auto rgba = widget.get_style_context()->get_color(widget.get_state_flags());
  // Turns a 0 to 1 channel into 0 to 255 with rounding: 0.5 gives 127.5 and so 128. Clamping keeps
  // a value out of range from spilling into the neighbouring channel when the four are packed,
  // alpha highest; opaque red is 0xFFFF0000.
  auto ch = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return Argb((ch(rgba.get_alpha()) << 24) | (ch(rgba.get_red()) << 16) | (ch(rgba.get_green()) << 8) |
              ch(rgba.get_blue()));
}

// `opacity` multiplies the colour's own alpha, so a translucent colour stays translucent at the
// default of 1.
void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb c, double opacity) {
  cr->set_source_rgba(c.r() / 255.0, c.g() / 255.0, c.b() / 255.0, c.alphaF() * opacity);
}

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                     const CornerRadii& r) {
  // No radius may exceed half the shorter side, or neighbouring arcs would overlap: a 100 by 20
  // box with radius 16 gets 10.
  const double limit = std::min(w, h) / 2;
  const double tl = std::min(r.topLeft, limit), tr = std::min(r.topRight, limit);
  const double br = std::min(r.bottomRight, limit), bl = std::min(r.bottomLeft, limit);
  // Drops the current point; otherwise cairo would draw a line from it to the first arc.
  cr->begin_new_sub_path();
  // Runs clockwise from the top right corner. Cairo joins each arc to the next with a straight
  // line, and close_path() adds the top edge. A radius of 0 leaves a sharp corner.
  cr->arc(x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cr->arc(x + w - br, y + h - br, br, 0, M_PI / 2);
  cr->arc(x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cr->arc(x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void drawChildTransformed(Gtk::Container& parent, Gtk::Widget& child,
                          const Cairo::RefPtr<Cairo::Context>& cr, double opacity, double dx,
                          double dy, double scale) {
  if (!child.get_visible() || opacity <= 0.0) return;
  // The centre is worked out in the parent's drawing coordinates. For a parent without a window at
  // x 30 and a child at x 50 that is 40 wide, it lies at 50 - 30 + 20 = 40.
  const auto pa = parent.get_allocation();
  const auto ca = child.get_allocation();
  // Child allocations are relative to the parent's window; the draw origin is the parent.
  const double cx = ca.get_x() - (parent.get_has_window() ? 0 : pa.get_x()) + ca.get_width() / 2.0;
  const double cy = ca.get_y() - (parent.get_has_window() ? 0 : pa.get_y()) + ca.get_height() / 2.0;
  cr->save();
  // Applied outside the scaling, so the offset is in unscaled pixels whatever the scale.
  cr->translate(dx, dy);
  // Moving the centre to the origin, scaling and moving back leaves the centre in place while the
  // child grows or shrinks around it.
  if (scale != 1.0) {
    cr->translate(cx, cy);
    cr->scale(scale, scale);
    cr->translate(-cx, -cy);
  }
  if (opacity < 1.0) {
    // The child is painted whole into a group and then faded once; fading its parts one by one
    // would let lower parts show through upper ones. At full opacity the group is not needed.
    cr->push_group();
    parent.propagate_draw(child, cr);
    cr->pop_group_to_source();
    cr->paint_with_alpha(opacity);
  } else {
    parent.propagate_draw(child, cr);
  }
  cr->restore();
}

namespace {
KitClock& clockRef() {
  static KitClock clock;
  return clock;
}
}  // namespace

void setKitClock(KitClock clock) { clockRef() = std::move(clock); }
// An empty clock means GLib's monotonic time, so setting an empty function goes back to real time.
std::int64_t kitNow() { return clockRef() ? clockRef()() : g_get_monotonic_time(); }

// The tick callback holds a raw pointer to this object, so it must be removed before the object
// goes.
Tween::~Tween() { stop(); }

void Tween::start(Gtk::Widget& widget, std::chrono::microseconds duration, MotionCurve curve, Frame onFrame) {
  // An animation still running is cut off where it stands; its old callback gets no closing 1.0.
  stop();
  onFrame_ = std::move(onFrame);
  if (duration.count() <= 0) {
    // Called before start() returns, and no tick is added, so running() stays false.
    onFrame_(1.0);
    return;
  }
  widget_ = &widget;
  startUs_ = kitNow();
  durationUs_ = duration.count();
  curve_ = curve;
  // Shows the starting state now, without waiting for the first tick of the frame clock.
  onFrame_(0.0);
  tickId_ = gtk_widget_add_tick_callback(
      widget.gobj(),
      [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
        auto* t = static_cast<Tween*>(self);
        if (t->step()) return G_SOURCE_CONTINUE;
        // GTK drops the callback itself on G_SOURCE_REMOVE. Clearing the id makes running() false
        // and keeps stop() from removing it a second time.
        t->tickId_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool Tween::step() {
  // The share of time gone, before the curve: 50000 of 200000 microseconds give 0.25. The end is
  // decided by this value and not by the curve's, and the clamp makes a late tick land exactly on
  // 1.
  const double raw = std::clamp(double(kitNow() - startUs_) / double(durationUs_), 0.0, 1.0);
  if (onFrame_) onFrame_(evaluateCurve(curve_, raw));
  return raw < 1.0;
}

void Tween::stop() {
  // A widget being destroyed has dropped its tick callbacks already.
  if (tickId_ != 0 && widget_ != nullptr && widget_->gobj() && GTK_IS_WIDGET(widget_->gobj()) &&
      !gtk_widget_in_destruction(widget_->gobj()))
    gtk_widget_remove_tick_callback(widget_->gobj(), tickId_);
  tickId_ = 0;
}

void Tween::finish() {
  // Read before stop(), which clears the id; a tween that has ended or was never started gets no
  // further frame.
  const bool was = running();
  stop();
  if (was && onFrame_) onFrame_(1.0);
}

}  // namespace kestrune
