/*
 * Builds the first-run wizard's page: a showcase card on the left, the current step on the right
 * and the buttons under the step. The constructor makes the lasting containers once and listens to
 * the wizard's state, the pairing room, the language and the theme; their reports end in
 * scheduleRebuild, which folds them into one rebuild from the main loop. A rebuild fills the
 * header, showcase, step and footer anew from shown_, room_ and the callbacks in deps_. The
 * controls do not alter the page themselves: they call a cubit or a callback, and the change comes
 * back as a report.
 */
#include "app/features/onboarding/onboarding_page.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/src/common/ascii_number.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_states.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_loading.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/small_views.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_locales.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {

constexpr IconGlyph kMoon = MaterialIcons::darkMode;
constexpr IconGlyph kSun = MaterialIcons::g(0xE518);
constexpr IconGlyph kArrowForward = MaterialIcons::g(0xE5C8);
constexpr IconGlyph kArrowBack = MaterialIcons::g(0xE5C4);
constexpr IconGlyph kCheck = MaterialIcons::g(0xE5CA);
constexpr IconGlyph kLink = MaterialIcons::g(0xE157);
constexpr IconGlyph kSmartphone = MaterialIcons::g(0xE32C);
constexpr IconGlyph kAspectRatio = MaterialIcons::g(0xE85B);
constexpr IconGlyph kSwap = MaterialIcons::g(0xE8D4);
constexpr IconGlyph kQrScanner = MaterialIcons::g(0xF206);
constexpr IconGlyph kNoNetworkWarning = MaterialIcons::g(0xF083);

// Looked up at each call, so whatever is built or drawn after a theme change takes the new
// palette.
const AppColors& colors() { return ThemeController::instance().colors(); }

Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  addClasses(*l, classes);
  return l;
}

// Ellipsizing also lowers the label's minimum width, so a long text is cut instead of widening its
// column.
Gtk::Label* oneLine(const std::string& text, std::initializer_list<const char*> classes) {
  auto* l = label(text, classes);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  l->set_single_line_mode(true);
  return l;
}

Gtk::Label* wrapped(const std::string& text, std::initializer_list<const char*> classes) {
  auto* l = label(text, classes);
  l->set_line_wrap(true);
  keepPhrasesWhole(*l);
  // Breaks inside a word only where the word alone is wider than the line.
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return l;
}

// The colour goes in as a fixed value and not as a theme class, so the widget keeps it until it is
// built again; a new palette reaches it through the page's rebuild.
void setTextColor(Gtk::Widget& widget, Argb color) { overrideWidgetCss(widget, "color: " + color.css() + ";"); }

// A rounded square holding one glyph.
Gtk::Widget* iconTile(IconGlyph glyph, double side, double radius, double iconSize, Argb fill, Argb ink) {
  auto* tile = Gtk::make_managed<Gtk::Box>();
  const int s = px(Len::r(side));
  tile->set_size_request(s, s);
  tile->set_halign(Gtk::ALIGN_CENTER);
  tile->set_valign(Gtk::ALIGN_CENTER);
  // The side and the glyph are scaled by Len::r, while the radius is taken as plain CSS pixels.
  // CSS accepts nothing but a point as the decimal mark, so the number must not follow the user's
  // locale.
  overrideWidgetCss(*tile, "background-color: " + fill.css() + "; border-radius: " + ascii::fixed(radius, 6) + "px;");
  auto* icon = Gtk::make_managed<AppIcon>(glyph, Len::r(iconSize), ink);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  tile->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  return tile;
}

// A small pill-shaped box with a text.
Gtk::Label* pill(const std::string& text, Argb fill, Argb ink) {
  auto* l = oneLine(text, {"text-captionSm"});
  // A badge is a word or two: it keeps them whole, the texts beside it give way.
  l->set_ellipsize(Pango::ELLIPSIZE_NONE);
  l->set_valign(Gtk::ALIGN_CENTER);
  // CSS cuts a radius this large down to what the box can hold, so the ends come out as half
  // circles whatever the height of the text.
  overrideWidgetCss(*l, "background-color: " + fill.css() + "; color: " + ink.css() +
                            "; border-radius: 999px; padding: 2px 8px;");
  return l;
}

// The selection mark at the end of a row.
Gtk::Widget* selectionMark(bool selected, Argb activeColor) {
  const auto& c = colors();
  return Gtk::make_managed<AppIcon>(selected ? MaterialIcons::checkCircle : MaterialIcons::radioButtonOff, Len::r(18),
                                    selected ? activeColor : c.border);
}

// Keeps the width it asks for at `cap` at most, but reports `cap` as natural so that, centred, it
// takes the whole cap where the window is wide enough.
class WidthCap : public Gtk::Box {
 public:
  explicit WidthCap(int cap) : cap_(cap) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    // With a cap of 880, children asking for 300 to 500 are reported as 300 to 880: a centred box
    // then gets 880 in a wide window and 700 in one with 700 to give. A minimum above the cap
    // wins, since GTK does not allow a natural width below the minimum.
    natural = std::max(minimum, cap_);
  }

 private:
  int cap_;
};

// Runs `onFrame` from 0 to 1 over the theme's medium duration on the emphasized curve, or jumps
// to 1 at once when there is nothing to animate or motion is off.
void animateChange(Tween& tween, Gtk::Widget& widget, bool changed, std::function<void(double)> onFrame) {
  const auto duration = ThemeController::instance().durations().standard;
  // The end look goes through the same callback, so a widget that sets its colours in `onFrame`
  // has them from the start even when nothing moves.
  if (!changed || !kitMotionEnabled(duration)) {
    onFrame(1.0);
    return;
  }
  // Puts the starting look in place before the tween's first frame, so a draw in between does not
  // show unset colours.
  onFrame(0.0);
  tween.start(widget, duration, MotionCurve::emphasized, std::move(onFrame));
}

// The footer: Tab walks its buttons in the order they read (Back, Skip Setup, Continue; the other
// way round in a right-to-left language). GTK orders a row's stops by where their middles sit, and
// a smaller text button's middle sits a pixel above a raised button's.
class FooterRow : public Gtk::Box {
 public:
  explicit FooterRow(int spacing) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing) {}

 protected:
  // GTK calls this both when the focus enters the row and when it moves on inside it. True means a
  // child took the focus; false lets it leave the row.
  bool on_focus(Gtk::DirectionType direction) override {
    // The arrow keys keep GTK's own order; Tab and Shift+Tab alone are handled here.
    if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return Gtk::Box::on_focus(direction);
    std::vector<Gtk::Widget*> stops;
    for (Gtk::Widget* child : get_children()) {
      if (child->get_visible() && child->get_child_visible() && child->is_sensitive()) stops.push_back(child);
    }
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    // Sorts by the left edge, which does not depend on a button's height. With Back at 0, Skip at
    // 300 and Continue at 400 the order is Back, Skip, Continue; in a right-to-left language the
    // largest x comes first.
    std::stable_sort(stops.begin(), stops.end(), [rtl](Gtk::Widget* a, Gtk::Widget* b) {
      return rtl ? a->get_allocation().get_x() > b->get_allocation().get_x()
                 : a->get_allocation().get_x() < b->get_allocation().get_x();
    });
    // Reversed for Shift+Tab, so the walk below can go forward through the list in both
    // directions.
    if (direction == Gtk::DIR_TAB_BACKWARD) std::reverse(stops.begin(), stops.end());
    auto at = stops.begin();
    // With the focus already in the row, the child holding it may first move it on within itself;
    // only then is the next stop tried. Coming from outside, the walk starts at the first stop,
    // which for Shift+Tab is the last button read.
    if (Gtk::Widget* inside = get_focus_child()) {
      at = std::find(stops.begin(), stops.end(), inside);
      // The child holding the focus is no longer a stop, for instance because it was made
      // insensitive, so there is no place to go on from and the focus leaves the row.
      if (at == stops.end()) return false;
      if (inside->child_focus(direction)) return true;
      ++at;
    }
    for (; at != stops.end(); ++at) {
      if ((*at)->child_focus(direction)) return true;
    }
    return false;
  }
};

// One node of the step track: a circle with the step's number, or a check mark once finished. Its
// colours move from the look it had on the step shown before.
class StepNode : public Gtk::DrawingArea {
 public:
  // `from` and `fromAccent` describe the step the track showed before, `look` and `accent` the one
  // it shows now. The node is made anew at each rebuild, so it cannot remember its old colours and
  // has to be told them.
  StepNode(int index, StepNodeLook from, StepNodeLook look, Argb fromAccent, Argb accent, const std::string& tooltip,
           std::function<void()> onTap)
      : index_(index), look_(look), onTap_(std::move(onTap)) {
    const int side = px(Len::r(26));
    set_size_request(side, side);
    set_valign(Gtk::ALIGN_CENTER);
    set_tooltip_text(tooltip);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    makeKeyboardControl(*this, [this] {
      auto tap = onTap_;  // the tap rebuilds the track this node is in
      if (tap) tap();
    }, CornerRadii::all(side / 2.0));
    // Both ends are worked out once, here, with the palette of this moment; the frames only blend
    // between them.
    const Paint start = paintOf(from, fromAccent), end = paintOf(look, accent);
    // A change of accent alone counts as a change too: between steps 0 and 1 it goes from the
    // accent colour to cyan. For an upcoming node, whose paint ignores the accent, both ends are
    // then equal and the tween shows nothing.
    animateChange(tween_, *this, !(from == look && fromAccent == accent), [this, start, end](double t) {
      paint_ = {lerpArgb(start.fill, end.fill, t), lerpArgb(start.border, end.border, t),
                start.borderWidth + (end.borderWidth - start.borderWidth) * t};
      queue_draw();
    });
  }
  StepNodeLook look() const { return look_; }

 protected:
  void on_realize() override {
    // The node's GDK window, which the cursor is set on, exists only once the base class has
    // realized the widget.
    Gtk::DrawingArea::on_realize();
    setPointerCursor(get_window()->gobj(), true);
  }
  // Claims the left press, so it does not go on to the widgets around the node; the tap itself
  // runs on release.
  bool on_button_press_event(GdkEventButton* event) override { return event->button == 1; }
  bool on_button_release_event(GdkEventButton* event) override {
    if (event->button != 1) return false;
    auto tap = onTap_;  // the tap rebuilds the track this node is in
    if (tap) tap();
    return true;
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& c = colors();
    const double side = std::min(get_allocated_width(), get_allocated_height());
    const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
    const double border = paint_.borderWidth;
    // The line is centred on the path, so the radius gives up half of it to keep the ring inside
    // the widget: a side of 26 with a border of 1.2 has a radius of 12.4 and an outer edge at 13.
    cr->arc(cx, cy, side / 2.0 - border / 2.0, 0, 2 * M_PI);
    setSourceArgb(cr, paint_.fill);
    // Near the end of a tween towards a borderless look the width is almost zero; the stroke is
    // then left out.
    if (border > 0.01) {
      cr->fill_preserve();
      setSourceArgb(cr, paint_.border);
      cr->set_line_width(border);
      cr->stroke();
    } else {
      cr->fill();
    }
    // The check mark and the text colour follow the final look at once; the fill and the ring are
    // what the tween blends.
    const bool check = look_ == StepNodeLook::finished;
    const std::string text = check ? kCheck.utf8() : std::to_string(index_ + 1);
    Pango::FontDescription font(check ? std::string(kCheck.family) : std::string("Space Grotesk"));
    font.set_weight(Pango::WEIGHT_BOLD);
    // Pango takes absolute sizes in units of 1/PANGO_SCALE pixel. On a node of 26 pixels the
    // number is about 12 pixels high and the check mark about 16.
    font.set_absolute_size(side * (check ? 0.62 : 0.46) * PANGO_SCALE);
    auto layout = create_pango_layout(text);
    layout->set_font_description(font);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    setSourceArgb(cr, look_ == StepNodeLook::upcoming ? c.textSecondary : c.background);
    // Cairo draws a Pango layout from its top left corner, so half the measured size is taken off
    // the centre.
    cr->move_to(cx - tw / 2.0, cy - th / 2.0);
    layout->show_in_cairo_context(cr);
    return false;  // the focus ring is painted after
  }

 private:
  struct Paint {
    Argb fill, border;
    double borderWidth = 0;
  };
  // Finished and current nodes have a border of width 0 in their fill's own colour, so a blend to
  // or from an upcoming node moves fill, ring colour and ring width together. The accent matters
  // for the current node alone.
  static Paint paintOf(StepNodeLook look, Argb accent) {
    const auto& c = colors();
    switch (look) {
      case StepNodeLook::finished: return {c.green, c.green, 0};
      case StepNodeLook::current: return {accent, accent, 0};
      case StepNodeLook::upcoming: break;
    }
    // The ring stays at least one pixel wide where the scaled 1.2 would fall below that.
    return {c.surface, c.border, std::max(1.0, Len::r(1.2).resolve())};
  }

  int index_;
  StepNodeLook look_;
  std::function<void()> onTap_;
  // Written by the frames of the tween and read by on_draw; the constructor's animateChange call
  // gives it its first value.
  Paint paint_;
  Tween tween_;
};

// A connector bar between two nodes, green once the step before it is finished.
class TrackConnector : public Gtk::DrawingArea {
 public:
  TrackConnector(bool wasDone, bool done) {
    // No width is asked for: the bars share what the nodes leave free. The height stays at least
    // one pixel at small scales.
    set_size_request(-1, std::max(1, px(Len::h(2))));
    set_valign(Gtk::ALIGN_CENTER);
    set_hexpand(true);
    const Argb start = wasDone ? colors().green : colors().border, end = done ? colors().green : colors().border;
    animateChange(tween_, *this, wasDone != done, [this, start, end](double t) {
      color_ = lerpArgb(start, end, t);
      queue_draw();
    });
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, color_);
    cr->paint();
    return true;
  }

 private:
  Argb color_;
  Tween tween_;
};

Gtk::Box* stepViewColumn(const std::string& title, const std::string& subtitle) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* heading = wrapped(title, {"text-displayLg", "color-textPrimary"});
  // The views of the different steps all give their heading this name; rebuild takes it off the
  // ones built only for measuring, so a search by name finds the heading on screen.
  heading->set_name("onboarding_step_title");
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* sub = wrapped(subtitle, {"text-bodyBase", "color-textSecondary"});
  sub->set_margin_top(px(Len::h(4)));
  column->pack_start(*sub, Gtk::PACK_SHRINK);
  column->set_spacing(0);
  return column;
}

// Clears the names of a whole widget tree, going down through its containers.
void forgetNames(Gtk::Widget& root) {
  root.set_name("");
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) forgetNames(*child);
  }
}

// Adds the groups of a step view: 16 units below the subtitle, 14 apart.
void addGroup(Gtk::Box& column, Gtk::Widget& group, bool first) {
  group.set_margin_top(px(Len::h(first ? 16 : 14)));
  column.pack_start(group, Gtk::PACK_SHRINK);
}

}  // namespace

// The order matters here. The snapshots come first, since rebuild reads shown_ and room_; the
// header, the grids and the switchers must stand before rebuild fills them. The listeners are
// connected before the first build, but their reports only schedule, so none of them can run a
// rebuild in the middle of the constructor.
OnboardingPage::OnboardingPage(OnboardingPageDeps deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
  set_name("onboarding_page");
  get_style_context()->add_class("kit-background");
  shown_ = deps_.onboarding->state();
  // Starts at the current step, so the first track is drawn without moving from another one.
  trackStep_ = shown_.currentStep;
  room_ = roomView();
  look_ = ThemeController::instance().theme();

  pack_start(*buildHeader(), Gtk::PACK_SHRINK);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_name("onboarding_scroll");
  // As tall as the step where the window has room (the footer follows right under it), shorter and
  // scrolled where it has not: the footer keeps its place in the window down to its smallest size.
  scroll_.set_propagate_natural_height(true);
  stepArea_.pack_start(scroll_, Gtk::PACK_SHRINK);
  pack_start(stepArea_, Gtk::PACK_EXPAND_WIDGET);

  auto* cap = Gtk::make_managed<WidthCap>(px(Len::w(880)));
  cap->set_halign(Gtk::ALIGN_CENTER);
  cap->set_valign(Gtk::ALIGN_START);
  const int edge = px(Len::w(24));
  cap->set_margin_start(edge);
  cap->set_margin_end(edge);
  cap->set_margin_top(px(Len::h(20)));
  cap->set_margin_bottom(px(Len::h(20)));
  // Two columns sharing one height, four ninths and five ninths of the width.
  columns_.set_column_homogeneous(true);
  auto* card = Gtk::make_managed<CustomSurfaceCard>(showcaseColumn_);
  card->set_name("onboarding_showcase_card");
  // The gap comes out of the card's own four ninths. Of 880 pixels the card's cell has about 391
  // and the step's about 489, and the step column starts at the cell border whatever the gap is.
  card->set_margin_end(px(Len::w(28)));
  columns_.attach(*card, 0, 0, 4, 1);
  columns_.attach(stepColumn_, 4, 0, 5, 1);
  cap->pack_start(columns_, Gtk::PACK_EXPAND_WIDGET);
  auto* viewport = Gtk::make_managed<Gtk::Viewport>(scroll_.get_hadjustment(), scroll_.get_vadjustment());
  viewport->set_shadow_type(Gtk::SHADOW_NONE);
  viewport->add(*cap);
  scroll_.add(*viewport);

  auto* footerCap = Gtk::make_managed<WidthCap>(px(Len::w(880)));
  footerCap->set_halign(Gtk::ALIGN_CENTER);
  footerCap->set_margin_start(edge);
  footerCap->set_margin_end(edge);
  footerCap->set_margin_bottom(px(Len::h(20)));
  // Repeats the 4 to 5 split of the grid above with an empty left cell, so the buttons stand under
  // the step column. The footer is outside the scrolled area and therefore needs a grid of its
  // own.
  footerColumns_.set_column_homogeneous(true);
  footerGap_.set_margin_end(px(Len::w(28)));
  footerColumns_.attach(footerGap_, 0, 0, 4, 1);
  footerColumns_.attach(footerSlot_, 4, 0, 5, 1);
  footerCap->pack_start(footerColumns_, Gtk::PACK_EXPAND_WIDGET);
  stepArea_.pack_start(*footerCap, Gtk::PACK_SHRINK);

  showcaseSwitcher_.set_halign(Gtk::ALIGN_FILL);
  stepSwitcher_.set_name("onboarding_step_view");
  // A homogeneous stack takes the size of its largest child. It holds the live step view and, from
  // rebuild on, the other steps as measuring copies, so the page keeps its size from step to step.
  stepSizer_.set_hhomogeneous(true);
  stepSizer_.set_vhomogeneous(true);
  // The stack never changes its visible child after this; moving from one step to the next is left
  // to stepSwitcher_.
  stepSizer_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  stepSizer_.add(stepSwitcher_);
  stepSizer_.set_visible_child(stepSwitcher_);
  stepColumn_.pack_start(stepSizer_, Gtk::PACK_SHRINK);

  stateSubscription_ = deps_.onboarding->listen([this](const OnboardingState& state) { onState(state); });
  if (deps_.room) {
    roomSubscription_ = deps_.room->listen([this](const PairingRoomState&) {
      RoomView now = roomView();
      if (now == room_) return;  // pad frames and the like change nothing shown here
      room_ = std::move(now);
      scheduleRebuild();
    });
  }
  if (deps_.localization) {
    localeListener_ = deps_.localization->addListener([this](std::string_view) { scheduleRebuild(); });
  }
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    // A new brightness, density or window scale rebuilds the page: its lengths are worked out when
    // it is built. The first build comes before the window has its size, and the other steps are
    // measured at the scale of the moment they are built; without this the card jumped from the
    // first step to the second.
    const ThemeController& theme = ThemeController::instance();
    if (theme.theme() == look_ && theme.scale() == builtScale_) return;
    // look_ is brought up to date here but builtScale_ only in rebuild, so further signals before
    // that may ask again; scheduleRebuild folds them into one.
    look_ = theme.theme();
    scheduleRebuild();
  });

  // Run directly and not scheduled, so the page has its content when the constructor returns.
  rebuild();
  show_all();
  // The wizard opens on its step: a field to fill, else Continue (Enter goes on).
  focusWhenShown(*this, &stepArea_);
}

OnboardingPage::~OnboardingPage() {
  *alive_ = false;
  themeChanged_.disconnect();
  // The localization is held by a plain pointer and its listener captures this page, so the
  // listener must be taken off before the page is gone.
  if (deps_.localization && localeListener_) deps_.localization->removeListener(localeListener_);
}

// Compares with the last state before replacing it, so the page leaves for "/" once, on the change
// from unfinished to finished, and not on later reports of a finished wizard.
void OnboardingPage::onState(const OnboardingState& state) {
  const bool justCompleted = state.hasCompletedOnboarding && !shown_.hasCompletedOnboarding;
  shown_ = state;
  scheduleRebuild();
  // Comes last: nothing after it touches the page, which the move to "/" may replace.
  if (justCompleted && deps_.navigate) deps_.navigate("/");
}

// Choices are made from inside the controls a rebuild replaces, so rebuilds wait for the loop.
void OnboardingPage::scheduleRebuild() {
  // One rebuild serves all requests made before the loop is idle, since it reads the state as it
  // is when it runs.
  if (rebuildPending_) return;
  rebuildPending_ = true;
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
    // The idle callback cannot be taken back, so it asks whether the page still exists: the
    // destructor sets the flag to false, and the weak pointer expires with its owner. Nothing of
    // `this` may be read before this check.
    if (alive.expired() || !*alive.lock()) return;
    // Cleared before the rebuild, so a request raised while it runs queues another one instead of
    // being lost.
    rebuildPending_ = false;
    rebuild();
  });
}

// Takes from the room just what the page shows; the room listener compares two of these to decide
// on a rebuild. Anything more that the page is to show from the room has to be added here and to
// the comparison, or its changes will not reach the screen. Without a room the default view is
// returned.
OnboardingPage::RoomView OnboardingPage::roomView() const {
  RoomView view;
  if (!deps_.room) return view;
  const PairingRoomState& state = deps_.room->state();
  view.qrText = state.encryptedQrToken();
  view.hostName = state.payload.hostName;
  view.connectedPlayers = state.connectedPlayerCount();
  view.reachable = state.isReachableFromLan();
  // Keeps the texts of the rows alone, for comparing; buildRoomStep reads the devices themselves
  // from the room.
  for (const auto& row : onboardingRadarRows(state.discoveredDevices)) view.radarRows.emplace_back(row.title, row.subtitle);
  return view;
}

// Without a window to ask, the density the app is running with counts as the chosen one.
AppUiDensity OnboardingPage::currentDensity() const { return deps_.density ? deps_.density() : activeDensity(); }

std::string OnboardingPage::currentLocale() const {
  return deps_.localization ? deps_.localization->currentLocale() : std::string(kFallbackLocale);
}

// Colours the showcase, the track and the current node: cyan for step 1, green for step 2, and the
// theme's accent for step 0 and any other number.
Argb OnboardingPage::stepAccent(int step) const {
  const auto& c = colors();
  switch (step) {
    case 1: return c.cyan;
    case 2: return c.green;
    default: return c.accent;
  }
}

void OnboardingPage::rebuild() {
  // A choice made in the step (a density, a language) keeps the focus on its control, built anew.
  FocusKeeper keep(*this);
  // Remembers the scale these lengths are worked out at; the theme listener compares it to tell
  // whether they are out of date.
  builtScale_ = ThemeController::instance().scale();
  const auto steps = onboardingSteps();
  fillHeader();

  const int gap = px(Len::w(28));
  // The card attached by the constructor. It outlives the rebuilds, so its margin is worked out
  // again for the current scale, together with the matching one of the footer.
  auto* card = columns_.get_child_at(0, 0);
  if (card) card->set_margin_end(gap);
  footerGap_.set_margin_end(gap);
  fillShowcase(steps);

  const int step = shown_.currentStep;
  Gtk::Widget* view = buildStepView(step);
  stepSwitcher_.setChild(*view, "step_" + std::to_string(step));
  view->set_halign(Gtk::ALIGN_FILL);  // the switcher starts its children at their natural width
  // Throws away the measuring copies of the last rebuild; the switcher with the live view stays.
  for (Gtk::Widget* child : stepSizer_.get_children()) {
    if (child != &stepSwitcher_) discardWidget(*child);
  }
  // The other steps are built at each rebuild too, since their height depends on the language and
  // the scale. On step 1 these are steps 0 and 2.
  for (int other = 0; other < static_cast<int>(steps.size()); ++other) {
    if (other == step) continue;
    Gtk::Widget* stand = buildStepView(other);
    // Only measured: nothing in it is found by name or reached.
    forgetNames(*stand);
    // Keeps the copy from taking the focus or any input.
    stand->set_sensitive(false);
    stepSizer_.add(*stand);
  }
  stepSizer_.set_visible_child(stepSwitcher_);
  discardChildren(footerSlot_);
  footerSlot_.pack_start(*buildFooter(), Gtk::PACK_SHRINK);
  // A stack leaves hidden children out of its measuring, so the copies have to be shown as well,
  // though the switcher is the child on screen.
  show_all();
  // A new step starts at its top; a rebuild of the same step (a choice made in it) stays where the
  // user scrolled.
  if (step != builtStep_) {
    // A negative builtStep_ means the page has not been built yet; its opening focus is then left
    // to focusWhenShown in the constructor.
    const bool firstBuild = builtStep_ < 0;
    builtStep_ = step;
    scroll_.get_vadjustment()->set_value(scroll_.get_vadjustment()->get_lower());
    // Each new step opens focused, as the page did (not a page already left for another one,
    // still fading out while the focus is on the new page).
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    // The focus is moved when nothing has it or when it is inside this page; a focus elsewhere in
    // the window is left alone.
    if (!firstBuild && columns_.get_mapped() && (!focus || focus->is_ancestor(*this))) focusOpeningControl(stepArea_);
  }
}

// The title bar is made once (it follows the window and the theme by itself); its title and chips
// are filled again on each rebuild.
Gtk::Widget* OnboardingPage::buildHeader() {
  headerTitle_ = oneLine(AppStrings::desktopOnboardingHeader(), {"text-titleMd", "color-textPrimary"});
  headerTitle_->set_name("onboarding_header_title");
  auto* space = Gtk::make_managed<Gtk::Box>();
  // Takes the free width, which pushes the chips to the far end of the bar.
  space->set_hexpand(true);
  headerChips_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(6)));
  return Gtk::make_managed<HardwareHeaderBar>(std::vector<Gtk::Widget*>{headerTitle_, space, headerChips_},
                                              deps_.chrome.get());
}

// Refills the lasting header with the current language and scale. The chips are made anew, the
// title label is kept and gets its text again.
void OnboardingPage::fillHeader() {
  headerTitle_->set_text(AppStrings::desktopOnboardingHeader());
  discardChildren(*headerChips_);
  headerChips_->set_spacing(px(Len::w(6)));

  const std::string locale = currentLocale();
  auto* flag = Gtk::make_managed<LanguageFlag>(languageCodeOf(locale), px(Len::r(16)), px(Len::r(11)));
  AppLocalization* localization = deps_.localization;
  // The tap holds the localization and not the page, and asks for the locale when it runs, so the
  // picker marks the language in use at that moment. Without a localization the chip still shows
  // the fallback locale and a tap does nothing.
  auto* language = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{
      .label = languageChipLabel(locale), .flag = flag, .onTap = [localization] {
        if (!localization) return;
        showLanguagePicker(languagePickerEntries(), std::string(markedLanguageCode(localization->currentLocale())),
                           [localization](const std::string& code) { localization->setLocale(code); });
      }});
  language->set_name("onboarding_language_chip");
  headerChips_->pack_start(*language, Gtk::PACK_SHRINK);

  // A copy of the callback, so the chip does not reach back into the page; if it is empty, a tap
  // does nothing.
  auto cycle = deps_.cycleUiDensity;
  auto* density = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{
      .label = densityChipLabel(currentDensity()), .icon = kAspectRatio, .onTap = [cycle] {
        if (cycle) cycle();
      }});
  density->set_name("onboarding_density_chip");
  headerChips_->pack_start(*density, Gtk::PACK_SHRINK);

  // Skipping is offered once, at the foot beside Continue ("Skip Setup"), not again up here.
  headerChips_->show_all();
}

void OnboardingPage::fillShowcase(const std::vector<OnboardingStepInfo>& steps) {
  const auto& c = colors();
  const int step = shown_.currentStep;
  const Argb accent = stepAccent(step);
  // The switcher stays; what was built around it goes.
  for (Gtk::Widget* child : showcaseColumn_.get_children()) {
    // The switcher is a member of the page and is put back further down. It is taken out like the
    // rest because the rows packed before it are new and packing appends to the column.
    if (child == &showcaseSwitcher_) showcaseColumn_.remove(*child);
    else discardWidget(*child);
  }
  showcaseColumn_.set_spacing(px(Len::h(14)));

  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(10)));
  titleRow->pack_start(*iconTile(MaterialIcons::sportsEsports, 38, 10, 20, accent.withOpacity(0.16), accent),
                       Gtk::PACK_SHRINK);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 1);
  titles->set_valign(Gtk::ALIGN_CENTER);
  titles->pack_start(*oneLine(AppStrings::appName(), {"text-headlineMd", "color-textPrimary"}), Gtk::PACK_SHRINK);
  titles->pack_start(*oneLine(AppStrings::authStationSubtitle(), {"text-labelMd", "color-textSecondary"}),
                     Gtk::PACK_SHRINK);
  titleRow->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  showcaseColumn_.pack_start(*titleRow, Gtk::PACK_SHRINK);

  showcaseColumn_.pack_start(*buildStepTrack(steps), Gtk::PACK_SHRINK);

  // The last step shows the pairing code in the card. The highlights, shown here on the steps
  // before, then move to the step's own column in buildRoomStep.
  Gtk::Widget* showcase = step == OnboardingState::kLastStep ? buildQrShowcase() : buildHighlights();
  // Each step has its own key: steps 0 and 1 give "ecosystem_showcase_0" and
  // "ecosystem_showcase_1" although both hold the same list.
  showcaseSwitcher_.setChild(*showcase, step == OnboardingState::kLastStep ? std::string("qr_showcase")
                                                                           : "ecosystem_showcase_" + std::to_string(step));
  showcase->set_halign(Gtk::ALIGN_FILL);
  showcaseColumn_.pack_start(showcaseSwitcher_, Gtk::PACK_SHRINK);

  const OnboardingStatus status = onboardingStatus(room_.connectedPlayers);
  auto* line = Gtk::make_managed<CustomStatusLine>(status.text, status.playersConnected ? c.green : accent);
  line->set_name("onboarding_status_line");
  line->set_valign(Gtk::ALIGN_END);
  // Several languages' prompt is longer than the column at the smallest window: it wraps, with
  // the dot beside its first line.
  wrapInsteadOfEllipsis(line->label(), Gtk::JUSTIFY_LEFT);
  line->set_halign(Gtk::ALIGN_FILL);
  line->dot().set_valign(Gtk::ALIGN_START);
  line->dot().set_margin_top(px(Len::r(5)));
  // Packed from the end, so it stays at the foot of the card when the step beside it makes the
  // card taller than its content.
  showcaseColumn_.pack_end(*line, Gtk::PACK_SHRINK);
}

Gtk::Widget* OnboardingPage::buildStepTrack(const std::vector<OnboardingStepInfo>& steps) {
  const auto& c = colors();
  const int current = shown_.currentStep;
  const Argb accent = stepAccent(current);
  auto* track = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(10)));
  track->set_name("onboarding_step_track");
  overrideWidgetCss(*track, "background-color: " + c.background.css() + "; border: 1px solid " + c.border.css() +
                                "; border-radius: 12px; padding: " + ascii::cssPx(px(Len::h(10))) + " " +
                                ascii::cssPx(px(Len::w(12))) + ";");
  auto* nodes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(6)));
  auto onboarding = deps_.onboarding;
  // Colours move from the step the track showed before.
  const int before = std::exchange(trackStep_, current);
  for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
    // A tap jumps straight to that step, forward or back; the page follows when the cubit reports
    // its new state.
    auto* node = Gtk::make_managed<StepNode>(i, stepNodeLook(i, before), stepNodeLook(i, current), stepAccent(before),
                                             accent, steps[i].title, [onboarding, i] { onboarding->setStep(i); });
    node->set_name("desktop_onboarding_step_tab_" + std::to_string(i));
    nodes->pack_start(*node, Gtk::PACK_SHRINK);
    // Bars stand between nodes only: three steps give two bars.
    if (i + 1 < static_cast<int>(steps.size())) {
      nodes->pack_start(*Gtk::make_managed<TrackConnector>(connectorDone(i, before), connectorDone(i, current)),
                        Gtk::PACK_EXPAND_WIDGET);
    }
  }
  track->pack_start(*nodes, Gtk::PACK_SHRINK);

  auto* now = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(8)));
  // Indexed without a check: copyWith and fromJson keep the step in 0..2, so onboardingSteps()
  // must have an entry for each of these.
  now->pack_start(*Gtk::make_managed<AppIcon>(steps[current].icon, Len::r(16), accent), Gtk::PACK_SHRINK);
  // A long title (Japanese, Turkish) takes a second line before it is cut.
  auto* title = wrapped(steps[current].title, {"text-bodyBold", "color-textPrimary"});
  // GTK honours a line limit only on a label that both wraps and ellipsizes, so this needs the
  // next line and the wrapping set by `wrapped`.
  title->set_lines(2);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_name("onboarding_current_step_title");
  now->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  auto* badge = pill(stepPositionBadge(current), c.surface, c.textSecondary);
  badge->set_name("onboarding_step_badge");
  keepNumbersLeftToRight(*badge);  // "1 / 3" in every language's direction
  now->pack_end(*badge, Gtk::PACK_SHRINK);
  track->pack_start(*now, Gtk::PACK_SHRINK);
  return track;
}

Gtk::Widget* OnboardingPage::buildQrShowcase() {
  const auto& c = colors();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(8)));
  box->set_name("qr_showcase");
  overrideWidgetCss(*box, "background-color: " + c.background.css() + "; border-radius: 12px; padding: " +
                              ascii::cssPx(px(Len::h(14))) + ";");
  // The side is resolved to pixels here, so the box has to be built again to follow a new scale.
  auto* qr = Gtk::make_managed<HardwareQrCodeBox>(room_.qrText, Len::r(176).resolve(), c.green, /*zoomable=*/true);
  qr->set_name("onboarding_qr_code");
  qr->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*qr, Gtk::PACK_SHRINK);
  auto* roomChip = oneLine(AppStrings::desktopOnboardingRoomChip(room_.hostName), {"text-labelMd", "color-textPrimary"});
  roomChip->set_name("onboarding_room_chip");
  roomChip->set_xalign(0.5);
  box->pack_start(*roomChip, Gtk::PACK_SHRINK);
  const bool players = room_.connectedPlayers > 0;
  // With no player and no network a phone can reach, the room is not "ready": the code then pairs
  // only programs on this computer.
  const bool unreachable = !players && !room_.reachable;
  // One of three lines. With 2 players it is the active title in green, whatever the network; with
  // none and no reachable network it is the warning in yellow, which may wrap; with none on a
  // working network it is the empty title in the secondary colour.
  auto* line = unreachable ? wrapped(AppStrings::desktopNoLanTitle(), {"text-bodyBold"})
                           : oneLine(players ? AppStrings::partyStageTitleActive(room_.connectedPlayers)
                                             : AppStrings::partyStageTitleEmpty(),
                                     {"text-bodyBold"});
  line->set_name("onboarding_room_players");
  line->set_justify(Gtk::JUSTIFY_CENTER);
  line->set_xalign(0.5);
  setTextColor(*line, players ? c.green : unreachable ? c.yellow : c.textSecondary);
  box->pack_start(*line, Gtk::PACK_SHRINK);
  box->set_hexpand(true);
  return box;
}

// Makes a new list at each call, as it is needed in two places: in the showcase card on the first
// steps and in the step column on the last one.
Gtk::Widget* OnboardingPage::buildHighlights() {
  const auto& c = colors();
  struct Feature {
    IconGlyph icon;
    Argb color;
    std::string title, description;
  };
  const Feature features[] = {
      {kQrScanner, c.green, AppStrings::desktopOnboardingFeat1Title(), AppStrings::desktopOnboardingFeat1Desc()},
      {kSwap, c.cyan, AppStrings::desktopOnboardingFeat2Title(), AppStrings::desktopOnboardingFeat2Desc()},
      {MaterialIcons::sportsEsports, c.accent, AppStrings::desktopOnboardingFeat3Title(),
       AppStrings::desktopOnboardingFeat3Desc()}};
  std::vector<Gtk::Widget*> rows;
  // The card has height to spare beside the steps: a long description (Japanese, Turkish) takes up
  // to four lines instead of being cut after two.
  std::function<void(Gtk::Widget&)> roomier = [&roomier](Gtk::Widget& w) {
    // The description is found by its style class; labels without that class are left as they are.
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && hasClass(*label, "kit-row-subtitle")) label->set_lines(4);
    if (auto* container = dynamic_cast<Gtk::Container*>(&w))
      for (Gtk::Widget* child : container->get_children()) roomier(*child);
  };
  for (const Feature& f : features) {
    rows.push_back(CustomGroupedListItem::standard({f.title, f.description, RowLeading{f.icon, f.color}}));
    roomier(*rows.back());
  }
  auto* list = Gtk::make_managed<CustomGroupedList>(rows, GroupedListOptions{.radius = 12});
  list->set_name("onboarding_highlights");
  list->set_hexpand(true);
  return list;
}

// Any step other than 0 and 1 gives the room step. The view is a managed widget without a parent,
// so the caller has to put it into a container.
Gtk::Widget* OnboardingPage::buildStepView(int step) {
  Gtk::Widget* view = step == 0 ? buildLanguageStep() : step == 1 ? buildDensityStep() : buildRoomStep();
  view->set_hexpand(true);
  return view;
}

Gtk::Widget* OnboardingPage::buildLanguageStep() {
  const auto& c = colors();
  auto* column = stepViewColumn(AppStrings::desktopOnboardingStep1Title(), AppStrings::desktopOnboardingStep1Sub());
  const std::string locale = currentLocale();
  AppLocalization* localization = deps_.localization;
  std::vector<Gtk::Widget*> languages;
  for (const OnboardingLanguage& language : kOnboardingLanguages) {
    const int side = px(Len::r(28));
    auto* flag = Gtk::make_managed<LanguageFlag>(std::string(language.code), side, side);
    // A string of its own for the tap to keep, which stays good after the loop has moved on.
    const std::string code(language.code);
    auto* row = CustomGroupedListItem::standard(
        {std::string(language.title), std::nullopt, RowLeading{.view = flag}}, false,
        selectionMark(isCurrentLanguage(language.code, locale), c.accent), [localization, code] {
          // The mark is not moved here: the new locale reaches the page's listener, and the
          // rebuild that follows marks the new row.
          if (localization) localization->setLocale(code);
        });
    row->set_name("onboarding_lang_" + code);
    // Tells assistive tools that the row is one choice of a list and whether it is the chosen one;
    // the mark alone shows that only to the eye. A row without a hover part is skipped.
    if (row->hover()) announceAsChoice(*row->hover(), isCurrentLanguage(language.code, locale), /*inList=*/true);
    languages.push_back(row);
  }
  addGroup(*column,
           *Gtk::make_managed<CustomGroupedList>(
               languages, GroupedListOptions{.radius = 12, .title = AppStrings::desktopOnboardingAppLangSection()}),
           true);

  // The system setting counts as dark here, as everywhere the colour theme is offered.
  const bool light = deps_.lightTheme && deps_.lightTheme();
  auto choose = deps_.chooseTheme;
  // The option values answer "is it light?": false is dark, true is light, and so `light` picks
  // the marked segment and the chosen value goes unchanged to the callback.
  auto* segments = Gtk::make_managed<CustomSegmentedControl<bool>>(
      std::vector<CustomSegmentOption<bool>>{{false, AppStrings::desktopThemeDark(), nullptr, kMoon},
                                             {true, AppStrings::desktopThemeLight(), nullptr, kSun}},
      light, [choose](const bool& chosen) {
        if (choose) choose(chosen);
      }, false, true);
  segments->set_name("onboarding_theme_control");
  segments->set_size_request(px(Len::w(170)), -1);
  segments->set_valign(Gtk::ALIGN_CENTER);
  auto* themeRow = CustomGroupedListItem::standard(
      {light ? AppStrings::desktopOnboardingLightTitle() : AppStrings::desktopOnboardingDarkTitle(), std::nullopt,
       RowLeading{light ? kSun : kMoon, c.cyan}},
      false, segments);
  themeRow->set_name("onboarding_theme_row");
  addGroup(*column,
           *Gtk::make_managed<CustomGroupedList>(
               std::vector<Gtk::Widget*>{themeRow},
               GroupedListOptions{.radius = 12, .title = AppStrings::desktopOnboardingThemeSection()}),
           false);
  return column;
}

Gtk::Widget* OnboardingPage::buildDensityStep() {
  const auto& c = colors();
  auto* column = stepViewColumn(AppStrings::desktopOnboardingStep2Title(), AppStrings::desktopOnboardingStep2Sub());
  const AppUiDensity current = currentDensity();
  auto select = deps_.setUiDensity;
  std::vector<Gtk::Widget*> rows;
  for (const OnboardingDensityOption& option : onboardingDensityOptions()) {
    const bool selected = option.density == current;
    // The chosen row swaps its colours: the tile is filled with cyan and the glyph takes the
    // background colour.
    auto* tile = iconTile(option.icon, 32, 8, 18, selected ? c.cyan : c.background,
                          selected ? c.background : c.textSecondary);
    auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(10)));
    trailing->pack_start(*pill(option.badge, c.background, selected ? c.cyan : c.textSecondary), Gtk::PACK_SHRINK);
    trailing->pack_start(*selectionMark(selected, c.cyan), Gtk::PACK_SHRINK);
    // Copied out of the option, which is a reference into the list being walked; the tap runs long
    // after that.
    const AppUiDensity density = option.density;
    auto* row = CustomGroupedListItem::standard({option.title, option.description, RowLeading{.view = tile}}, false,
                                                trailing, [select, density] {
                                                  if (select) select(density);
                                                });  // whole beside the badge in a narrow card
    row->set_name(std::string("onboarding_density_") + densityName(option.density));
    if (row->hover()) announceAsChoice(*row->hover(), selected, /*inList=*/true);
    rows.push_back(row);
  }
  addGroup(*column,
           *Gtk::make_managed<CustomGroupedList>(rows, GroupedListOptions{.radius = 12, .title = AppStrings::desktopAppDensityTitle()}),
           true);
  return column;
}

// Puts a radar group above the highlights when there is a room. The group shows the devices heard,
// or that there is no network, or that the search is running. Devices come first in that order, so
// one that was heard is listed even when the room counts as unreachable.
Gtk::Widget* OnboardingPage::buildRoomStep() {
  const auto& c = colors();
  auto* column = stepViewColumn(AppStrings::desktopOnboardingStep3Title(), AppStrings::partyStageSubtitleEmpty());
  bool first = true;
  if (deps_.room) {
    // Read from the room again and not from room_, whose rows have the texts but not the device
    // that an invitation needs.
    const auto rows = onboardingRadarRows(deps_.room->state().discoveredDevices);
    if (!rows.empty()) {
      std::vector<Gtk::Widget*> items;
      // The buttons hold the room weakly, so a row on screen does not keep it alive.
      std::weak_ptr<PairingRoomCubit> room = deps_.room;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const OnboardingRadarRow& row = rows[i];
        auto* invite = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
            .label = AppStrings::partyLobbyLanRadarConnectBtn(),
            .leadingIcon = kLink,
            .onPressed =
                [room, device = row.device, name = row.title] {
                  // Sent and not waited for: what becomes of the invite is the room's business.
                  if (auto cubit = room.lock()) cubit->inviteDiscoveredDevice(device);
                  showSuccessSnackbar(AppStrings::partyLanRadarInviteSentToast(name));
                },
            .height = Len::h(28).resolve()});
        // Numbered by position in this build, so the same name can stand for another device after
        // the list changes.
        invite->set_name("onboarding_invite_" + std::to_string(i));
        invite->set_valign(Gtk::ALIGN_CENTER);
        auto* item = CustomGroupedListItem::standard({row.title, row.subtitle, RowLeading{kSmartphone, c.green}}, false,
                                                     invite);
        item->set_name("onboarding_device_" + std::to_string(i));
        items.push_back(item);
      }
      auto* radar = Gtk::make_managed<CustomGroupedList>(
          items, GroupedListOptions{.radius = 12, .title = AppStrings::partyLanRadarTitle()});
      radar->set_name("onboarding_radar");
      addGroup(*column, *radar, true);
      first = false;
    } else if (!room_.reachable) {
      // No phone can be heard, or reach the room, while the machine is on no network: the group
      // says so and what to do, instead of looking.
      auto* none = CustomGroupedListItem::standard(
          {AppStrings::desktopNoLanTitle(), AppStrings::desktopNoLanBody(), RowLeading{kNoNetworkWarning, c.yellow}}, false);
      none->set_name("onboarding_radar_no_network");
      auto* radar = Gtk::make_managed<CustomGroupedList>(
          std::vector<Gtk::Widget*>{none}, GroupedListOptions{.radius = 12, .title = AppStrings::partyLanRadarTitle()});
      radar->set_name("onboarding_radar");
      addGroup(*column, *radar, true);
      first = false;
    } else {
      // Nothing heard yet: the group the step's text points at says it is looking.
      auto* spinner = Gtk::make_managed<CustomLoadingIndicator>(Len::r(16), Len::r(16));
      auto* searching = CustomGroupedListItem::standard(
          {AppStrings::desktopOnboardingSearchingDevices(), std::nullopt, RowLeading{.view = spinner}}, false);
      searching->set_name("onboarding_radar_searching");
      auto* radar = Gtk::make_managed<CustomGroupedList>(
          std::vector<Gtk::Widget*>{searching}, GroupedListOptions{.radius = 12, .title = AppStrings::partyLanRadarTitle()});
      radar->set_name("onboarding_radar");
      addGroup(*column, *radar, true);
      first = false;
    }
  }
  // `first` is still true only without a room; the highlights then get the 16 units of a first
  // group, otherwise the 14 between groups.
  addGroup(*column, *buildHighlights(), first);
  return column;
}

// footerLayout decides which buttons a step has; this only places them. The left end holds Back or
// else the skip button, so a layout without backOnLeft must not ask for skipOnRight as well, or
// skipping would be offered twice.
Gtk::Widget* OnboardingPage::buildFooter() {
  const OnboardingFooterLayout layout = footerLayout(shown_.currentStep);
  auto onboarding = deps_.onboarding;
  auto* row = Gtk::make_managed<FooterRow>(px(Len::w(10)));
  row->set_name("onboarding_footer");
  auto skip = [onboarding] { onboarding->completeOnboarding(); };
  if (layout.backOnLeft) {
    auto* back = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
        .label = AppStrings::desktopOnboardingBackBtn(), .leadingIcon = kArrowBack,
        .onPressed = [onboarding] { onboarding->previousStep(); }});
    back->set_name("desktop_onboarding_back_button");
    row->pack_start(*back, Gtk::PACK_SHRINK);
  } else {
    auto* skipButton = Gtk::make_managed<CustomTextButtonMuted>(
        TextButtonOptions{.label = AppStrings::desktopOnboardingSkipBtn(), .onPressed = skip});
    skipButton->set_name("desktop_onboarding_skip_button");
    row->pack_start(*skipButton, Gtk::PACK_SHRINK);
  }
  // One button serves all the steps, since nextStep decides by itself: on steps 0 and 1 it goes
  // on, on step 2 it finishes the wizard.
  ElevatedButtonOptions nextOptions{.label = AppStrings::desktopOnboardingNextBtn(),
                                    .trailingIcon = kArrowForward,
                                    .onPressed = [onboarding] { onboarding->nextStep(); },
                                    .raised = true};
  // Changes the look alone; the press still calls nextStep, which completes the wizard on the last
  // step and so leads to "/".
  if (layout.startRoom) {
    nextOptions.label = AppStrings::desktopOnboardingStartRoomBtn();
    nextOptions.leadingIcon = MaterialIcons::rocketLaunch;
    nextOptions.trailingIcon.reset();
  }
  auto* next = Gtk::make_managed<CustomElevatedButtonFilled>(std::move(nextOptions));
  next->set_name("desktop_onboarding_next_button");
  markDefaultControl(*next);
  // Packed from the end before the skip button, so it takes the outermost place and the skip
  // button lands on its inner side.
  row->pack_end(*next, Gtk::PACK_SHRINK);
  if (layout.skipOnRight) {
    auto* skipButton = Gtk::make_managed<CustomTextButtonMuted>(
        TextButtonOptions{.label = AppStrings::desktopOnboardingSkipBtn(), .onPressed = skip});
    skipButton->set_name("onboarding_footer_skip");
    row->pack_end(*skipButton, Gtk::PACK_SHRINK);
  }
  return row;
}

}  // namespace kestrune
