// The kit's controls from the keyboard: Tab reaches every enabled control in reading order (and
// the controls a card holds), Space and Enter act as a click, a choice made from the keyboard keeps
// the focus, a dialog keeps Tab inside itself and takes Enter and Escape, and the focused control
// shows a ring in both themes. Keys go through the window's own handling, as typed keys do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/theme/kit_css_generator.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_navigation.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using namespace testing_support;

// A real window on the test display (an offscreen one cannot take the keyboard): shown, laid out,
// and the active window, as the desktop makes the window a user types into.
struct FocusStage {
  Gtk::Window window;
  FocusStage(Gtk::Widget& child, int width, int height) {
    window.set_default_size(width, height);
    window.add(child);
    window.show_all();
    for (int i = 0; i < 200 && !child.get_mapped(); ++i) pump();
    layout();
  }
  ~FocusStage() { window.remove(); }
  void layout() {
    pump();
    window.check_resize();
    pump();
  }
};

bool tab(Gtk::Window& window) { return pressKey(window, GDK_KEY_Tab); }
bool shiftTab(Gtk::Window& window) { return pressKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK); }

// The window as the active one on the desktop (an offscreen window never is by itself): its
// focused control has the focus, and the keyboard is in use, so focus is shown.
void activate(Gtk::Window& window) {
  GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
  e->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  e->focus_change.send_event = TRUE;
  e->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(window.gobj()), e);
  gdk_event_free(e);
  window.set_focus_visible(true);
  pump();
}

// The name of the focused widget, or of the nearest named ancestor.
std::string focusedName(Gtk::Window& window) {
  for (Gtk::Widget* w = window.get_focus(); w; w = w->get_parent()) {
    const std::string name = w->get_name();
    if (!name.empty() && name.rfind("Gtk", 0) != 0 && name.rfind("gtkmm", 0) != 0) return name;
  }
  return "<none>";
}

std::vector<uint32_t> pixelsOf(Gtk::Window& window) {
  window.queue_draw();
  pump();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(), window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  std::vector<uint32_t> pixels;
  const int stride = surface->get_stride();
  for (int y = 0; y < surface->get_height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(surface->get_data() + y * stride);
    for (int x = 0; x < surface->get_width(); ++x) pixels.push_back(row[x] & 0xFFFFFF);
  }
  return pixels;
}

TEST(KeyboardFocus, TabWalksTheEnabledControlsInReadingOrderAndSpaceOrEnterActs) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  std::vector<std::string> taps;
  auto tapOf = [&](const char* name) { return [&taps, name] { taps.push_back(name); }; };
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  auto* first = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "First", .onPressed = tapOf("first")});
  first->set_name("first");
  auto* inert = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{.label = "Inert"});
  inert->set_name("inert");
  auto* field = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "E-mail"});
  field->set_name("field");
  auto* chip = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = "EN", .onTap = tapOf("chip")});
  chip->set_name("chip");
  auto* passive = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = "12 ms"});
  passive->set_name("passive");
  auto* rail = Gtk::make_managed<CustomNavigationItem>(MaterialIcons::home, "Home", true, tapOf("rail"));
  rail->set_name("rail");
  int chosen = 0;
  SegmentedControlBase* segments = nullptr;
  segments = Gtk::make_managed<SegmentedControlBase>(std::vector<SegmentSpec>{{"Dark"}, {"Light"}}, 0,
                                                     [&](int index) {
                                                       chosen = index;
                                                       segments->setSelectedIndex(index);
                                                     },
                                                     false, false);
  auto* last = Gtk::make_managed<CustomIconButtonGhost>(IconButtonOptions{MaterialIcons::close, tapOf("last")});
  last->set_name("last");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{first, inert, field, chip, passive, rail, segments, last}) {
    column.pack_start(*w, Gtk::PACK_SHRINK);
  }
  FocusStage stage(column, 400, 600);
  activate(stage.window);
  first->grab_focus();

  // The segmented control is one stop, at its chosen option.
  const std::vector<std::string> order = {"first", "field", "chip", "rail", "custom_segment_option", "last"};
  std::vector<std::string> walked = {focusedName(stage.window)};
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_TRUE(tab(stage.window)) << "Tab was not taken";
    walked.push_back(focusedName(stage.window));
  }
  EXPECT_EQ(walked, order) << "the disabled button and the passive chip take no focus";
  std::vector<std::string> back = {focusedName(stage.window)};
  for (size_t i = 1; i < order.size(); ++i) {
    shiftTab(stage.window);
    back.push_back(focusedName(stage.window));
  }
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, order) << "Shift+Tab walks back the same way";

  first->grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_space));
  chip->grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  rail->grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_KP_Enter));
  last->grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_space));
  EXPECT_EQ(taps, (std::vector<std::string>{"first", "chip", "rail", "last"}));
  EXPECT_FALSE(pressKey(stage.window, GDK_KEY_space, GDK_CONTROL_MASK)) << "a chord is no tap";
  EXPECT_EQ(taps.size(), 4u);

  // A choice from the keyboard: the control is built anew, the focus stays on the option chosen.
  segmentOption(*segments, 1).grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_space));
  pump();
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(stage.window.get_focus(), &segmentOption(*segments, 1)) << "the choice lost the focus";
}

// A card of the kit that holds a control of its own: Tab stops on the card, then on its control.
TEST(KeyboardFocus, ACardIsAStopAndSoIsTheControlItHolds) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  auto* card = Gtk::make_managed<CustomHover>(HoverOptions{.onTap = [] {}});
  card->set_name("card");
  auto* inside = Gtk::make_managed<CustomIconButtonGhost>(IconButtonOptions{MaterialIcons::close, [] {}});
  inside->set_name("inside");
  card->add(*inside);
  auto* after = Gtk::make_managed<CustomTextButtonStandard>(TextButtonOptions{.label = "After", .onPressed = [] {}});
  after->set_name("after");
  column.pack_start(*card, Gtk::PACK_SHRINK);
  column.pack_start(*after, Gtk::PACK_SHRINK);
  FocusStage stage(column, 300, 200);
  activate(stage.window);
  card->grab_focus();
  std::vector<std::string> walked = {focusedName(stage.window)};
  for (int i = 0; i < 2; ++i) {
    tab(stage.window);
    walked.push_back(focusedName(stage.window));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"card", "inside", "after"}));
  shiftTab(stage.window);
  shiftTab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "card");
}

// Tab and Shift+Tab through a list with switch rows between other stops: each switch is one stop
// (its row is none) and the walk goes on past it both ways. A row that declined the focus used to
// report the move as made, so the focus stayed on the control before the first switch row.
TEST(KeyboardFocus, TabAndShiftTabGoOnPastSwitchRows) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  auto* tapped = CustomGroupedListItem::standard({"Tapped"}, false, nullptr, [] {});
  tapped->set_name("tapped_row");
  auto* first = CustomGroupedListItem::switchRow({"First"}, false, [](bool) {});
  first->set_name("first_switch_row");
  auto* second = CustomGroupedListItem::switchRow({"Second"}, true, [](bool) {});
  second->set_name("second_switch_row");
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  auto* before = Gtk::make_managed<CustomTextButtonStandard>(TextButtonOptions{.label = "Before", .onPressed = [] {}});
  before->set_name("before");
  auto* after = Gtk::make_managed<CustomTextButtonStandard>(TextButtonOptions{.label = "After", .onPressed = [] {}});
  after->set_name("after");
  column.pack_start(*before, Gtk::PACK_SHRINK);
  column.pack_start(*Gtk::make_managed<CustomGroupedList>(std::vector<Gtk::Widget*>{tapped, first, second}), Gtk::PACK_SHRINK);
  column.pack_start(*after, Gtk::PACK_SHRINK);
  FocusStage stage(column, 420, 420);
  activate(stage.window);
  // The switch itself is the stop: its name is the switch's, not the row's.
  const std::vector<std::string> order = {"before", "tapped_row", "custom_grouped_list_switch", "custom_grouped_list_switch",
                                          "after"};
  for (const bool backward : {false, true}) {
    (backward ? static_cast<Gtk::Widget*>(after) : before)->grab_focus();
    std::vector<std::string> walked = {focusedName(stage.window)};
    std::vector<Gtk::Widget*> switches;
    for (size_t i = 1; i < order.size(); ++i) {
      backward ? shiftTab(stage.window) : tab(stage.window);
      walked.push_back(focusedName(stage.window));
      if (walked.back() == "custom_grouped_list_switch") switches.push_back(stage.window.get_focus());
    }
    std::vector<std::string> expected = order;
    if (backward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected) << (backward ? "Shift+Tab" : "Tab");
    EXPECT_EQ(switches.size() == 2 && switches[0] != switches[1], true) << "each switch is a stop of its own";
  }
}

// The ring: pixels around the focused control change, in the ring's colour, in both themes; none
// while the window does not show focus (before the keyboard is used).
TEST(KeyboardFocus, TheFocusedControlShowsARingInBothThemes) {
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    ThemeScope scope(light ? AppTheme::makeLight(true, AppUiDensity::comfortable)
                           : AppTheme::makeDark(true, AppUiDensity::comfortable));
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 16);
    column.set_border_width(16);
    column.get_style_context()->add_class("kit-background");
    auto* button = Gtk::make_managed<CustomElevatedButtonOutlined>(ElevatedButtonOptions{.label = "Sign In", .onPressed = [] {}});
    auto* chip = Gtk::make_managed<HardwareTelemetryChip>(TelemetryChipOptions{.label = "EN", .onTap = [] {}});
    chip->set_halign(Gtk::ALIGN_START);
    // GTK's own switch and slider, as the settings' rows hold them
    auto* switchRow = CustomGroupedListItem::switchRow({"Rumble"}, true, [](bool) {});
    auto* sliderRow = CustomGroupedListItem::slider({"Deadzone"}, "12%", SliderOptions{.value = 0.4, .min = 0, .max = 1});
    Gtk::Widget* sw = rowSwitch(*switchRow);
    Gtk::Widget* slider = rowSlider(*sliderRow);
    column.pack_start(*button, Gtk::PACK_SHRINK);
    column.pack_start(*chip, Gtk::PACK_SHRINK);
    column.pack_start(*switchRow, Gtk::PACK_SHRINK);
    column.pack_start(*sliderRow, Gtk::PACK_SHRINK);
    FocusStage stage(column, 320, 320);
    activate(stage.window);
    const uint32_t ring = focusRingColor(ThemeController::instance().colors()).value & 0xFFFFFF;
    auto ringPixels = [&](const std::vector<uint32_t>& pixels) {
      return std::count(pixels.begin(), pixels.end(), ring);
    };
    for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{button, chip, sw, slider}) {
      Gtk::Widget* other = control == button ? static_cast<Gtk::Widget*>(chip) : button;
      const std::string what = control == button ? "button" : control == chip ? "chip" : control == sw ? "switch" : "slider";
      SCOPED_TRACE(what);
      other->grab_focus();
      const auto without = pixelsOf(stage.window);
      control->grab_focus();
      const auto with = pixelsOf(stage.window);
      // Only the pixels of the two rings may differ: one goes, one comes.
      long changed = 0;
      for (size_t i = 0; i < with.size(); ++i) changed += with[i] != without[i] ? 1 : 0;
      EXPECT_GT(changed, 40) << "no ring around the focused control";
      EXPECT_GT(ringPixels(with), 40) << "the ring is not in its colour";
      // As strong as the others' on every side: ring pixels along each side of the control's box,
      // at most 4 pixels from its edge (a switch's ring stands outside it, a slider's inside).
      int cx = 0, cy = 0;
      control->translate_coordinates(stage.window, 0, 0, cx, cy);
      const int cw = control->get_allocated_width(), ch = control->get_allocated_height();
      const int width = stage.window.get_allocated_width();
      std::array<long, 4> sides{};
      for (int y = std::max(0, cy - 4); y < std::min(stage.window.get_allocated_height(), cy + ch + 4); ++y) {
        for (int x = std::max(0, cx - 4); x < std::min(width, cx + cw + 4); ++x) {
          if (with[static_cast<size_t>(y * width + x)] != ring) continue;
          const bool midX = x > cx + cw / 3 && x < cx + cw - cw / 3, midY = y > cy + ch / 4 && y < cy + ch - ch / 4;
          if (y < cy + 4 && midX) ++sides[0];
          if (x >= cx + cw - 4 && midY) ++sides[1];
          if (y >= cy + ch - 4 && midX) ++sides[2];
          if (x < cx + 4 && midY) ++sides[3];
        }
      }
      EXPECT_TRUE(std::all_of(sides.begin(), sides.end(), [](long n) { return n >= 4; }))
          << "ring pixels top " << sides[0] << ", right " << sides[1] << ", bottom " << sides[2] << ", left " << sides[3];
      writeWindowPicture(stage.window, std::string("focus_ring_") + (light ? "light_" : "dark_") + what);
      stage.window.set_focus_visible(false);
      pump();
      const auto hidden = pixelsOf(stage.window);
      EXPECT_EQ(ringPixels(hidden), 0) << "a ring before the keyboard was used";
      stage.window.set_focus_visible(true);
      pump();
    }
  }
}

// A dialog keeps the keyboard: it opens on its first empty field (else its confirm, never its
// close button), Tab goes round its controls only, no arrow key ever moves the focus behind it (also
// when the control that had the focus was rebuilt away), Enter in it is its confirm button's,
// Escape closes it, and the focus goes back where it was.
TEST(KeyboardFocus, ADialogKeepsTabInsideTakesEnterAndEscapeAndGivesTheFocusBack) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Overlay overlay;
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL, 8);
  auto* opener = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Open", .onPressed = [] {}});
  opener->set_name("opener");
  auto* behind = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Behind", .onPressed = [] {}});
  behind->set_name("behind");
  page.pack_start(*opener, Gtk::PACK_SHRINK);
  page.pack_start(*behind, Gtk::PACK_SHRINK);
  overlay.add(page);
  CustomDialogHost host(overlay);
  FocusStage stage(overlay, 700, 500);
  activate(stage.window);
  opener->grab_focus();

  std::vector<bool> results;
  auto open = [&](bool withField = true) {
    auto* field = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "Name"});
    field->set_name("dialog_field");
    DialogOptions options;
    options.title = "Rename";
    options.content = withField ? field : nullptr;
    if (!withField) delete field;
    options.confirmLabel = "Save";
    options.cancelLabel = "Cancel";
    auto* dialog = Gtk::make_managed<CustomDialog>(options);
    host.show(*dialog, [&](bool result) { results.push_back(result); });
    stage.layout();
    pump();
  };
  open();
  const std::vector<std::string> round = {"dialog_field", "custom_dialog_cancel_button", "custom_dialog_confirm_button",
                                          "custom_dialog_close_button"};
  EXPECT_EQ(focusedName(stage.window), round[0]) << "the dialog did not open on its field";
  std::vector<std::string> walked = {focusedName(stage.window)};
  for (size_t i = 1; i < round.size() * 2; ++i) {
    tab(stage.window);
    walked.push_back(focusedName(stage.window));
  }
  std::vector<std::string> twice = round;
  twice.insert(twice.end(), round.begin(), round.end());
  EXPECT_EQ(walked, twice) << "Tab left the dialog or did not go round";
  tab(stage.window);
  EXPECT_EQ(focusedName(stage.window), round.front());
  shiftTab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "custom_dialog_close_button");
  shiftTab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "custom_dialog_confirm_button") << "Shift+Tab from the first control goes round backwards";

  // The arrows move within the dialog, never behind it; with nothing focused (the control that had
  // the focus was built anew) a key brings the focus back into the dialog and acts on nothing else.
  for (guint key : {GDK_KEY_Right, GDK_KEY_Down, GDK_KEY_Left, GDK_KEY_Up, GDK_KEY_Up, GDK_KEY_Up, GDK_KEY_Right}) {
    pressKey(stage.window, key);
    ASSERT_TRUE(stage.window.get_focus() && stage.window.get_focus()->is_ancestor(overlay) &&
                !stage.window.get_focus()->is_ancestor(page))
        << gdk_keyval_name(key) << " put the focus on " << focusedName(stage.window);
  }
  for (guint key : {GDK_KEY_Right, GDK_KEY_space, GDK_KEY_Down}) {
    stage.window.unset_focus();
    EXPECT_TRUE(pressKey(stage.window, key));
    EXPECT_NE(focusedName(stage.window), "behind") << gdk_keyval_name(key);
    EXPECT_NE(focusedName(stage.window), "opener") << gdk_keyval_name(key);
    EXPECT_NE(focusedName(stage.window), "<none>") << gdk_keyval_name(key);
    EXPECT_TRUE(host.isShowing());
  }

  // Enter in the field (which has no action of its own) is the dialog's confirm.
  dynamic_cast<CustomTextField*>(findByName(overlay, "dialog_field"))->entry().grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  pump();
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_FALSE(host.isShowing());
  EXPECT_EQ(stage.window.get_focus(), opener) << "the focus did not go back to where it was";

  open();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Escape));
  pump();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_FALSE(host.isShowing());
  EXPECT_EQ(stage.window.get_focus(), opener);

  // Enter on a button of the dialog is that button's.
  open();
  tab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "custom_dialog_cancel_button");
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  pump();
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));

  // Without a field it opens on its confirm button: Enter confirms, it does not close it.
  open(/*withField=*/false);
  EXPECT_EQ(focusedName(stage.window), "custom_dialog_confirm_button");
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  pump();
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, true}));
}

// A view that builds its controls anew when its state changes keeps the focus on the control that
// had it (found again by its name and place among those of that name), whatever was rebuilt.
TEST(KeyboardFocus, ARebuildKeepsTheFocusOnTheSameControl) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  Gtk::Box rows(Gtk::ORIENTATION_VERTICAL, 8);
  auto* after = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "After", .onPressed = [] {}});
  after->set_name("after");
  column.pack_start(rows, Gtk::PACK_SHRINK);
  column.pack_start(*after, Gtk::PACK_SHRINK);
  int chosen = 1;
  std::function<void()> build;
  auto choose = [&](int value) {
    chosen = value;
    // The holder's state comes back and the rows are built again, as the slot dialog does.
    FocusKeeper keep(rows);
    discardChildrenLater(rows);
    build();
  };
  build = [&] {
    auto* segments = Gtk::make_managed<CustomSegmentedControl<int>>(
        std::vector<CustomSegmentOption<int>>{{0, "A"}, {1, "B"}, {2, "C"}}, chosen, choose);
    rows.pack_start(*segments, Gtk::PACK_SHRINK);
    auto* button = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Row", .onPressed = [&] { choose(chosen); }});
    button->set_name("row_button");
    rows.pack_start(*button, Gtk::PACK_SHRINK);
    rows.show_all();
  };
  build();
  FocusStage stage(column, 360, 260);
  activate(stage.window);
  stage.window.unset_focus();
  tab(stage.window);
  ASSERT_EQ(focusedName(stage.window), "custom_segment_option");
  for (auto [key, expected] : std::vector<std::pair<guint, int>>{{GDK_KEY_Right, 2}, {GDK_KEY_Right, 0}, {GDK_KEY_Left, 2}}) {
    EXPECT_TRUE(pressKey(stage.window, key));
    pump();
    EXPECT_EQ(chosen, expected);
    ASSERT_EQ(focusedName(stage.window), "custom_segment_option") << "the focus went with the old control";
    auto* segments = dynamic_cast<SegmentedControlBase*>(rows.get_children().front());
    ASSERT_NE(segments, nullptr);
    EXPECT_TRUE(stage.window.get_focus()->is_ancestor(*segments)) << "the focus is not on the new control";
    EXPECT_EQ(segments->selectedIndex(), expected);
  }
  tab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "row_button");
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_space));
  pump();
  EXPECT_EQ(focusedName(stage.window), "row_button") << "a button that rebuilt its row keeps the focus";
  EXPECT_TRUE(stage.window.get_focus()->get_mapped());
}

// A rebuild that puts another control in place of the focused one hands the focus to it: the same
// button busy with what it was pressed for ("Check for Updates" while the check runs) keeps it, a
// button of another name in the same row ("Update Now" once the check found a release) gets it, and
// a row left with no control gives it to the first control of the group around it.
TEST(KeyboardFocus, AControlRebuiltUnderTheFocusHandsItToItsReplacement) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  enum class Then { busy, renamed, gone };
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  auto build = [&](std::optional<Then> then) {
    discardChildrenLater(column);
    auto* group = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    group->set_name("update_group");
    auto* first = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{.label = "Auto", .onPressed = [] {}});
    first->set_name("auto_button");
    group->pack_start(*first, Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_name("status_row");
    row->pack_start(*Gtk::make_managed<Gtk::Label>("Up to date"), Gtk::PACK_SHRINK);
    if (!then || *then != Then::gone) {
      const bool renamed = then && *then == Then::renamed;
      auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
          .label = renamed ? "Update Now" : "Check", .onPressed = [] {}, .isLoading = then && *then == Then::busy});
      button->set_name(renamed ? "update_button" : "check_button");
      row->pack_start(*button, Gtk::PACK_SHRINK);
    }
    group->pack_start(*row, Gtk::PACK_SHRINK);
    column.pack_start(*group, Gtk::PACK_SHRINK);
    column.show_all();
  };
  build(std::nullopt);
  FocusStage stage(column, 360, 260);
  activate(stage.window);
  for (auto [then, expected] : std::vector<std::pair<Then, std::string>>{
           {Then::busy, "check_button"}, {Then::renamed, "update_button"}, {Then::gone, "auto_button"}}) {
    SCOPED_TRACE(expected);
    build(std::nullopt);
    pump();
    findByName(column, "check_button")->grab_focus();
    ASSERT_EQ(focusedName(stage.window), "check_button");
    {
      FocusKeeper keep(column);
      build(then);
    }
    pump();
    EXPECT_EQ(focusedName(stage.window), expected) << "the focus went with the old control";
    ASSERT_NE(stage.window.get_focus(), nullptr);
    EXPECT_TRUE(stage.window.get_focus()->get_mapped());
  }
}

// A focused control is scrolled into view, also one a rebuilt panel gives the focus to before it
// has a place (the panel's new scrolled view starts at its top), and Tab up a long list keeps the
// focus in view.
TEST(KeyboardFocus, TheFocusedControlIsScrolledIntoView) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Box panel(Gtk::ORIENTATION_VERTICAL);
  auto build = [&] {
    discardChildrenLater(panel);
    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    for (int i = 0; i < 24; ++i) {
      auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(
          ElevatedButtonOptions{.label = "Layer " + std::to_string(i), .onPressed = [] {}});
      button->set_name("layer_" + std::to_string(i));
      rows->pack_start(*button, Gtk::PACK_SHRINK);
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("layers_scroller");
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->add(*rows);
    panel.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    panel.show_all();
  };
  build();
  FocusStage stage(panel, 320, 200);
  keepFocusInView(stage.window);
  activate(stage.window);
  auto inView = [&](const std::string& name) {
    Gtk::Widget* control = findByName(panel, name);
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(findByName(panel, "layers_scroller"));
    int x = 0, y = 0;
    return control && scroller && control->get_mapped() && control->translate_coordinates(*scroller, 0, 0, x, y) &&
           y >= 0 && y + control->get_allocated_height() <= scroller->get_allocated_height();
  };
  auto waitInView = [&](const std::string& name) {
    return testing::RunMainLoopUntil([&] { return inView(name); }, testing::kWaitDeadlineMs);
  };
  ASSERT_FALSE(inView("layer_20")) << "the list is not long enough to test anything";
  findByName(panel, "layer_20")->grab_focus();
  EXPECT_TRUE(waitInView("layer_20")) << "the focused control stays out of view";

  {
    FocusKeeper keep(panel);
    build();
  }
  EXPECT_EQ(focusedName(stage.window), "layer_20");
  EXPECT_TRUE(waitInView("layer_20")) << "the control a rebuild gave the focus to stays out of view";

  for (int i = 19; i >= 0; --i) {
    EXPECT_TRUE(shiftTab(stage.window));
    ASSERT_EQ(focusedName(stage.window), "layer_" + std::to_string(i));
    EXPECT_TRUE(waitInView("layer_" + std::to_string(i))) << "Shift+Tab left layer_" << i << " out of view";
  }
}

// A window closed between a focus move and the frame that would scroll it into view (a signal to
// end the program while it starts) goes quietly: its clock dropped the wait with the window.
TEST(KeyboardFocus, AWindowClosedBeforeItsNextFrameLeavesNoWarning) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  test::LogCapture warnings("GLib-GObject");
  {
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{.label = "Start", .onPressed = [] {}});
    column.pack_start(*button, Gtk::PACK_SHRINK);
    auto stage = std::make_unique<FocusStage>(column, 200, 120);
    keepFocusInView(stage->window);
    button->grab_focus();  // waits for the next frame
    stage.reset();         // the window goes before it
  }
  pump();
  EXPECT_TRUE(warnings.messages().empty()) << warnings.messages().front();
}

// A group of choices is one Tab stop at its chosen option; the arrow keys, Home and End move the
// choice (and the focus with it) within the group and go round at the ends, as GTK's radio groups.
TEST(KeyboardFocus, ASegmentedControlIsOneStopAndTheArrowsMoveItsChoice) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  for (bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "wrapping" : "one row");
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
    auto* before = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Before", .onPressed = [] {}});
    before->set_name("before");
    int chosen = 1;
    std::vector<int> reported;
    SegmentedControlBase* segments = nullptr;
    segments = Gtk::make_managed<SegmentedControlBase>(std::vector<SegmentSpec>{{"Compact"}, {"Comfortable"}, {"Handheld"}}, chosen,
                                                       [&](int index) {
                                                         reported.push_back(index);
                                                         chosen = index;
                                                         segments->setSelectedIndex(index);
                                                       },
                                                       wrap, false);
    auto* after = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "After", .onPressed = [] {}});
    after->set_name("after");
    column.pack_start(*before, Gtk::PACK_SHRINK);
    column.pack_start(*segments, Gtk::PACK_SHRINK);
    column.pack_start(*after, Gtk::PACK_SHRINK);
    FocusStage stage(column, 500, 300);
    activate(stage.window);
    before->grab_focus();

    tab(stage.window);
    EXPECT_EQ(stage.window.get_focus(), &segmentOption(*segments, 1)) << "Tab enters the group at its chosen option";
    tab(stage.window);
    EXPECT_EQ(focusedName(stage.window), "after") << "one Tab leaves the group";
    shiftTab(stage.window);
    EXPECT_EQ(stage.window.get_focus(), &segmentOption(*segments, 1)) << "Shift+Tab comes back to the chosen option";

    const struct {
      guint key;
      int expected;
    } steps[] = {{GDK_KEY_Right, 2}, {GDK_KEY_Right, 0}, {GDK_KEY_Left, 2}, {GDK_KEY_Home, 0},
                 {GDK_KEY_End, 2},   {GDK_KEY_Up, 1},    {GDK_KEY_Down, 2}, {GDK_KEY_KP_Left, 1}};
    for (const auto& step : steps) {
      SCOPED_TRACE(gdk_keyval_name(step.key));
      EXPECT_TRUE(pressKey(stage.window, step.key)) << "the group did not take the key";
      pump();
      EXPECT_EQ(chosen, step.expected);
      EXPECT_EQ(segments->selectedIndex(), step.expected);
      EXPECT_EQ(stage.window.get_focus(), &segmentOption(*segments, step.expected)) << "the focus left the choice";
    }
    EXPECT_EQ(reported, (std::vector<int>{2, 0, 2, 0, 2, 1, 2, 1}));
    EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Home));
    EXPECT_FALSE(pressKey(stage.window, GDK_KEY_Right, GDK_CONTROL_MASK) && chosen != 0) << "a chord moves nothing";
    EXPECT_EQ(chosen, 0);
    tab(stage.window);
    EXPECT_EQ(focusedName(stage.window), "after");
    shiftTab(stage.window);
    EXPECT_EQ(stage.window.get_focus(), &segmentOption(*segments, 0)) << "the group is entered where the choice is now";
    shiftTab(stage.window);
    EXPECT_EQ(focusedName(stage.window), "before");
  }
}

// A choice that acts beyond the view (a layout sent to a phone, a language for the whole program):
// the arrows, Home and End move only the focus among its options, and Space or Enter chooses the
// focused one. Tab leaves the group from the option the focus is on.
TEST(KeyboardFocus, WhereAChoiceActsTheArrowsOnlyMoveTheFocusAndSpaceOrEnterChooses) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  std::vector<int> reported;
  SegmentedControlBase* segments = nullptr;
  segments = Gtk::make_managed<SegmentedControlBase>(std::vector<SegmentSpec>{{"English"}, {"Deutsch"}, {"Español"}, {"Français"}},
                                                     0,
                                                     [&](int index) {
                                                       reported.push_back(index);
                                                       segments->setSelectedIndex(index);
                                                     },
                                                     /*wrap=*/true, false);
  segments->setArrowsMoveFocusOnly(true);
  auto* after = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "After", .onPressed = [] {}});
  after->set_name("after");
  column.pack_start(*segments, Gtk::PACK_SHRINK);
  column.pack_start(*after, Gtk::PACK_SHRINK);
  FocusStage stage(column, 500, 300);
  activate(stage.window);
  segmentOption(*segments, 0).grab_focus();
  const struct {
    guint key;
    int focused;
  } steps[] = {{GDK_KEY_Right, 1}, {GDK_KEY_Right, 2}, {GDK_KEY_End, 3}, {GDK_KEY_Right, 0}, {GDK_KEY_Left, 3}, {GDK_KEY_Up, 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(gdk_keyval_name(step.key));
    EXPECT_TRUE(pressKey(stage.window, step.key));
    pump();
    EXPECT_EQ(stage.window.get_focus(), &segmentOption(*segments, step.focused));
  }
  EXPECT_EQ(reported, std::vector<int>{}) << "an arrow chose";
  EXPECT_EQ(segments->selectedIndex(), 0);
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_space));
  pump();
  EXPECT_EQ(reported, std::vector<int>{2});
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Right));
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  pump();
  EXPECT_EQ(reported, (std::vector<int>{2, 3}));
  EXPECT_EQ(segments->selectedIndex(), 3);
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Left));
  tab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "after") << "one Tab leaves the group";
}

// A click as the display delivers it, through GTK's dispatch (the event being handled is the
// current one), on a control that takes the pointer through an input window of its own.
void clickThroughTheToolkit(Gtk::Widget& widget) { deliverClick(inputWindowOf(widget), 5, 5); }

// Closing a dialog gives the focus back to what opened it: the control a click opened it from
// (a card takes no focus from the pointer), and the control of the same name when the view that
// held the opener was built anew while the dialog showed.
TEST(KeyboardFocus, ClosingADialogGivesTheFocusToWhatOpenedIt) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Overlay overlay;
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL, 8);
  overlay.add(page);
  CustomDialogHost host(overlay);
  auto open = [&] {
    DialogOptions options;
    options.title = "Slot";
    options.confirmLabel = "Done";
    host.show(*Gtk::make_managed<CustomDialog>(options));
  };
  std::function<void()> build = [&] {
    discardChildrenLater(page);
    for (const char* name : {"first_card", "second_card"}) {
      auto* card = Gtk::make_managed<CustomHover>(HoverOptions{.onTap = open});
      card->set_name(name);
      card->add(*Gtk::make_managed<Gtk::Label>(name));
      card->set_size_request(200, 60);
      page.pack_start(*card, Gtk::PACK_SHRINK);
    }
    page.show_all();
  };
  build();
  FocusStage stage(overlay, 600, 400);
  activate(stage.window);
  auto* second = findByName(page, "second_card");
  ASSERT_NE(second, nullptr);
  // Clicked with no focus anywhere, and with the focus left on another control: the clicked card
  // gets it back, not the control that had it before the click.
  for (const bool focusElsewhere : {false, true}) {
    SCOPED_TRACE(focusElsewhere ? "the focus on the first card" : "no focus");
    if (focusElsewhere) {
      findByName(page, "first_card")->grab_focus();
    } else {
      stage.window.unset_focus();
    }
    clickThroughTheToolkit(*second);
    stage.layout();
    ASSERT_TRUE(host.isShowing()) << "the click opened no dialog";
    EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Escape));
    pump();
    EXPECT_FALSE(host.isShowing());
    EXPECT_EQ(stage.window.get_focus(), second) << "after a dialog opened by a click the focus is on " << focusedName(stage.window);
  }

  // The page builds its cards anew while the dialog shows: the new card of that name gets the focus.
  second->grab_focus();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  stage.layout();
  ASSERT_TRUE(host.isShowing()) << "Enter on the card opened no dialog";
  build();
  pump();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Escape));
  pump();
  EXPECT_FALSE(host.isShowing());
  Gtk::Widget* again = findByName(page, "second_card");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(stage.window.get_focus(), again) << "after the rebuild the focus is on " << focusedName(stage.window);
}

// The password field's eye is no Tab stop, as in GTK's password entry: Tab goes from one password
// field straight on to the next, so what is typed after it lands in the confirmation. Alt+F8 in the
// field (or a click on the eye) shows and hides what was typed, and the eye is named for what it
// does for assistive technologies.
TEST(KeyboardFocus, ThePasswordEyeIsNoTabStopAndAltF8TogglesIt) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::comfortable));
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  column.set_border_width(12);
  auto* password = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "Password", .obscureText = true});
  password->set_name("password");
  auto* confirm = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "Confirm", .obscureText = true});
  confirm->set_name("confirm");
  auto* after = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Sign Up", .onPressed = [] {}});
  after->set_name("after");
  column.pack_start(*password, Gtk::PACK_SHRINK);
  column.pack_start(*confirm, Gtk::PACK_SHRINK);
  column.pack_start(*after, Gtk::PACK_SHRINK);
  FocusStage stage(column, 360, 260);
  activate(stage.window);
  password->entry().grab_focus();
  password->entry().set_text("secret-1");

  tab(stage.window);
  EXPECT_EQ(stage.window.get_focus(), &confirm->entry()) << "Tab from the password did not reach the confirmation";
  tab(stage.window);
  EXPECT_EQ(focusedName(stage.window), "after");
  shiftTab(stage.window);
  shiftTab(stage.window);
  EXPECT_EQ(stage.window.get_focus(), &password->entry());

  Gtk::Widget* eye = findByName(*password, "custom_text_field_obscure_toggle");
  ASSERT_NE(eye, nullptr);
  EXPECT_FALSE(eye->get_can_focus());
  EXPECT_EQ(eye->get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
  EXPECT_EQ(eye->get_accessible()->get_name(), "Show Password");
  EXPECT_TRUE(password->isObscured());
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_F8, GDK_MOD1_MASK));
  EXPECT_FALSE(password->isObscured());
  EXPECT_TRUE(password->entry().get_visibility()) << "Alt+F8 did not show the password";
  EXPECT_EQ(eye->get_accessible()->get_name(), "Hide Password");
  EXPECT_EQ(stage.window.get_focus(), &password->entry()) << "the focus stays in the field";
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_F8, GDK_MOD1_MASK));
  EXPECT_TRUE(password->isObscured());
  EXPECT_EQ(eye->get_accessible()->get_name(), "Show Password");
  EXPECT_EQ(password->entry().get_text(), "secret-1") << "the shortcut typed nothing";
}

// The mouse wheel over a slider the user scrolls past moves the page, not the value (a gyro
// sensitivity was saved as 0.85 that way); once the slider has the focus, the wheel is its own.
TEST(KeyboardFocus, TheWheelMovesASliderOnlyOnceItHasTheFocus) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  std::vector<double> reported;
  Gtk::ScrolledWindow scroller;
  scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  auto* before = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Before", .onPressed = [] {}});
  before->set_name("before");
  auto* slider = Gtk::make_managed<CustomSlider>(
      SliderOptions{.value = 0.5, .onChanged = [&](double v) { reported.push_back(v); }, .divisions = 20});
  column.pack_start(*before, Gtk::PACK_SHRINK);
  column.pack_start(*slider, Gtk::PACK_SHRINK);
  auto* filler = Gtk::make_managed<Gtk::Box>();
  filler->set_size_request(-1, 1200);
  column.pack_start(*filler, Gtk::PACK_SHRINK);
  scroller.add(column);
  FocusStage stage(scroller, 360, 260);
  activate(stage.window);
  before->grab_focus();
  auto wheel = [&] {
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    e->scroll.window = GDK_WINDOW(g_object_ref(slider->get_window()->gobj()));
    e->scroll.direction = GDK_SCROLL_DOWN;
    e->scroll.x = slider->get_allocated_width() / 2.0;
    e->scroll.y = slider->get_allocated_height() / 2.0;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_propagate_event(GTK_WIDGET(slider->gobj()), e);
    gdk_event_free(e);
    pump();
  };
  const double pageBefore = scroller.get_vadjustment()->get_value();
  wheel();
  EXPECT_TRUE(reported.empty()) << "the wheel moved a slider the user only scrolled past";
  EXPECT_DOUBLE_EQ(slider->get_value(), 0.5);
  EXPECT_GT(scroller.get_vadjustment()->get_value(), pageBefore) << "the page did not scroll";
  slider->grab_focus();
  wheel();
  EXPECT_FALSE(reported.empty()) << "the focused slider did not take the wheel";
}

// A toast's button: it never takes the focus when it appears; Tab reaches it (also from inside a
// dialog, whose round takes it in), it shows the ring, Enter or Space runs it, and once the toast
// has gone the focus is back on the control it came from.
TEST(KeyboardFocus, AToastsButtonIsReachedByTabWithoutTakingTheFocusWhenItAppears) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  SnackbarService service;
  testing::ToastWatch watch(service);
  Gtk::Overlay overlay;
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL, 8);
  page.set_border_width(60);
  auto* first = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "First", .onPressed = [] {}});
  first->set_name("first");
  auto* last = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Last", .onPressed = [] {}});
  last->set_name("last");
  page.pack_start(*first, Gtk::PACK_SHRINK);
  page.pack_start(*last, Gtk::PACK_SHRINK);
  overlay.add(page);
  CustomTopSnackbarHost toasts(service, overlay);
  CustomDialogHost dialogs(overlay);
  FocusStage stage(overlay, 800, 520);
  activate(stage.window);
  last->grab_focus();

  int undone = 0;
  auto post = [&](const char* message) {
    service.show(message, std::nullopt, SnackbarType::info, SnackbarAction{"Undo", [&undone] { ++undone; }});
    // shown, and its entry over
    ASSERT_TRUE(testing::RunMainLoopUntil([&] {
      if (!toasts.get_mapped() || watch.items().empty()) return false;
      const auto frame = toasts.cardFrame(watch.items().front()->id);
      return frame && frame->opacity > 0.99 && frame->dx == 0 && frame->scale == 1.0;
    }));
    stage.layout();
  };
  post("Layout deleted");
  EXPECT_EQ(stage.window.get_focus(), last) << "the toast took the focus when it appeared";

  // Tab from the page's controls reaches the toast's button within one round.
  bool reached = false;
  std::vector<std::string> walked;
  for (int i = 0; i < 4 && !reached; ++i) {
    tab(stage.window);
    reached = stage.window.get_focus() == &toasts;
    walked.push_back(reached ? "toast" : focusedName(stage.window));
  }
  ASSERT_TRUE(reached) << "Tab never reached the toast's button: " << ::testing::PrintToString(walked);
  EXPECT_TRUE(toasts.focusedAction().has_value());
  const uint32_t ring = focusRingColor(ThemeController::instance().colors()).value & 0xFFFFFF;
  const auto withRing = pixelsOf(stage.window);
  // Ring pixels over the toasts' layer (its place in the window).
  int x0 = 0, y0 = 0;
  toasts.translate_coordinates(stage.window, 0, 0, x0, y0);
  const int width = stage.window.get_allocated_width();
  long onToast = 0;
  for (int y = std::max(0, y0); y < y0 + toasts.get_allocated_height(); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x0 + toasts.get_allocated_width()); ++x) {
      onToast += withRing[static_cast<size_t>(y) * width + x] == ring ? 1 : 0;
    }
  }
  EXPECT_GT(onToast, 20) << "no ring on the toast's button";
  writeWindowPicture(stage.window, "focus_ring_toast_button");
  EXPECT_EQ(toasts.get_accessible()->get_name(), "Undo");

  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  EXPECT_EQ(undone, 1) << "Enter did not run the toast's action";
  pump();
  Gtk::Widget* back = stage.window.get_focus();
  EXPECT_NE(back, nullptr) << "the focus went nowhere with the toast";
  EXPECT_NE(back, &toasts);
  EXPECT_EQ(focusedName(stage.window), walked.size() > 1 ? walked[walked.size() - 2] : "last")
      << "the focus did not go back where it came from";

  // The toast's close button is the stop after its button: Enter there dismisses the toast, and
  // Escape dismisses the focused toast; neither runs its action.
  for (guint key : {GDK_KEY_Return, GDK_KEY_Escape}) {
    SCOPED_TRACE(gdk_keyval_name(key));
    post("Layout moved");
    bool onToast = false;
    for (int i = 0; i < 4 && !onToast; ++i) {
      tab(stage.window);
      onToast = stage.window.get_focus() == &toasts;
    }
    ASSERT_TRUE(onToast);
    if (key == GDK_KEY_Return) {
      tab(stage.window);
      EXPECT_EQ(stage.window.get_focus(), &toasts) << "Tab from the toast's button does not reach its close button";
      EXPECT_EQ(toasts.get_accessible()->get_name(), "Close");
    }
    EXPECT_TRUE(pressKey(stage.window, key));
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return stage.window.get_focus() != &toasts; }))
        << "the toast stays";
    EXPECT_EQ(undone, 1) << "dismissing ran the toast's action";
    EXPECT_NE(stage.window.get_focus(), nullptr);
  }

  // Inside a dialog's round.
  auto* field = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "Name"});
  field->set_name("dialog_field");
  DialogOptions options;
  options.title = "Rename";
  options.content = field;
  options.confirmLabel = "Save";
  options.cancelLabel = "Cancel";
  dialogs.show(*Gtk::make_managed<CustomDialog>(options));
  stage.layout();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return focusedName(stage.window) == "dialog_field"; }));
  post("Layout deleted again");
  EXPECT_EQ(focusedName(stage.window), "dialog_field") << "the toast took the focus from the dialog";
  std::vector<std::string> round;
  for (int i = 0; i < 6; ++i) {
    tab(stage.window);
    round.push_back(stage.window.get_focus() == &toasts ? "toast:" + std::string(toasts.get_accessible()->get_name())
                                                        : focusedName(stage.window));
  }
  EXPECT_EQ(round, (std::vector<std::string>{"custom_dialog_cancel_button", "custom_dialog_confirm_button", "toast:Undo",
                                             "toast:Close", "custom_dialog_close_button", "dialog_field"}))
      << "the dialog's round does not take in the toast's buttons";
  shiftTab(stage.window);
  shiftTab(stage.window);
  EXPECT_EQ(stage.window.get_focus(), &toasts) << "Shift+Tab from the dialog's first control goes to the toast";
  shiftTab(stage.window);
  EXPECT_EQ(toasts.get_accessible()->get_name(), "Undo");
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_space));
  EXPECT_EQ(undone, 2);
  pump();
  EXPECT_TRUE(dialogs.isShowing()) << "the toast's key closed the dialog";
  EXPECT_TRUE(stage.window.get_focus() && stage.window.get_focus()->is_ancestor(overlay))
      << "the focus left with the toast";
  dialogs.close();
  pump();
}

// The way back from what the user just did with the keyboard (a reset's undo): its button takes the
// focus as the toast appears, and the focus goes back once it has gone. An undo posted after a
// click leaves the focus where it is, and Ctrl+Z runs it while its toast is shown (a newer toast
// in front of it or not); with no such toast Ctrl+Z is left to the page.
TEST(KeyboardFocus, AnUndoTheKeyboardAskedForTakesTheFocusAndAnswersCtrlZ) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  SnackbarService service;
  testing::ToastWatch watch(service);
  Gtk::Overlay overlay;
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL, 8);
  page.set_border_width(60);
  int pageKeys = 0;
  auto* reset = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{.label = "Reset", .onPressed = [] {}});
  reset->set_name("reset");
  reset->signal_key_press_event().connect([&pageKeys](GdkEventKey* event) {
    if (event->keyval == GDK_KEY_z) ++pageKeys;
    return false;
  }, false);
  page.pack_start(*reset, Gtk::PACK_SHRINK);
  overlay.add(page);
  CustomTopSnackbarHost toasts(service, overlay);
  FocusStage stage(overlay, 800, 520);
  activate(stage.window);
  reset->grab_focus();

  int undone = 0;
  auto post = [&](const char* message, bool takesFocus) {
    service.show(message, std::nullopt, SnackbarType::success,
                 SnackbarAction{"Undo", [&undone] { ++undone; }, std::chrono::seconds(12), takesFocus, true});
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toasts.get_mapped() && !watch.items().empty(); }));
    stage.layout();
    pump();
  };
  post("Settings reset", /*takesFocus=*/true);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return stage.window.get_focus() == &toasts; }))
      << "the undo did not take the focus";
  EXPECT_EQ(toasts.focusedAction(), watch.items().front()->id);
  EXPECT_EQ(toasts.get_accessible()->get_name(), "Undo");
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_Return));
  EXPECT_EQ(undone, 1);
  pump();
  EXPECT_EQ(focusedName(stage.window), "reset") << "the focus did not go back where it came from";

  post("Settings reset again", /*takesFocus=*/false);
  EXPECT_EQ(focusedName(stage.window), "reset") << "an undo after a click took the focus";
  service.show("Something else", std::nullopt, SnackbarType::info);  // in front of it
  pump();
  EXPECT_TRUE(pressKey(stage.window, GDK_KEY_z, GDK_CONTROL_MASK));
  EXPECT_EQ(undone, 2) << "Ctrl+Z did not undo";
  EXPECT_EQ(pageKeys, 0) << "the page had Ctrl+Z as well";
  pump();
  EXPECT_EQ(focusedName(stage.window), "reset");
  EXPECT_FALSE(pressKey(stage.window, GDK_KEY_z, GDK_CONTROL_MASK));
  EXPECT_EQ(undone, 2) << "Ctrl+Z ran an undo that is gone";
  EXPECT_EQ(pageKeys, 1) << "with no undo shown Ctrl+Z is the page's";
}

// ---- what a screen reader hears: the chosen option of a choice, a dialog's name ------------------

// The states ATK tells of `widget` now.
bool hasState(Gtk::Widget& widget, AtkStateType state) {
  AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(widget.gobj()));
  const bool has = states && atk_state_set_contains_state(states, state);
  if (states) g_object_unref(states);
  return has;
}

// The accessibles a relation of `type` of `widget` points at.
std::vector<AtkObject*> relationTargets(Gtk::Widget& widget, AtkRelationType type) {
  std::vector<AtkObject*> targets;
  AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(widget.gobj()));
  if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, type)) {
    GPtrArray* all = atk_relation_get_target(relation);
    for (guint i = 0; i < all->len; ++i) targets.push_back(ATK_OBJECT(g_ptr_array_index(all, i)));
  }
  g_object_unref(relations);
  return targets;
}

// Every "state-change" ATK tells while it lives: what a screen reader is told of a change.
struct StateChanges {
  struct Change {
    AtkObject* object;
    std::string state;
    bool value;
  };
  std::vector<Change> seen;
  guint signal = g_signal_lookup("state-change", ATK_TYPE_OBJECT);
  gulong hook = g_signal_add_emission_hook(signal, 0, record, this, nullptr);
  ~StateChanges() { g_signal_remove_emission_hook(signal, hook); }
  static gboolean record(GSignalInvocationHint*, guint count, const GValue* values, gpointer self) {
    if (count >= 3) {
      static_cast<StateChanges*>(self)->seen.push_back({ATK_OBJECT(g_value_get_object(&values[0])),
                                                        g_value_get_string(&values[1]) ? g_value_get_string(&values[1]) : "",
                                                        g_value_get_boolean(&values[2]) != FALSE});
    }
    return TRUE;
  }
  bool told(Gtk::Widget& widget, const std::string& state, bool value) const {
    AtkObject* object = gtk_widget_get_accessible(widget.gobj());
    return std::any_of(seen.begin(), seen.end(),
                       [&](const Change& c) { return c.object == object && c.state == state && c.value == value; });
  }
};

// A choice tells which of its options is the chosen one: a row of options (segmented) and a list
// of rows (the languages) are radio buttons of one group each, the chosen one CHECKED (a list's row
// SELECTED as well), and a choice made from the keyboard is announced on the option it moved to.
TEST(KeyboardFocus, AChoiceTellsItsChosenOptionAndAnnouncesAChange) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  SegmentedControlBase* segments = nullptr;
  segments = Gtk::make_managed<SegmentedControlBase>(
      std::vector<SegmentSpec>{{"P1"}, {"P2"}, {"P3"}}, 1, [&](int index) { segments->setSelectedIndex(index); }, false, false);
  std::string language = "fr";
  std::vector<Gtk::Widget*> rows;
  for (const char* code : {"en", "fr", "ja"}) {
    rows.push_back(CustomGroupedListItem::radio<std::string>({code}, code, language, [](const std::string&) {}));
  }
  auto* list = Gtk::make_managed<CustomGroupedList>(rows);
  column.pack_start(*segments, Gtk::PACK_SHRINK);
  column.pack_start(*list, Gtk::PACK_SHRINK);
  FocusStage stage(column, 400, 400);
  activate(stage.window);

  struct Group {
    const char* name;
    std::vector<Gtk::Widget*> options;
    int chosen;
    bool inList;
  };
  std::vector<Group> groups = {
      {"segmented", {&segmentOption(*segments, 0), &segmentOption(*segments, 1), &segmentOption(*segments, 2)}, 1, false},
      {"list", {}, 1, true}};
  for (Gtk::Widget* row : rows) groups[1].options.push_back(static_cast<CustomGroupedListItem*>(row)->hover());
  for (const Group& group : groups) {
    SCOPED_TRACE(group.name);
    for (size_t i = 0; i < group.options.size(); ++i) {
      Gtk::Widget& option = *group.options[i];
      const bool chosen = static_cast<int>(i) == group.chosen;
      EXPECT_EQ(option.get_accessible()->get_role(), Atk::ROLE_RADIO_BUTTON) << "option " << i;
      EXPECT_TRUE(hasState(option, ATK_STATE_CHECKABLE)) << "option " << i;
      EXPECT_EQ(hasState(option, ATK_STATE_CHECKED), chosen) << "option " << i;
      EXPECT_EQ(hasState(option, ATK_STATE_SELECTED), chosen && group.inList) << "option " << i;
      EXPECT_TRUE(hasState(option, ATK_STATE_FOCUSABLE)) << "GTK's own states stay";
      EXPECT_EQ(relationTargets(option, ATK_RELATION_MEMBER_OF).size(), group.options.size())
          << "option " << i << " is not told a member of its group";
    }
  }

  StateChanges changes;
  segmentOption(*segments, 1).grab_focus();
  ASSERT_TRUE(pressKey(stage.window, GDK_KEY_Right));
  pump();
  Gtk::Widget& now = segmentOption(*segments, 2);
  ASSERT_EQ(stage.window.get_focus(), &now);
  EXPECT_TRUE(hasState(now, ATK_STATE_CHECKED)) << "the option the arrow chose";
  EXPECT_FALSE(hasState(segmentOption(*segments, 1), ATK_STATE_CHECKED)) << "the option it left";
  EXPECT_TRUE(changes.told(now, "checked", true)) << "the new choice was not announced";
}

// A dialog card is read as the dialog it is: by its title, and modal (nothing behind it takes input).
TEST(KeyboardFocus, ADialogIsNamedByItsTitleAndModal) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{.title = "Save as Template", .cancelLabel = "Cancel"});
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(*dialog, Gtk::PACK_SHRINK);
  FocusStage stage(column, 500, 400);
  auto accessible = dialog->get_accessible();
  EXPECT_EQ(accessible->get_role(), Atk::ROLE_DIALOG);
  EXPECT_EQ(accessible->get_name(), "Save as Template");
  EXPECT_TRUE(hasState(*dialog, ATK_STATE_MODAL));
  EXPECT_TRUE(hasState(*dialog, ATK_STATE_SHOWING)) << "GTK's own states stay";
  EXPECT_FALSE(hasState(column, ATK_STATE_MODAL)) << "only the dialog is modal";
}

}  // namespace
}  // namespace kestrune
