#include <gtest/gtest.h>

#include <atk/atk.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "tests/support/manual_timer_scheduler.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/hardware_qr_code_box.h"
#include "app/core/views/kit_support.h"
#include "core/src/localization/app_strings.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/shell/window_shot.h"
#include "tests/support/main_loop.h"
#include "tests/app/helpers/ui_waits.h"

// Last: X11's macros would clash with names above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace kestrune {
namespace {

TEST(CustomTopSnackbarHostTest, StacksAtTheTopRightAndCountsDownUnlessHovered) {
  std::int64_t now = 0;
  setKitClock([&] { return now; });
  ManualClock clock;
  SnackbarService service(std::make_shared<ManualTimerScheduler>(clock));
  testing::ToastWatch toasts(service);
  Gtk::Window window;
  window.get_style_context()->add_class("kit-window");
  window.set_default_size(900, 600);
  Gtk::Overlay overlay;
  Gtk::Label page("page");
  overlay.add(page);
  window.add(overlay);
  window.show_all();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return overlay.get_allocated_height() >= 540; }));

  CustomTopSnackbarHost host(service, overlay);
  EXPECT_FALSE(host.get_visible()) << "no layer without toasts";
  service.show("Layout pushed to Player 2", std::nullopt, SnackbarType::success);
  service.show("The firewall prompt was dismissed, so phones on the LAN cannot reach the room yet.",
               std::string("Port closed"), SnackbarType::error);
  service.show("Driver missing", std::nullopt, SnackbarType::warning);
  service.show("Second screen opened on Player 3");
  service.show("Deck synced");
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toasts.items().back()->visible; }));
  now += 300'000;  // the cards' entry
  host.tick();
  EXPECT_TRUE(host.get_visible());
  EXPECT_EQ(host.layout().shownCount, 3);
  EXPECT_EQ(host.layout().slots[2].countBehind, 2);
  int width = 0, height = 0;
  host.get_size_request(width, height);
  EXPECT_EQ(width, 340);
  EXPECT_EQ(height, static_cast<int>(std::ceil(host.layout().height)));
  testing::DrainMainLoop();
  testing::saveWindowShot(window, "toasts");

  const std::string newest = toasts.items().front()->id;
  now += 1'700'000;
  host.tick();
  now += 2'000'000;
  host.tick();
  EXPECT_LT(host.remaining(newest), 0.6);
  const double frozen = host.remaining(newest);
  // The pointer over the stack, as the display hands it to the layer before GTK's dispatch.
  int hx = 0, hy = 0;
  ASSERT_TRUE(host.translate_coordinates(window, 100, 20, hx, hy));
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  motion->motion.x = hx;
  motion->motion.y = hy;
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.send_event = TRUE;
  gdk_event_set_device(motion, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  EXPECT_FALSE(host.takePointer(motion)) << "a move goes on to the page";
  gdk_event_free(motion);
  EXPECT_TRUE(host.hovered());
  now += 3'000'000;
  host.tick();
  EXPECT_DOUBLE_EQ(host.remaining(newest), frozen) << "hovering freezes the countdowns";

  host.expandStep(1);
  EXPECT_EQ(host.layout().shownCount, 4);
  host.expandStep(5);
  EXPECT_EQ(host.layout().shownCount, 5);
  host.expandStep(-1);
  EXPECT_EQ(host.layout().shownCount, 4) << "one step back from all shown: the deck was limited to the hidden count";
  setKitClock(nullptr);
}

// The widget of this name inside `root`, if any.
Gtk::Widget* testing_support_named(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = testing_support_named(*child, name)) return found;
    }
  }
  return nullptr;
}

// A window with the toast layer, the kit clock and the service's timers driven by hand.
struct ToastWindow {
  ToastWindow() : timers(std::make_shared<ManualTimerScheduler>(clock)), service(timers) {
    setKitClock([this] { return nowUs; });
    window.get_style_context()->add_class("kit-window");
    window.set_default_size(900, 600);
    overlay.add(page);
    window.add(overlay);
    window.show_all();
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return overlay.get_allocated_height() >= 540; }));
    host = std::make_unique<CustomTopSnackbarHost>(service, overlay);
  }
  ~ToastWindow() {
    host.reset();
    setKitClock(nullptr);
  }
  // Advances the frame clock (and the service's timers) by `ms`, ticking the host as a frame would.
  void frame(int ms) {
    nowUs += ms * 1000;
    timers->advance(std::chrono::milliseconds(ms));
    host->tick();
  }
  // Lets the frame after a posting happen, so the newest toast becomes visible.
  void showPosted() {
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !toasts.items().empty() && toasts.items().front()->visible; }));
  }
  CustomTopSnackbarHost::CardFrame card(const std::string& id) {
    auto frame = host->cardFrame(id);
    EXPECT_TRUE(frame) << id;
    return frame.value_or(CustomTopSnackbarHost::CardFrame{});
  }
  // The window as it is drawn at the current frame time (the frame clock stays where it is).
  void shot(const char* name) {
    testing::DrainMainLoop();
    testing::saveWindowShot(window, name);
  }
  int requestedHeight() {
    int width = 0, height = 0;
    host->get_size_request(width, height);
    return height;
  }

  std::int64_t nowUs = 0;
  ManualClock clock;
  std::shared_ptr<ManualTimerScheduler> timers;
  SnackbarService service;
  testing::ToastWatch toasts{service};
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::Label page{"page"};
  std::unique_ptr<CustomTopSnackbarHost> host;
};

// A screen reader hears every toast: each live one is a child of the layer's accessible, an alert
// for a failure (error, warning) and a notification for the others, named by its title and text;
// it is added (announced) when it comes and removed when it goes.
TEST(CustomTopSnackbarHostTest, EveryToastIsAnAlertOrNotificationAScreenReaderReads) {
  ToastWindow t;
  SnackbarService& service = t.service;
  testing::ToastWatch& toasts = t.toasts;
  AtkObject* layer = gtk_widget_get_accessible(GTK_WIDGET(t.host->gobj()));
  ASSERT_NE(layer, nullptr);
  std::vector<std::string> announced;
  const gulong added = g_signal_connect(layer, "children-changed::add",
                                        G_CALLBACK(+[](AtkObject*, guint, gpointer child, gpointer out) {
                                          static_cast<std::vector<std::string>*>(out)->push_back(
                                              atk_object_get_name(ATK_OBJECT(child)));
                                        }),
                                        &announced);
  const auto children = [&] {
    std::vector<std::pair<AtkRole, std::string>> out;
    for (int i = 0; i < atk_object_get_n_accessible_children(layer); ++i) {
      AtkObject* child = atk_object_ref_accessible_child(layer, i);
      out.emplace_back(atk_object_get_role(child), atk_object_get_name(child));
      AtkStateSet* states = atk_object_ref_state_set(child);
      EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_SHOWING));
      g_object_unref(states);
      EXPECT_EQ(atk_object_get_index_in_parent(child), i);
      g_object_unref(child);
    }
    return out;
  };
  service.show("Saved on this computer only: your account could not be updated.", std::string("Player Profile"),
               SnackbarType::warning);
  service.show("Could not upload image.", std::string("Banner"), SnackbarType::error);
  service.show("Layout pushed to Player 2", std::nullopt, SnackbarType::success);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toasts.items().size() == 3u; }));
  using Child = std::pair<AtkRole, std::string>;
  EXPECT_EQ(children(), (std::vector<Child>{
                            {ATK_ROLE_NOTIFICATION, "Layout pushed to Player 2"},
                            {ATK_ROLE_ALERT, "Banner: Could not upload image."},
                            {ATK_ROLE_ALERT, "Player Profile: Saved on this computer only: your account could not be updated."}}));
  EXPECT_EQ(announced.size(), 3u) << "each toast is announced as it comes";

  service.dismissById(toasts.items().back()->id, /*immediate=*/true);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toasts.items().size() == 2u; }));
  EXPECT_EQ(children().size(), 2u) << "a toast that left is no longer read";
  g_signal_handler_disconnect(layer, added);
}

// A pairing code on the screen is left for the phone's camera: a stack that would cover it stands
// to its left, or at the window's left edge when there is no room beside it; without one in the
// way it stays at the top right.
TEST(CustomTopSnackbarHostTest, StacksBesideAPairingCodeInsteadOfOverIt) {
  struct Case {
    const char* name;
    std::vector<Gdk::Rectangle> clear;
    double left;
  } cases[] = {
      {"nothing to keep clear", {}, 900 - 14 - 340},
      {"below the stack", {Gdk::Rectangle(700, 400, 180, 180)}, 900 - 14 - 340},
      {"under it: beside", {Gdk::Rectangle(650, 80, 200, 200)}, 650 - 14 - 340},
      {"no room beside: left edge", {Gdk::Rectangle(360, 80, 500, 200)}, 14},
      {"no room anywhere: the usual place", {Gdk::Rectangle(100, 80, 780, 200)}, 900 - 14 - 340},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CustomTopSnackbarHost::stackLeftAvoiding(900, 46, 200, c.clear), c.left) << c.name;
  }

  // In a window: the code sits at the right under the stack's place.
  ToastWindow t;
  auto* code = Gtk::make_managed<HardwareQrCodeBox>("kestrune://pair?x=1", 180, std::nullopt, false);
  code->set_halign(Gtk::ALIGN_END);
  code->set_valign(Gtk::ALIGN_START);
  code->set_margin_top(70);
  code->set_margin_end(40);
  t.overlay.remove();
  t.overlay.add(*code);
  t.window.show_all();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return code->get_mapped() && code->get_allocated_width() >= 180; }));
  for (const char* text : {"Player 1 joined", "Player 2 joined", "Player 3 joined"}) t.service.show(text);
  t.showPosted();
  t.frame(300);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return t.host->get_mapped() && t.host->get_allocated_height() > 60; }));
  testing::DrainMainLoop();
  int hostX = 0, hostY = 0, codeX = 0, codeY = 0;
  ASSERT_TRUE(t.host->translate_coordinates(t.window, 0, 0, hostX, hostY));
  ASSERT_TRUE(code->translate_coordinates(t.window, 0, 0, codeX, codeY));
  const int stackRight = hostX + t.host->get_allocated_width();
  EXPECT_LE(stackRight, codeX) << "the stack covers the code: stack " << hostX << ".." << stackRight << ", code from "
                               << codeX;
  EXPECT_GT(hostY + t.host->get_allocated_height(), codeY) << "the stack reaches down beside the code";
  t.shot("toasts_beside_pairing_code");

  // The code gone from the screen: back to the top right.
  code->hide();
  t.service.show("Player 4 joined");
  ASSERT_TRUE(testing::RunMainLoopUntil([&] {
    int x = 0, y = 0;
    return t.host->translate_coordinates(t.window, 0, 0, x, y) && x + t.host->get_allocated_width() == 900 - 14;
  }));
}

// A dialog's title and close button in a narrow window (800 × 520) leave no room beside them: the
// stack stands below them instead of over the close button (it stood at its usual place, over it),
// where it still ends inside the window.
TEST(CustomTopSnackbarHostTest, StacksBelowADialogsHeaderWhenThereIsNoRoomBesideIt) {
  struct Case {
    const char* name;
    std::vector<Gdk::Rectangle> clear;
    double left;
    double top;
  } cases[] = {
      {"nothing to keep clear", {}, 900 - 14 - 340, 46},
      {"beside it: at its top", {Gdk::Rectangle(650, 80, 200, 200)}, 650 - 14 - 340, 46},
      {"no room beside: below it", {Gdk::Rectangle(80, 40, 740, 60)}, 900 - 14 - 340, 40 + 60 + 8},
      {"below would leave the window: at its top", {Gdk::Rectangle(80, 40, 740, 500)}, 900 - 14 - 340, 46},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CustomTopSnackbarHost::stackTopAvoiding(600, c.left, 46, 200, c.clear), c.top) << c.name;
  }

  // In a window: a dialog's header across nearly its whole width, under the stack's place.
  ToastWindow t;
  auto* header = Gtk::make_managed<Gtk::Box>();
  header->set_size_request(-1, 60);
  header->set_valign(Gtk::ALIGN_START);
  header->set_margin_top(40);
  header->set_margin_start(50);
  header->set_margin_end(50);
  CustomTopSnackbarHost::keepClearOf(*header);
  t.overlay.remove();
  t.overlay.add(*header);
  t.window.show_all();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return header->get_mapped() && header->get_allocated_height() >= 60; }));
  for (const char* text : {"Player 1 joined", "Player 2 joined"}) t.service.show(text);
  t.showPosted();
  t.frame(300);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return t.host->get_mapped() && t.host->get_allocated_height() > 60; }));
  testing::DrainMainLoop();
  int hostX = 0, hostY = 0, headerX = 0, headerY = 0;
  ASSERT_TRUE(t.host->translate_coordinates(t.window, 0, 0, hostX, hostY));
  ASSERT_TRUE(header->translate_coordinates(t.window, 0, 0, headerX, headerY));
  EXPECT_GE(hostY, headerY + header->get_allocated_height())
      << "the stack covers the header: stack from " << hostY << ", header " << headerY << ".."
      << headerY + header->get_allocated_height();
  t.shot("toasts_below_dialog_header");
}

// An open dialog's controls are left free: the stack stands at the first place from the top right
// that covers none of them (beside, below, at the left edge), and where every place covers some, at
// the one that covers least, never over what is kept clear (a dialog's header).
TEST(CustomTopSnackbarHostTest, StacksWhereItCoversNoControlOfTheOpenDialog) {
  using Place = CustomTopSnackbarHost::StackPlace;
  struct Case {
    const char* name;
    std::vector<Gdk::Rectangle> clear, controls;
    double left, top;
  } cases[] = {
      {"nothing in the way", {}, {}, 546, 46},
      {"a button under the usual place: beside it", {}, {Gdk::Rectangle(700, 60, 180, 30)}, 700 - 14 - 340, 46},
      {"a row across the window: below it", {}, {Gdk::Rectangle(20, 60, 860, 30)}, 546, 60 + 30 + 8},
      {"below the header is a row: below that too",
       {Gdk::Rectangle(80, 40, 740, 60)}, {Gdk::Rectangle(100, 108, 700, 32)}, 546, 108 + 32 + 8},
      {"no free place: the least covered, clear of the header",
       {Gdk::Rectangle(80, 40, 740, 60)}, {Gdk::Rectangle(100, 108, 780, 480), Gdk::Rectangle(14, 108, 60, 480)}, 14, 108},
  };
  for (const Case& c : cases) {
    const Place place = CustomTopSnackbarHost::stackPlaceAvoiding(900, 600, 46, 100, c.clear, c.controls);
    EXPECT_EQ(place.left, c.left) << c.name;
    EXPECT_EQ(place.top, c.top) << c.name;
  }

  // In a window: a dialog whose first line ends in a button right under the stack's place, below
  // its header (a title and a close button) that the stack may not cover either.
  ToastWindow t;
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  line->pack_start(*Gtk::make_managed<Gtk::Label>("Select a window"), Gtk::PACK_EXPAND_WIDGET);
  auto* refresh = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{.label = "Refresh Windows", .onPressed = [] {}});
  line->pack_start(*refresh, Gtk::PACK_SHRINK);
  content->pack_start(*line, Gtk::PACK_SHRINK);
  auto* tall = Gtk::make_managed<Gtk::Label>("a picture of the window");
  tall->set_size_request(-1, 260);
  content->pack_start(*tall, Gtk::PACK_SHRINK);
  CustomDialogHost dialogs(t.overlay);
  auto* dialog = Gtk::make_managed<CustomDialog>(
      DialogOptions{.title = "Second Screen", .content = content, .cancelLabel = std::string("Close"), .width = 640});
  dialogs.show(*dialog);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return refresh->get_mapped() && refresh->get_allocated_width() > 20; }));
  t.service.show("The window list could not be read: the display server refused the request for the window list.",
                 std::string("Second Screen"), SnackbarType::error);
  t.showPosted();
  t.frame(300);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return t.host->get_mapped() && t.host->get_allocated_height() > 60; }));
  testing::DrainMainLoop();
  const auto boxIn = [&](Gtk::Widget& widget) {
    int x = 0, y = 0;
    EXPECT_TRUE(widget.translate_coordinates(t.window, 0, 0, x, y));
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  };
  const Gdk::Rectangle cards = boxIn(*t.host);
  for (Gtk::Widget* control : {static_cast<Gtk::Widget*>(refresh), testing_support_named(*dialog, "custom_dialog_close_button"),
                               testing_support_named(*dialog, "custom_dialog_cancel_button")}) {
    ASSERT_NE(control, nullptr);
    bool overlaps = false;
    Gdk::Rectangle(cards).intersect(boxIn(*control), overlaps);
    const Gdk::Rectangle box = boxIn(*control);
    EXPECT_FALSE(overlaps) << "the stack (" << cards.get_x() << "," << cards.get_y() << " " << cards.get_width() << "×"
                           << cards.get_height() << ") covers " << control->get_name() << " (" << box.get_x() << ","
                           << box.get_y() << " " << box.get_width() << "×" << box.get_height() << ")";
  }
  t.shot("toasts_beside_dialog_controls");
  dialogs.close();
  testing::DrainMainLoop();
}

TEST(CustomTopSnackbarHostTest, CardsSlideInGlideToNewPlacesAndLeaveOnTheFrameClock) {
  ThemeController::instance().setTheme(AppTheme::makeDark(false, AppUiDensity::compact));
  ToastWindow t;
  t.service.show("Layout pushed to Player 2", std::nullopt, SnackbarType::success);
  const std::string first = t.toasts.items().front()->id;
  // Posted but not yet shown: waiting to the right and above, small and clear.
  auto card = t.card(first);
  EXPECT_DOUBLE_EQ(card.dx, 0.14 * 340);
  EXPECT_DOUBLE_EQ(card.dy, -0.3 * card.height);
  EXPECT_DOUBLE_EQ(card.scale, 0.95);
  EXPECT_DOUBLE_EQ(card.opacity, 0);
  const double oneHigh = t.host->layout().height;
  EXPECT_DOUBLE_EQ(t.host->boxHeight(), oneHigh) << "the first layout of a stack does not grow from nothing";

  t.showPosted();
  EXPECT_DOUBLE_EQ(t.card(first).opacity, 0) << "the entry starts on the frame clock, not before";
  t.frame(150);
  card = t.card(first);
  EXPECT_GT(card.opacity, 0.5);
  EXPECT_LT(card.opacity, 1);
  EXPECT_GT(card.dx, 0);
  EXPECT_LT(card.dx, 0.07 * 340) << "eased out: more than half-way at half time";
  EXPECT_GT(card.scale, 0.975);
  EXPECT_LT(card.scale, 1);
  t.shot("toast-entering");
  t.frame(150);
  card = t.card(first);
  EXPECT_DOUBLE_EQ(card.dx, 0);
  EXPECT_DOUBLE_EQ(card.dy, 0);
  EXPECT_DOUBLE_EQ(card.scale, 1);
  EXPECT_DOUBLE_EQ(card.opacity, 1);

  // A second toast pushes the first down; the box grows with it, and the widget is already as
  // tall as the box will be.
  t.service.show("The firewall prompt was dismissed, so phones on the LAN cannot reach the room yet.",
                 std::string("Port closed"), SnackbarType::error);
  const std::string second = t.toasts.items().front()->id;
  const double twoHigh = t.host->layout().height;
  EXPECT_DOUBLE_EQ(t.card(first).top, 0);
  EXPECT_DOUBLE_EQ(t.host->boxHeight(), oneHigh);
  EXPECT_EQ(t.requestedHeight(), static_cast<int>(std::ceil(twoHigh)));
  const double pushedTo = t.card(second).height + 8;
  t.showPosted();
  t.frame(150);
  EXPECT_GT(t.card(first).top, pushedTo / 2);
  EXPECT_LT(t.card(first).top, pushedTo);
  EXPECT_GT(t.host->boxHeight(), oneHigh);
  EXPECT_LT(t.host->boxHeight(), twoHigh);
  t.shot("toast-second-entering");
  t.frame(150);
  EXPECT_DOUBLE_EQ(t.card(first).top, pushedTo);
  EXPECT_DOUBLE_EQ(t.host->boxHeight(), twoHigh);
  EXPECT_DOUBLE_EQ(t.card(second).opacity, 1);
  t.shot("toast-at-rest");

  // Dismissed: it leaves to the right and upwards and is removed 220 ms later, before its 300 ms
  // exit has quite finished; the first toast then glides back up and the box shrinks.
  t.service.dismissById(second);
  t.frame(110);
  card = t.card(second);
  EXPECT_GT(card.dx, 0);
  EXPECT_LT(card.dy, 0);
  EXPECT_LT(card.opacity, 0.5);
  t.shot("toast-leaving");
  t.frame(109);
  EXPECT_TRUE(t.host->cardFrame(second));
  t.frame(1);
  EXPECT_FALSE(t.host->cardFrame(second));
  EXPECT_DOUBLE_EQ(t.card(first).top, pushedTo) << "the first toast moves up from where it was";
  EXPECT_EQ(t.requestedHeight(), static_cast<int>(std::ceil(twoHigh))) << "the box shrinks inside the widget";
  t.frame(300);
  EXPECT_DOUBLE_EQ(t.card(first).top, 0);
  EXPECT_DOUBLE_EQ(t.host->boxHeight(), oneHigh);
  EXPECT_EQ(t.requestedHeight(), static_cast<int>(std::ceil(oneHigh)));
}

TEST(CustomTopSnackbarHostTest, CardsAreAsTallAsTheirText) {
  ToastWindow t;
  struct Case {
    const char* what;
    std::optional<std::string> title;
    std::string message;
    int lines;  // of text in the card
  };
  const Case cases[] = {
      {"short", std::nullopt, "Deck synced", 1},
      {"blank title", std::string("   "), "Deck synced", 1},
      {"long but narrow", std::nullopt, "il il il il il il il il il il il il il il il il il il il", 1},
      {"short but wide", std::nullopt, "玩家一已连接到房间。玩家一已连接到房间。玩家一已连接到房间。", 2},
      {"titled", std::string("Port closed"), "Open the port in the firewall settings, then try the phone again.", 3},
  };
  for (const Case& c : cases) t.service.show(c.message, c.title);
  ASSERT_EQ(t.toasts.items().size(), std::size(cases));
  double oneLine = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[std::size(cases) - 1 - i];  // newest first
    const double height = t.card(t.toasts.items()[i]->id).height;
    if (c.lines == 1) {
      if (oneLine == 0) oneLine = height;
      EXPECT_DOUBLE_EQ(height, oneLine) << c.what;
      EXPECT_NEAR(height, 46, 1) << c.what;
    } else {
      EXPECT_GT(height, oneLine + 5) << c.what;
    }
  }
  // Shown cards sit 8 apart, whatever their heights.
  for (int i = 1; i < t.host->layout().shownCount; ++i) {
    const auto above = t.card(t.toasts.items()[i - 1]->id);
    EXPECT_DOUBLE_EQ(t.card(t.toasts.items()[i]->id).top, above.top + above.height + 8);
  }
  t.showPosted();
  t.frame(300);
  t.shot("toast-heights");
}

// A toast shows its whole text: it wraps at the card's width (an address without blanks breaks
// anywhere) and the card grows. Each text is posted beside the first half of itself; the whole one
// takes more lines, so its card is taller.
TEST(CustomTopSnackbarHostTest, LongTextsShowWholeAndMakeTheCardTaller) {
  ToastWindow t;
  const std::string address = "http://127.0.0.1:47831/";
  std::string longAddress = address + "lab/";
  for (int i = 0; longAddress.size() < 160; ++i) longAddress += "session" + std::to_string(i) + "-";
  struct Case {
    const char* what;
    std::optional<std::string> title;
    std::string message;
  };
  const Case cases[] = {
      {"German lab notice", std::nullopt,
       "Kein Browser hat das Labor geöffnet. Öffne " + address + " selbst in einem Browser. Die Verbindung bleibt "
       "bestehen, bis du das Labor schließt."},
      {"Japanese lab notice", std::nullopt,
       "ラボを開いたブラウザーはありません。" + address + " をご自身でブラウザーで開いてください。接続はラボを閉じるまで続きます。"},
      {"one long address", std::nullopt, longAddress},
      {"long error with a title", std::string("Der Raum-Port 47990 ist von einem anderen Programm belegt worden"),
       "Telefone erreichen dieses Fenster über Port 47991, bis der andere Port frei wird. Schließe das andere "
       "Programm oder wähle in den Einstellungen einen anderen Port."},
  };
  auto half = [](const std::string& text) {
    Glib::ustring whole = text;
    return std::string(whole.substr(0, whole.size() / 2));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.service.show(c.message, c.title, SnackbarType::error);
    const double whole = t.card(t.toasts.items().front()->id).height;
    t.service.show(half(c.message), c.title ? std::optional(half(*c.title)) : std::nullopt, SnackbarType::error);
    const double halfHeight = t.card(t.toasts.items().front()->id).height;
    // one more line of text at least (a line is 15 pixels)
    EXPECT_GT(whole, halfHeight + 12) << "the whole text was cut to the half's lines";
    EXPECT_GT(whole, 46 + 2 * 15) << "three lines at least";
  }
  t.showPosted();
  t.frame(300);
  t.shot("toast-long-texts");

  // Only a text taller than the window stops at the window's bottom.
  std::string endless;
  while (endless.size() < 6000) endless += "Ein sehr langer Bericht über einen Fehler. ";
  t.service.show(endless, std::string("Bericht"), SnackbarType::error);
  const double room = t.overlay.get_allocated_height() - 46 - 14;
  const double tallest = t.card(t.toasts.items().front()->id).height;
  EXPECT_LE(tallest, room);
  EXPECT_GT(tallest, room - 2 * 15) << "it fills the window's height first";
}

// A tucked toast taller than the cards in front of it stays behind them: nothing of it shows in the
// gaps between the shown cards, only its edge below the last one.
TEST(CustomTopSnackbarHostTest, ATallTuckedToastShowsOnlyBelowTheDeck) {
  ThemeController::instance().setTheme(AppTheme::makeDark(false, AppUiDensity::compact));
  ToastWindow t;
  std::string tall;
  while (tall.size() < 600) tall += "Ein langer Hinweis, der viele Zeilen braucht. ";
  t.service.show(tall, std::nullopt, SnackbarType::error);
  for (const char* text : {"Deck synced", "Profile saved", "Phone joined"}) t.service.show(text);
  t.showPosted();
  t.frame(300);
  ASSERT_TRUE(t.host->layout().slots.back().tucked);
  // where the stack's box is in the window
  int boxX = 0, boxY = 0;
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return t.host->translate_coordinates(t.window, 0, 0, boxX, boxY) && boxY >= 10; }));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, t.window.get_allocated_width(),
                                             t.window.get_allocated_height());
  {
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(t.window.gobj()), cr->cobj());
  }
  surface->flush();
  auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + x * 4) & 0xFFFFFF;
  };
  const int middle = boxX + static_cast<int>(CustomTopSnackbarHost::kWidth / 2);
  const std::uint32_t background = pixel(middle, boxY - 10);
  const auto& items = t.toasts.items();
  for (int i = 0; i + 1 < t.host->layout().shownCount; ++i) {
    const auto above = t.card(items[i]->id);
    const int gap = boxY + static_cast<int>(above.top + above.height + 4);
    // the cards' shadows darken the gap; a card behind would lighten it (the dark theme's surface)
    const std::uint32_t seen = pixel(middle, gap);
    for (int shift : {0, 8, 16}) {
      EXPECT_LE((seen >> shift) & 0xFF, (background >> shift) & 0xFF)
          << "the tucked toast shows between cards " << i << " and " << i + 1;
    }
  }
  t.shot("toast-tall-tucked");
}

// A notice leaves after its few seconds as before; an error or a warning stays until it could be
// read whole, longer the longer it is, and then goes by itself. Here the longest error the desktop
// shows (about 40 words with a terminal command), a short warning and a notice, side by side.
TEST(CustomTopSnackbarHostTest, ErrorsAndWarningsStayUntilTheyCanBeRead) {
  ToastWindow t;
  const std::string longError = AppStrings::desktopPrivilegeNoEffectBody();
  t.service.show(longError, std::string("Desktop Input"), SnackbarType::error);
  const std::string shortWarning = "The pairing code was used by another phone. Let it scan the new one.";
  t.service.show(shortWarning, std::nullopt, SnackbarType::warning);
  t.service.show("Deck synced");
  const auto items = t.toasts.items();
  ASSERT_EQ(items.size(), 3u);
  const std::string notice = items[0]->id, warning = items[1]->id, error = items[2]->id;
  t.showPosted();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return items[2]->visible; }));
  const auto shown = [&](const std::string& id) {
    for (const auto& item : t.toasts.items()) {
      if (item->id == id) return !item->dismissing;
    }
    return false;
  };
  const auto runFor = [&](int ms) {
    for (int passed = 0; passed < ms; passed += 100) t.frame(100);
  };

  runFor(5000);
  EXPECT_FALSE(shown(notice)) << "a notice leaves after its few seconds";
  EXPECT_TRUE(shown(warning)) << "the warning of " << shortWarning.size() << " characters went within 5 s";
  EXPECT_TRUE(shown(error)) << "the error of " << longError.size() << " characters went within 5 s";
  runFor(7000);  // 12 s: the long error read at 200 words a minute
  EXPECT_FALSE(shown(warning)) << "a short warning does not stay for as long as a long error";
  EXPECT_TRUE(shown(error)) << "the error of " << longError.size() << " characters went within 12 s";
  runFor(60000);
  EXPECT_TRUE(t.toasts.items().empty()) << "errors too go by themselves";
}

TEST(CustomTopSnackbarHostTest, ReducedMotionMovesAtOnceButKeepsTheTimers) {
  ThemeController::instance().setTheme(AppTheme::makeDark(true, AppUiDensity::compact));
  ToastWindow t;
  t.service.show("Deck synced");
  const std::string first = t.toasts.items().front()->id;
  t.showPosted();
  EXPECT_DOUBLE_EQ(t.card(first).opacity, 1) << "shown at rest on the frame it becomes visible";
  EXPECT_DOUBLE_EQ(t.card(first).dx, 0);

  t.service.show("Driver missing", std::nullopt, SnackbarType::warning);
  const std::string second = t.toasts.items().front()->id;
  EXPECT_DOUBLE_EQ(t.card(first).top, t.card(second).height + 8);
  EXPECT_DOUBLE_EQ(t.host->boxHeight(), t.host->layout().height);

  t.service.dismissById(second);
  EXPECT_DOUBLE_EQ(t.card(second).opacity, 0) << "gone from sight at once";
  t.frame(219);
  EXPECT_EQ(t.toasts.items().size(), 2u) << "still removed only after 220 ms";
  t.frame(1);
  EXPECT_EQ(t.toasts.items().size(), 1u);
  EXPECT_DOUBLE_EQ(t.card(first).top, 0);

  // The countdown still runs out and dismisses the toast.
  t.frame(4000);
  EXPECT_TRUE(t.toasts.items().empty() || t.toasts.items().front()->dismissing);
  ThemeController::instance().setTheme(AppTheme::makeDark(false, AppUiDensity::compact));
}


// The display's one pointer, moved and pressed through the X server (XTest): the display picks the
// window under it and GTK dispatches the event as it does a user's.
struct DisplayPointer {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  void moveTo(Gtk::Widget& widget, double x, double y) {
    auto* top = widget.get_toplevel();
    int wx = 0, wy = 0, ox = 0, oy = 0;
    ASSERT_TRUE(widget.translate_coordinates(*top, static_cast<int>(x), static_cast<int>(y), wx, wy));
    top->get_window()->get_origin(ox, oy);
    XTestFakeMotionEvent(display, -1, ox + wx, oy + wy, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
  }
  // Moves the pointer to (x, y) of `widget` and rests there: the display hands a motion on to the
  // program with the event after it, so a second one, a pixel further, follows.
  void restAt(Gtk::Widget& widget, double x, double y) {
    moveTo(widget, x, y);
    moveTo(widget, x + 1, y);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
  }
  void clickAt(Gtk::Widget& widget, double x, double y) {
    moveTo(widget, x, y);
    button(true);
    button(false);
  }
};

// A notice never takes a click meant for a control under it: on a page of buttons, a click on a
// card over a button acts on the button, while the card's own buttons (its action, its close
// button) take theirs. Where no control lies under a card, the card keeps the pointer (a swipe
// dismisses it). A hovered card stays, whatever lies under it.
TEST(CustomTopSnackbarHostTest, ACardLetsAClickThroughToTheControlUnderItAndTakesItsOwnButtons) {
  std::int64_t now = 0;
  setKitClock([&] { return now; });
  ManualClock clock;
  auto timers = std::make_shared<ManualTimerScheduler>(clock);
  SnackbarService service(timers);
  testing::ToastWatch toasts(service);
  Gtk::Window window;
  window.set_decorated(false);
  window.get_style_context()->add_class("kit-window");
  window.set_default_size(900, 600);
  window.move(0, 0);
  Gtk::Overlay overlay;
  // Six columns of eight cells: buttons, but for a column of boxes that take no focus (no control).
  Gtk::Grid page;
  page.set_row_homogeneous(true);
  page.set_column_homogeneous(true);
  std::map<Gtk::Widget*, int> clicks;
  std::vector<Gtk::Widget*> cells;
  for (int column = 0; column < 6; ++column) {
    for (int row = 0; row < 8; ++row) {
      Gtk::Widget* cell = nullptr;
      if (column == 4) {
        auto* box = Gtk::make_managed<Gtk::EventBox>();
        box->add(*Gtk::make_managed<Gtk::Label>("text"));
        box->signal_button_press_event().connect([&clicks, box](GdkEventButton*) {
          ++clicks[box];
          return true;
        });
        cell = box;
      } else {
        auto* button = Gtk::make_managed<Gtk::Button>("button");
        button->signal_clicked().connect([&clicks, button] { ++clicks[button]; });
        cell = button;
      }
      cell->set_hexpand(true);
      cell->set_vexpand(true);
      page.attach(*cell, column, row);
      cells.push_back(cell);
    }
  }
  overlay.add(page);
  window.add(overlay);
  window.show_all();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return overlay.get_allocated_height() >= 540; }));
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
  CustomTopSnackbarHost host(service, overlay);
  DisplayPointer pointer;
  pointer.moveTo(window, 5, 590);  // away from the stack

  // What lies under a point of the layer, and whether it is a button.
  const auto cellUnder = [&](double x, double y) -> Gtk::Widget* {
    int wx = 0, wy = 0;
    EXPECT_TRUE(host.translate_coordinates(page, static_cast<int>(x), static_cast<int>(y), wx, wy));
    for (Gtk::Widget* cell : cells) {
      const Gtk::Allocation a = cell->get_allocation();
      int cx = 0, cy = 0;
      cell->translate_coordinates(page, 0, 0, cx, cy);
      if (wx >= cx && wy >= cy && wx < cx + a.get_width() && wy < cy + a.get_height()) return cell;
    }
    return nullptr;
  };
  const auto total = [&] {
    int n = 0;
    for (const auto& [cell, count] : clicks) n += count;
    return n;
  };
  const auto post = [&](const std::string& message, std::optional<SnackbarAction> action = std::nullopt) {
    service.show(message, std::string("Theme Studio"), SnackbarType::success, std::move(action));
    const auto item = toasts.items().front();
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return item->visible; }));
    now += 400'000;  // the card's entry
    host.tick();
    EXPECT_TRUE(kestrune::test::waitForUiToCatchUp());
    return item;
  };

  int opened = 0;
  auto exported = post("Exported to ~/Kestrune/themes/carbon.kestrune-theme",
                       SnackbarAction{"Open Folder", [&] { ++opened; }});
  const auto frame = host.cardFrame(exported->id);
  ASSERT_TRUE(frame);
  const double middle = frame->top + frame->height / 2;
  // The card's kind tile, over a button of the page.
  Gtk::Widget* under = cellUnder(20, middle);
  ASSERT_TRUE(dynamic_cast<Gtk::Button*>(under)) << "the card lies over a button";
  pointer.clickAt(host, 20, middle);
  EXPECT_EQ(clicks[under], 1) << "the click on the card did not reach the button under it";
  EXPECT_FALSE(exported->dismissing);
  EXPECT_EQ(opened, 0);

  // Its action's button takes its click, whatever lies under it.
  const auto area = host.actionArea(exported->id);
  ASSERT_TRUE(area);
  pointer.clickAt(host, (*area)[0] + (*area)[2] / 2, (*area)[1] + (*area)[3] / 2);
  EXPECT_EQ(opened, 1) << "the card's button did not get the click";
  EXPECT_EQ(total(), 1) << "the click on the card's button reached the page";

  // Its close button too.
  auto saved = post("Theme saved");
  const auto savedFrame = host.cardFrame(saved->id);
  ASSERT_TRUE(savedFrame);
  const double savedMiddle = savedFrame->top + savedFrame->height / 2;
  ASSERT_TRUE(dynamic_cast<Gtk::Button*>(cellUnder(CustomTopSnackbarHost::kWidth - 21, savedMiddle)));
  pointer.clickAt(host, CustomTopSnackbarHost::kWidth - 21, savedMiddle);
  EXPECT_TRUE(saved->dismissing) << "the close button did not get the click";
  EXPECT_EQ(total(), 1) << "the click on the close button reached the page";
  now += 400'000;
  host.tick();
  timers->advance(std::chrono::milliseconds(400));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toasts.items().empty(); }));

  // Hovering a card over a button holds it; the pointer's leaving lets its countdown run again.
  auto held = post("Deck synced");
  const auto heldFrame = host.cardFrame(held->id);
  ASSERT_TRUE(heldFrame);
  pointer.restAt(host, 20, heldFrame->top + heldFrame->height / 2);
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return host.hovered(); })) << "the pointer over the card";
  const double before = host.remaining(held->id);
  now += 1'000'000;
  host.tick();
  EXPECT_DOUBLE_EQ(host.remaining(held->id), before) << "a hovered card counts down";
  pointer.restAt(window, 5, 590);
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return !host.hovered(); })) << "the pointer away from the card";
  now += 1'000'000;
  host.tick();
  EXPECT_LT(host.remaining(held->id), before);

  // Over the boxes that are no control the card keeps the pointer: a swipe to the right dismisses it.
  double free = -1;
  for (double x = 40; x < CustomTopSnackbarHost::kWidth - 80; x += 10) {
    if (dynamic_cast<Gtk::EventBox*>(cellUnder(x, heldFrame->top + heldFrame->height / 2)) &&
        dynamic_cast<Gtk::EventBox*>(cellUnder(x + 30, heldFrame->top + heldFrame->height / 2))) {
      free = x;
      break;
    }
  }
  ASSERT_GE(free, 0) << "no part of the card lies over the boxes";
  pointer.moveTo(host, free, heldFrame->top + heldFrame->height / 2);
  pointer.button(true);
  pointer.moveTo(host, free + 15, heldFrame->top + heldFrame->height / 2);
  pointer.moveTo(host, free + 30, heldFrame->top + heldFrame->height / 2);
  pointer.button(false);
  EXPECT_TRUE(held->dismissing) << "the swipe on the card did not dismiss it";
  EXPECT_EQ(total(), 1) << "the swipe on the card reached the page";
  pointer.moveTo(window, 5, 590);
  setKitClock(nullptr);
}

// A window of 900x600 at the screen's corner with a plain page, the toast layer over it and a dialog
// host for it, shown.
struct PlainPage {
  Gtk::Window window;
  Gtk::Overlay overlay;
  SnackbarService service;
  testing::ToastWatch toasts{service};
  CustomTopSnackbarHost host{service, overlay};
  CustomDialogHost dialogs{overlay};
  Gtk::Label page{"page"};
  PlainPage() {
    window.set_decorated(false);
    window.set_default_size(900, 600);
    window.move(0, 0);
    overlay.add(page);
    window.add(overlay);
    window.show_all();
  }
  // The toast shows, its card slid in whole and drawn.
  bool cameIn(const SnackbarItemData& toast) {
    return testing::RunMainLoopUntil([&] { return toast.visible; }) && testing::RunMainLoopUntil([&] {
             const auto card = host.cardFrame(toast.id);
             return card && card->opacity >= 1 && card->dx == 0;
           }) && kestrune::test::waitForUiToCatchUp();
  }
};

// Toasts posted while a dialog shows are drawn above its dim layer, and they take a click on their
// own buttons while a dialog opened from that dialog (on a dialog layer of its own, as the theme
// studio's import prompt is) holds the grab: the display's own pointer clicks the toast's button.
TEST(CustomTopSnackbarHostTest, StaysAboveDialogsOpenedLaterAndTakesClicksOnItsButtonsUnderTheirGrab) {
  PlainPage p;
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
  auto* studio = Gtk::make_managed<Gtk::Overlay>();
  studio->add(*Gtk::make_managed<Gtk::Label>("studio"));
  studio->set_size_request(500, 400);
  p.dialogs.showContent(*studio);
  CustomDialogHost prompts(*studio);
  prompts.show(*Gtk::make_managed<CustomDialog>(DialogOptions{.title = "Import"}));
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
  auto layers = p.overlay.get_children();
  ASSERT_GE(layers.size(), 3u);
  EXPECT_EQ(layers.back(), &p.host) << "the toast layer is the last one drawn";

  int opened = 0;
  p.service.show("Exported", std::string("Theme Studio"), SnackbarType::success,
                 SnackbarAction{"Open Folder", [&] { ++opened; }});
  const auto toast = p.toasts.items().front();
  ASSERT_TRUE(p.cameIn(*toast));
  const auto area = p.host.actionArea(toast->id);
  ASSERT_TRUE(area.has_value());
  DisplayPointer pointer;
  pointer.clickAt(p.host, (*area)[0] + (*area)[2] / 2, (*area)[1] + (*area)[3] / 2);
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return opened == 1; })) << "the toast's button did not get the click";
  EXPECT_TRUE(prompts.isShowing()) << "the click went to the prompt's dim layer";
  prompts.close();
  p.dialogs.close();
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
}

// A notice over an open dialog's dim layer keeps a click on its body: the dim layer closes its
// dialog when clicked, and a click meant for the notice must not close the dialog (and lose what
// was typed in it). A click on the dim layer beside the notice still closes the dialog.
TEST(CustomTopSnackbarHostTest, AClickOnANoticeOverADialogsDimLayerLeavesTheDialogOpen) {
  PlainPage p;
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());
  auto* field = Gtk::make_managed<Gtk::Entry>();
  auto* content = Gtk::make_managed<Gtk::Box>();
  content->add(*field);
  content->set_size_request(300, 200);
  content->set_halign(Gtk::ALIGN_CENTER);
  content->set_valign(Gtk::ALIGN_CENTER);
  int dismissed = 0;
  p.dialogs.showContent(*content, [&] {
    ++dismissed;
    p.dialogs.close();
  });
  ASSERT_TRUE(kestrune::test::waitForUiToCatchUp());

  p.service.show("Profile saved on this computer", std::string("Profile"), SnackbarType::success);
  const auto toast = p.toasts.items().front();
  ASSERT_TRUE(p.cameIn(*toast));
  const auto card = p.host.cardFrame(toast->id);
  ASSERT_TRUE(card);
  DisplayPointer pointer;
  // The card's kind tile, over the dim layer (the dialog's card stands in the middle).
  pointer.clickAt(p.host, 20, card->top + card->height / 2);
  EXPECT_TRUE(kestrune::test::waitForUiToCatchUp());
  EXPECT_EQ(dismissed, 0) << "the click on the notice closed the dialog under it";
  EXPECT_TRUE(p.dialogs.isShowing());
  // Beside the notice, the dim layer closes the dialog.
  pointer.clickAt(p.window, 5, 590);
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return dismissed == 1; })) << "a click on the dim layer closes the dialog";
}
}  // namespace
}  // namespace kestrune
