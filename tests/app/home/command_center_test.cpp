// The command center on a real room: phones on loopback, the board in a window under Xvfb, the
// pointer driven by xdotool.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <map>
#include <set>
#include <utility>
#include <string_view>
#include <thread>

#include "app/core/pairing/announced_picture_limit.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/di/service_registry.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/root_navigator.h"
#include "app/core/views/small_views.h"
#include "app/features/home/command_center_view.h"
#include "app/features/home/cross_device_notifications.h"
#include "app/features/home/player_slot_dialog.h"
#include "app/features/home/settings_cubit_appearance.h"
#include "core/src/theme/numeric_padding_extension.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/app/helpers/desktop_drivers.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/app/shell/window_shot.h"
#include "tests/support/gtk_test_main.h"
#include "tests/support/main_loop.h"
#include "tests/support/manual_timer_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pictures.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

using namespace room_test;
using namespace std::chrono_literals;

template <class T>
std::shared_ptr<T> borrowed(T& object) {
  return std::shared_ptr<T>(&object, [](T*) {});
}

// The board's parts as a person finds them: the cards and pills by their names, what a card shows
// by what it was given to draw.
struct BoardView {
  Gtk::Widget& root;
  SlotCardCell& cell(int playerNumber) const {
    return *widget_tree::named<SlotCardCell>(root, "slot_card_" + std::to_string(playerNumber));
  }
  // What the card of a player shows.
  const SlotCardOptions& card(int playerNumber) const { return widget_tree::first<CustomSlotCard>(cell(playerNumber))->options(); }
  // The cards the board reveals.
  int visibleCardCount() const {
    int shown = 0;
    for (auto* cell : widget_tree::all<SlotCardCell>(root)) {
      auto* revealer = widget_tree::ancestor<Gtk::Revealer>(*cell);
      shown += revealer != nullptr && revealer->get_reveal_child() ? 1 : 0;
    }
    return shown;
  }
  // The player whose card is highlighted; 0 when none is.
  int highlightedPlayer() const {
    for (int n = 1; n <= 8; ++n) {
      if (card(n).isHighlighted) return n;
    }
    return 0;
  }
  std::vector<RadarPill*> radarPills() const { return widget_tree::all<RadarPill>(root); }
  static const SlotCardOptions& pillCard(RadarPill& pill) { return widget_tree::first<CustomSlotCard>(pill)->options(); }
  Gtk::Label& statusLabel() const {
    return widget_tree::first<CustomStatusLine>(*widget_tree::named(root, "command_center_board"))->label();
  }
  Gtk::Revealer& bannerRevealer() const { return *widget_tree::named<Gtk::Revealer>(root, "second_port_banner"); }
  Gtk::Revealer& radarRevealer() const { return *widget_tree::named<Gtk::Revealer>(root, "lan_radar"); }
  HardwareQrCodeBox& dockCode() const { return *widget_tree::named<HardwareQrCodeBox>(root, "qr_dock_code"); }
  Gtk::Label& dockCountdown() const { return *widget_tree::named<Gtk::Label>(root, "qr_dock_countdown"); }
};

// The board in a 1080 × 680 window over a real room.
class CommandCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room = std::make_shared<PairingRoomCubit>(std::shared_ptr<PairingRoomService>(h.room.get(), [](auto*) {}));
    room->initializeRoom();  // as the root view does at start
    CommandCenterActions actions;
    actions.openPlayerSlot = [this](const RoomPlayerSlot& slot, int port) { opened.emplace_back(slot.playerNumber, port); };
    view = Gtk::make_managed<CommandCenterView>(room, appearance, borrowed<const Clock>(h.clock),
                                                borrowed<TimerScheduler>(h.timers), std::nullopt, std::move(actions));
    window.get_style_context()->add_class("kit-window");
    window.set_default_size(1080, 680);
    window.move(0, 0);
    overlay.add(*view);
    window.add(overlay);
    RootNavigator::attach(&overlay, &dialogs, [](const std::string&) {});
    window.show_all();
    settle();
  }
  void TearDown() override {
    test::parkPointer();
    RootNavigator::detach(&overlay);
    room->close();
  }
  // The window has taken in what the test did: the X server's events are in and a frame is drawn.
  static void settle() { ASSERT_TRUE(test::waitForUiToCatchUp()); }

  RoomHarness h;
  std::shared_ptr<PlayerAppearanceStore> appearance;  // none: no local profile
  std::shared_ptr<PairingRoomCubit> room;
  Gtk::Window window;
  Gtk::Overlay overlay;
  CustomDialogHost dialogs{overlay};
  CommandCenterView* view = nullptr;
  std::vector<std::pair<int, int>> opened;
  BoardView board() const { return BoardView{*view}; }
};

// The window may shrink to 800 px: the command center must fit beside the rail (168) and its margins.
TEST_F(CommandCenterTest, FitsTheNarrowestWindow) {
  int minimum = 0, natural = 0;
  view->get_preferred_width(minimum, natural);
  std::printf("[ width ] command center: minimum %d, natural %d\n", minimum, natural);
  EXPECT_LE(minimum, 800 - 168 - 20);
}

// In the narrowest window the headline of every language is whole: a long one takes a second line.
TEST_F(CommandCenterTest, TheHeadlineIsWholeInEveryLanguageInTheNarrowestWindow) {
  test::LiveSourceLocalization live;
  window.resize(800 - 168 - 20, 520 - 30);  // what the shell leaves the page of the smallest window
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return window.get_allocated_width() == 800 - 168 - 20; }));
  auto* title = dynamic_cast<Gtk::Label*>(testing_support::findByName(*view, "command_center_title"));
  ASSERT_NE(title, nullptr);
  for (const char* language : {"en", "de", "es", "fr", "pt", "tr", "ja", "ko", "zh"}) {
    live.localization.setLocale(language);
    settle();
    EXPECT_FALSE(title->get_layout()->is_ellipsized()) << language << ": " << title->get_text();
  }
}

// GTK's warnings about drawing unallocated frames, counted for the whole test program
// (everything is still written as before).
std::atomic<int> negativeDimensionWarnings{0};
void countNegativeDimensionWarnings() {
  static const bool installed = [] {
    kestrune::testing::addLogWatcher([](std::string_view, std::string_view message) {
      if (message.find("negative dimensions") != std::string_view::npos) ++negativeDimensionWarnings;
    });
    return true;
  }();
  (void)installed;
}

// The board and the dock are placed by hand; drawing the view draws them and nothing unallocated.
TEST_F(CommandCenterTest, DrawsWithoutAnUnallocatedFrame) {
  countNegativeDimensionWarnings();
  const int before = negativeDimensionWarnings.load();
  for (const auto& [width, height] : {std::pair{1080, 680}, std::pair{800, 520}, std::pair{1920, 1080}}) {
    window.resize(width, height);
    settle();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, view->get_allocated_width(), view->get_allocated_height());
    gtk_widget_draw(GTK_WIDGET(view->gobj()), Cairo::Context::create(surface)->cobj());
  }
  EXPECT_EQ(negativeDimensionWarnings.load(), before);
  EXPECT_GT(board().visibleCardCount(), 0) << "the board was drawn";
}

// From the smallest window to a 2560-pixel one, the board and the dock share one row of 960 design
// units or three quarters of the page, the larger, centred in it: the board takes seven parts of it
// and the dock's share three,
// and the dock stands beside the board's top instead of drifting to the middle of a tall window.
TEST_F(CommandCenterTest, BoardAndDockShareACappedRowSevenToThreeFromTheTop) {
  Gtk::Widget* board = findWidgetByName(*view, "command_center_board");
  Gtk::Widget* dock = findWidgetByName(*view, "qr_pairing_dock");
  ASSERT_TRUE(board && dock);
  struct Case {
    int width, height;
    bool ratioHolds;  // the dock's least width decides below this
  };
  for (const Case c : {Case{2560, 1440, true}, Case{1920, 1080, true}, Case{1420, 900, true}, Case{1080, 680, true},
                       Case{800, 520, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    window.resize(c.width, c.height);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return view->get_allocated_width() == c.width; }));
    settle();
    const Gtk::Allocation page = view->get_allocation(), b = board->get_allocation(), d = dock->get_allocation();
    const int content =
        commandCenterRowWidth(page.get_width(), static_cast<int>(std::lround(NumericPaddingExtension::w(960))));
    if (c.width == 2560) EXPECT_GE(content, 1900) << "a large screen's home is no small island";
    const int gap = view->get_spacing();
    EXPECT_NEAR(b.get_x() - page.get_x(), (page.get_width() - content) / 2, 1) << "the row is centred";
    EXPECT_GE(d.get_x(), b.get_x() + b.get_width() + gap) << "the dock stands beside the board";
    EXPECT_LE(d.get_x() + d.get_width(), b.get_x() + content) << "inside the capped row";
    EXPECT_EQ(d.get_y(), b.get_y()) << "the dock starts at the board's top";
    if (c.ratioHolds) EXPECT_NEAR(b.get_width(), (content - gap) * 7 / 10, 2);
  }
}

// The page the home was designed for shows the cards at their own height and the code at its size;
// a large window stands the cards taller, down most of the page, with larger content, and grows the
// code; back in the small window all of it is as it was.
TEST_F(CommandCenterTest, ALargeWindowGrowsTheCardsAndTheCodeAndASmallOneKeepsThem) {
  auto measure = [&](int width, int height) {
    window.resize(width, height);
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return view->get_allocated_width() == width; }));
    // the cards are built again for a new size once the allocation is over
    settle();
    settle();
    struct Seen {
      int cardHeight, gridBottom, code;
      double scale;
    } seen{};
    SlotCardCell& last = board().cell(4);
    seen.cardHeight = last.get_allocated_height();
    int x = 0, y = 0;
    last.translate_coordinates(*view, 0, last.get_allocated_height(), x, y);
    seen.gridBottom = y;
    seen.code = board().dockCode().get_allocated_width();
    seen.scale = board().card(4).scale;
    return seen;
  };
  const auto small = measure(1080, 680);
  int minimum = 0, own = 0;
  widget_tree::first<CustomSlotCard>(board().cell(4))->get_preferred_height_for_width(board().cell(4).get_allocated_width(), minimum, own);
  EXPECT_EQ(small.cardHeight, own) << "the design's page keeps the cards' own height";
  EXPECT_DOUBLE_EQ(small.scale, 1.0);
  EXPECT_EQ(small.code, 152);

  const auto large = measure(2560, 1440);
  EXPECT_GT(large.cardHeight, 2 * small.cardHeight);
  EXPECT_GE(large.gridBottom, view->get_allocated_height() * 55 / 100) << "the cards reach down the page";
  EXPECT_LE(large.gridBottom, view->get_allocated_height()) << "and stay in it";
  EXPECT_GT(large.scale, 1.0) << "their content grows";
  EXPECT_GT(large.code, small.code * 13 / 10) << "the pairing code grows";

  const auto back = measure(1080, 680);
  EXPECT_EQ(back.cardHeight, small.cardHeight);
  EXPECT_DOUBLE_EQ(back.scale, 1.0);
  EXPECT_EQ(back.code, small.code);
}

// The room as on a machine with a LAN address beside loopback, read again as at a start.
void onTheLan(RoomHarness& h, PairingRoomCubit& room, const std::string& address) {
  h.interfaces = NetworkInterfaceService(
      [address] {
        return std::optional(std::vector<NetworkInterfaceAddress>{{"lo", "127.0.0.1", true}, {"eth0", address, false}});
      },
      [] { return std::optional<std::string>("test-host"); });
  room.initializeRoom();
}

std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* label = dynamic_cast<Gtk::Label*>(testing_support::findByName(root, name));
  return label ? std::string(label->get_text()) : "<no " + name + ">";
}

// On a machine with no network but loopback no phone can reach the room: the headline, the status
// line and the dock say so and what to do, and nothing says "Ready to Pair"; the address under
// the code says it reaches this computer only. Once a network is up, all of it follows.
TEST_F(CommandCenterTest, WithOnlyLoopbackNothingSaysReadyToPair) {
  EXPECT_EQ(labelText(*view, "command_center_title"), "No Network Phones Can Reach");
  EXPECT_EQ(labelText(*view, "command_center_subtitle").rfind("This computer is on no network but its own", 0), 0u)
      << labelText(*view, "command_center_subtitle");
  const std::string status = board().statusLabel().get_text();
  EXPECT_EQ(status.rfind("No network phones can reach  ·  ", 0), 0u) << status;
  EXPECT_EQ(status.find("Ready to Pair"), std::string::npos);
  auto& noNetwork = *widget_tree::named<Gtk::Label>(*view, "qr_dock_no_network");
  EXPECT_TRUE(noNetwork.get_visible());
  EXPECT_EQ(noNetwork.get_text(), "No Network Phones Can Reach");
  const std::string address = labelText(*view, "qr_dock_address");
  EXPECT_EQ(address, "127.0.0.1:" + std::to_string(h.session().p) + "  ·  this computer only");
  settle();
  testing::saveWindowShot(window, "command_center_no_network");

  onTheLan(h, *room, "192.168.7.40");
  settle();
  EXPECT_EQ(labelText(*view, "command_center_title"), "Waiting for Players: Scan the Code with a Phone");
  EXPECT_EQ(std::string(board().statusLabel().get_text()).rfind("Ready to Pair  ·  ", 0), 0u);
  EXPECT_FALSE(noNetwork.get_visible());
  EXPECT_EQ(labelText(*view, "qr_dock_address"), "192.168.7.40:" + std::to_string(h.session().p));
}

TEST_F(CommandCenterTest, APairingPhoneAppearsInItsSlot) {
  onTheLan(h, *room, "192.168.7.40");
  settle();
  // The headline is "ready" only while a player is connected.
  auto headline = [&] {
    return std::string(dynamic_cast<Gtk::Label*>(testing_support::findByName(*view, "command_center_title"))->get_text());
  };
  EXPECT_EQ(headline(), "Waiting for Players: Scan the Code with a Phone");
  EXPECT_EQ(board().visibleCardCount(), 4);
  EXPECT_EQ(board().card(1).title, "Empty Slot");
  PhoneSimulator phone(0x2601);
  phone.sendHello(h.session(), h.roomPort, 0, phone.port());
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().card(1).isActive; })) << "the card shows the phone";
  EXPECT_EQ(headline(), "Controllers Ready! Enjoy Your Game");
  EXPECT_NE(board().card(1).meta.value_or("").find("ms  100%"), std::string::npos);
  EXPECT_NE(board().statusLabel().get_text().find("1 Phone Connected"), std::string::npos);

  // five more phones: player 6 brings eight cards and the second port's banner
  std::vector<std::unique_ptr<PhoneSimulator>> more;
  for (uint32_t i = 2; i <= 6; ++i) {
    more.push_back(std::make_unique<PhoneSimulator>(0x2600 + i));
    h.pair(*more.back());
  }
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().visibleCardCount() == 8; }));
  EXPECT_TRUE(board().bannerRevealer().get_reveal_child());
  settle();
  testing::saveWindowShot(window, "command_center_two_phones");
}

TEST_F(CommandCenterTest, DraggingSlotOneOntoSlotTwoSwapsThemInTheRoom) {
  PhoneSimulator phone(0x2611);
  h.pair(phone);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().card(1).isActive; }));
  const auto deviceId = h.slot(1).deviceId;
  settle();

  ASSERT_TRUE(test::dragWithPointer(test::screenCenter(board().cell(1)), test::screenCenter(board().cell(2))));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return h.slot(2).isConnected; })) << "the room swapped the slots";
  EXPECT_EQ(h.slot(2).deviceId, deviceId);
  EXPECT_FALSE(h.slot(1).isConnected);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().card(2).isActive && !board().card(1).isActive; }));
  EXPECT_EQ(board().highlightedPlayer(), 2) << "the card dropped on is inspected";
  EXPECT_TRUE(board().card(2).isHighlighted);

  // dropping a card on itself does nothing; a click on a connected card opens its dialog
  view->dropOnCard(2, BoardDragPayload(2));
  settle();
  EXPECT_TRUE(h.slot(2).isConnected);
  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(board().cell(2))));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened.front(), std::make_pair(2, h.base));
}

TEST_F(CommandCenterTest, RadarPillsInviteByTapAndByDrop) {
  PhoneSimulator listed(0x2621, "127.0.0.7");
  listed.sendJson({{"t", "lan_beacon"}, {"id", "radar-phone"}, {"n", "Zoe"}, {"m", "Pixel 9"}, {"lp", listed.port()}},
                  h.roomPort);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().radarPills().size() == 1; }));
  // the radar slides in: the pill stands still once it is shown in full
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().radarRevealer().get_child_revealed(); }));
  settle();
  testing::saveWindowShot(window, "command_center_radar");

  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(*board().radarPills().front())));
  auto invites = listed.waitFor(1, jsonType("lan_invite"));
  ASSERT_EQ(invites.size(), 1u) << "a tap on the pill invites the phone";

  const size_t before = listed.received.size();
  ASSERT_TRUE(test::dragWithPointer(test::screenCenter(*board().radarPills().front()), test::screenCenter(board().cell(3))));
  auto more = listed.waitFor(2, jsonType("lan_invite"));
  ASSERT_GE(more.size(), 2u) << "a pill dropped on a card invites too";
  EXPECT_GT(listed.received.size(), before);
  const auto last = jsonOf(more.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->value("sl", 0), 3) << "into the card's slot: " << last->dump();
}

// A beacon that changes what one device shows rebuilds that device's card and no other: a flood of
// beacons naming new pictures must not rebuild the whole radar every time.
TEST_F(CommandCenterTest, ABeaconRebuildsOnlyItsOwnCard) {
  PhoneSimulator zoe(0x2621, "127.0.0.7"), max(0x2622, "127.0.0.8");
  const auto beacon = [&](PhoneSimulator& phone, const char* id, const std::string& picture) {
    phone.sendJson({{"t", "lan_beacon"}, {"id", id}, {"n", id}, {"lp", phone.port()},
                    {"av", "http://127.0.0.1:9/" + picture}},
                   h.roomPort);
  };
  beacon(zoe, "zoe", "zoe.png");
  beacon(max, "max", "max-1.png");
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::all<RadarPill>(*view).size() == 2; }));
  const std::vector<RadarPill*> first = widget_tree::all<RadarPill>(*view);
  const auto pillOf = [&](const std::string& id) -> RadarPill* {
    for (RadarPill* pill : widget_tree::all<RadarPill>(*view)) {
      if (pill->device().deviceId == id) return pill;
    }
    return nullptr;
  };
  RadarPill* const zoesCard = pillOf("zoe");
  RadarPill* const maxsCard = pillOf("max");
  ASSERT_TRUE(zoesCard && maxsCard);

  beacon(max, "max", "max-2.png");
  beacon(zoe, "zoe", "zoe.png");
  ASSERT_TRUE(testing::RunMainLoopUntil(
      [&] { return pillOf("max") && pillOf("max")->device().avatarUrl == "http://127.0.0.1:9/max-2.png"; }));
  EXPECT_EQ(pillOf("zoe"), zoesCard) << "Zoe's card stays as it was";
  EXPECT_NE(pillOf("max"), maxsCard) << "Max's card shows his new picture";
  EXPECT_EQ(widget_tree::all<RadarPill>(*view).size(), 2u);
}

// Marks every widget inside the cards, to tell afterwards which were made since: a card rebuilt in
// full has all of them new, a card updated in place none.
class CardMarks {
 public:
  explicit CardMarks(const BoardView& board) : board_(board) {}
  void mark() {
    for (int n = 1; n <= 8; ++n) {
      widget_tree::visit(board_.cell(n), [](Gtk::Widget& w) { g_object_set_qdata(G_OBJECT(w.gobj()), quark(), GINT_TO_POINTER(1)); });
    }
  }
  int madeSinceMark(int n) const {
    int made = 0;
    widget_tree::visit(board_.cell(n), [&](Gtk::Widget& w) { made += g_object_get_qdata(G_OBJECT(w.gobj()), quark()) ? 0 : 1; });
    return made;
  }

 private:
  static GQuark quark() { return g_quark_from_static_string("kestrune-card-marks"); }
  const BoardView& board_;
};

// Lets the window paint what is pending (a few frames of its clock) without asking for a redraw
// of its own, so only what the board invalidated is painted.
::testing::AssertionResult paintPendingFrames(Gtk::Window& window, int frames = 4) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  if (clock == nullptr) return ::testing::AssertionFailure() << "the window has no frame clock";
  int painted = 0;
  const gulong handler =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
  bool ok = true;
  for (int i = 0; i < frames && ok; ++i) {
    const int before = painted;
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
    ok = testing::RunMainLoopUntil([&] { return painted > before; });
  }
  g_signal_handler_disconnect(clock, handler);
  testing::DrainMainLoop();
  if (!ok) return ::testing::AssertionFailure() << "the window painted no frame";
  return ::testing::AssertionSuccess();
}

// Counts how often each of some widgets is painted, from its creation to its end.
class PaintCounts {
 public:
  void watch(Gtk::Widget& widget) {
    counts_[&widget] = 0;
    connections_.push_back(widget.signal_draw().connect(
        [this, &widget](const Cairo::RefPtr<Cairo::Context>&) {
          ++counts_[&widget];
          return false;
        },
        false));
  }
  ~PaintCounts() {
    for (auto& c : connections_) c.disconnect();
  }
  void reset() {
    for (auto& [widget, count] : counts_) count = 0;
  }
  const std::map<Gtk::Widget*, int>& counts() const { return counts_; }
  int of(Gtk::Widget& widget) const { return counts_.at(&widget); }

 private:
  std::map<Gtk::Widget*, int> counts_;
  std::vector<sigc::connection> connections_;
};

// The parts of a window each painted frame covered: the region GTK redraws, as the window's
// drawing is clipped to it. (A widget is drawn when the bounds of that region touch it, so two
// small areas invalidated in one frame, as a busy machine coalesces them, draw every widget
// between them although nothing there is painted anew.)
class PaintedRegions {
 public:
  explicit PaintedRegions(Gtk::Window& window) {
    connection_ = window.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) {
          cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr->cobj());
          if (list->status == CAIRO_STATUS_SUCCESS) {
            for (int i = 0; i < list->num_rectangles; ++i) {
              const cairo_rectangle_t& r = list->rectangles[i];
              const int x = static_cast<int>(std::floor(r.x)), y = static_cast<int>(std::floor(r.y));
              rectangles_.emplace_back(x, y, static_cast<int>(std::ceil(r.x + r.width)) - x,
                                       static_cast<int>(std::ceil(r.y + r.height)) - y);
            }
          } else {
            unknown_ = true;
          }
          cairo_rectangle_list_destroy(list);
          return false;
        },
        false);
  }
  ~PaintedRegions() { connection_.disconnect(); }
  void reset() {
    rectangles_.clear();
    unknown_ = false;
  }
  // What was painted inside `area` beyond `allowed` ("" when nothing).
  std::string paintedBeyond(const Gdk::Rectangle& area, const Gdk::Rectangle& allowed) const {
    if (unknown_) return "a frame whose painted region could not be read";
    std::set<std::string> parts;
    for (const Gdk::Rectangle& r : rectangles_) {
      Gdk::Rectangle part = r;
      part.intersect(area);
      if (part.has_zero_area()) continue;
      const bool inside = part.get_x() >= allowed.get_x() && part.get_y() >= allowed.get_y() &&
                          part.get_x() + part.get_width() <= allowed.get_x() + allowed.get_width() &&
                          part.get_y() + part.get_height() <= allowed.get_y() + allowed.get_height();
      if (inside) continue;
      parts.insert(std::to_string(part.get_width()) + "x" + std::to_string(part.get_height()) + "+" +
                   std::to_string(part.get_x()) + "+" + std::to_string(part.get_y()));
    }
    std::string found;
    for (const std::string& part : parts) found += (found.empty() ? "" : ", ") + part;
    return found;
  }

 private:
  sigc::connection connection_;
  std::vector<Gdk::Rectangle> rectangles_;
  bool unknown_ = false;
};

// A new layout for one phone changes the line below its name: that card's label takes the new
// text, no card is built again, and the other cards are not painted again.
TEST_F(CommandCenterTest, ANewLayoutForOnePhoneChangesOnlyTheTextOfItsCard) {
  BoardView b = board();
  CardMarks cards(b);
  PaintCounts painted;
  for (int n = 1; n <= 8; ++n) painted.watch(b.cell(n));
  PhoneSimulator first(0x2711), second(0x2712);
  h.pair(first);
  h.pair(second);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return b.card(1).isActive && b.card(2).isActive; }));
  settle();
  ASSERT_TRUE(paintPendingFrames(window, 2));
  const std::string before = b.card(2).subtitle;
  Gtk::Label* subtitle = widget_tree::named<Gtk::Label>(b.cell(2), "slot_card_subtitle");
  ASSERT_NE(subtitle, nullptr);
  cards.mark();
  painted.reset();

  room->pushLayoutToPlayer(2, RemoteLayoutPreset::racingWheel);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return b.card(2).subtitle.find("Racing") != std::string::npos; }))
      << b.card(2).subtitle;
  ASSERT_TRUE(paintPendingFrames(window, 4));
  EXPECT_NE(b.card(2).subtitle, before);
  EXPECT_GT(painted.of(b.cell(2)), 0) << "the changed card is painted";
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(cards.madeSinceMark(n), 0) << "card " << n << " was built again";
    if (n != 2) EXPECT_EQ(painted.of(b.cell(n)), 0) << "card " << n << " was painted again";
  }
  ASSERT_EQ(widget_tree::named<Gtk::Label>(b.cell(2), "slot_card_subtitle"), subtitle) << "the same label shows it";
  EXPECT_EQ(subtitle->get_text(), b.card(2).subtitle);
}

// The board with the window's toast layer, and the join notices the shell posts there.
class CommandCenterToastTest : public CommandCenterTest {
 protected:
  void SetUp() override {
    getIt().registerSingleton<SnackbarService>(snackbars);
    CommandCenterTest::SetUp();
    toasts = std::make_unique<CustomTopSnackbarHost>(*snackbars, overlay);
    notices = std::make_unique<CrossDeviceNotificationScope>(room, nullptr, nullptr);
    notices->start();
  }
  void TearDown() override {
    notices.reset();
    CommandCenterTest::TearDown();
    toasts.reset();
    getIt().reset();
  }
  // The front toast at rest in its place (its entry glide over).
  bool frontToastAtRest() const {
    if (toastList.items().empty()) return false;
    const auto& item = *toastList.items().front();
    const auto frame = toasts->cardFrame(item.id);
    return item.visible && frame && frame->dx == 0 && frame->dy == 0 && frame->scale == 1 && frame->opacity == 1 &&
           toasts->boxHeight() == toasts->layout().height;
  }
  // Where every card of the stack and the box are drawn now.
  std::string stackFrames() const {
    std::ostringstream out;
    out << toasts->boxHeight();
    for (const auto& item : toastList.items()) {
      if (const auto f = toasts->cardFrame(item->id)) {
        out << "|" << f->top << "," << f->height << "," << f->stackScale << "," << f->dx << "," << f->dy << ","
            << f->scale << "," << f->opacity;
      }
    }
    return out.str();
  }
  // Paints frames until the whole stack stands still from one frame to the next (the card behind
  // a new notice glides back as the notice comes), at most `frames` of them.
  ::testing::AssertionResult paintUntilTheStackRests(int frames = 200) {
    std::string last = stackFrames();
    for (int i = 0; i < frames; ++i) {
      if (auto painted = paintPendingFrames(window, 1); !painted) return painted;
      std::string now = stackFrames();
      if (now == last) return ::testing::AssertionSuccess();
      last = std::move(now);
    }
    return ::testing::AssertionFailure() << "the stack still moves after " << frames << " frames: " << last;
  }
  // A widget's rectangle in the window.
  Gdk::Rectangle inWindow(Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  }

  // Toasts stay until the test moves this clock (their countdown strips run on the frame clock).
  ManualClock toastClock;
  std::shared_ptr<SnackbarService> snackbars =
      std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(toastClock));
  testing::ToastWatch toastList{*snackbars};
  std::unique_ptr<CustomTopSnackbarHost> toasts;
  std::unique_ptr<CrossDeviceNotificationScope> notices;
};

// A phone joins: its card shows it, and the notice of its joining counts down over the page. While
// the notice rests in its place only its countdown strip changes from frame to frame: what the
// page shows under it (the headline, the buttons, cards) is not painted again with every frame,
// only where the strip crosses it, and no card is rebuilt.
TEST_F(CommandCenterToastTest, AJoinNoticeCountingDownRepaintsOnlyItsStrip) {
  BoardView b = board();
  CardMarks cards(b);
  PhoneSimulator first(0x2701), second(0x2702);
  h.pair(first);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return b.card(1).isActive; }));
  settle();
  h.pair(second);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return b.card(2).isActive; }));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return frontToastAtRest(); })) << "the join notice comes to rest";
  ASSERT_TRUE(paintUntilTheStackRests());
  const std::string id = toastList.items().front()->id;
  const auto frame = toasts->cardFrame(id);
  ASSERT_TRUE(frame);
  const Gdk::Rectangle layer = inWindow(*toasts);
  const Gdk::Rectangle card(layer.get_x(), layer.get_y() + static_cast<int>(frame->top),
                            static_cast<int>(CustomTopSnackbarHost::kWidth), static_cast<int>(frame->height));
  // the strip along the card's bottom edge, with pixels to spare on each side
  const Gdk::Rectangle strip(card.get_x(), card.get_y() + card.get_height() - 6, card.get_width(), 8);
  // The page's widgets under the notice, clear of its strip: what the notice must not paint over
  // again.
  std::string under;
  widget_tree::visit(*view, [&](Gtk::Widget& w) {
    if (!w.get_mapped()) return;
    const Gdk::Rectangle at = inWindow(w);
    if (at.get_width() > 0 && at.intersects(card) && !at.intersects(strip)) {
      under += std::string(under.empty() ? "" : ", ") + G_OBJECT_TYPE_NAME(w.gobj()) + " \"" + w.get_name() + "\"";
    }
  });
  ASSERT_FALSE(under.empty()) << "the notice covers part of the page";

  cards.mark();
  // Twelve frames in which the stack stands still. The strips count down on the frame clock, by
  // the real time: on a busy machine the notice behind this one (the first phone's) can run out
  // meanwhile, and the frames of its leaving repaint the whole stack, rightly. Those frames are not
  // the resting notice's: once the stack rests again the twelve frames are painted anew.
  std::string beyond;
  bool stood = false;
  for (int attempt = 1; attempt <= 4 && !stood; ++attempt) {
    ASSERT_TRUE(paintUntilTheStackRests());
    ASSERT_FALSE(toastList.items().empty());
    ASSERT_EQ(toastList.items().front()->id, id) << "the notice is still counting down";
    const std::string resting = stackFrames();
    stood = true;
    const int listener = snackbars->addListener([&](const std::vector<SnackbarService::Item>&) { stood = false; });
    PaintedRegions painted(window);
    sigc::connection still = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (stackFrames() != resting) stood = false;
          return false;
        },
        false);
    const auto framesPainted = paintPendingFrames(window, 12);
    still.disconnect();
    snackbars->removeListener(listener);
    ASSERT_TRUE(framesPainted);
    beyond = painted.paintedBeyond(card, strip);
  }
  ASSERT_TRUE(stood) << "the stack never stood still for twelve frames: " << stackFrames();
  ASSERT_EQ(toastList.items().front()->id, id) << "the notice is still counting down";
  EXPECT_EQ(beyond, "") << "painted again under the resting notice beyond its strip (over " << under << ")";
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(cards.madeSinceMark(n), 0) << "card " << n << " was rebuilt";
}

// The room over a stand-in backend's realtime channel, on a LAN of its own (192.168.1.20): relay
// device beacons from phones on that LAN are listed on the radar.
class CommandCenterRelayTest : public CommandCenterTest {
 protected:
  CommandCenterRelayTest() {
    h.interfaces = NetworkInterfaceService(
        [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"eth0", "192.168.1.20", false}}); },
        [] { return std::optional<std::string>("test-host"); });
    SupabaseClient::install(backend);
    ImageCache::instance().setDirectory((cacheDir.path() / "images").string());
  }
  ~CommandCenterRelayTest() override {
    // Pictures still on their way would be written into the folder after it is gone.
    testing::RunMainLoopUntil([] { return ImageCache::instance().idle(); });
    SupabaseClient::install(nullptr);
  }

  testing::TempDir cacheDir;
  testing::StandInBackend server;
  // A flood keeps the loop busy.
  std::shared_ptr<SupabaseClient> backend = cloud_test::patientStandInClient(server);
};

// A phone heard only through the relay says where it is: its card reads "<model>  <address>
// (claimed)" and shows that whole (a second line when short of room), in the page the default
// window and the smallest one leave beside the rail.
TEST_F(CommandCenterRelayTest, ARelayPhonesClaimedAddressShowsWholeOnItsCard) {
  h.room->initializeRoom();
  h.advance(1s);
  auto roomChannel = std::static_pointer_cast<RealtimeChannel>(backend->channel(PairingRoomService::kRealtimeTopic));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joined; }));
  auto phoneClient = cloud_test::patientStandInClient(server);
  auto phone = phoneClient->channel(PairingRoomService::kRealtimeTopic);
  cloud_test::Awaited<BackendStatus> joined;
  phone->subscribe(joined.callback());
  ASSERT_FALSE(joined.wait());
  cloud_test::Awaited<BackendStatus> sent;
  phone->sendBroadcast(PairingRoomService::kRealtimeEvent,
                       {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1.233"}}, {"deviceId", "relay-kim"},
                        {"playerName", "Kim"}, {"deviceModelName", "Samsung Galaxy Tab S9 FE 5G"}},
                       sent.callback());
  ASSERT_FALSE(sent.wait());
  // (a card is built anew for a change, so it is looked up each time)
  const auto kimsCard = [&]() -> RadarPill* {
    for (RadarPill* p : widget_tree::all<RadarPill>(*view)) {
      if (p->device().playerName == "Kim") return p;
    }
    return nullptr;
  };
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return kimsCard() != nullptr; }));
  ASSERT_TRUE(kimsCard()->device().heardOnRelay);
  for (const auto& [width, height] : {std::pair{1080 - 168 - 20, 680 - 30}, std::pair{800 - 168 - 20, 520 - 30}}) {
    const std::string at = std::to_string(width) + " x " + std::to_string(height);
    window.resize(width, height);
    ASSERT_TRUE(testing::RunMainLoopUntil([&, w = width] { return window.get_allocated_width() == w; })) << at;
    settle();
    RadarPill* pill = kimsCard();
    ASSERT_NE(pill, nullptr) << at;
    auto* subtitle = dynamic_cast<Gtk::Label*>(testing_support::findByName(*pill, "slot_card_subtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->get_text(), "Samsung Galaxy Tab S9 FE 5G  192.168.1.233 (claimed)");
    EXPECT_EQ(test::cutTexts(*pill), "") << "cut on the relay phone's card, " << at;
    testing::saveWindowShot(window, ("relay_card_" + std::to_string(width)).c_str());
  }
}

// 1,000 relay device beacons from 50 senders (one stranger on the channel claiming 50 phones on the
// LAN), each naming a new picture (https, under a reserved name that leads nowhere). The ids are the
// stranger's to choose: only a few devices heard on the relay are listed (the first ones, which stay
// while they are heard), and they share one allowance: the relay as a whole names six new pictures
// a minute, and cards are rebuilt only for those. (How many of those fetches run and wait at once is
// the picture cache's own bound, tested with a server that sees them.)
TEST_F(CommandCenterRelayTest, AFloodOfRelayBeaconsRebuildsEachCardOnlyForThePicturesItMayFetch) {
  h.room->initializeRoom();  // on the LAN now
  h.advance(1s);  // the room joins the channel on its first radar tick
  auto roomChannel = std::static_pointer_cast<RealtimeChannel>(backend->channel(PairingRoomService::kRealtimeTopic));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joined; }));
  auto strangerClient = cloud_test::patientStandInClient(server);
  auto stranger = strangerClient->channel(PairingRoomService::kRealtimeTopic);
  cloud_test::Awaited<BackendStatus> joined;
  stranger->subscribe(joined.callback());
  ASSERT_FALSE(joined.wait());

  int sent = 0;
  const auto send = [&](const std::string& id, int address, std::optional<std::string> avatar,
                        const std::string& name = {}) {
    nlohmann::ordered_json payload = {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1." + std::to_string(address)}},
                                      {"deviceId", id}, {"playerName", name.empty() ? id : name}};
    if (avatar) payload["avatarUrl"] = *avatar;
    stranger->sendBroadcast(PairingRoomService::kRealtimeEvent, payload, [&](BackendStatus status) {
      ++sent;
      if (status) ADD_FAILURE() << *status;
    });
  };
  const auto listed = [&](const std::string& id) {
    const auto& pills = widget_tree::all<RadarPill>(*view);
    return std::any_of(pills.begin(), pills.end(), [&](const RadarPill* p) { return p->device().deviceId == id; });
  };
  // A first device: the radar's grid is there to count the cards put into it.
  send("relay-first", 98, std::nullopt);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return listed("relay-first"); }));
  // Every card put into the radar, with the picture it shows, and how the picture fetches stood.
  struct Watch {
    GtkWidget* grid = nullptr;
    int cardsBuilt = 0;
    std::map<std::string, std::set<std::string>> pictures;
  } watch;
  watch.grid = GTK_WIDGET(widget_tree::all<RadarPill>(*view).front()->get_parent()->gobj());
  const guint parentSet = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      parentSet, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
        if (gtk_widget_get_parent(widget) != w->grid || g_value_get_object(&values[1]) != nullptr) return TRUE;
        ++w->cardsBuilt;
        if (auto* pill = dynamic_cast<RadarPill*>(Glib::wrap(widget)); pill && pill->device().avatarUrl) {
          w->pictures[pill->device().deviceId].insert(*pill->device().avatarUrl);
        }
        return TRUE;
      },
      &watch, nullptr);
  // The hook points at this test's frame: it goes with the test however the test ends.
  struct HookRemoval {
    guint signal;
    gulong hook;
    ~HookRemoval() {
      if (hook != 0) g_signal_remove_emission_hook(signal, hook);
    }
  } removal{parentSet, hook};
  constexpr int kSenders = 50, kBeaconsEach = 20;
  const auto picture = [](int s, int round) {
    return "https://pictures.example/relay-" + std::to_string(s) + "-" + std::to_string(round) + ".png";
  };
  for (int round = 0; round < kBeaconsEach; ++round) {
    for (int s = 0; s < kSenders; ++s) send("relay-" + std::to_string(s), 100 + s, picture(s, round));
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return sent == 1 + (round + 1) * kSenders; }));
  }
  // The channel keeps the order: once the first device's new name shows, the flood has been heard.
  send("relay-first", 98, std::nullopt, "after the flood");
  ASSERT_TRUE(testing::RunMainLoopUntil(
      [&] {
        const auto& pills = widget_tree::all<RadarPill>(*view);
        return std::any_of(pills.begin(), pills.end(),
                           [](const RadarPill* p) { return p->device().playerName == "after the flood"; });
      }));
  g_signal_remove_emission_hook(parentSet, std::exchange(removal.hook, 0));

  constexpr int kPlaces = static_cast<int>(LanRadarList::kMaxRelayDevices);
  EXPECT_EQ(widget_tree::all<RadarPill>(*view).size(), static_cast<size_t>(kPlaces)) << "one stranger, a few places";
  std::set<std::string> shown;
  for (int s = 0; s < kSenders; ++s) {
    const std::string id = "relay-" + std::to_string(s);
    EXPECT_EQ(listed(id), s < kPlaces - 1) << id;
    shown.insert(watch.pictures[id].begin(), watch.pictures[id].end());
  }
  const auto allowance = AnnouncedPictureLimit::kAddressesPerWindow;
  EXPECT_LE(shown.size(), allowance) << "the relay's pictures within the minute, whatever the ids";
  EXPECT_FALSE(shown.empty());
  // A card for each listed device's arrival, one for the first one's new name, and for the few that
  // showed a picture one more when they lost it to a refused new one. Rebuilding the radar for every
  // change made 16,677; one allowance per id made up to 357.
  EXPECT_LE(watch.cardsBuilt, static_cast<int>(kPlaces + 1 + 2 * allowance)) << watch.cardsBuilt << " cards built";
  settle();
  testing::saveWindowShot(window, "command_center_relay_radar");
}

// The desktop user's settings over a stand-in backend whose catalogue lists one custom background,
// stored in the backend's public storage.
class CommandCenterBackgroundsTest : public CommandCenterTest {
 protected:
  CommandCenterBackgroundsTest() {
    // The stand-in is the configured backend: the catalogue's pictures are on its own storage, as
    // the real catalogue's are on the real backend's (a picture there is the backend's, not the
    // phone's that named its id).
    g_setenv("KESTRUNE_BACKEND_URL", server.url().c_str(), TRUE);
    ImageCache::instance().setDirectory((cacheDir.path() / "images").string());
    server.objects["profile-backgrounds/users/u1/neon.png"] = toText(testing::encodedPicture("png", 64, 24));
    server.backgrounds = {{{"id", "row-7"}, {"slug", "neon"}, {"title", "Neon"}, {"image_url", neonUrl()},
                           {"is_official", false}, {"is_public", true}, {"sort_order", 7}}};
    // the first catalogue request fails, as when the backend is briefly away
    server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds", testing::StandInBackend::serverError());
    ProfileBackgroundService::Options options;
    options.client = [this] { return client; };
    backgrounds = std::make_unique<ProfileBackgroundService>(options);
    settings->updatePlayerAppearance("Deniz", std::nullopt, std::nullopt, "row-7");
    appearance = std::make_shared<SettingsCubitAppearance>(settings, *backgrounds);
  }
  ~CommandCenterBackgroundsTest() override {
    // Pictures still on their way would be written into the folder after it is gone.
    testing::RunMainLoopUntil([] { return ImageCache::instance().idle(); });
    settings->close();
    g_unsetenv("KESTRUNE_BACKEND_URL");
  }

  std::string neonUrl() const { return server.url() + "/storage/v1/object/public/profile-backgrounds/users/u1/neon.png"; }
  static std::string toText(const testing::PictureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
  size_t catalogueRequests() const { return server.requestsTo("/rest/v1/rpc/rpc_list_profile_backgrounds").size(); }

  testing::TempDir cacheDir;
  testing::StandInBackend server;
  std::shared_ptr<SupabaseClient> client = cloud_test::standInClient(server);
  std::unique_ptr<ProfileBackgroundService> backgrounds;
  std::shared_ptr<SettingsCubit> settings = std::make_shared<SettingsCubit>();
};

// A custom background is known only by its catalogue id: the cards ask for the catalogue, and
// once it comes the local card and a radar pill built before it show the stored picture.
TEST_F(CommandCenterBackgroundsTest, CardsShowTheCustomBackgroundOnceTheCatalogueComes) {
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return catalogueRequests() == 1 && !backgrounds->loading(); }))
      << "building the board asks for the catalogue";
  EXPECT_NE(board().card(1).bannerUrl, neonUrl()) << "an id the catalogue has not named yet";

  PhoneSimulator listed(0x2631, "127.0.0.8");
  listed.sendJson({{"t", "lan_beacon"}, {"id", "neon-phone"}, {"n", "Zoe"}, {"bg", "row-7"}, {"lp", listed.port()}},
                  h.roomPort);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().radarPills().size() == 1; }));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return backgrounds->loaded(); }))
      << "a pill with a background id asks again after the failure";
  EXPECT_EQ(catalogueRequests(), 2u);

  ASSERT_TRUE(testing::RunMainLoopUntil(
      [&] {
        return board().card(1).bannerUrl == neonUrl() &&
               BoardView::pillCard(*board().radarPills().front()).bannerUrl == neonUrl();
      }))
      << "card: " << board().card(1).bannerUrl.value_or("none")
      << ", pill: " << BoardView::pillCard(*board().radarPills().front()).bannerUrl.value_or("none");
  // Another account's background (its row is not official) is a stranger's picture: the cards keep
  // it at their own size (at most 1024), not at the largest.
  PictureRequest asCards;
  asCards.side = 1024;
  ASSERT_TRUE(testing::RunMainLoopUntil(
      [&] { return static_cast<bool>(ImageCache::instance().cached(neonUrl(), asCards)); }))
      << "the picture is fetched from the backend's storage and decoded";
  EXPECT_EQ(ImageCache::instance().cached(neonUrl(), asCards)->get_width(), 64);
  settle();
  testing::saveWindowShot(window, "command_center_custom_background");
}

// The phone on player 1 changes its card to a custom background before the catalogue has come. The
// id alone names nothing yet: the default preset's picture it resolves to must not become the
// stored banner (the banner wins over the id), and once the catalogue comes the banner is the
// custom picture. A record an earlier run stored that way is mended when the catalogue comes too.
TEST_F(CommandCenterBackgroundsTest, ACustomCardFromAPhoneBeforeTheCatalogueGetsItsOwnPicture) {
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return catalogueRequests() == 1 && !backgrounds->loading(); }));
  ASSERT_FALSE(backgrounds->loaded()) << "the first catalogue request failed";
  const std::string solar = backgrounds->resolveImageUrl("solar_flare");
  const std::string fallbackPreset = backgrounds->resolveImageUrl("row-7");
  ASSERT_NE(fallbackPreset, neonUrl());
  settings->updatePlayerAppearance(std::nullopt, std::nullopt, solar, "solar_flare");  // the card before
  std::vector<DsuSettings> stored;
  auto heard = settings->listen([&](const DsuSettings& s) { stored.push_back(s); });
  CrossDeviceNotificationScope scope(room, appearance, nullptr);
  scope.start();

  PhoneSimulator phone(0x2632);
  const nlohmann::json join = {{"t", "join"}, {"k", h.room->sessionKey()}, {"id", "neon-phone"}, {"n", "Zoe"}, {"seq", 1}};
  phone.sendJson(join, h.roomPort);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
  nlohmann::json again = join;
  again["bg"] = "row-7";
  again["seq"] = 2;
  phone.sendJson(again, h.roomPort);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return settings->state().playerCardBackgroundId == "row-7"; }));

  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return settings->state().playerBannerUrl == neonUrl(); }))
      << "banner: " << settings->state().playerBannerUrl.value_or("none");
  EXPECT_TRUE(backgrounds->loaded());
  for (const DsuSettings& s : stored) {
    if (s.playerCardBackgroundId != "row-7") continue;
    EXPECT_NE(s.playerBannerUrl, fallbackPreset) << "the preset's picture was stored for the custom card";
    EXPECT_NE(s.playerBannerUrl, solar) << "the card before's picture stayed the banner";
  }
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().card(1).bannerUrl == neonUrl(); }))
      << board().card(1).bannerUrl.value_or("none");

  // An earlier run kept the preset's picture; the next catalogue mends it, and a picture of the
  // user's own that is no listed background stays.
  settings->updatePlayerAppearance(std::nullopt, std::nullopt, fallbackPreset, std::nullopt);
  backgrounds->refresh();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return settings->state().playerBannerUrl == neonUrl(); }))
      << "banner: " << settings->state().playerBannerUrl.value_or("none");
  const std::string own = "https://cdn.example/own-banner.png";
  settings->updatePlayerAppearance(std::nullopt, std::nullopt, own, std::nullopt);
  const size_t requests = catalogueRequests();
  backgrounds->refresh();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return catalogueRequests() > requests && !backgrounds->loading(); }));
  testing::DrainMainLoop();
  EXPECT_EQ(settings->state().playerBannerUrl, own);
}

// A playing phone that names another avatar and another card background lets go of the ones its
// card showed: once no view draws them they leave the picture cache (they stayed there, counted
// among the strangers' bytes, until the cache's whole budget pushed them out).
TEST_F(CommandCenterBackgroundsTest, APlayingPhonesReplacedPicturesLeaveTheCache) {
  const auto url = [&](const std::string& name) {
    return server.url() + "/storage/v1/object/public/phones/" + name + ".png";
  };
  for (const char* name : {"first-avatar", "first-card", "second-avatar", "second-card"}) {
    server.objects[std::string("phones/") + name + ".png"] = toText(testing::encodedPicture("png", 96, 96));
  }
  // Kept at any of the sizes the cache keeps pictures at.
  const auto held = [](const std::string& address) {
    for (int side : kKeptPictureSides) {
      PictureRequest request;
      request.side = side;
      if (ImageCache::instance().cached(address, request)) return true;
    }
    return false;
  };
  const auto heldSides = [](const std::string& address) {
    std::string sides;
    for (int side : kKeptPictureSides) {
      PictureRequest request;
      request.side = side;
      if (ImageCache::instance().cached(address, request)) sides += std::to_string(side) + " ";
    }
    return sides;
  };
  const auto shown = [&](const std::string& avatar, const std::string& banner) {
    for (int n = 1; n <= 8; ++n) {
      if (board().card(n).avatar == avatar && board().card(n).bannerUrl == banner) return true;
    }
    return false;
  };
  // Player 2's: the first card also shows the desktop user's own banner.
  PhoneSimulator phone(0x2642);
  h.pair(phone, 1);  // the DSU slot index: player 2
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return h.slot(2).isConnected; }));
  for (const std::string picture : {"first", "second"}) {
    SCOPED_TRACE(picture);
    phone.sendJson({{"t", "lan_beacon"}, {"id", h.slot(2).deviceId.value_or("127.0.0.1")}, {"lp", phone.port()}, {"av", url(picture + "-avatar")},
                    {"bg", url(picture + "-card")}},
                   h.roomPort);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return shown(url(picture + "-avatar"), url(picture + "-card")); }))
        << "the phone's card shows what it named; it shows " << board().card(2).avatar.value_or("none") << " and "
        << board().card(2).bannerUrl.value_or("none");
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return held(url(picture + "-avatar")) && held(url(picture + "-card")); }))
        << "its pictures are fetched: " << heldSides(url(picture + "-avatar")) << " / " << heldSides(url(picture + "-card"));
  }
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return !held(url("first-avatar")) && !held(url("first-card")); }))
      << "the replaced avatar " << (held(url("first-avatar")) ? "stays" : "went") << ", the replaced card background "
      << (held(url("first-card")) ? "stays" : "went");
  EXPECT_TRUE(held(url("second-avatar")) && held(url("second-card"))) << "what the card shows now stays";
}

TEST_F(CommandCenterTest, TheDocksCodeIsTheRoomsCurrentUriAndFollowsRotation) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "dock.png").string();
  const std::string first = room->state().qrUri;
  ASSERT_FALSE(first.empty());
  test::drawWidgetPng(board().dockCode(), path, 4);
  EXPECT_EQ(test::decodeQrPng(path), first);
  EXPECT_EQ(board().dockCountdown().get_text(), "05:00");

  room->rotateRoomQrCode();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return room->state().qrUri != first; }));
  settle();
  test::drawWidgetPng(board().dockCode(), path, 4);
  const auto second = test::decodeQrPng(path);
  EXPECT_EQ(second, room->state().qrUri);
  EXPECT_NE(second, first);

  h.advance(270s);  // the dock's tick runs on the room's clock
  EXPECT_EQ(board().dockCountdown().get_text(), "00:30");
  testing::saveWindowShot(window, "command_center_empty");
}

TEST_F(CommandCenterTest, PlayerSlotDialogPushesLayoutsAndDisconnects) {
  using testing_support::click;
  using testing_support::findByName;
  PhoneSimulator phone(0x2631);
  h.pair(phone);
  PhoneSimulator third(0x2633);
  h.pair(third);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return h.slot(2).isConnected; }));
  std::vector<int> secondScreenFor;
  const auto open = [&](int n) {
    PlayerSlotDialogActions actions;
    actions.openSecondScreen = [&](int player) { secondScreenFor.push_back(player); };
    actions.localUserName = [] { return std::string("Deniz"); };
    showPlayerSlotDialog(dialogs, room, h.slot(n), dsuServerPortFor(n, h.base), std::move(actions));
    settle();
  };

  open(2);
  auto* title = dynamic_cast<Gtk::Label*>(findByName(overlay, "custom_dialog_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), "P2  Player 2") << "the desktop user's name is not a remote phone's";
  auto* subtitle = dynamic_cast<Gtk::Label*>(findByName(overlay, "custom_dialog_subtitle"));
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->get_text(), "127.0.0.1  Port " + std::to_string(h.base));
  EXPECT_NE(findByName(overlay, "slot_dialog_theme_studio"), nullptr) << "the theme studio row is always offered";
  // Row titles and descriptions wrap before they are cut: none of this dialog's texts needs an
  // ellipsis, in English and in Japanese (the theme studio row's long description).
  const auto dialogTexts = [&] {
    Gtk::Widget* card = findByName(overlay, "custom_dialog_title");
    while (card && !dynamic_cast<CustomDialog*>(card)) card = card->get_parent();
    return card ? test::cutTexts(*card) : std::string("no dialog");
  };
  EXPECT_EQ(dialogTexts(), "") << "English";
  {
    test::LiveSourceLocalization live;
    live.localization.setLocale("ja");
    dialogs.close();
    settle();
    open(2);
    EXPECT_EQ(dialogTexts(), "") << "Japanese";
    testing::saveWindowShot(window, "player_slot_dialog_ja");
    dialogs.close();
    settle();
  }
  open(2);
  testing::saveWindowShot(window, "player_slot_dialog");

  // "Racing Wheel" (the third preset) goes to the phone; the dialog stays
  auto* segments = dynamic_cast<SegmentedControlBase*>(findByName(overlay, "custom_segmented_control"));
  ASSERT_NE(segments, nullptr);
  ASSERT_EQ(testing_support::countByName(*segments, "custom_segment_option"), 7);
  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(testing_support::segmentOption(*segments, 2))));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return h.slot(2).activeLayout == RemoteLayoutPreset::racingWheel; }));
  EXPECT_TRUE(dialogs.isShowing());
  settle();
  segments = dynamic_cast<SegmentedControlBase*>(findByName(overlay, "custom_segmented_control"));
  ASSERT_NE(segments, nullptr);
  EXPECT_EQ(segments->selectedIndex(), 2) << "the dialog follows the slot";

  // "Dual Screen 4:3" closes it and opens the second screen aimed at the player
  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(testing_support::segmentOption(*segments, 4))));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !dialogs.isShowing(); }));
  EXPECT_EQ(secondScreenFor, std::vector<int>{2});
  EXPECT_EQ(h.slot(2).activeLayout, RemoteLayoutPreset::dualScreen4x3);

  open(1);
  title = dynamic_cast<Gtk::Label*>(findByName(overlay, "custom_dialog_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), "P1  Deniz") << "player 1 is the desktop user's own seat";
  auto* disconnect = findByName(overlay, "custom_dialog_confirm_button");
  ASSERT_NE(disconnect, nullptr);
  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(*disconnect)));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !h.slot(1).isConnected; }));
  EXPECT_FALSE(dialogs.isShowing());
  EXPECT_TRUE(h.slot(2).isConnected);
}

// Phones streaming pad frames from their own thread (so their sends do not count as the loop's).
class PadStream {
 public:
  PadStream(std::vector<uint32_t> serverIds, int roomPort, int hz) {
    thread_ = std::thread([this, ids = std::move(serverIds), roomPort, hz] {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(roomPort));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      uint32_t counter = 0;
      const auto period = std::chrono::microseconds(1000000 / hz);
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        ++counter;
        for (uint32_t id : ids) {
          const auto state = padState({0.01 * (counter % 7), -1, 0}, {0.5 * (counter % 11), 0, 0});
          const auto packet = DsuPacketBuilder::buildPadDataResponse(counter, id, 0, state);
          sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
          ++sent;
        }
        next += period;
        std::this_thread::sleep_until(next);
      }
      close(fd);
    });
  }
  ~PadStream() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<long> sent{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Eight phones streaming at 500 Hz each: the room relays their frames to an emulator, and the
// board, which follows room states only, is not rebuilt per frame. (The main loop's CPU under this
// load is bench_room_load's business.)
TEST_F(CommandCenterTest, EightPhonesStreamingAt500HzLeaveTheBoardAlone) {
  std::vector<std::unique_ptr<PhoneSimulator>> phones;
  std::vector<uint32_t> ids;
  for (uint32_t i = 1; i <= 8; ++i) {
    phones.push_back(std::make_unique<PhoneSimulator>(0x5000 + i));
    h.pair(*phones.back());
    ids.push_back(0x5000 + i);
  }
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return board().card(8).isActive; }));
  EmulatorClient emulator;  // players 1-4 on the base relay port
  emulator.subscribe(h.base);
  ASSERT_EQ(emulator.waitFor(4, isPadData).size(), 4u);
  settle();

  // The board follows the room's states (each updates it in place): count them as it gets them.
  int states = 0;
  StreamSubscription heard = room->listen([&](const PairingRoomState&) { ++states; });
  emulator.received.clear();
  {
    PadStream stream(ids, h.roomPort, 500);
    // 200 frames of each of the first four phones, relayed: the room took them while the board was
    // on screen
    ASSERT_GE(emulator.waitFor(4 * 200, isPadData, 30000).size(), 4u * 200);
  }
  settle();
  heard.cancel();
  EXPECT_LE(states, 2) << "pad frames are not room states: the board is not rebuilt per frame";
  for (int n = 1; n <= 8; ++n) EXPECT_TRUE(h.slot(n).isConnected);
}

}  // namespace
}  // namespace kestrune
