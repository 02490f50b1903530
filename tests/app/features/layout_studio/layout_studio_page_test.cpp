// The layout studio page in a real window under Xvfb, driven by xdotool the way a user's mouse
// and keyboard would: drags on the canvas, the touchpad's edge handles, undo and redo keys, the
// three width arrangements, and what the side panels show.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/di/service_registry.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/wrap_box.h"
#include "app/features/layout/layout_studio_page.h"
#include "app/features/layout/layout_studio_panels.h"
#include "app/features/layout/phone_cockpit_canvas.h"
#include "core/src/localization/app_strings.h"
#include "tests/app/features/layout/layout_editor_support.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/helpers/ui_waits.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/shell/window_shot.h"
#include "tests/support/main_loop.h"
#include "tests/support/manual_timer_scheduler.h"
#include "tests/support/widget_tree.h"

namespace kestrune::layout_test {
namespace {

using kestrune::testing::DrainMainLoop;
using kestrune::testing::RunMainLoopUntil;

// The studio's canvas, found by its name.
PhoneCockpitCanvas& canvasOf(Gtk::Widget& page) {
  return *widget_tree::named<PhoneCockpitCanvas>(page, "layout_studio_canvas");
}

// Which panels the studio shows, by where they are drawn: the inspector beside the canvas (three
// panels), else the side panel beside the canvas's card or below it.
quick_deck_editor::PanelArrangement arrangementOf(Gtk::Widget& page) {
  auto* inspector = widget_tree::named(page, "layout_studio_inspector");
  if (inspector != nullptr && inspector->get_parent() != nullptr) return quick_deck_editor::PanelArrangement::threePanels;
  int x = 0, y = 0;
  widget_tree::named(page, "layout_studio_side_panel")
      ->translate_coordinates(*widget_tree::named(page, "layout_studio_canvas_card"), 0, 0, x, y);
  return y > 0 ? quick_deck_editor::PanelArrangement::stacked : quick_deck_editor::PanelArrangement::sideBySide;
}

// Runs xdotool with the given commands and keeps the main loop turning until it has finished, so
// the window handles the events as they come.
void xdotool(const std::vector<std::string>& commands) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& c : commands) argv.push_back(c.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  ASSERT_NE(process, nullptr) << (error ? error->message : "");
  bool done = false;
  g_subprocess_wait_async(process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
                          &done);
  ASSERT_TRUE(RunMainLoopUntil([&] { return done; }));
  EXPECT_TRUE(g_subprocess_get_successful(process));
  g_object_unref(process);
  // xdotool closed its display connection (a round trip) before it ended: the events it faked are
  // made; let them arrive and be handled.
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
}

std::string num(double v) { return std::to_string(static_cast<long>(std::lround(v))); }

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) { return findWidgetByName(root, name); }

void collectLabelTexts(Gtk::Widget& root, std::vector<std::string>& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) collectLabelTexts(*child, out);
  }
}

void collectNames(Gtk::Widget& root, const std::string& prefix, std::vector<std::string>& out) {
  if (root.get_name().rfind(prefix, 0) == 0) out.push_back(root.get_name());
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) collectNames(*child, prefix, out);
  }
}

class LayoutStudioPageTest : public LayoutEditorTest {
 protected:
  void SetUp() override {
    LayoutEditorTest::SetUp();
    make();
    window = std::make_unique<Gtk::Window>();
    window->set_decorated(false);
    window->add(overlay);
    dialogs = std::make_unique<CustomDialogHost>(overlay);
    LayoutStudioDeps deps;
    deps.editor = std::shared_ptr<LayoutEditorCubit>(editor.get(), [](LayoutEditorCubit*) {});
    deps.isAuthenticated = [this] { return signedIn; };
    deps.dialogs = [this] { return dialogs.get(); };
    deps.openThemeStudio = [this](int player, const CockpitLayoutConfig& layout) { themeOpens.push_back({player, layout}); };
    page = Gtk::make_managed<LayoutStudioPage>(std::move(deps));
    overlay.add(*page);
    resize(1280, 800);
    window->move(0, 0);
    window->show_all();
    ASSERT_TRUE(RunMainLoopUntil([&] { return canvasOf(*page).get_mapped() && canvasOf(*page).phoneRect().width > 0; }));
    settle();
  }
  void TearDown() override {
    // The page (and its canvas) goes before the editor it was given, as the program's outlives it.
    if (page) discardWidget(*page);
    page = nullptr;
    dialogs.reset();
    window.reset();
    LayoutEditorTest::TearDown();
  }

  void resize(int w, int h) {
    window->set_size_request(w, h);
    window->resize(w, h);
  }
  // The window has taken in what the test did: the X server's events are in and a frame is drawn.
  void settle() { ASSERT_TRUE(kestrune::test::waitForUiToCatchUp()); }

  // Screen position of a point of the canvas.
  std::pair<double, double> onScreen(double x, double y) {
    int wx = 0, wy = 0, ox = 0, oy = 0;
    canvasOf(*page).translate_coordinates(*window, static_cast<int>(x), static_cast<int>(y), wx, wy);
    window->get_window()->get_origin(ox, oy);
    return {ox + wx + (x - std::floor(x)), oy + wy + (y - std::floor(y))};
  }
  PixelRect elementRect(E id) {
    const PixelRect phone = canvasOf(*page).phoneRect();
    PixelRect r = placement(id).resolveRect(id, {phone.width, phone.height}, state().withTouchpad);
    r.left += phone.left;
    r.top += phone.top;
    return r;
  }
  std::pair<double, double> centreOnScreen(E id) {
    const PixelRect r = elementRect(id);
    return onScreen(r.left + r.width / 2, r.top + r.height / 2);
  }
  void dragOnScreen(std::pair<double, double> from, double dx, double dy) {
    std::vector<std::string> steps{"mousemove", num(from.first), num(from.second), "mousedown", "1"};
    for (int i = 1; i <= 6; ++i) {
      steps.insert(steps.end(), {"sleep", "0.03", "mousemove", num(from.first + dx * i / 6), num(from.second + dy * i / 6)});
    }
    steps.insert(steps.end(), {"sleep", "0.05", "mouseup", "1"});
    xdotool(steps);
  }
  void click(std::pair<double, double> at) { xdotool({"mousemove", num(at.first), num(at.second), "click", "1"}); }
  // Clicks the middle of a widget of the page.
  void clickWidget(Gtk::Widget& widget) {
    int wx = 0, wy = 0, ox = 0, oy = 0;
    widget.translate_coordinates(*window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, wx, wy);
    window->get_window()->get_origin(ox, oy);
    click({ox + wx, oy + wy});
  }

  // Scrolls the panel that holds `widget` so that it is in view, as a user would before clicking.
  void scrollIntoView(Gtk::Widget& widget) {
    for (Gtk::Widget* up = widget.get_parent(); up != nullptr; up = up->get_parent()) {
      auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(up);
      if (scroll == nullptr || scroll->get_child() == nullptr) continue;
      int x = 0, y = 0;
      widget.translate_coordinates(*scroll->get_child(), 0, 0, x, y);
      auto adjustment = scroll->get_vadjustment();
      adjustment->set_value(std::clamp(adjustment->get_value() + y - 20, adjustment->get_lower(),
                                       adjustment->get_upper() - adjustment->get_page_size()));
      settle();
      return;
    }
  }

  // Signed in to `server` as Ann, with the toasts through a service of their own on `toastClock`
  // (registered, so the page's toasts land in it); null when the sign-in fails.
  std::shared_ptr<SnackbarService> signInAnnWithToasts(testing::StandInBackend& server, ManualClock& toastClock) {
    server.addUser("ann@example.com", "secret-1", "Ann");
    auto supabase = cloud_test::standInClient(server);
    cloud_test::Awaited<BackendOutcome<BackendSession>> signIn;
    supabase->signInWithPassword("ann@example.com", "secret-1", signIn.callback());
    if (!signIn.wait().ok()) return nullptr;
    client = supabase;
    signedIn = true;
    auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(toastClock));
    getIt().registerSingleton<SnackbarService>(toasts);
    return toasts;
  }

  bool signedIn = false;
  std::vector<std::pair<int, CockpitLayoutConfig>> themeOpens;
  std::unique_ptr<Gtk::Window> window;
  Gtk::Overlay overlay;
  std::unique_ptr<CustomDialogHost> dialogs;
  LayoutStudioPage* page = nullptr;
};

TEST_F(LayoutStudioPageTest, MouseDragMovesTheElementByThePointersFractionOfTheCanvas) {
  editor->setSnapToGrid(false);
  const auto before = placement(E::leftStick);
  const PixelRect phone = canvasOf(*page).phoneRect();
  const auto from = centreOnScreen(E::leftStick);
  dragOnScreen(from, 90, -40);

  const auto after = placement(E::leftStick);
  EXPECT_NEAR((after.x - before.x) * phone.width, 90, 1.0);
  EXPECT_NEAR((after.y - before.y) * phone.height, -40, 1.0);
  EXPECT_FALSE(canvasOf(*page).gestureActive());
  EXPECT_TRUE(state().canUndo());
  EXPECT_EQ(settings->layout, state().workingConfig) << "the finished drag reaches the settings";

  // With snapping on, a drop near the centre line lands on it.
  editor->setSnapToGrid(true);
  const PixelRect r = elementRect(E::leftStick);
  const double towardsCentre = phone.left + phone.width / 2 - (r.left + r.width / 2) + 3;
  dragOnScreen(centreOnScreen(E::leftStick), towardsCentre, 0);
  EXPECT_DOUBLE_EQ(placement(E::leftStick).x, 0.5);
}

TEST_F(LayoutStudioPageTest, TouchpadEdgeHandlesResizeItAndAppearOnlyWhileItIsSelected) {
  EXPECT_FALSE(canvasOf(*page).handleAt(elementRect(E::touchpad).right(), elementRect(E::touchpad).top + 5, state()));
  click(centreOnScreen(E::touchpad));
  ASSERT_EQ(state().selectedElement, E::touchpad);
  const PixelRect before = elementRect(E::touchpad);
  const double cy = before.top + before.height / 2;
  kestrune::testing::saveWindowShot(*window, "layout_studio_touchpad_handles");
  ASSERT_EQ(canvasOf(*page).handleAt(before.right(), cy, state()), CanvasEdge::right);

  dragOnScreen(onScreen(before.right(), cy), 40, 0);
  const PixelRect wider = elementRect(E::touchpad);
  EXPECT_NEAR(wider.width - before.width, 40, 2.0);
  EXPECT_NEAR(wider.left, before.left, 2.0) << "the right handle leaves the left edge in place";

  dragOnScreen(onScreen(wider.left + wider.width / 2, wider.bottom()), 0, -20);
  const PixelRect lower = elementRect(E::touchpad);
  EXPECT_NEAR(lower.height - wider.height, -20, 2.0);
  EXPECT_NEAR(lower.top, wider.top, 2.0);

  editor->selectElement(E::leftStick);
  EXPECT_FALSE(canvasOf(*page).handleAt(lower.right(), lower.top + lower.height / 2, state()));
}

TEST_F(LayoutStudioPageTest, ControlZAndControlShiftZUndoAndRedoFromTheKeyboard) {
  editor->setSnapToGrid(false);
  const auto original = state().workingConfig;
  dragOnScreen(centreOnScreen(E::rightStick), -50, 30);
  const auto moved = state().workingConfig;
  ASSERT_NE(moved, original);

  xdotool({"key", "ctrl+z"});
  EXPECT_EQ(state().workingConfig, original);
  EXPECT_FALSE(state().canUndo());
  xdotool({"key", "ctrl+z"});  // nothing left to undo: nothing happens
  EXPECT_EQ(state().workingConfig, original);
  xdotool({"key", "ctrl+shift+z"});
  EXPECT_EQ(state().workingConfig, moved);
  xdotool({"key", "ctrl+z", "key", "ctrl+y"});
  EXPECT_EQ(state().workingConfig, moved);
  EXPECT_EQ(settings->layout, moved);
}

TEST_F(LayoutStudioPageTest, AClickPicksTheTopmostVisibleElement) {
  // The left stick click sits above the left stick in paint order; put it on the stick's centre.
  const auto stick = placement(E::leftStick);
  editor->setElementCoordinates(E::l3, stick.x, stick.y);
  settle();
  click(centreOnScreen(E::leftStick));
  EXPECT_EQ(state().selectedElement, E::l3);

  // Hidden, it cannot be picked: the stick below it is.
  editor->toggleElementVisibility(E::l3);
  settle();
  click(centreOnScreen(E::leftStick));
  EXPECT_EQ(state().selectedElement, E::leftStick);

  // Outside every element nothing changes.
  const PixelRect phone = canvasOf(*page).phoneRect();
  click(onScreen(phone.left + 4, phone.top + phone.height - 4));
  EXPECT_EQ(state().selectedElement, E::leftStick);
}

TEST_F(LayoutStudioPageTest, PanelsAThemeChangeReplacesAreDestroyed) {
  int gone = 0;
  const char* names[] = {"layout_studio_toolbar", "layout_studio_tabs", "layout_studio_status"};
  for (const char* name : names) {
    Gtk::Widget* widget = findByName(*page, name);
    ASSERT_NE(widget, nullptr) << name;
    g_object_weak_ref(G_OBJECT(widget->gobj()), [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &gone);
  }
  const AppTheme before = ThemeController::instance().theme();
  AppTheme light = before;
  light.light = !before.light;
  ThemeController::instance().setTheme(light);
  settle();
  ThemeController::instance().setTheme(before);
  settle();
  EXPECT_EQ(gone, 3) << "panels that were built again are gone, not left alive following the theme";
  for (const char* name : names) EXPECT_NE(findByName(*page, name), nullptr) << name;
}

TEST_F(LayoutStudioPageTest, ThreeArrangementsByWidth) {
  struct Case {
    int width;
    quick_deck_editor::PanelArrangement expected;
    const char* shot;
  };
  for (const Case& c : {Case{1280, quick_deck_editor::PanelArrangement::threePanels, "layout_studio_1280"},
                        Case{900, quick_deck_editor::PanelArrangement::sideBySide, "layout_studio_900"},
                        Case{600, quick_deck_editor::PanelArrangement::stacked, "layout_studio_600"}}) {
    resize(c.width, 800);
    ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == c.width; })) << c.width;
    settle();
    EXPECT_EQ(arrangementOf(*page), c.expected) << c.width;
    const bool inspectorShown = findByName(*page, "layout_studio_inspector") != nullptr &&
                                findByName(*page, "layout_studio_inspector")->get_parent() != nullptr;
    EXPECT_EQ(inspectorShown, c.expected == quick_deck_editor::PanelArrangement::threePanels) << c.width;
    // The canvas keeps its proportions in every arrangement.
    const PixelRect phone = canvasOf(*page).phoneRect();
    EXPECT_NEAR(phone.width / phone.height, 13.0 / 6.0, 0.02) << c.width;
    EXPECT_LE(page->get_allocated_width(), c.width) << "nothing asks for more than the window";
    kestrune::testing::saveWindowShot(*window, c.shot);
  }
  // The compact panel's inspector tab is remembered, and shows as Layers once the inspector has
  // its own column again.
  editor->setLeftTab(LayoutStudioLeftTab::inspector);
  settle();
  EXPECT_NE(findByName(*page, "layout_studio_inspector_content"), nullptr);
  resize(1280, 800);
  RunMainLoopUntil([&] { return arrangementOf(*page) == quick_deck_editor::PanelArrangement::threePanels; });
  settle();
  EXPECT_EQ(state().leftTab, LayoutStudioLeftTab::inspector);
  EXPECT_NE(findByName(*page, "layer_item_leftStick"), nullptr);
  kestrune::testing::saveWindowShot(*window, "layout_studio_1280_inspector_tab");

  // The vertical remote: a portrait phone of 6:13 with the remote's cluster.
  editor->applyWiiRemotePreset();
  settle();
  const PixelRect portrait = canvasOf(*page).phoneRect();
  EXPECT_NEAR(portrait.width / portrait.height, 6.0 / 13.0, 0.02);
  kestrune::testing::saveWindowShot(*window, "layout_studio_1280_wii_portrait");
}

// Wide windows: the toolbar's controls stand in one line beside the title (never a tall column at
// the right edge), and every wrapping row lays itself out again when the window changes, so after a
// maximised window the studio looks as before: the inspector's symbol-style options on one line,
// above the save button.
TEST_F(LayoutStudioPageTest, WrappingRowsTakeTheirWidthAgainAfterAWiderWindow) {
  struct Look {
    int toolbarLines, toolbarHeight, styleLines;
    bool operator==(const Look&) const = default;
  };
  auto look = [&](int width, int height) -> Look {
    resize(width, height);
    EXPECT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == width; })) << width;
    settle();
    settle();  // the arrangement follows the width from an idle callback
    auto* group = dynamic_cast<WrapBox*>(findByName(*page, "layout_studio_toolbar_group"));
    auto* style = findByName(*page, "inspector_button_style");
    auto* save = findByName(*page, "inspector_save_template");
    EXPECT_TRUE(group && style && save);
    if (!group || !style || !save) return {};
    auto* options = dynamic_cast<WrapBox*>(findByName(*style, "custom_segmented_wrap"));
    EXPECT_NE(options, nullptr);
    if (!options) return {};
    int x = 0, optionsBottom = 0, saveTop = 0;
    options->translate_coordinates(*window, 0, options->get_allocated_height(), x, optionsBottom);
    save->translate_coordinates(*window, 0, 0, x, saveTop);
    EXPECT_LE(optionsBottom, saveTop) << width << ": the last option hides behind the save button";
    return {widget_tree::wrappedLines(*group), findByName(*page, "layout_studio_toolbar")->get_allocated_height(),
            widget_tree::wrappedLines(*options)};
  };
  const Look first = look(1420, 900);
  EXPECT_LE(first.toolbarLines, 2);
  EXPECT_EQ(first.styleLines, 1);
  const Look wide = look(1920, 1080);
  EXPECT_EQ(wide.toolbarLines, 1) << "the controls fit one line beside the title";
  EXPECT_LT(wide.toolbarHeight, 100);
  EXPECT_EQ(wide.styleLines, 1);
  const Look restored = look(1420, 900);
  EXPECT_EQ(restored, first) << "lines " << restored.toolbarLines << "/" << first.toolbarLines << ", toolbar height "
                             << restored.toolbarHeight << "/" << first.toolbarHeight;
}

// The smallest window leaves the studio about 630 × 490: stacked under a toolbar of three lines,
// the canvas still shows the phone large enough to drag its controls and the layers panel keeps
// room for its rows; the page scrolls instead of squeezing the canvas to a strip.
TEST_F(LayoutStudioPageTest, TheSmallestWindowKeepsAWorkingCanvasAndScrollsToThePanel) {
  resize(632, 490);
  ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == 632; }));
  settle();
  settle();  // the arrangement follows the width from an idle callback
  ASSERT_EQ(arrangementOf(*page), quick_deck_editor::PanelArrangement::stacked);
  EXPECT_GE(canvasOf(*page).phoneRect().height, 120) << "the phone is drawn as a strip";
  Gtk::Widget* side = findByName(*page, "layout_studio_side_panel");
  ASSERT_NE(side, nullptr);
  EXPECT_GE(side->get_allocated_height(), 200);
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(findByName(*page, "layout_studio_scroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->get_vadjustment()->get_upper(), scroll->get_vadjustment()->get_page_size() + 1) << "the page scrolls";
  kestrune::testing::saveWindowShot(*window, "layout_studio_632x490");

  // A tall window shows everything at once: nothing scrolls.
  resize(1280, 800);
  ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == 1280; }));
  settle();
  settle();
  EXPECT_LE(scroll->get_vadjustment()->get_upper(), scroll->get_vadjustment()->get_page_size() + 1);
}

// The preset buttons under the canvas keep their whole names in a narrow card (as long names do in
// a wider one): the row wraps to a second line before it cuts a name. The drag hint above them
// takes a second line too, and is whole where the window is not narrow.
TEST_F(LayoutStudioPageTest, PresetButtonsKeepTheirWholeNames) {
  for (int width : {1280, 520}) {
    resize(width, 800);
    ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == width; }));
    settle();
    settle();
    for (const char* name : {"preset_vertical_remote", "preset_asymmetric", "preset_symmetric_bottom", "preset_symmetric_top"}) {
      auto* button = dynamic_cast<CustomElevatedButtonOutlined*>(findByName(*page, name));
      ASSERT_NE(button, nullptr) << name;
      EXPECT_FALSE(button->label().get_layout()->is_ellipsized()) << width << ": " << button->label().get_text() << " is cut";
    }
    if (width < 1280) continue;
    auto* hint = dynamic_cast<Gtk::Label*>(findByName(*page, "layout_studio_canvas_hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->get_layout()->is_ellipsized()) << "the drag hint is cut";
  }
}

// Beside the rail of a 1100 × 760 window and a 1280 × 800 one, no text of the studio is cut: the
// side panel's tabs wrap ("Selected Element Inspector"), and so do the panels' captions.
TEST_F(LayoutStudioPageTest, NoTextIsCutBesideTheRail) {
  for (auto size : {std::pair{1100 - 168, 760 - 30}, std::pair{1280 - 168, 800 - 30}}) {
    const int width = size.first;
    resize(width, size.second);
    ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == width; })) << width;
    for (auto tab : {LayoutStudioLeftTab::layers, LayoutStudioLeftTab::inspector}) {
      editor->setLeftTab(tab);
      settle();
      settle();
      EXPECT_EQ(test::cutTexts(*page), "") << width << ", tab " << static_cast<int>(tab);
    }
  }
  kestrune::testing::saveWindowShot(*window, "layout_studio_1100_inspector_tab");
}

TEST_F(LayoutStudioPageTest, PushBarOffersTheEightPlayersAndHighlightsTheTarget) {
  editor->setTargetPlayerNumber(6);
  settle();
  auto* players = dynamic_cast<SegmentedControlBase*>(findByName(*page, "layout_studio_target_player"));
  ASSERT_NE(players, nullptr);
  EXPECT_EQ(static_cast<int>(widget_tree::allNamed(*players, "custom_segment_option").size()), 8);
  EXPECT_EQ(players->selectedIndex(), 5) << "P6, the player the studio was opened for";
  auto* push = dynamic_cast<CustomElevatedButton*>(findByName(*page, "layout_studio_push"));
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->label().get_text(), "Send P6") << "no room: the target is not connected";

  // The undo button follows the history.
  auto* undo = dynamic_cast<CustomHover*>(findByName(*page, "layout_studio_undo"));
  ASSERT_NE(undo, nullptr);
  EXPECT_FALSE(undo->enabled());
  editor->centerSelectedVertically();
  settle();
  undo = dynamic_cast<CustomHover*>(findByName(*page, "layout_studio_undo"));
  EXPECT_TRUE(undo->enabled());

  // The theme button opens the theme studio for the real target with the layout being edited.
  clickWidget(*findByName(*page, "layout_studio_theme"));
  ASSERT_EQ(themeOpens.size(), 1u);
  EXPECT_EQ(themeOpens[0].first, 6);
  EXPECT_EQ(themeOpens[0].second, state().workingConfig);
}

TEST_F(LayoutStudioPageTest, InspectorSliderDragIsOneEditAndTheMenuButtonHasNoVisibilityRow) {
  editor->selectElement(E::l2);
  settle();
  EXPECT_NE(findByName(*page, "inspector_visibility"), nullptr);
  Gtk::Widget* row = findByName(*page, "inspector_scale");
  ASSERT_NE(row, nullptr);
  CustomSlider* slider = nullptr;
  std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& w) {
    if (auto* s = dynamic_cast<CustomSlider*>(&w)) slider = s;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) for (auto* ch : c->get_children()) find(*ch);
  };
  find(*row);
  ASSERT_NE(slider, nullptr);
  const double scaleBefore = placement(E::l2).scale;
  const std::size_t undoBefore = state().undoStack.size();
  const int writesBefore = settings->layoutWrites;
  int wx = 0, wy = 0, ox = 0, oy = 0;
  slider->translate_coordinates(*window, slider->get_allocated_width() / 2, slider->get_allocated_height() / 2, wx, wy);
  window->get_window()->get_origin(ox, oy);
  dragOnScreen({ox + wx, oy + wy}, 60, 0);
  settle();
  EXPECT_GT(placement(E::l2).scale, scaleBefore);
  EXPECT_EQ(state().undoStack.size(), undoBefore + 1) << "one drag of the slider is one undo step";
  EXPECT_EQ(settings->layoutWrites, writesBefore + 1) << "the settings are written once, when the drag ends";
  kestrune::testing::saveWindowShot(*window, "layout_studio_scaled_trigger");

  editor->selectElement(E::menuButton);
  settle();
  EXPECT_EQ(findByName(*page, "inspector_visibility"), nullptr);
}

TEST_F(LayoutStudioPageTest, LayersListFollowsTheTouchpadModeAndTogglesVisibility) {
  std::vector<std::string> rows;
  collectNames(*page, "layer_item_", rows);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows.back(), "layer_item_touchClick");
  EXPECT_EQ(findByName(*page, "layer_visibility_menuButton"), nullptr) << "the menu button shows a lock";

  ASSERT_NE(findByName(*page, "layer_visibility_l1"), nullptr);
  auto* row = dynamic_cast<CustomGroupedListItem*>(findByName(*page, "layer_item_l1"));
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->hover(), nullptr);
  clickWidget(*row->hover());
  ASSERT_TRUE(RunMainLoopUntil([&] { return state().selectedElement == E::l1; }));
  settle();

  clickWidget(*findByName(*page, "layer_visibility_l1"));
  EXPECT_FALSE(placement(E::l1).visible);
  auto* hiddenRow = findByName(*page, "layer_item_l1");
  ASSERT_NE(hiddenRow, nullptr);
  std::vector<std::string> subtitles;
  bool hiddenShown = false;
  std::function<void(Gtk::Widget&)> scan = [&](Gtk::Widget& w) {
    if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_text().find("   Hidden") != Glib::ustring::npos) hiddenShown = true;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) for (auto* ch : c->get_children()) scan(*ch);
  };
  scan(*hiddenRow);
  EXPECT_TRUE(hiddenShown);

  editor->setWithTouchpad(false);
  settle();
  rows.clear();
  collectNames(*page, "layer_item_", rows);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows.back(), "layer_item_menuButton");
}

TEST_F(LayoutStudioPageTest, TemplatesTabListsOfficialAndCustomRowsByKey) {
  editor->setLeftTab(LayoutStudioLeftTab::templates);
  settle();
  std::vector<std::string> official;
  collectNames(*page, "official_tpl_", official);
  EXPECT_EQ(official.size(), state().templates.size());

  editor->saveCustomTemplate(false, "Couch Layout");
  ASSERT_TRUE(RunMainLoopUntil([&] { return !state().customTemplates.empty() && !state().isSaving; }));
  settle();
  const auto& saved = state().customTemplates[0];
  EXPECT_NE(findByName(*page, "custom_tpl_" + saved.id), nullptr);
  EXPECT_FALSE(state().statusMessage.has_value()) << "the page shows the saved toast once and clears the text";

  auto* remove = dynamic_cast<CustomHover*>(findByName(*page, "custom_tpl_delete_" + saved.id));
  ASSERT_NE(remove, nullptr);
  const auto id = saved.id;
  editor->deleteCustomTemplate(id);
  ASSERT_TRUE(RunMainLoopUntil([&] { return state().customTemplates.empty(); }));
  settle();
  EXPECT_EQ(findByName(*page, "custom_tpl_" + id), nullptr);
}

// The built-in templates' titles are catalogue texts: a language switch while the studio is open
// shows them, and the toolbar's title of the active one, in the new language.
TEST_F(LayoutStudioPageTest, OfficialTemplatesFollowALanguageSwitch) {
  kestrune::test::LiveSourceLocalization texts;
  editor->setLeftTab(LayoutStudioLeftTab::templates);
  settle();
  const auto rowTexts = [&](const std::string& name) {
    std::vector<std::string> out;
    if (Gtk::Widget* row = findByName(*page, name)) collectLabelTexts(*row, out);
    return out;
  };
  const auto shows = [&](const std::string& name, const std::string& text) {
    const auto all = rowTexts(name);
    return std::find(all.begin(), all.end(), text) != all.end();
  };
  ASSERT_TRUE(shows("official_tpl_built-in-snes", "Classic 16-Bit"));
  EXPECT_EQ(state().activeTemplateTitle, "Modern Asymmetric");

  // The editor's state takes the new texts too (what a saved template or a push would carry), not
  // only the rows drawn from it.
  const auto titleInState = [&](const std::string& slug) {
    for (const auto& t : state().templates) {
      if (t.slug == slug) return t.title;
    }
    return std::string();
  };
  ASSERT_TRUE(texts.localization.setLocale("de"));
  EXPECT_TRUE(RunMainLoopUntil([&] { return titleInState("snes-classic") == "Klassisch 16-Bit"; }))
      << titleInState("snes-classic");
  EXPECT_EQ(state().activeTemplateTitle, "Modern asymmetrisch");
  EXPECT_TRUE(RunMainLoopUntil([&] { return shows("official_tpl_built-in-snes", "Klassisch 16-Bit"); }))
      << ::testing::PrintToString(rowTexts("official_tpl_built-in-snes"));

  // A stick preset's title follows as well.
  editor->resetToDefaultPreset(ControllerStickLayoutPreset::symmetricTop);
  EXPECT_EQ(state().activeTemplateTitle, "Symmetrisch oben");
  ASSERT_TRUE(texts.localization.setLocale("en"));
  EXPECT_TRUE(RunMainLoopUntil([&] { return titleInState("snes-classic") == "Classic 16-Bit"; }));
  EXPECT_EQ(state().activeTemplateTitle, "Symmetric Top");
}

TEST_F(LayoutStudioPageTest, SaveDialogProposesTheStyleNameAndKeepsTheSharingDecisionOfItsOpening) {
  editor->setButtonStyle(FaceButtonStyle::playstation);
  signedIn = false;
  page->showSaveTemplateDialog();
  settle();
  auto* field = dynamic_cast<CustomTextField*>(findByName(overlay, "save_template_name"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->entry().get_text(), "My Custom Layout \u25B3\u25CB\u2715\u25A1");
  kestrune::testing::saveWindowShot(*window, "layout_studio_save_dialog");
  signedIn = true;  // signing in now does not share this save
  field->entry().set_text("  Pad Night  ");
  auto* dialog = dynamic_cast<CustomDialog*>(findByName(overlay, "save_template_dialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->handleConfirm();
  ASSERT_TRUE(RunMainLoopUntil([&] { return !state().customTemplates.empty() && !state().isSaving; }));
  EXPECT_EQ(state().customTemplates[0].title, "Pad Night");
  EXPECT_FALSE(state().customTemplates[0].isPublic);
  EXPECT_FALSE(dialogs->isShowing());

  // A blank name saves nothing.
  page->showSaveTemplateDialog();
  settle();
  dynamic_cast<CustomTextField*>(findByName(overlay, "save_template_name"))->entry().set_text("   ");
  dynamic_cast<CustomDialog*>(findByName(overlay, "save_template_dialog"))->handleConfirm();
  EXPECT_FALSE(state().isSaving) << "a save starts at once when it starts at all";
  settle();
  EXPECT_EQ(state().customTemplates.size(), 1u);
}

// Where a control of the page lies under a shown notice, off the notice's own buttons (its close
// button at the card's right end): a point of the control, in the window; nullopt when no notice
// lies over it.
std::optional<std::pair<int, int>> underANotice(Gtk::Widget& control, CustomTopSnackbarHost& layer,
                                                const std::vector<SnackbarService::Item>& items, Gtk::Window& window) {
  for (int y = 2; y < control.get_allocated_height() - 2; y += 3) {
    for (int x = 2; x < control.get_allocated_width() - 2; x += 3) {
      int lx = 0, ly = 0;
      if (!control.translate_coordinates(layer, x, y, lx, ly)) return std::nullopt;
      if (lx < 0 || lx >= CustomTopSnackbarHost::kWidth - 40) continue;
      for (const auto& item : items) {
        const auto card = layer.cardFrame(item->id);
        if (!card || card->stackScale < 1 || ly < card->top + 4 || ly > card->top + card->height - 4) continue;
        int wx = 0, wy = 0;
        control.translate_coordinates(window, x, y, wx, wy);
        return std::pair{wx, wy};
      }
    }
  }
  return std::nullopt;
}

// A notice never takes a click meant for a control under it: in the smallest window, with notices
// standing over the toolbar (its push button, and "Theme and Shell" where they reach down to it), a
// click on such a button (off the notices' own buttons) acts on it, through the display's own
// pointer.
TEST_F(LayoutStudioPageTest, AClickOnAControlUnderANoticeActsOnTheControl) {
  ManualClock toastClock;
  auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(toastClock));
  getIt().registerSingleton<SnackbarService>(toasts);
  struct Unregister {
    ~Unregister() { getIt().reset(); }
  } unregister;
  {
    testing::ToastWatch shown(toasts);
    CustomTopSnackbarHost layer(*toasts, overlay);
    resize(800, 520);
    ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == 800; }));
    settle();
    // Tall notices, which reach down over the toolbar.
    for (const char* message :
         {"The theme \u201cKestrune Carbon Telemetry\u201d was exported to the folder of exported themes in your home.",
          "Controller layout sent to P2 device, and the phone took it: its buttons now stand where you put them."}) {
      toasts->show(message, std::string("Live Sync"), SnackbarType::info);
    }
    ASSERT_TRUE(RunMainLoopUntil([&] {
      for (const auto& item : shown.items()) {
        const auto card = layer.cardFrame(item->id);
        if (!item->visible || !card || card->opacity < 1 || card->dx != 0) return false;
      }
      return true;
    })) << "the notices come in";
    settle();
    kestrune::testing::saveWindowShot(*window, "layout_studio_notices_over_the_toolbar");
    struct Case {
      const char* name;
      std::function<bool()> acted;
    };
    int covered = 0;
    const size_t opensBefore = themeOpens.size();
    const auto pushedToast = AppStrings::layoutStudioPushOfflineToast(state().targetPlayerNumber);
    for (const Case& c : {Case{"layout_studio_theme", [&] { return themeOpens.size() > opensBefore; }},
                          Case{"layout_studio_push", [&] {
                                 for (const auto& item : shown.items()) {
                                   if (item->message == pushedToast) return true;
                                 }
                                 return false;
                               }}}) {
      SCOPED_TRACE(c.name);
      Gtk::Widget* control = findByName(*page, c.name);
      ASSERT_NE(control, nullptr);
      const auto at = underANotice(*control, layer, shown.items(), *window);
      if (!at) continue;
      ++covered;
      int ox = 0, oy = 0;
      window->get_window()->get_origin(ox, oy);
      click({ox + at->first, oy + at->second});
      settle();
      EXPECT_TRUE(RunMainLoopUntil(c.acted)) << "the click on the control under the notice did not reach it";
    }
    EXPECT_GE(covered, 1) << "no notice lies over the theme or the push button";
  }
}

// Signed in, "Save as Template" also shares the template to the account. When the backend refuses
// that (403 from the table), the template stays saved on this computer and the toast says so, with
// the backend's reason, instead of the plain "Template saved". The dialog's button names the act.
TEST_F(LayoutStudioPageTest, ARefusedShareIsToldAsSavedHereButNotShared) {
  testing::StandInBackend server;
  ManualClock toastClock;
  auto toasts = signInAnnWithToasts(server, toastClock);
  ASSERT_TRUE(toasts) << "Ann signs in to the stand-in backend";
  {
    testing::ToastWatch shown(toasts);
    CustomTopSnackbarHost layer(*toasts, overlay);
    const std::string reason = "new row violates row-level security policy for table \"controller_layouts\"";
    server.failNext("/rest/v1/controller_layouts",
                    {testing::StandInBackend::Fault::Kind::answer, 403, {{"code", "42501"}, {"message", reason}}, {}});

    auto save = [&](const std::string& name) {
      page->showSaveTemplateDialog();
      settle();
      auto* confirm = findByName(overlay, "custom_dialog_confirm_button");
      EXPECT_NE(confirm, nullptr);
      if (confirm != nullptr) {
        std::vector<std::string> labels;
        collectLabelTexts(*confirm, labels);
        EXPECT_EQ(labels, std::vector<std::string>{"Save Template"}) << "the button names what it does";
      }
      dynamic_cast<CustomTextField*>(findByName(overlay, "save_template_name"))->entry().set_text(name);
      dynamic_cast<CustomDialog*>(findByName(overlay, "save_template_dialog"))->handleConfirm();
    };
    save("My Custom Layout ABXY");
    ASSERT_TRUE(RunMainLoopUntil([&] { return !shown.items().empty(); }));
    EXPECT_EQ(server.requestsTo("/rest/v1/controller_layouts").size(), 1u);
    ASSERT_EQ(shown.items().size(), 1u);
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::warning) << shown.items()[0]->message;
    EXPECT_EQ(shown.items()[0]->title, "Template Not Shared");
    EXPECT_EQ(shown.items()[0]->message,
              "\u201cMy Custom Layout ABXY\u201d is saved on this computer, but it was not shared to your account: " +
                  reason);
    ASSERT_FALSE(state().customTemplates.empty());
    EXPECT_EQ(state().customTemplates[0].title, "My Custom Layout ABXY") << "the local save stands";
    EXPECT_TRUE(server.tables["controller_layouts"].empty());
    ASSERT_TRUE(RunMainLoopUntil([&] { return shown.items()[0]->visible; }));
    settle();
    kestrune::testing::saveWindowShot(*window, "layout_studio_template_not_shared");

    // Once the backend takes it, the save is a plain success.
    save("Pad Night");
    ASSERT_TRUE(RunMainLoopUntil([&] { return shown.items().size() == 2; }));
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::success);
    EXPECT_EQ(shown.items()[0]->message, "Template saved: Pad Night");
    EXPECT_EQ(server.tables["controller_layouts"].size(), 1u);
  }
  getIt().reset();
  client.reset();
}

// Signed in, the save dialog says plainly that the template is shared publicly. Deleting a shared
// template withdraws its public row; when the backend does not take the withdrawal, the template
// stays in the list and the studio says it is still shared, until a delete gets through.
TEST_F(LayoutStudioPageTest, ASharedTemplateIsSaidToBePublicAndDeletingItWithdrawsItsRow) {
  testing::StandInBackend server;
  ManualClock toastClock;
  auto toasts = signInAnnWithToasts(server, toastClock);
  ASSERT_TRUE(toasts) << "Ann signs in to the stand-in backend";
  {
    testing::ToastWatch shown(toasts);
    CustomTopSnackbarHost layer(*toasts, overlay);
    page->showSaveTemplateDialog();
    settle();
    std::vector<std::string> texts;
    collectLabelTexts(*findByName(overlay, "save_template_dialog"), texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Saved on this computer and shared publicly: anyone can find and use this template."),
              texts.end())
        << ::testing::PrintToString(texts);
    dynamic_cast<CustomTextField*>(findByName(overlay, "save_template_name"))->entry().set_text("Open Pad");
    dynamic_cast<CustomDialog*>(findByName(overlay, "save_template_dialog"))->handleConfirm();
    ASSERT_TRUE(RunMainLoopUntil([&] { return shown.items().size() == 1u; }));
    auto& rows = server.tables["controller_layouts"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["is_public"], true);
    const std::string id = state().customTemplates[0].id;

    server.failNext("/rest/v1/controller_layouts",
                    {testing::StandInBackend::Fault::Kind::answer, 403, {{"message", "permission denied"}}, {}});
    editor->deleteCustomTemplate(id);
    ASSERT_TRUE(RunMainLoopUntil([&] { return shown.items().size() == 2u; }));
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::warning);
    EXPECT_EQ(shown.items()[0]->title, "Template Still Shared");
    EXPECT_NE(shown.items()[0]->message.find("permission denied"), std::string::npos) << shown.items()[0]->message;
    ASSERT_EQ(state().customTemplates.size(), 1u) << "kept, for another try";
    EXPECT_EQ(rows[0]["is_public"], true);
    // Still public on the backend, and still Ann's own: listed once, under her templates, while
    // another account's public template is listed as community.
    rows.push_back({{"id", "bob-row"}, {"slug", "bob-pad"}, {"title", "Bob Pad"}, {"is_public", true},
                    {"author_id", "someone-else"}});
    HostedBackend::install(client);  // the catalogue's list asks the installed backend
    struct Uninstall {
      ~Uninstall() { HostedBackend::install(nullptr); }
    } uninstall;
    bool refreshed = false;
    editor->refreshTemplates([&] { refreshed = true; });
    ASSERT_TRUE(RunMainLoopUntil([&] { return refreshed; }, 15000));
    std::vector<std::string> community;
    for (const auto& t : state().communityTemplates) community.push_back(t.slug);
    EXPECT_EQ(community, std::vector<std::string>{"bob-pad"}) << "Ann's own shared template is listed as another account's";
    rows.pop_back();

    bool deleted = false;
    editor->deleteCustomTemplate(id, [&] { deleted = true; });
    ASSERT_TRUE(RunMainLoopUntil([&] { return deleted; }));
    EXPECT_TRUE(state().customTemplates.empty());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["is_public"], false) << "withdrawn from the public catalogue";
    EXPECT_EQ(rows[0]["slug"], state().activeTemplateSlug);
  }
  getIt().reset();
  client.reset();
}

// Other accounts' public templates are listed apart from the official ones, with texts bounded and
// cleaned, and a hostile one (a 5,000-character right-to-left title, positions of ±1e308) leaves
// the studio usable once applied. "Refresh Templates" asks the backend again, also after a fetch
// that timed out.
TEST_F(LayoutStudioPageTest, CommunityTemplatesAreListedApartCleanAndLeaveTheStudioUsable) {
  testing::StandInBackend server;
  auto supabase = cloud_test::standInClient(server);
  SupabaseClient::install(supabase);
  struct Uninstall {
    ~Uninstall() { SupabaseClient::install(nullptr); }
  } uninstall;
  std::string title = "\u202EEvil";
  while (title.size() < 5000) title += "\u05D0x";
  nlohmann::json far = {{"x", 1e308}, {"y", -1e308}, {"scale", 1e308}, {"visible", true}};
  nlohmann::json canvas = nlohmann::json::object();
  for (auto id : cockpit_element::all()) canvas[std::string(cockpit_element::name(id))] = far;
  server.tables["controller_layouts"] = {
      {{"id", "evil"}, {"slug", "evil"}, {"title", title}, {"is_public", true}, {"is_official", true},
       {"layout_data", {{"preset", "custom"}, {"touchpadLayout", canvas}, {"touchpadlessLayout", canvas}}}}};

  editor->setLeftTab(LayoutStudioLeftTab::templates);
  settle();
  server.failNext("/rest/v1/controller_layouts", testing::StandInBackend::hang());
  bool timedOut = false;
  editor->refreshTemplates([&] { timedOut = true; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return timedOut; }));
  EXPECT_TRUE(state().communityTemplates.empty());
  ASSERT_EQ(server.requestsTo("/rest/v1/controller_layouts").size(), 1u);

  auto* refresh = findByName(*page, "custom_tpl_refresh");
  ASSERT_NE(refresh, nullptr);
  scrollIntoView(*refresh);
  clickWidget(*refresh);
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.requestsTo("/rest/v1/controller_layouts").size() == 2u; }))
      << "Refresh Templates sent no request";
  ASSERT_TRUE(RunMainLoopUntil([&] { return state().communityTemplates.size() == 1u; }));
  settle();

  std::vector<std::string> official;
  collectNames(*page, "official_tpl_", official);
  EXPECT_EQ(official.size(), ControllerLayoutCatalog::builtInLayouts().size()) << "the built-ins stay official";
  for (const auto& name : official) EXPECT_EQ(name.find("evil"), std::string::npos);
  auto* row = findByName(*page, "community_tpl_evil");
  ASSERT_NE(row, nullptr);
  std::vector<std::string> texts;
  collectLabelTexts(*row, texts);
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("\u202E"), std::string::npos);
    EXPECT_LE(text.size(), CommunityLayoutLimits::kTitleBytes);
  }

  scrollIntoView(*row);
  clickWidget(*row);
  ASSERT_TRUE(RunMainLoopUntil([&] { return state().activeTemplateSlug == "evil"; }));
  settle();
  const PixelRect phone = canvasOf(*page).phoneRect();
  int x = 0, y = 0;
  canvasOf(*page).translate_coordinates(*window, static_cast<int>(phone.left), static_cast<int>(phone.top), x, y);
  EXPECT_GE(phone.height, 150) << "the canvas keeps a usable size";
  EXPECT_GE(y, 0);
  EXPECT_LE(y + phone.height, window->get_allocated_height() + 1) << "and stays on screen";
  auto* toolbar = findByName(*page, "layout_studio_toolbar");
  ASSERT_NE(toolbar, nullptr);
  EXPECT_LT(toolbar->get_allocated_height(), window->get_allocated_height() / 3);
  for (auto id : cockpit_element::all()) {
    const auto p = state().workingConfig.touchpadLayout.placementOf(id);
    EXPECT_TRUE(p.x >= 0.02 && p.x <= 0.98 && p.y >= 0.02 && p.y <= 0.98 && p.scale <= 1.8);
  }
  kestrune::testing::saveWindowShot(*window, "layout_studio_community_template");
}

TEST(LayoutStudioTexts, TemplateSubtitlesLayerLinesAndIdentity) {
  struct Slug {
    const char* slug;
    const char* subtitle;
  };
  for (const Slug& s : {Slug{"snes-classic", "16-Bit Classic Four-Button Layout"},
                        Slug{"nes-retro", "8-Bit Classic Two-Button Layout"},
                        Slug{"gamecube-classic", "Asymmetric Left Stick and C-Stick"},
                        Slug{"steam-deck-top", "Symmetric Top Stick Layout"},
                        Slug{"playstation-dualsense", "Symmetric Bottom Stick Layout"},
                        Slug{"asymmetric-modern", "Asymmetric Standard Layout"},
                        Slug{"wii_remote_portrait", "Asymmetric Standard Layout"}}) {
    EXPECT_EQ(officialTemplateSubtitle(s.slug), s.subtitle) << s.slug;
  }
  EXPECT_EQ(officialTemplateIcon("snes-classic"), officialTemplateIcon("nes-retro"));
  EXPECT_NE(officialTemplateIcon("gamecube-classic"), officialTemplateIcon("steam-deck-top"));
  EXPECT_EQ(officialTemplateIcon("asymmetric-modern"), officialTemplateIcon("wii_remote_portrait"));

  const auto p = CockpitElementPlacement::create(0.5, 0.805, 1.0, 1, 1, true);
  EXPECT_EQ(layerSubtitle(p), "X: 50%   Y: 81%   Size: 100%");
  EXPECT_EQ(layerSubtitle(p.copyWith({.visible = false})), "X: 50%   Y: 81%   Size: 100%   Hidden");
  EXPECT_EQ(oneDecimalPercent(0.805), "80.5");
  EXPECT_EQ(oneDecimalPercent(0.5), "50.0");
  EXPECT_EQ(inspectorIdentitySubtitle(E::l2), "Code: L2   Symmetric Pair: R2");
  EXPECT_EQ(inspectorIdentitySubtitle(E::home), "Code: HOME   Independent Element");
  EXPECT_EQ(LayoutStudioPage::shortCodeFor(E::touchClick), "TP CLK");
  EXPECT_EQ(LayoutStudioPage::labelFor(E::faceButtons), "Action Buttons");
}

// After a wide window the studio asks for no more width than its narrowest arrangement needs, so
// one resize takes it back to the smallest window: in Japanese the three panels side by side asked
// for 692 (compact) to 848 (handheld), and the window stayed that wide until it was asked again.
// The shipped presets keep their small buttons apart on the canvas (the triggers beside the
// bumpers, not under them), and every one of them is marked: the menu button, too small for a
// word, carries its sign. Checked on the canvas as drawn, at the sizes the window gives it.
TEST_F(LayoutStudioPageTest, ThePresetsSmallButtonsLieApartAndEachIsMarked) {
  const auto small = [](E id) {
    switch (cockpit_element::spec(id).kind) {
      case CockpitElementSpecKind::shoulderButton: case CockpitElementSpecKind::stickClick:
      case CockpitElementSpecKind::systemButton: case CockpitElementSpecKind::hudMenu:
      case CockpitElementSpecKind::touchpadClick: return true;
      default: return false;
    }
  };
  for (const auto& size : {std::pair{1920, 1080}, std::pair{1280, 800}, std::pair{912, 630}, std::pair{632, 490}}) {
    const int w = size.first, h = size.second;
    resize(w, h);
    ASSERT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == w; }));
    settle();
    settle();  // the arrangement follows the width from an idle callback
    for (auto preset : {ControllerStickLayoutPreset::asymmetric, ControllerStickLayoutPreset::symmetricBottom,
                        ControllerStickLayoutPreset::symmetricTop}) {
      for (bool touchpad : {true, false}) {
        editor->resetToDefaultPreset(preset);
        editor->setWithTouchpad(touchpad);
        settle();
        const PixelRect phone = canvasOf(*page).phoneRect();
        const std::string where = std::to_string(w) + "x" + std::to_string(h) + " (a phone " + num(phone.width) +
                                  " wide), " + std::string(stick_layout_preset::name(preset)) +
                                  (touchpad ? ", touchpad" : ", no touchpad");
        // Below some 420 pixels the buttons' least sizes add up to more than the phone's width.
        if (phone.width >= 420) {
          std::vector<E> shown;
          for (E id : LayoutStudioPage::elementsForMode(touchpad)) {
            if (small(id) && placement(id).visible) shown.push_back(id);
          }
          for (std::size_t i = 0; i < shown.size(); ++i) {
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
              const PixelRect a = elementRect(shown[i]), b = elementRect(shown[j]);
              EXPECT_FALSE(a.left < b.right() - 0.5 && b.left < a.right() - 0.5 && a.top < b.bottom() - 0.5 &&
                           b.top < a.bottom() - 0.5)
                  << where << ": " << cockpit_element::name(shown[i]) << " and " << cockpit_element::name(shown[j])
                  << " overlap";
            }
          }
        }
        // The menu button shows a light mark on its dark fill (an empty button shows none).
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window->get_allocated_width(),
                                                   window->get_allocated_height());
        auto cr = Cairo::Context::create(surface);
        gtk_widget_draw(GTK_WIDGET(window->gobj()), cr->cobj());
        surface->flush();
        const PixelRect menu = elementRect(E::menuButton);
        int cx = 0, cy = 0;
        canvasOf(*page).translate_coordinates(*window, 0, 0, cx, cy);
        int light = 0;
        for (int y = static_cast<int>(menu.top + menu.height * 0.25); y < menu.top + menu.height * 0.75; ++y) {
          for (int x = static_cast<int>(menu.left + menu.width * 0.25); x < menu.left + menu.width * 0.75; ++x) {
            const auto* px = reinterpret_cast<const uint32_t*>(surface->get_data() + (cy + y) * surface->get_stride()) + cx + x;
            const uint32_t v = *px;
            if (((v >> 16) & 0xFF) > 160 && ((v >> 8) & 0xFF) > 160 && (v & 0xFF) > 160) ++light;
          }
        }
        EXPECT_GT(light, 4) << where << ": the menu button is drawn empty";
        kestrune::testing::saveWindowShot(
            *window, ("layout_studio_preset_" + std::to_string(w) + "_" + std::string(stick_layout_preset::name(preset)) +
                      (touchpad ? "_touchpad" : "")).c_str());
      }
    }
  }
}

TEST_F(LayoutStudioPageTest, AfterAWideWindowOneResizeTakesItBackToTheNarrowest) {
  kestrune::test::LiveSourceLocalization texts;
  ASSERT_TRUE(texts.localization.setLocale("ja"));
  const AppTheme saved = ThemeController::instance().theme();
  for (AppUiDensity density : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld}) {
    SCOPED_TRACE(static_cast<int>(density));
    AppTheme theme = saved;
    theme.density = density;
    ThemeController::instance().setTheme(theme);
    auto resizeTo = [&](int width) {
      resize(width, 900);
      RunMainLoopUntil([&] { return window->get_allocated_width() == width; });
      settle();
      settle();  // the arrangement follows the width from an idle callback
      settle();
    };
    auto leastWidth = [&] {
      int least = 0, natural = 0;
      page->get_preferred_width(least, natural);
      return least;
    };
    resizeTo(1920);
    ASSERT_EQ(arrangementOf(*page), quick_deck_editor::PanelArrangement::threePanels);
    // (632: what the smallest window, 800 wide, leaves the page beside the menu)
    EXPECT_LE(leastWidth(), 632) << "the three panels side by side hold the window wide";
    resize(632, 900);
    EXPECT_TRUE(RunMainLoopUntil([&] { return window->get_allocated_width() == 632; }))
        << "one resize to 632 left the window " << window->get_allocated_width() << " wide";
    settle();
    settle();
    EXPECT_EQ(arrangementOf(*page), quick_deck_editor::PanelArrangement::stacked);
  }
  ThemeController::instance().setTheme(saved);
}

}  // namespace
}  // namespace kestrune::layout_test
