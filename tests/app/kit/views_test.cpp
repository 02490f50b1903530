/*
 * Drives the kit's widgets with synthetic pointer events and checks their state, size and
 * callbacks. A test usually builds a widget, puts it into a stage or window so that it is laid
 * out, sends events, and then reads the widget tree by name or style class. FakeChromeHost records
 * what the title bar asks of its window, and DialogWindow supplies a page with a dialog layer.
 * Layout and destruction can wait for the main loop, so tests pump it before they measure or
 * count.
 */
#include <gtest/gtest.h>

#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/custom_navigation.h"
#include "app/core/views/custom_surfaces.h"
#include "app/features/cockpit_theme/theme_inspector_column.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/main_loop.h"
#include "tests/support/widget_tree.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

using namespace testing_support;

// A dialog's card (styled "kit-dialog") and the scrolled body inside it.
Gtk::Box& cardOf(CustomDialog& dialog) { return *widget_tree::withClass<Gtk::Box>(dialog, "kit-dialog"); }
// Searches below the card alone, so a scrolled window elsewhere is not picked up. The result is
// dereferenced unchecked: the dialog must have both parts.
Gtk::ScrolledWindow& bodyScrollOf(CustomDialog& dialog) { return *widget_tree::first<Gtk::ScrolledWindow>(cardOf(dialog)); }

// Stand-in for the window state holder.
class FakeChromeHost : public WindowChromeHost {
 public:
  // Tests write these fields directly, and writing one tells nobody; a test that wants the widget
  // to react emits changed itself.
  bool maximized = false;
  AppUiDensity density = AppUiDensity::compact;
  // Counts calls and changes nothing else: toggleMaximize() leaves maximized as it was.
  int minimizes = 0, toggles = 0, closes = 0;
  bool isMaximized() const override { return maximized; }
  AppUiDensity uiDensity() const override { return density; }
  void minimize() override { ++minimizes; }
  void toggleMaximize() override { ++toggles; }
  void closeWindow() override { ++closes; }
  // Hands out the signal itself, so a widget's subscription and the test's emit meet on the same
  // object.
  sigc::signal<void()>& signal_state_changed() override { return changed; }
  sigc::signal<void()> changed;
};

TEST(HardwareHeaderBar, HeightFollowsDensityAtOnce) {
  // Declared before the bar, so it is destroyed after it and the bar's pointer stays valid
  // throughout.
  FakeChromeHost host;
  HardwareHeaderBar bar({Gtk::make_managed<Gtk::Label>("chip")}, &host);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(bar, Gtk::PACK_SHRINK);
  Stage stage(column);
  for (auto [density, height] : {std::pair{AppUiDensity::compact, 30}, std::pair{AppUiDensity::comfortable, 34},
                                 std::pair{AppUiDensity::handheld, 40}}) {
    host.density = density;
    // The new density is announced through the signal alone; the theme stays the same, so the
    // height can only come from the host.
    host.changed.emit();
    stage.layout();
    EXPECT_EQ(bar.get_allocated_height(), height) << densityName(density);
  }
  EXPECT_TRUE(hasClass(bar, "kit-header-bar"));
  // A double click on the empty bar toggles maximise.
  sendButton(bar, GDK_BUTTON_PRESS);
  // GTK reports the second press of a double click as its own event type. One toggle in total
  // shows that the plain press before it added none.
  sendButton(bar, GDK_2BUTTON_PRESS);
  EXPECT_EQ(host.toggles, 1);
}

TEST(HardwareHeaderBar, WithoutHolderUsesActiveDensityAndIgnoresDrags) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::comfortable));
  HardwareHeaderBar bar({}, nullptr);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(bar, Gtk::PACK_SHRINK);
  Stage stage(column);
  // With a null host the bar takes its density from the active theme: comfortable gives 34.
  EXPECT_EQ(bar.get_allocated_height(), 34);
  sendButton(bar, GDK_2BUTTON_PRESS);  // nothing to call, nothing breaks
}

TEST(HardwareWindowControls, GlyphsAndTaps) {
  FakeChromeHost host;
  HardwareWindowControls controls(&host);
  Stage stage(controls);
  auto& maximize = *namedWidget<LinuxWindowButton>(controls, "window_maximize_button");
  EXPECT_EQ(maximize.look().icon, MaterialIcons::cropSquare);
  EXPECT_EQ(maximize.look().iconSize, 11);
  // No signal is emitted here, yet the next line expects the other glyph, so look() has to ask the
  // host at the moment it is called.
  host.maximized = true;
  EXPECT_EQ(maximize.look().icon, MaterialIcons::filterNone);
  EXPECT_EQ(maximize.look().iconSize, 10);
  auto& close = *namedWidget<LinuxWindowButton>(controls, "window_close_button");
  EXPECT_EQ(close.get_allocated_width(), 22);
  // One click on each button, followed by one count on each counter, shows that no button is wired
  // to another's action.
  click(*namedWidget<LinuxWindowButton>(controls, "window_minimize_button"));
  click(maximize);
  click(close);
  EXPECT_EQ(host.minimizes, 1);
  EXPECT_EQ(host.toggles, 1);
  EXPECT_EQ(host.closes, 1);
  const auto& c = ThemeController::instance().colors();
  EXPECT_EQ(close.look().hoverBackground, c.accent);
}

// The press of a click outside a dialog closes it on its dim layer; the release then lands on
// what lay under the layer. Over the title bar's Close it ended the program: a release is no
// click without its press.
TEST(KitClicks, AClickOutsideADialogOverTheWindowsCloseOnlyClosesTheDialog) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  FakeChromeHost host;
  Gtk::Window window;
  window.set_default_size(900, 600);
  Gtk::Overlay overlay;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  auto* controls = Gtk::make_managed<HardwareWindowControls>(&host);
  // Puts the controls at the top right corner, where the dim layer covers them but the centred
  // card does not.
  controls->set_halign(Gtk::ALIGN_END);
  column.pack_start(*controls, Gtk::PACK_SHRINK);
  column.pack_start(*Gtk::make_managed<Gtk::Label>("page"), Gtk::PACK_EXPAND_WIDGET);
  overlay.add(column);
  window.add(overlay);
  window.show_all();
  auto& close = *namedWidget<LinuxWindowButton>(*controls, "window_close_button");
  // GTK reports a width of 1 until a widget has had its first allocation, so more than 1 means it
  // has been laid out.
  testing::RunMainLoopUntil([&] { return close.get_allocated_width() > 1; });
  // Created after the overlay it refers to, so it is destroyed before it.
  CustomDialogHost dialogs(overlay);
  dialogs.show(*Gtk::make_managed<CustomDialog>(DialogOptions{.title = "SECOND SCREEN", .cancelLabel = "CLOSE"}),
               [](bool) {});
  auto* scrim = findByName(overlay, "custom_dialog_scrim");
  ASSERT_NE(scrim, nullptr);
  testing::RunMainLoopUntil([&] { return scrim->get_allocated_width() > 1; });
  pump();
  int x = 0, y = 0;
  // Takes a point inside the Close button and expresses it in the dim layer's coordinates, so the
  // press lands on the layer exactly above the button. The call fails when the two widgets share
  // no toplevel.
  ASSERT_TRUE(close.translate_coordinates(*scrim, 11, 11, x, y));
  // The layer closes on the press, not on the release; that is what leaves a release without its
  // press for the button below.
  deliverButton(inputWindowOf(*scrim), GDK_BUTTON_PRESS, x, y);
  EXPECT_FALSE(dialogs.isShowing()) << "the click outside the card closes the dialog";
  pump();
  deliverButton(inputWindowOf(close), GDK_BUTTON_RELEASE, 11, 11);
  EXPECT_EQ(host.closes, 0) << "the release after the dim layer went closed the window";
  // The counter-check: without it, a Close button that ignored every event would pass the line
  // above.
  deliverClick(inputWindowOf(close), 11, 11);
  EXPECT_EQ(host.closes, 1) << "a click on Close closes the window";
}

// Every control that acts on the pointer's release acts on a click on it only: not on a release
// alone, nor on a press released beside it.
TEST(KitClicks, AReleaseAloneOrBesideTheControlIsNoClick) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  FakeChromeHost host;
  HardwareWindowControls controls(&host);
  // These counters are declared before the widgets whose callbacks refer to them, so they outlive
  // those callbacks.
  int chipTaps = 0, itemTaps = 0, swatchTaps = 0;
  HardwareTelemetryChip chip({.label = "DSU", .icon = MaterialIcons::translate, .onTap = [&] { ++chipTaps; }});
  CustomNavigationItem item(MaterialIcons::translate, "Home", false, [&] { ++itemTaps; });
  ColorSwatchDot swatch("#00FFFF", false, [&] { ++swatchTaps; });
  Gtk::Box box;
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&controls, &chip, &item, &swatch}) {
    box.pack_start(*w, Gtk::PACK_SHRINK);
  }
  Stage stage(box);
  struct Case {
    const char* name;
    Gtk::Widget* control;
    // Reads the counter when called, so one loop can follow controls that report in different
    // ways.
    std::function<int()> acted;
  };
  for (const Case& c : {Case{"the window's Close", namedWidget<LinuxWindowButton>(controls, "window_close_button"),
                             [&] { return host.closes; }},
                        Case{"a title-bar chip", &chip, [&] { return chipTaps; }},
                        Case{"a navigation item", &item, [&] { return itemTaps; }},
                        Case{"a colour swatch", &swatch, [&] { return swatchTaps; }}}) {
    SCOPED_TRACE(c.name);
    sendButton(*c.control, GDK_BUTTON_RELEASE);
    EXPECT_EQ(c.acted(), 0) << "a release alone";
    sendButton(*c.control, GDK_BUTTON_PRESS);
    // Negative coordinates lie above and to the left of the control, so the press began on it but
    // the release is outside.
    sendButton(*c.control, GDK_BUTTON_RELEASE, -5, -5);
    EXPECT_EQ(c.acted(), 0) << "a press released beside it";
    // The counters are not reset between steps, so a total of 1 means the two attempts before
    // added nothing.
    click(*c.control);
    EXPECT_EQ(c.acted(), 1) << "a click";
  }
}

// The first chip has both a flag and an icon, which forces the choice between them. The second has
// no onTap and is therefore passive.
TEST(HardwareTelemetryChip, FlagBeatsIconAndPassiveChipIgnoresHover) {
  auto* flag = Gtk::make_managed<Gtk::Label>("flag");
  HardwareTelemetryChip withFlag({.label = "EN", .flag = flag, .icon = MaterialIcons::translate, .onTap = [] {}});
  HardwareTelemetryChip passive({.label = "CPU", .icon = MaterialIcons::speed});
  Gtk::Box box;
  box.pack_start(withFlag, Gtk::PACK_SHRINK);
  box.pack_start(passive, Gtk::PACK_SHRINK);
  Stage stage(box);
  // The chip's styled box, the part that shows the hover.
  auto chipOf = [](HardwareTelemetryChip& chip) -> Gtk::Widget& { return *widget_tree::withClass(chip, "kit-telemetry-chip"); };
  EXPECT_EQ(widget_tree::first<AppIcon>(withFlag), nullptr);
  // The flag widget is placed in the box as it is, so its parent must be the box.
  EXPECT_EQ(flag->get_parent(), &chipOf(withFlag));
  sendCrossing(passive, GDK_ENTER_NOTIFY);
  EXPECT_FALSE(hasClass(chipOf(passive), "hovered"));
  sendCrossing(withFlag, GDK_ENTER_NOTIFY);
  EXPECT_TRUE(hasClass(chipOf(withFlag), "hovered"));
}

TEST(CustomDialog, ButtonRowFollowsLabels) {
  CustomDialog bare(DialogOptions{.title = "Title", .subtitle = std::string(""), .message = std::string("")});
  Stage s1(bare);
  EXPECT_EQ(findByName(bare, "custom_dialog_button_row"), nullptr);
  EXPECT_EQ(findByName(bare, "custom_dialog_confirm_button"), nullptr);
  EXPECT_EQ(findByName(bare, "custom_dialog_subtitle"), nullptr);  // empty texts count as absent
  EXPECT_EQ(findByName(bare, "custom_dialog_message"), nullptr);
  // A dialog without button labels still has its close button, so it can be dismissed.
  ASSERT_NE(findByName(bare, "custom_dialog_close_button"), nullptr);

  CustomDialog cancelOnly(DialogOptions{.title = "T", .cancelLabel = std::string("Cancel")});
  Stage s2(cancelOnly);
  auto* buttonRow = findByName(cancelOnly, "custom_dialog_button_row");
  ASSERT_NE(buttonRow, nullptr);
  auto* cancel = findByName(cancelOnly, "custom_dialog_cancel_button");
  ASSERT_NE(cancel, nullptr);
  // A lone button takes the full width of the row.
  EXPECT_EQ(cancel->get_allocated_width(), buttonRow->get_allocated_width());

  CustomDialog destructive(DialogOptions{.title = "T", .confirmLabel = std::string("Delete"), .cancelLabel = std::string("Keep"),
                                         .isDestructive = true});
  Stage s3(destructive);
  EXPECT_EQ(destructive.accent(), ThemeController::instance().colors().error);
  // Checks the button's type too: a destructive dialog does not merely recolour the ordinary
  // confirm button.
  EXPECT_NE(dynamic_cast<CustomElevatedButtonDestructive*>(findByName(destructive, "custom_dialog_confirm_button")), nullptr);
  auto* c = findByName(destructive, "custom_dialog_cancel_button");
  auto* k = findByName(destructive, "custom_dialog_confirm_button");
  EXPECT_NEAR(c->get_allocated_width(), k->get_allocated_width(), 1);  // equal shares, up to rounding
}

TEST(CustomDialog, DefaultActionsCloseWithResultsThroughTheHost) {
  Gtk::OffscreenWindow window;
  Gtk::Overlay overlay;
  overlay.add(*Gtk::make_managed<Gtk::Label>("page"));
  window.add(overlay);
  window.set_size_request(800, 600);
  window.show_all();
  // Lays out and maps the new layer at once (an offscreen window waits for its next frame).
  auto settle = [&] {
    pump();
    window.check_resize();
    pump();
  };
  // Declared after the overlay, so it goes away first.
  CustomDialogHost host(overlay);
  std::vector<bool> results;
  // Counts destroyed dialogs; the count is read after the loop, when each dialog has been closed
  // and the main loop has run.
  int closedGone = 0;
  for (const char* key : {"custom_dialog_confirm_button", "custom_dialog_cancel_button", "custom_dialog_close_button"}) {
    auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{.title = "T", .confirmLabel = std::string("OK"), .cancelLabel = std::string("No")});
    // Registered before the dialog is shown, while the pointer is certainly valid.
    countWhenGone(*dialog, closedGone);
    host.show(*dialog, [&](bool r) { results.push_back(r); });
    settle();
    EXPECT_TRUE(host.isShowing());
    auto* button = findByName(*dialog, key);
    ASSERT_NE(button, nullptr) << key;
    click(*button);
    pump();
    EXPECT_FALSE(host.isShowing()) << key;
  }
  // In the order of the keys above: confirm reports true, cancel and the close button report
  // false.
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(closedGone, 3) << "a closed dialog is destroyed with its layer";
  EXPECT_EQ(overlay.get_children().size(), 1u) << "only the page is left";

  bool confirmed = false;
  // An own onConfirm replaces the default action, which would have closed the dialog.
  auto* custom = Gtk::make_managed<CustomDialog>(DialogOptions{.title = "T", .confirmLabel = std::string("OK"), .onConfirm = [&] { confirmed = true; }});
  host.show(*custom);
  settle();
  click(*findByName(*custom, "custom_dialog_confirm_button"));
  pump();
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(host.isShowing());  // a caller's own action closes the dialog itself
  // The layer is still up, so the test closes it and pumps while the widgets it refers to exist.
  host.close();
  pump();
}

// A window of the given size whose page holds a dialog layer, as the application shows dialogs.
struct DialogWindow {
  Gtk::OffscreenWindow window;
  Gtk::Overlay overlay;
  // Built from overlay, so it must be declared after it: members are constructed in this order and
  // destroyed in reverse.
  CustomDialogHost host{overlay};
  DialogWindow(int width, int height) {
    overlay.add(*Gtk::make_managed<Gtk::Label>("page"));
    window.add(overlay);
    window.set_size_request(width, height);
    window.show_all();
  }
  // Closes a dialog that is still open and pumps, so that work left for the main loop runs while
  // window and overlay exist.
  ~DialogWindow() {
    host.close();
    pump();
  }
  // The first pump lets the new layer arrive, check_resize lays it out without waiting for a
  // frame, and the second pump handles what that caused.
  void show(CustomDialog& dialog) {
    host.show(dialog);
    pump();
    window.check_resize();
    pump();
  }
  // The widget's rectangle in window coordinates.
  Gdk::Rectangle placeOf(Gtk::Widget& w) {
    // Widgets' own coordinates start at their own corner; translating the origin into the window
    // makes rectangles of different widgets comparable.
    int x = 0, y = 0;
    w.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  }
};

// Gives an empty string for a key that is missing or not a string, so callers have to check that
// they got a real text.
std::string tableText(std::string_view language, const std::string& key) {
  const auto table = test::loadSourceTable(language);
  const auto it = table.find(key);
  return it != table.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

TEST(CustomDialog, CardGrowsWithWrappedTextsAndKeepsItsButtonsInView) {
  struct Case {
    std::string language;
    double width;
  };
  // Mixes a wide card with two narrow ones in other languages, so the same messages wrap at
  // different places and into different numbers of lines.
  for (const Case& c : {Case{"en", 440}, Case{"de", 300}, Case{"ja", 300}}) {
    SCOPED_TRACE(c.language + " at " + std::to_string(int(c.width)));
    const std::string message = tableText(c.language, "cockpitThemes.wiiRemoteLayoutDesc") + "\n\n" +
                                tableText(c.language, "desktop.outputDialogDesc");
    // Guards the premise: two missing texts would leave just the two line breaks, and a short
    // message would prove nothing about wrapping. The size counts UTF-8 bytes, not characters.
    ASSERT_GT(message.size(), 100u);
    DialogWindow stage(1080, 680);
    auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{
        .title = tableText(c.language, "desktop.outputDialogTitle"), .subtitle = tableText(c.language, "update.dialogTitle"),
        .message = message, .confirmLabel = tableText(c.language, "common.close"),
        .cancelLabel = tableText(c.language, "common.cancel"), .width = c.width});
    stage.show(*dialog);
    const auto card = stage.placeOf(cardOf(*dialog));
    // The width is given in design units and resolved at the current scale, then rounded to whole
    // pixels as GTK allocates them.
    EXPECT_EQ(card.get_width(), int(std::lround(Len::w(c.width).resolve())));
    // Everything fits, so nothing scrolls and the whole body is shown.
    auto adjustment = bodyScrollOf(*dialog).get_vadjustment();
    // upper is the height of the whole content and page_size the visible part; content no taller
    // than the view leaves nothing to scroll. The half pixel allows for rounding.
    EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size() + 0.5);
    auto* message_label = findByName(*dialog, "custom_dialog_message");
    ASSERT_NE(message_label, nullptr);
    EXPECT_GT(message_label->get_allocated_height(), 60);  // several wrapped lines, not one
    for (const char* key : {"custom_dialog_cancel_button", "custom_dialog_confirm_button"}) {
      auto* button = findByName(*dialog, key);
      ASSERT_NE(button, nullptr);
      const auto place = stage.placeOf(*button);
      EXPECT_TRUE(button->get_mapped()) << key;
      EXPECT_GT(place.get_height(), 10) << key;
      // Together with the next check this keeps the button between the card's top and bottom
      // edges, so a card that cut off its last row would fail.
      EXPECT_GE(place.get_y(), card.get_y()) << key;
      EXPECT_LE(place.get_y() + place.get_height(), card.get_y() + card.get_height()) << key;
    }
  }
}

TEST(CustomDialog, TallContentScrollsWithinTheWindowWhileButtonsStay) {
  DialogWindow stage(800, 520);
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // Sixty rows in a window 520 high would leave less than 9 pixels for each, so the content cannot
  // fit.
  for (int i = 0; i < 60; ++i) rows->pack_start(*Gtk::make_managed<Gtk::Label>("Row " + std::to_string(i)), Gtk::PACK_SHRINK);
  auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{.title = "Long", .message = std::string("Many rows follow."), .content = rows,
                                                               .confirmLabel = std::string("OK"), .cancelLabel = std::string("Cancel")});
  stage.show(*dialog);
  const auto card = stage.placeOf(cardOf(*dialog));
  EXPECT_GE(card.get_y(), 0);
  // The card has to stop at the window's height although its content asks for more.
  EXPECT_LE(card.get_y() + card.get_height(), 520);
  auto adjustment = bodyScrollOf(*dialog).get_vadjustment();
  EXPECT_GT(adjustment->get_upper(), adjustment->get_page_size() + 100);  // the body scrolls
  const auto confirm = stage.placeOf(*findByName(*dialog, "custom_dialog_confirm_button"));
  EXPECT_GT(confirm.get_height(), 10);
  // The confirm button lies outside the scrolled part, so it stays within the card whatever the
  // length of the body.
  EXPECT_LE(confirm.get_y() + confirm.get_height(), card.get_y() + card.get_height());
  // Narrower than its width: the card takes the space there is instead of overflowing.
  DialogWindow narrow(360, 520);
  // Asks for 640 in a window 360 wide, with text short enough that height plays no part.
  auto* wide = Gtk::make_managed<CustomDialog>(DialogOptions{.title = "Wide", .message = std::string("Text"), .confirmLabel = std::string("OK"), .width = 640});
  narrow.show(*wide);
  const auto narrowCard = narrow.placeOf(cardOf(*wide));
  EXPECT_GE(narrowCard.get_x(), 0);
  EXPECT_LE(narrowCard.get_x() + narrowCard.get_width(), 360);
  // Beside other views in a row it keeps its width too.
  Gtk::Box row;
  row.pack_start(*Gtk::make_managed<Gtk::Label>("beside"), Gtk::PACK_SHRINK);
  // Shown directly in a row, without a host or dim layer. No width is given, and the check expects
  // 440 design units.
  CustomDialog inline_({.title = "T", .message = std::string("Short."), .confirmLabel = std::string("OK")});
  row.pack_start(inline_, Gtk::PACK_SHRINK);
  Stage inRow(row, 900, 400);
  EXPECT_EQ(cardOf(inline_).get_allocated_width(), int(std::lround(Len::w(440).resolve())));
}

TEST(CustomGroupedList, HeaderDividersAndRowTaps) {
  bool switched = false;
  int radioTaps = 0;
  auto* sw = CustomGroupedListItem::switchRow({"Switch"}, false, [&](bool v) { switched = v; });
  // The row's value equals the group's value, so it starts selected. The callback adds the value,
  // so one tap gives 2 and a wrong value would show.
  auto* radio = CustomGroupedListItem::radio<int>({"Radio"}, 2, 2, [&](const int& v) { radioTaps += v; });
  auto* plain = CustomGroupedListItem::standard({"Plain"});
  // Three rows need two dividers, one between each pair of neighbours; the single row further down
  // needs none.
  CustomGroupedList bordered({sw, radio, plain}, GroupedListOptions{.icon = MaterialIcons::settings, .bordered = true});
  Stage stage(bordered);
  EXPECT_EQ(findByName(bordered, "custom_grouped_list_header"), nullptr);  // an icon alone makes no header
  EXPECT_EQ(countByName(bordered, "custom_grouped_list_divider"), 2);
  // hover() is null for a row that reacts to nothing, so it is checked before it is dereferenced.
  ASSERT_NE(sw->hover(), nullptr);
  click(*sw->hover());
  EXPECT_TRUE(switched);
  EXPECT_TRUE(radio->isSelected());
  EXPECT_TRUE(hasClass(*widget_tree::withClass(*radio, "kit-grouped-row"), "selected"));
  click(*radio->hover());
  EXPECT_EQ(radioTaps, 2);  // an already selected radio reports its value again
  EXPECT_EQ(plain->hover(), nullptr);  // no tap, no feedback

  CustomGroupedList single({CustomGroupedListItem::standard({"One"})}, GroupedListOptions{.bordered = true});
  EXPECT_EQ(countByName(single, "custom_grouped_list_divider"), 0);
  // Without the bordered option there are neither dividers nor the bordered class, although two
  // rows would have room for a divider.
  CustomGroupedList flat({CustomGroupedListItem::standard({"A"}), CustomGroupedListItem::standard({"B"})});
  EXPECT_EQ(countByName(flat, "custom_grouped_list_divider"), 0);
  EXPECT_FALSE(hasClass(*widget_tree::withClass(flat, "kit-grouped-list-panel"), "bordered"));
  // An action is enough for a header, unlike the icon alone above.
  CustomGroupedList actionOnly({CustomGroupedListItem::standard({"A"})},
                               GroupedListOptions{.action = Gtk::make_managed<Gtk::Label>("act")});
  EXPECT_NE(findByName(actionOnly, "custom_grouped_list_header"), nullptr);
}

TEST(CustomGroupedList, SegmentedRowWithoutTitleShowsOnlyTheControl) {
  auto* row = CustomGroupedListItem::segmented<int>({""}, {{1, "A"}, {2, "B"}}, 1, [](const int&) {});
  Stage stage(*row);
  // A title part would be a second child of the row's box, so one child means the control stands
  // alone.
  EXPECT_EQ(widget_tree::withClass<Gtk::Box>(*row, "kit-grouped-row")->get_children().size(), 1u);
}

TEST(CustomSegmentedControl, TapsAndSelection) {
  std::vector<int> changes;
  // The third argument is a value, not an index: 2 selects the second option, which is index 1.
  CustomSegmentedControl<int> control({{1, "One"}, {2, "Two"}, {3, "Three"}}, 2, [&](const int& v) { changes.push_back(v); });
  Stage stage(control);
  EXPECT_TRUE(hasClass(*segmentOption(control, 1).get_child(), "selected"));
  // The selected option's content is drawn at 1.02 of its size and the others at 1.
  EXPECT_DOUBLE_EQ(static_cast<ScaledBin*>(findByName(segmentOption(control, 1), "custom_segment_content"))->scale(), 1.02);
  EXPECT_DOUBLE_EQ(static_cast<ScaledBin*>(findByName(segmentOption(control, 0), "custom_segment_content"))->scale(), 1.0);
  click(segmentOption(control, 1));  // the selected one still reports
  click(segmentOption(control, 2));
  EXPECT_EQ(changes, (std::vector<int>{2, 3}));
  // No option has the value 9, so nothing is selected and the index is -1.
  CustomSegmentedControl<int> none({{1, "One"}, {2, "Two"}}, 9, [](const int&) {});
  EXPECT_EQ(none.selectedIndex(), -1);
  for (int i = 0; i < countByName(none, "custom_segment_option"); ++i) EXPECT_FALSE(hasClass(*segmentOption(none, i).get_child(), "selected"));
}

// Rows updated in place from their holder move their controls but report nothing back, while a
// user's move still reports.
TEST(CustomGroupedList, ValuesSetFromCodeAreNotReported) {
  std::vector<std::string> reports;
  // Each control writes its own text into the shared list, so a failure shows which one reported.
  auto* sw = CustomGroupedListItem::switchRow({"Switch", std::nullopt, RowLeading{MaterialIcons::tune}}, false,
                                              [&](bool v) { reports.push_back(v ? "switch on" : "switch off"); });
  auto* slider = CustomGroupedListItem::slider(
      {"Slider"}, "10%", SliderOptions{.value = 0.1, .onChanged = [&](double v) { reports.push_back("slider " + std::to_string(v)); },
                                       .min = 0, .max = 1, .divisions = 10});
  auto* segmented = CustomGroupedListItem::segmented<int>({"Choice"}, {{1, "A"}, {2, "B"}}, 1,
                                                          [&](const int& v) { reports.push_back("choice " + std::to_string(v)); });
  CustomGroupedList list({sw, slider, segmented});
  Stage stage(list);

  // Each setter changes a control to a value it did not have, so a report sent on every change
  // would be caught.
  sw->setSwitchValue(true);
  slider->setSliderValue(0.7, "70%");
  segmented->segmentedControl()->setSelectedIndex(1);
  pump();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_TRUE(rowSwitch(*sw)->get_active());
  // The leading badge follows the switch, so a value set from code has to update more than the
  // switch itself.
  EXPECT_TRUE(hasClass(*findByName(*sw, "custom_grouped_list_leading_badge"), "active"));
  EXPECT_DOUBLE_EQ(rowSlider(*slider)->get_value(), 0.7);
  EXPECT_EQ(rowValueLabel(*slider)->get_text(), "70%");
  EXPECT_EQ(segmented->segmentedControl()->selectedIndex(), 1);

  // Acts on the switch widget itself, past setSwitchValue(), so its change is reported like a
  // user's.
  rowSwitch(*sw)->set_active(false);  // as a user's flip arrives
  EXPECT_EQ(reports, std::vector<std::string>{"switch off"});
}

TEST(CustomTextField, PasswordToggleAndCaption) {
  // The field uses the caller's buffer, so its text is there from the start.
  CustomTextField field({.controller = Gtk::EntryBuffer::create("hunter2"), .label = "Password", .obscureText = true,
                         .autofillHints = {"password"}});
  Stage stage(field);
  EXPECT_FALSE(field.entry().get_visibility());
  // U+2022 is the bullet that stands for each hidden character.
  EXPECT_EQ(field.entry().get_invisible_char(), gunichar(0x2022));
  auto* toggle = findByName(field, "custom_text_field_obscure_toggle");
  ASSERT_NE(toggle, nullptr);
  // The toggle acts on the press alone, so no release is sent.
  sendButton(*toggle, GDK_BUTTON_PRESS);
  EXPECT_TRUE(field.entry().get_visibility());
  // What the input method is told (the rules behind it are the kit variants' own): a password,
  // shown or not, gets no completion, spell checking or emoji.
  const Gtk::InputHints hints = field.entry().get_input_hints();
  EXPECT_FALSE(hints & Gtk::INPUT_HINT_WORD_COMPLETION);
  EXPECT_TRUE(hints & Gtk::INPUT_HINT_NO_SPELLCHECK);
  EXPECT_TRUE(hints & Gtk::INPUT_HINT_NO_EMOJI);
  EXPECT_EQ(field.caption().get_text(), "Password");
  EXPECT_EQ(field.entry().get_text(), "hunter2");

  // The counterpart with a name field: completion is on and spell checking is not turned off, so
  // the hints above come from the password, not from every field.
  CustomTextField plain({.label = "Name", .autofillHints = {"name"}});
  EXPECT_TRUE(plain.entry().get_input_hints() & Gtk::INPUT_HINT_WORD_COMPLETION);
  EXPECT_FALSE(plain.entry().get_input_hints() & Gtk::INPUT_HINT_NO_SPELLCHECK);
  CustomTextField disabled({.label = "Name", .autofillHints = {"name"}, .enabled = false});
  EXPECT_FALSE(disabled.entry().get_sensitive());
}

TEST(CustomTextField, HintShowsWhileEmptyAlsoWithFocus) {
  CustomTextField field({.label = "Display name", .hint = "Your name", .autofocus = true});
  CustomTextField noHint({.label = "Other"});
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  box.pack_start(field, Gtk::PACK_SHRINK);
  box.pack_start(noHint, Gtk::PACK_SHRINK);
  Stage stage(box, 300, 200);
  // Focus is the premise of this test: a hint that vanished on focus would still pass if the field
  // never had it.
  ASSERT_TRUE(field.entry().is_focus());
  auto& hint = *namedWidget<Gtk::Label>(field, "custom_text_field_hint");
  EXPECT_TRUE(hint.get_mapped());
  EXPECT_EQ(hint.get_text(), "Your name");
  EXPECT_GT(hint.get_allocated_width(), 20);
  field.entry().set_text("Mika");
  stage.layout();
  // An invisible widget is hidden by the view itself, while get_mapped() above also needs its
  // parents to be on screen.
  EXPECT_FALSE(hint.get_visible());
  // Writes to the buffer and not through the entry, so the hint has to follow the text whichever
  // way it changes.
  field.entry().get_buffer()->set_text("");
  stage.layout();
  EXPECT_TRUE(hint.get_mapped());
  EXPECT_FALSE(namedWidget<Gtk::Label>(noHint, "custom_text_field_hint")->get_visible());
}

TEST(CustomSlider, ClampsAndHighlight) {
  // A value of 5 is clamped to the maximum 1. The highlight is a share of the range: (0.5 - 0) /
  // (1 - 0) = 0.5.
  CustomSlider over(SliderOptions{.value = 5, .min = 0, .max = 1, .divisions = 4, .highlightValue = 0.5});
  EXPECT_DOUBLE_EQ(over.get_value(), 1.0);
  EXPECT_DOUBLE_EQ(*over.highlightPosition(), 0.5);
  // Minimum and maximum are equal, so a share of the range would divide by zero; there is no
  // highlight position, and the value is clamped from 3 to 2.
  CustomSlider flat(SliderOptions{.value = 3, .min = 2, .max = 2, .divisions = 4, .highlightValue = 2});
  EXPECT_FALSE(flat.highlightPosition().has_value());
  EXPECT_DOUBLE_EQ(flat.get_value(), 2.0);
}

TEST(CustomNavigation, EntriesHoverAndSelection) {
  int taps = 0;
  auto* selected = Gtk::make_managed<CustomNavigationItem>(AppIcons::launchpadTab, "Home", true, [&] { ++taps; });
  auto* other = Gtk::make_managed<CustomNavigationItem>(AppIcons::settings, "Settings", false, [&] { ++taps; });
  // The rail gets its entries, a footer item and a fixed width of 184, which is checked after
  // layout.
  CustomNavigationRail rail({selected, other}, Gtk::make_managed<CustomSidebarItem>(AppIcons::settings, "More", false, [] {}), 184);
  Gtk::Box row;
  row.pack_start(rail, Gtk::PACK_SHRINK);
  Stage stage(row);
  EXPECT_EQ(rail.get_allocated_width(), 184);
  sendCrossing(*selected, GDK_ENTER_NOTIFY);
  // An item's styled box carries the rail's class and its state.
  auto entryOf = [](Gtk::Widget& item) -> Gtk::Widget& { return *widget_tree::withClass(item, "kit-navigation-item"); };
  EXPECT_TRUE(hasClass(entryOf(*selected), "selected"));
  sendCrossing(*other, GDK_ENTER_NOTIFY);
  EXPECT_TRUE(hasClass(entryOf(*other), "hovered"));
  click(*other);
  // Both items add to the same counter, so 1 means one callback ran, once.
  EXPECT_EQ(taps, 1);
}

TEST(CustomSlotCard, TapWrapsInHoverOnlyWithAction) {
  CustomSlotCard passive({.badge = "P1", .title = "Empty", .subtitle = "Waiting"});
  CustomSlotCard active({.badge = "P2", .title = "Mika", .subtitle = "x", .isActive = true, .avatar = "preset:crown", .onTap = [] {}});
  // Without an action the card has no hover wrapper at all, so it cannot look clickable.
  EXPECT_EQ(widget_tree::first<CustomHover>(passive), nullptr);
  EXPECT_NE(widget_tree::first<CustomHover>(active), nullptr);
  // The text after "preset:" chooses a glyph, and the model already holds the result.
  EXPECT_EQ(active.model().avatarGlyph, MaterialIcons::workspacePremium);
  EXPECT_EQ(findByName(passive, "slot_card_badge_pill"), nullptr);
  EXPECT_NE(findByName(active, "slot_card_badge_pill"), nullptr);
}

// Views that rebuild themselves destroy the parts they replace: a part left alive keeps following
// the theme and holds on to the view. A rebuild may start from a tap on a part it replaces (a holder
// setting the value right back), so the parts go once the loop is idle again; a part the view
// moves into the new build (an option's leading view) stays.
TEST(KitRebuilds, ReplacedPartsAreDestroyedAndMovedOnesKept) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  int gone[3] = {}, flagGone = 0;  // outlive the views they watch
  auto* flag = Gtk::make_managed<Gtk::Label>("flag");
  // Declared first because the callback captures the variable by reference; it is read at the
  // first tap, when it points to the finished control.
  CustomSegmentedControl<int>* segmented = nullptr;
  // The control starts on value 2, index 1. A tap on the first option reports 1, and the callback
  // selects index 0 while that option is still handling the tap.
  segmented = Gtk::make_managed<CustomSegmentedControl<int>>(
      std::vector<CustomSegmentOption<int>>{{1, "One", flag}, {2, "Two"}}, 2,
      [&](const int& v) { segmented->setSelectedIndex(v - 1); });  // the options' values are 1 and 2
  auto* slot = Gtk::make_managed<CustomSlotCard>(SlotCardOptions{.badge = "P1", .title = "Mika", .subtitle = "x", .onTap = [] {}});
  auto* tile = Gtk::make_managed<CustomQuickActionTile>(QuickActionTileOptions{.title = "Mute"});
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{segmented, slot, tile}) column.pack_start(*w, Gtk::PACK_SHRINK);
  Stage stage(column);

  struct Case {
    const char* name;
    Gtk::Container* view;
    std::function<void()> rebuild;
  };
  const Case cases[] = {
      {"segmented control, from a tap on an option", segmented, [&] { click(segmentOption(*segmented, 0)); }},
      {"slot card, on a theme change", slot,
       [&] { ThemeController::instance().setTheme(AppTheme::makeLight(true, AppUiDensity::compact)); }},
      {"quick action tile, as a drop target", tile, [&] { tile->setDropTarget(true); }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The slot card's case leaves a light theme behind. Returning to dark and pumping here lets
    // each case start alike and keeps that rebuild out of the count.
    ThemeController::instance().setTheme(AppTheme::makeDark(true, AppUiDensity::compact));
    pump();
    // A copy of the list of direct children, taken before the rebuild; the pointers are not used
    // again once the parts may be gone.
    const auto replaced = c.view->get_children();
    ASSERT_FALSE(replaced.empty());
    for (Gtk::Widget* part : replaced) countWhenGone(*part, gone[i]);
    c.rebuild();
    // The old parts are destroyed when the loop is idle, so the count is right only after this.
    pump();
    EXPECT_EQ(gone[i], static_cast<int>(replaced.size()));
    EXPECT_FALSE(c.view->get_children().empty()) << "the new build is in place";
  }
  EXPECT_EQ(segmented->selectedIndex(), 0);
  countWhenGone(*flag, flagGone);
  // The loop's last case left the dark theme in force, so this is a real change and the control
  // builds itself again. The flag must then be alive and inside the new build.
  ThemeController::instance().setTheme(AppTheme::makeLight(true, AppUiDensity::compact));
  pump();
  EXPECT_EQ(flagGone, 0);
  EXPECT_TRUE(flag->is_ancestor(*segmented));
}

}  // namespace
}  // namespace kestrune
