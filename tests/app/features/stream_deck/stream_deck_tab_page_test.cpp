// The quick-deck tab in a real window on the test display, over a real room on loopback with a
// phone paired to it. Drags are made with the display's own pointer (XTest), so GTK's drag and
// drop runs as it does for a user.
#include "app/features/stream_deck/stream_deck_tab_page.h"

#include <gtest/gtest.h>

#include "app/core/bridge/bridge_message_codec.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_router.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/kit_support.h"
#include "core/src/localization/app_strings.h"
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/quick_deck_test_helpers.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/helpers/stream_deck_view.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/ui_waits.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/support/manual_timer_scheduler.h"
#include "tests/support/stub_programs.h"
#include "tests/support/widget_tree.h"

// Last: X11's macros would clash with names above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace kestrune {
namespace {

using A = app::NativeDeckActionType;
using room_test::jsonOf;
using room_test::jsonType;
using testing_support::click;
namespace qde = quick_deck_editor;

// The accessibility permission as a test sets it.
class SetPermission final : public AccessibilityPermissionSource {
 public:
  bool isGranted() const override { return granted; }
  void requestPermission() override { ++requests; }
  StreamSubscription listen(std::function<void(bool)> onChange) override { return changes.listen(std::move(onChange)); }
  void set(bool value) {
    granted = value;
    changes.add(value);
  }
  bool granted = true;
  int requests = 0;
  BroadcastStream<bool> changes;
};

// Lets the X server and GTK catch up with what the test sent: round trips to the server and drawn
// frames until a round trip brings nothing new (faked input, then the drag-and-drop exchanges that
// follow it).
void settle() { ASSERT_TRUE(kestrune::test::waitForUiToCatchUp()); }

// The display's one pointer.
struct Pointer {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int x = 0, y = 0;
  void moveTo(int tx, int ty) {
    x = tx;
    y = ty;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    settle();
  }
  void glideTo(int tx, int ty) {
    const int fromX = x, fromY = y;
    for (int step = 1; step <= 16; ++step) moveTo(fromX + (tx - fromX) * step / 16, fromY + (ty - fromY) * step / 16);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
    settle();
  }
};

std::pair<int, int> centreOnScreen(Gtk::Widget& widget) {
  auto* top = widget.get_toplevel();
  int x = 0, y = 0;
  widget.translate_coordinates(*top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  int ox = 0, oy = 0;
  top->get_window()->get_origin(ox, oy);
  return {ox + x, oy + y};
}

template <class T>
T* findFirst(Gtk::Widget& root) {
  return widget_tree::first<T>(root);
}

using kestrune::test::actionsOf;
using kestrune::test::spansOf;

constexpr auto kOneByOne = QuickDeckWidgetSpan::oneByOne;
constexpr auto kTwoByOne = QuickDeckWidgetSpan::twoByOne;

// The room with a paired phone, its state holder and the tab in a window of the given size.
// With `overlay`, the page is the main child of an overlay (as under the window's toast layer).
struct Tab {
  explicit Tab(int width = 1500, int height = 800, std::optional<int> slot = std::nullopt, bool overlaid = false) {
    cubit = std::make_shared<PairingRoomCubit>(
        std::shared_ptr<PairingRoomService>(room.room.get(), [](PairingRoomService*) {}));
    room.pair(phone);
    page = Gtk::make_managed<StreamDeckTabPage>(cubit, permission, slot);
    window.set_decorated(false);
    if (overlaid) {
      overlay.add(*page);
      window.add(overlay);
    } else {
      window.add(*page);
    }
    window.resize(width, height);
    window.move(0, 0);
    window.show_all();
    settle();
  }
  ~Tab() {
    window.remove();
    cubit->close();
    settle();
  }
  PairingRoomState roomState() const { return PairingRoomState::fromSnapshot(room.room->currentSnapshot()); }
  // The last deck the phone received: actions and spans.
  std::optional<nlohmann::json> lastPushedDeck() {
    std::optional<nlohmann::json> last;
    for (const auto& d : phone.received) {
      if (jsonType("deck_config_push")(d)) last = (*jsonOf(d))["buttons"];
    }
    return last;
  }
  std::size_t pushes() {
    std::size_t n = 0;
    for (const auto& d : phone.received) n += jsonType("deck_config_push")(d) ? 1 : 0;
    return n;
  }
  void drag(Gtk::Widget& from, Gtk::Widget& to, const std::function<void()>& whileHovering = {}) {
    auto [fx, fy] = centreOnScreen(from);
    auto [tx, ty] = centreOnScreen(to);
    pointer.moveTo(fx, fy);
    pointer.button(true);
    pointer.glideTo(fx + 12, fy + 12);  // past the drag threshold
    pointer.glideTo(tx, ty);
    pointer.moveTo(tx + 1, ty);
    if (whileHovering) whileHovering();
    pointer.button(false);
    settle();
  }
  void save(const char* name) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                               window.get_allocated_height());
    gtk_widget_draw(GTK_WIDGET(window.gobj()), Cairo::Context::create(surface)->cobj());
    const char* dir = g_getenv("KESTRUNE_SHOT_DIR");
    if (!dir) dir = g_getenv("KESTRUNE_BUILD_DIR");
    surface->write_to_png(std::string(dir ? dir : ".") + "/stream_deck_" + name + ".png");
  }

  room_test::RoomHarness room;
  room_test::PhoneSimulator phone{0x5D0C0001};
  std::shared_ptr<PairingRoomCubit> cubit;
  std::shared_ptr<SetPermission> permission = std::make_shared<SetPermission>();
  Gtk::Window window;
  Gtk::Overlay overlay;
  StreamDeckTabPage* page = nullptr;
  Pointer pointer;
  test::DeckView view() const { return test::DeckView{*page}; }
};

TEST(StreamDeckTabPage, DraggingALibraryActionOntoATileAssignsItAndThePhoneGetsTheDeck) {
  Tab t;
  ASSERT_EQ(t.view().arrangement(), qde::PanelArrangement::threePanels);
  EXPECT_EQ(t.view().drawnRows(), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
  EXPECT_EQ(t.view().selectedIndex(), 0);
  const std::size_t before = t.pushes();

  // The live module goes onto the 1×1 microphone tile: the tile is selected, takes the action
  // and widens; its neighbour narrows to make room.
  bool highlighted = false;
  t.drag(*t.view().libraryRowOf(A::volumeMute), *t.view().tileOf(1),
         [&] { highlighted = t.view().tileOf(1)->options().isDropTarget; });
  EXPECT_TRUE(highlighted) << "the tile shows that it takes the drop";
  const auto deck = t.roomState().deckButtons;
  EXPECT_EQ(actionsOf(deck), (std::vector{A::mediaPlayPause, A::volumeMute, A::volumeMute, A::takeScreenshot}));
  EXPECT_EQ(spansOf(deck), (std::vector{kOneByOne, kTwoByOne, kTwoByOne, kOneByOne}));
  EXPECT_EQ(t.view().selectedIndex(), 1);

  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.pushes() >= before + 2; }));
  const auto pushed = t.lastPushedDeck();
  ASSERT_TRUE(pushed);
  std::vector<std::string> names;
  std::vector<int> widths;
  for (const auto& button : *pushed) {
    names.push_back(button["a"]);
    widths.push_back(button["s"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"mediaPlayPause", "volumeMute", "volumeMute", "takeScreenshot"}));
  EXPECT_EQ(widths, (std::vector<int>{1, 2, 2, 1}));
  settle();
  EXPECT_EQ(t.view().drawnRows(), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
  EXPECT_EQ(t.view().gridStatusText(), "3\u00D72 Control Grid  \u2014  PC Volume & Mute Bar (2\u00D71)");

  // A 1×1 action dropped on a wide tile takes its place and leaves it wide.
  t.drag(*t.view().libraryRowOf(A::takeScreenshot), *t.view().tileOf(2));
  EXPECT_EQ(actionsOf(t.roomState().deckButtons),
            (std::vector{A::mediaPlayPause, A::volumeMute, A::takeScreenshot, A::takeScreenshot}));
  EXPECT_EQ(spansOf(t.roomState().deckButtons), (std::vector{kOneByOne, kTwoByOne, kTwoByOne, kOneByOne}));
  EXPECT_EQ(t.view().selectedIndex(), 2);
}

TEST(StreamDeckTabPage, TilesSwapByDragAndRefuseThemselves) {
  Tab t;
  // Onto itself: no highlight, nothing sent to the room.
  const auto before = t.roomState().deckButtons;
  bool highlighted = true;
  t.drag(*t.view().tileOf(3), *t.view().tileOf(3), [&] { highlighted = t.view().tileOf(3)->options().isDropTarget; });
  EXPECT_FALSE(highlighted);
  EXPECT_EQ(t.roomState().deckButtons, before);

  // The wide tile of row 1 onto the narrow tile of row 2: the rows trade places.
  t.drag(*t.view().tileOf(0), *t.view().tileOf(3));
  EXPECT_EQ(actionsOf(t.roomState().deckButtons),
            (std::vector{A::volumeMute, A::takeScreenshot, A::mediaPlayPause, A::discordMicMute}));
  EXPECT_EQ(t.view().selectedIndex(), 0) << "a swap keeps the selection";
  ASSERT_NE(t.view().tileOf(0), nullptr);
  EXPECT_DOUBLE_EQ(t.view().tileOf(0)->get_opacity(), 1.0);

  // Same width, different rows: the two buttons swap.
  t.drag(*t.view().tileOf(1), *t.view().tileOf(3));
  EXPECT_EQ(actionsOf(t.roomState().deckButtons),
            (std::vector{A::volumeMute, A::discordMicMute, A::mediaPlayPause, A::takeScreenshot}));
}

TEST(StreamDeckTabPage, TriggersReachTheHostsDeckActions) {
  testing::StubPrograms stubs;
  stubs.Add("playerctl", "exit 0");
  stubs.Add("wpctl", "exit 1");
  stubs.Add("pactl", "exit 1");
  Tab t;
  // The host's own bridge answers the application's deck requests on the room's messenger.
  auto io = std::make_shared<testing::FakeUinputIo>();
  auto host = std::make_unique<kestrune_bridge::KestruneLinuxBridge>(
      std::shared_ptr<engine::BinaryMessenger>(&t.room.messenger, [](engine::BinaryMessenger*) {}),
      kestrune_bridge::UinputPadBackendSeams{.io = io, .commands = std::make_shared<testing::FakeCommandRunner>(),
                                             .clock = std::make_shared<testing::FakeClock>()},
      kestrune_bridge::HostSystemSeams{.proc_stat = stubs.Path("stat"), .ufw_config = stubs.Path("ufw.conf")});
  auto ran = [&](const std::string& call) {
    return kestrune::testing::RunMainLoopUntil(
        [&] {
          const auto calls = stubs.Calls();
          return std::count(calls.begin(), calls.end(), call) > 0;
        },
        5000);
  };

  EXPECT_EQ(t.view().lastActionButton(), nullptr) << "nothing triggered yet";
  click(*t.view().libraryTriggerOf(A::mediaNextTrack));
  EXPECT_TRUE(ran("playerctl next"));
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.view().lastActionButton() != nullptr; }));
  EXPECT_EQ(t.view().lastActionButton()->label().get_text(), "Last: Next Track");
  settle();  // the rebuilt tab is drawn before it is clicked

  stubs.ClearCalls();
  click(*t.view().inspectorTriggerButton());  // the selected button: the media widget
  EXPECT_TRUE(ran("playerctl play-pause")) << ::testing::PrintToString(stubs.Calls());
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
      [&] { return t.view().lastActionButton() && t.view().lastActionButton()->label().get_text() == "Last: Now Playing Media Widget"; }));
  settle();

  stubs.ClearCalls();
  click(*t.view().lastActionButton());
  EXPECT_TRUE(ran("playerctl play-pause"));
  host.reset();
  settle();
}

TEST(StreamDeckTabPage, OneLayoutPerWidth) {
  struct Case {
    const char* name;
    int width, height;
    qde::PanelArrangement arrangement;
    bool toolbarStacked;
  } cases[] = {
      {"wide", 1500, 800, qde::PanelArrangement::threePanels, false},
      {"medium", 900, 720, qde::PanelArrangement::sideBySide, false},
      {"narrow", 600, 900, qde::PanelArrangement::stacked, true},
  };
  for (const auto& c : cases) {
    Tab t(c.width, c.height);
    t.cubit->triggerDeckAction(A::volumeUp);
    settle();
    EXPECT_EQ(t.view().arrangement(), c.arrangement) << c.name;
    EXPECT_EQ(t.view().toolbarIsStacked(), c.toolbarStacked) << c.name;
    // Every arrangement shows the whole deck and a way to the library.
    EXPECT_EQ(t.view().drawnRows(), (std::vector<std::vector<int>>{{0, 1}, {2, 3}})) << c.name;
    EXPECT_NE(t.view().libraryRowOf(A::quickLoadF9), nullptr) << c.name;
    EXPECT_EQ(t.view().compactModeChoice() != nullptr, c.arrangement != qde::PanelArrangement::threePanels) << c.name;
    t.save(c.name);
  }
}

// The smallest window leaves the tab about 630 × 490: stacked, the grid still shows both rows of
// tiles at least at their smallest height, with nothing hidden inside its card, and the panel below
// keeps its rows; the page scrolls instead of squeezing the grid.
TEST(StreamDeckTabPage, TheSmallestWindowShowsBothRowsOfTilesAndScrollsToThePanel) {
  Tab t(632, 490);
  settle();
  ASSERT_EQ(t.view().arrangement(), qde::PanelArrangement::stacked);
  for (int slot : {0, 2}) {  // the first tile of each row
    ASSERT_NE(t.view().tileOf(slot), nullptr) << slot;
    EXPECT_GE(t.view().tileOf(slot)->get_allocated_height(), qde::kTileMinHeight - 1) << slot;
  }
  Gtk::Widget* grid = findWidgetByName(*t.page, "stream_deck_grid");
  ASSERT_NE(grid, nullptr);
  auto* inner = dynamic_cast<Gtk::ScrolledWindow*>(grid->get_parent()->get_parent());
  ASSERT_NE(inner, nullptr);
  EXPECT_LE(inner->get_vadjustment()->get_upper(), inner->get_vadjustment()->get_page_size() + 1)
      << "tiles hide inside the grid's card";
  auto* page = dynamic_cast<Gtk::ScrolledWindow*>(findWidgetByName(*t.page, "stream_deck_scroll"));
  ASSERT_NE(page, nullptr);
  EXPECT_GT(page->get_vadjustment()->get_upper(), page->get_vadjustment()->get_page_size() + 1) << "the page scrolls";
  t.save("smallest_window");
}

// One-cell tiles show their texts whole in the tab beside the rail (windows of 1280 × 800 in
// French, 1080 × 680 in English, the smallest in German): a description and a shortcut that do
// not fit side by side go one over the other; the grid's header and the compact panel's names
// wrap.
TEST(StreamDeckTabPage, OneCellTilesShowTheirWholeTexts) {
  test::LiveSourceLocalization live;
  struct Case {
    const char* language;
    int width, height;
  } cases[] = {{"fr", 1280 - 168, 800 - 30}, {"en", 1080 - 168, 680 - 30}, {"de", 800 - 168, 520 - 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    live.localization.setLocale(c.language);
    Tab t(c.width, c.height);
    t.cubit->triggerDeckAction(A::volumeUp);
    settle();
    int tiles = 0;
    for (int slot = 0; slot < 8; ++slot) {
      if (auto* tile = t.view().tileOf(slot)) {
        ++tiles;
        EXPECT_EQ(test::cutTexts(*tile), "") << "tile " << slot;
      }
    }
    EXPECT_GE(tiles, 4);
    // The grid's status and hint above it, and the compact panel's two names, are whole too.
    Gtk::Widget* header = findWidgetByName(*t.page, "stream_deck_grid_header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(test::cutTexts(*header), "");
    if (auto* choice = t.view().compactModeChoice()) EXPECT_EQ(test::cutTexts(*choice), "");
    t.save((std::string("whole_tiles_") + c.language).c_str());
  }
}

TEST(StreamDeckTabPage, LibraryAndInspectorWorkOnTheSelectedButton) {
  Tab t(1500, 800, /*slot=*/3);
  EXPECT_EQ(t.view().selectedIndex(), 2);
  EXPECT_EQ(t.view().inspectorHeaderText(), "Selected Slot #3 \u2022 PC Volume & Mute Bar");
  auto* row = dynamic_cast<CustomGroupedListItem*>(t.view().libraryRowOf(A::volumeMute));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isSelected());
  EXPECT_NE(testing_support::findByName(*row, "stream_deck_library_check"), nullptr);
  EXPECT_EQ(testing_support::countByName(*t.page, "stream_deck_library_check"), 1);
  EXPECT_EQ(testing_support::countByName(*t.page, "stream_deck_library_add"), 15);

  // A tap on a row assigns it to the selected button; a 1×1 action leaves the wide button wide.
  click(*dynamic_cast<CustomGroupedListItem*>(t.view().libraryRowOf(A::quickSaveF5))->hover());
  settle();
  EXPECT_EQ(t.roomState().deckButtons[2].actionType, A::quickSaveF5);
  EXPECT_EQ(t.roomState().deckButtons[2].span, kTwoByOne);

  // The span choice narrows it (the room adds a button after it).
  auto* choice = findFirst<SegmentedControlBase>(*t.view().inspectorSpanChoice());
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->selectedIndex(), 1);
  click(testing_support::segmentOption(*choice, 0));
  settle();
  EXPECT_EQ(spansOf(t.roomState().deckButtons), (std::vector{kTwoByOne, kOneByOne, kOneByOne, kOneByOne, kOneByOne}));

  // Tapping a tile selects it.
  click(*t.view().tileOf(0));
  settle();
  EXPECT_EQ(t.view().selectedIndex(), 0);
  EXPECT_TRUE(t.view().tileOf(0)->options().isSelected);
  EXPECT_FALSE(t.view().tileOf(2)->options().isSelected);

  // The toolbar's sync sends the deck; it is the page's only "Sync to Phone".
  const std::size_t before = t.pushes();
  click(*t.view().toolbarSyncButton());
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.pushes() >= before + 1; }));
  EXPECT_EQ(testing_support::countShowing(*t.page, AppStrings::desktopSyncToPhoneBtn()), 1);
}

// A notice never takes a click meant for a control under it: in the smallest window, with notices
// standing over "Sync to Phone", a click on the button (off the notices' own buttons) syncs the
// deck, through the display's own pointer.
TEST(StreamDeckTabPage, AClickOnSyncToPhoneUnderANoticeSyncs) {
  Tab t(800, 520, std::nullopt, /*overlaid=*/true);
  ManualClock clock;
  SnackbarService toasts(std::make_shared<ManualTimerScheduler>(clock));
  testing::ToastWatch shown(toasts);
  CustomTopSnackbarHost layer(toasts, t.overlay);
  for (const char* message : {"Deck synced to the phone in slot P1; its buttons now run the actions you chose for them.",
                              "The phone in slot P1 took the new deck, and its trigger buttons reach this computer."}) {
    toasts.show(message, std::string("Quick Actions"), SnackbarType::success);
  }
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
    for (const auto& item : shown.items()) {
      const auto card = layer.cardFrame(item->id);
      if (!item->visible || !card || card->opacity < 1 || card->dx != 0) return false;
    }
    return true;
  })) << "the notices come in";
  settle();
  t.save("notices_over_sync");
  Gtk::Widget& sync = *t.view().toolbarSyncButton();
  // A point of the button under a card, off the card's close button at its right end.
  std::optional<std::pair<int, int>> at;
  for (int y = 2; y < sync.get_allocated_height() - 2 && !at; y += 3) {
    for (int x = 2; x < sync.get_allocated_width() - 2 && !at; x += 3) {
      int lx = 0, ly = 0;
      ASSERT_TRUE(sync.translate_coordinates(layer, x, y, lx, ly));
      if (lx < 0 || lx >= CustomTopSnackbarHost::kWidth - 40) continue;
      for (const auto& item : shown.items()) {
        const auto card = layer.cardFrame(item->id);
        if (card && ly >= card->top + 4 && ly <= card->top + card->height - 4) {
          int ox = 0, oy = 0, wx = 0, wy = 0;
          sync.translate_coordinates(t.window, x, y, wx, wy);
          t.window.get_window()->get_origin(ox, oy);
          at = std::pair{ox + wx, oy + wy};
          break;
        }
      }
    }
  }
  ASSERT_TRUE(at) << "no notice lies over \"Sync to Phone\"";
  const std::size_t before = t.pushes();
  t.pointer.moveTo(at->first, at->second);
  t.pointer.button(true);
  t.pointer.button(false);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.pushes() > before; }))
      << "the click on \"Sync to Phone\" under the notice did not sync";
  EXPECT_EQ(shown.items().size(), 2u) << "the click went to a notice";
}

TEST(StreamDeckTabPage, GroupsFoldAndTheCompactPanelKeepsThem) {
  testing_support::ThemeScope reduced(AppTheme::makeDark(true, AppUiDensity::comfortable));
  Tab t(900, 720);
  ASSERT_EQ(t.view().arrangement(), qde::PanelArrangement::sideBySide);
  std::vector<std::string> counts;
  for (auto category : {QuickDeckLibraryCategory::liveWidgets, QuickDeckLibraryCategory::mediaAudio,
                        QuickDeckLibraryCategory::captureGame}) {
    auto* header = t.view().libraryGroupHeaderOf(category);
    ASSERT_NE(header, nullptr);
    counts.push_back(dynamic_cast<Gtk::Label*>(testing_support::findByName(*header, "stream_deck_group_count"))->get_text());
    EXPECT_TRUE(t.view().libraryGroupBodyOf(category)->get_child_revealed());
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"4", "5", "7"}));

  click(*t.view().libraryGroupHeaderOf(QuickDeckLibraryCategory::mediaAudio));
  settle();
  EXPECT_FALSE(t.view().isUnfolded(QuickDeckLibraryCategory::mediaAudio));
  EXPECT_FALSE(t.view().libraryGroupBodyOf(QuickDeckLibraryCategory::mediaAudio)->get_child_revealed())
      << "with reduced motion the group folds at once";
  EXPECT_TRUE(t.view().libraryGroupBodyOf(QuickDeckLibraryCategory::captureGame)->get_child_revealed());

  // The panel the switch replaces is destroyed, not kept alive following the theme.
  static int replacedGone = 0;  // outlives the page even when the check fails
  replacedGone = 0;
  testing_support::countWhenGone(*t.view().compactModeChoice(), replacedGone);
  auto* choice = findFirst<SegmentedControlBase>(*t.view().compactModeChoice());
  click(testing_support::segmentOption(*choice, 1));
  settle();
  EXPECT_EQ(replacedGone, 1);
  EXPECT_TRUE(t.view().compactShowsInspector());
  EXPECT_EQ(findFirst<SegmentedControlBase>(*t.view().compactModeChoice())->selectedIndex(), 1);
  EXPECT_NE(t.view().inspectorTriggerButton(), nullptr);
  EXPECT_EQ(t.view().libraryRowOf(A::volumeUp), nullptr);
  click(testing_support::segmentOption(*t.view().compactModeChoice(), 0));
  settle();
  ASSERT_NE(t.view().libraryGroupBodyOf(QuickDeckLibraryCategory::mediaAudio), nullptr);
  EXPECT_FALSE(t.view().libraryGroupBodyOf(QuickDeckLibraryCategory::mediaAudio)->get_reveal_child());
  EXPECT_TRUE(t.view().libraryGroupBodyOf(QuickDeckLibraryCategory::liveWidgets)->get_reveal_child());
}

TEST(StreamDeckTabPage, BannerAsksForAccessibilityOnlyWhenItIsRefused) {
  Tab t;
  EXPECT_EQ(t.view().accessibilityBanner(), nullptr) << "granted, or not known yet";
  t.permission->set(false);
  settle();
  ASSERT_NE(t.view().accessibilityBanner(), nullptr);
  click(*findFirst<CustomElevatedButtonFilled>(*t.view().accessibilityBanner()));
  EXPECT_EQ(t.permission->requests, 1);
  t.permission->set(true);
  settle();
  EXPECT_EQ(t.view().accessibilityBanner(), nullptr);
}

TEST(StreamDeckTabPage, OnlyANewSlotNumberMovesTheSelection) {
  Tab t(1500, 800, /*slot=*/2);
  EXPECT_EQ(t.view().selectedIndex(), 1);
  click(*t.view().tileOf(3));
  settle();
  for (std::optional<int> same : {std::optional<int>(2), std::optional<int>()}) {
    t.page->setSlotNumber(same);
    settle();
    EXPECT_EQ(t.view().selectedIndex(), 3);
  }
  t.page->setSlotNumber(1);
  settle();
  EXPECT_EQ(t.view().selectedIndex(), 0);
  t.page->setSlotNumber(9);
  settle();
  EXPECT_EQ(t.view().selectedIndex(), 3) << "index 7 shows the last of four buttons";
}

// While phones play the room changes many times a second in ways this page does not show (here a
// phone on the network renaming itself): no control is replaced, so the one with the focus keeps
// it and a key pressed meanwhile reaches it.
TEST(StreamDeckTabPage, RoomChangesThePageDoesNotShowReplaceNoControl) {
  Tab t;
  CustomQuickActionTile* tile = t.view().tileOf(0);
  CustomElevatedButton* sync = t.view().toolbarSyncButton();
  Gtk::Widget* trigger = t.view().inspectorTriggerButton();
  ASSERT_TRUE(tile && sync && trigger);
  tile->grab_focus();
  settle();
  ASSERT_EQ(t.window.get_focus(), tile);
  room_test::PhoneSimulator passerby(0x5D0C0077, "127.0.0.31");
  for (const std::string name : {"Ada", "Ada 2", "Ada 3"}) {
    passerby.sendJson({{"t", "lan_beacon"}, {"id", "passerby"}, {"n", name}, {"lp", passerby.port()}}, t.room.roomPort);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
      const auto devices = t.cubit->state().discoveredDevices;
      return !devices.empty() && devices.front().effectiveDisplayName() == name;
    }));
    settle();
    EXPECT_EQ(t.view().tileOf(0), tile) << name;
    EXPECT_EQ(t.view().toolbarSyncButton(), sync) << name;
    EXPECT_EQ(t.view().inspectorTriggerButton(), trigger) << name;
    EXPECT_EQ(t.window.get_focus(), tile) << name;
  }
}

// Tab, as the window moves the focus for it, goes from the sync button through every part of the
// page and back round: the library, the banner's "Grant", the grid's tiles and the inspector's
// span choice and "Trigger".
TEST(StreamDeckTabPage, TabReachesEveryPartOfThePage) {
  Tab t;
  t.permission->set(false);
  settle();
  ASSERT_NE(t.view().accessibilityBanner(), nullptr);
  Gtk::Widget* sync = t.view().toolbarSyncButton();
  sync->grab_focus();
  const std::vector<std::pair<std::string, Gtk::Widget*>> parts = {
      {"library", t.view().libraryRowOf(A::mediaNextTrack)},
      {"grant", findFirst<CustomElevatedButtonFilled>(*t.view().accessibilityBanner())},
      {"tile", t.view().tileOf(1)},
      {"span choice", t.view().inspectorSpanChoice()},
      {"trigger", t.view().inspectorTriggerButton()}};
  std::set<std::string> reached;
  for (int i = 0; i < 400; ++i) {
    g_signal_emit_by_name(t.window.gobj(), "move-focus", GTK_DIR_TAB_FORWARD);
    Gtk::Widget* focus = t.window.get_focus();
    ASSERT_NE(focus, nullptr) << "Tab " << i + 1 << " left nothing focused";
    if (focus == sync) break;
    for (const auto& [part, widget] : parts) {
      if (widget && (focus == widget || focus->is_ancestor(*widget))) reached.insert(part);
    }
  }
  for (const auto& [part, widget] : parts) EXPECT_TRUE(reached.count(part)) << part;
}

// The page of "/stream-deck" selects the route's slot and, while it is shown, has the room gather
// the live values its tiles show (an empty room otherwise asks the host for nothing).
TEST(StreamDeckTabPage, IsThePageOfItsRoute) {
  using namespace std::chrono_literals;
  room_test::RoomHarness room;
  room.host.answer("getSystemTelemetrySnapshot", app::MessageToValue(app::NativeSystemTelemetrySnapshot{}));
  ServiceRegistry registry;
  auto cubit = std::make_shared<PairingRoomCubit>(
      std::shared_ptr<PairingRoomService>(room.room.get(), [](PairingRoomService*) {}));
  registry.registerSingleton<PairingRoomCubit>(cubit);
  auto routes = std::make_shared<RouteTable>();
  registry.registerSingleton<RouteTable>(routes);
  registerStreamDeckModule(registry, ShellEnvironment{});
  {
    AppRouter router(routes, "/stream-deck?slot=4");
    testing_support::Stage stage(router.widget(), 1300, 700);
    auto* page = dynamic_cast<StreamDeckTabPage*>(widget_tree::shownChild(router.widget()));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(test::DeckView{*page}.selectedIndex(), 3);
    room.advance(3s);
    EXPECT_GE(room.bridgeCalls("getSystemTelemetrySnapshot"), 3u);
  }
  settle();
  const std::size_t asked = room.bridgeCalls("getSystemTelemetrySnapshot");
  room.advance(3s);
  EXPECT_EQ(room.bridgeCalls("getSystemTelemetrySnapshot"), asked) << "not once the page is gone";
  cubit->close();
  registry.reset();
}

}  // namespace
}  // namespace kestrune
