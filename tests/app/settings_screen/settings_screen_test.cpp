// The settings screen under a real X server: controls found by name, moved and clicked as a user
// would, and what lands in the stored record read back from the store's file.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/platform/udp_socket.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/state/broadcast_stream.h"
#include "app/core/storage/json_file.h"
#include "app/core/storage/state_store.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_navigation.h"
#include "app/features/settings/desktop_app_settings_view.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/auth/auth_services.h"
#include "app/features/home/home_cubit.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/settings/pairing_room_cubit_link.h"
#include "app/features/settings/settings_theme_follower.h"
#include "app/features/settings/settings_tab_page.h"
#include "core/src/localization/app_strings.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/widget_tree.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune {
namespace {

using testing_support::click;
using testing_support::findByName;
using testing_support::pump;
using testing_support::rowSlider;
using testing_support::rowSwitch;
using testing_support::rowValueLabel;
using testing_support::segmentOption;
using testing_support::Stage;

// The room as the screen sees it, answering a port move the way the room does (a room port on the
// relay ports moves below them).
class FakeRoomLink final : public SettingsRoomLink {
 public:
  RoomPortsView ports() const override { return current; }
  void updateNetworkPorts(int baseRelayPort, int roomPort, PortsDone done) override {
    requests.emplace_back(baseRelayPort, roomPort);
    current.baseRelayPort = baseRelayPort;
    current.roomPort = roomPort == baseRelayPort || roomPort == baseRelayPort + 1 ? baseRelayPort - 1 : roomPort;
    current.openRelayPorts = {current.baseRelayPort};
    changes.add(current);
    const RoomPortsView after = current;
    Glib::signal_idle().connect_once([after, done] { done(after); });
  }
  void clearLocalPlayerAppearance() override { ++appearanceClears; }
  void restoreLocalPlayerAppearance(const std::optional<std::string>& name, const std::optional<std::string>& avatar,
                                    const std::optional<std::string>& card) override {
    restoredLooks.push_back(name.value_or("-") + " " + avatar.value_or("-") + " " + card.value_or("-"));
  }
  StreamSubscription listenPorts(std::function<void(const RoomPortsView&)> onChange) override {
    return changes.listen(std::move(onChange));
  }

  RoomPortsView current{26760, 26759, {}, {"192.168.1.20", "10.0.0.4"}, {}, {}, {}, 26759};
  std::vector<std::pair<int, int>> requests;
  int appearanceClears = 0;
  std::vector<std::string> restoredLooks;
  BroadcastStream<RoomPortsView> changes;
};

class FakePermissionLink final : public SettingsPermissionLink {
 public:
  AppPermissionStatus statusOf(AppPermissionType p) const override {
    auto it = statuses.find(p);
    return it == statuses.end() ? AppPermissionStatus::notApplicable : it->second;
  }
  bool isLoading() const override { return loading; }
  void requestPermission(AppPermissionType p) override { requested.push_back(p); }
  bool canOpenSettings() const override { return false; }
  void openSettings(AppPermissionType) override {}
  StreamSubscription listen(std::function<void()> onChange) override {
    return changes.listen([onChange](int) { onChange(); });
  }

  std::map<AppPermissionType, AppPermissionStatus> statuses;
  bool loading = false;
  std::vector<AppPermissionType> requested;
  BroadcastStream<int> changes;
};

class FakeUpdateLink final : public SettingsUpdateLink {
 public:
  AppUpdateState state() const override { return current; }
  StreamSubscription listen(std::function<void(const AppUpdateState&)> onChange) override {
    return changes.listen(std::move(onChange));
  }
  void setAutoInstallUpdates(bool value) override { calls.push_back(value ? "auto on" : "auto off"); }
  void checkForUpdates() override { calls.push_back("check"); }
  void restartToApplyUpdate() override { calls.push_back("restart"); }
  void showUpdateDialog() override { calls.push_back("dialog"); }
  bool updatesItself() const override { return true; }

  AppUpdateState current{.status = AppUpdateStatus::idle, .currentVersion = "1.4.0"};
  std::vector<std::string> calls;
  BroadcastStream<AppUpdateState> changes;
};

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
    CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets");
    store = StateStore::open(dir.path());
    StateStore::install(store);
    settings = std::make_shared<SettingsCubit>();
    deps.settings = settings;
    deps.room = room;
    deps.permissions = permissions;
    deps.update = update;
  }
  void TearDown() override {
    stage.reset();
    view.reset();
    settings.reset();
    test::resetRuntime();
  }

  DesktopAppSettingsView& show(SettingsCategory category) {
    deps.initialCategory = category;
    stage.reset();
    view = std::make_unique<DesktopAppSettingsView>(deps);
    stage = std::make_unique<Stage>(*view, 1080, 680);
    settle();
    return *view;
  }
  // Lets holders publish and the view follow.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      test::drainMainLoop();
      pump();
    }
    if (stage) stage->layout();
  }
  template <class W = Gtk::Widget>
  W& named(const std::string& name) {
    Gtk::Widget* found = findByName(*view, name);
    EXPECT_NE(found, nullptr) << name;
    if (!found) throw std::runtime_error("no widget named " + name);
    auto* typed = dynamic_cast<W*>(found);
    if (!typed) throw std::runtime_error(name + " has another type");
    return *typed;
  }
  CustomGroupedListItem& row(const std::string& field) { return named<CustomGroupedListItem>("settings_row_" + field); }
  // The port fields' entries as the user types into them (the section may be rebuilt: each call
  // looks them up again).
  Gtk::Entry& relayPortField() { return named<Gtk::Entry>("settings_relay_port_field_entry"); }
  Gtk::Entry& roomPortField() { return named<Gtk::Entry>("settings_room_port_field_entry"); }
  // What the store holds on disk for the settings.
  nlohmann::json stored() {
    store->flush();
    return readJsonFile(dir / "SettingsCubit.json").value;
  }
  // Moves a slider as a drag does (the range's change-value signal).
  static void drag(CustomSlider& slider, double value) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(slider.gobj(), "change-value", GTK_SCROLL_JUMP, value, &handled);
  }
  // Keeps a picture of the screen for a person to look at, when $KESTRUNE_SHOT_DIR names a folder.
  void screenshot(const std::string& name) {
    const char* folder = std::getenv("KESTRUNE_SHOT_DIR");
    if (!folder) return;
    stage->layout();
    auto pixbuf = stage->window.get_pixbuf();
    ASSERT_TRUE(pixbuf);
    pixbuf->save(std::string(folder) + "/settings_" + name + ".png", "png");
  }

  test::TempDir dir;
  std::shared_ptr<StateStore> store;
  std::shared_ptr<SettingsCubit> settings;
  std::shared_ptr<FakeRoomLink> room = std::make_shared<FakeRoomLink>();
  std::shared_ptr<FakePermissionLink> permissions = std::make_shared<FakePermissionLink>();
  std::shared_ptr<FakeUpdateLink> update = std::make_shared<FakeUpdateLink>();
  SettingsScreenDeps deps;
  std::unique_ptr<DesktopAppSettingsView> view;
  std::unique_ptr<Stage> stage;
};

TEST_F(SettingsScreenTest, SlidersWriteWhileDraggingAndShowWhatTheRecordKeeps) {
  show(SettingsCategory::sticksTriggers);
  struct Case {
    const char* field;
    double dragTo;
    double stored;
    const char* label;
  };
  // Defaults first: the labels of an untouched record.
  const std::pair<const char*, const char*> defaults[] = {
      {"leftStickDeadzone", "5%"}, {"rightStickDeadzone", "5%"}, {"triggerDeadzone", "2%"}, {"rumbleStrength", "100%"}};
  for (const auto& [field, label] : defaults) EXPECT_EQ(rowValueLabel(row(field))->get_text(), label) << field;

  const Case cases[] = {
      {"triggerDeadzone", 0.35, 0.3, "30%"},  // past the end of the track: the record's limit
      {"leftStickDeadzone", 0.17, 0.17, "17%"},
      {"rumbleStrength", 0.0, 0.1, "10%"},
      {"rumbleStrength", 0.55, 0.55, "55%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    drag(*rowSlider(row(c.field)), c.dragTo);
    settle();
    EXPECT_DOUBLE_EQ(stored()[c.field].get<double>(), c.stored);
    EXPECT_DOUBLE_EQ(rowSlider(row(c.field))->get_value(), c.stored);
    EXPECT_EQ(rowValueLabel(row(c.field))->get_text(), c.label);
  }

  // Rumble off keeps the intensity.
  rowSwitch(row("rumbleEnabled"))->set_active(false);
  settle();
  EXPECT_FALSE(stored()["rumbleEnabled"].get<bool>());
  EXPECT_DOUBLE_EQ(stored()["rumbleStrength"].get<double>(), 0.55);
  screenshot("controller");
}

TEST_F(SettingsScreenTest, GyroscopeRowsWriteTheirFieldsAndFollowChangesFromCode) {
  show(SettingsCategory::gyroscope);
  EXPECT_EQ(rowValueLabel(row("gyroSensitivity"))->get_text(), "1.0x");
  EXPECT_EQ(rowValueLabel(row("gyroDeadzone"))->get_text(), "0.0°/s");

  drag(*rowSlider(row("gyroSensitivity")), 0.0);
  drag(*rowSlider(row("gyroDeadzone")), 2.5);
  rowSwitch(row("invertGyroYaw"))->set_active(true);
  rowSwitch(row("accelEnabled"))->set_active(false);
  settle();
  const nlohmann::json json = stored();
  EXPECT_DOUBLE_EQ(json["gyroSensitivity"].get<double>(), 0.25) << "the slider's first stop is the record's minimum";
  EXPECT_DOUBLE_EQ(json["gyroDeadzone"].get<double>(), 2.5);
  EXPECT_TRUE(json["invertGyroYaw"].get<bool>());
  EXPECT_FALSE(json["accelEnabled"].get<bool>());
  EXPECT_EQ(rowValueLabel(row("gyroSensitivity"))->get_text(), "0.25x");
  EXPECT_EQ(rowValueLabel(row("gyroDeadzone"))->get_text(), "2.5°/s");
  screenshot("gyroscope");

  // A change from elsewhere moves the controls without writing anything back.
  std::vector<DsuSettings> heard;
  auto subscription = settings->listen([&](const DsuSettings& s) { heard.push_back(s); });
  settings->resetToDefaults();
  settle();
  EXPECT_FALSE(rowSwitch(row("invertGyroYaw"))->get_active());
  EXPECT_TRUE(rowSwitch(row("accelEnabled"))->get_active());
  EXPECT_DOUBLE_EQ(rowSlider(row("gyroDeadzone"))->get_value(), 0.0);
  EXPECT_EQ(heard.size(), 1u) << "moving the controls from the record must not set the record again";
}

TEST_F(SettingsScreenTest, PortsApplyFromFieldsPresetsAndDefaults) {
  show(SettingsCategory::networkDsu);
  // The section may be rebuilt when the room's ports change: look the line up each time.
  auto feedback = [&] { return named<Gtk::Label>("settings_port_feedback").get_text(); };
  EXPECT_EQ(feedback(), "LAN IP: 192.168.1.20, 10.0.0.4 · DSU: 127.0.0.1:26760");
  screenshot("network");

  relayPortField().set_text(" 26762 ");
  roomPortField().set_text("26762");
  click(named("settings_apply_ports_button"));
  settle();
  ASSERT_EQ(room->requests.size(), 1u);
  EXPECT_EQ(room->requests[0], std::make_pair(26762, 26762));
  // The room moved the room port off the relay port: fields, feedback and record show what it took.
  EXPECT_EQ(relayPortField().get_text(), "26762");
  EXPECT_EQ(roomPortField().get_text(), "26761");
  EXPECT_EQ(feedback(), "Applied! Emulator DSU Port: 26762 · Room Port: 26761");
  const AppColors& palette = ThemeController::instance().colors();
  EXPECT_EQ(styleColor(named("settings_port_feedback")), palette.green) << "success reads green";
  EXPECT_EQ(stored()["port"], 26762);
  EXPECT_EQ(row("portPreset").segmentedControl()->selectedIndex(), 1);

  // Letters in the room field block every preset: only the validation line changes.
  roomPortField().set_text("abc");
  click(segmentOption(*row("portPreset").segmentedControl(), 2));
  settle();
  EXPECT_EQ(room->requests.size(), 1u);
  EXPECT_EQ(feedback(), "Please enter a valid UDP port between 1024 and 65535.");
  EXPECT_EQ(styleColor(named("settings_port_feedback")), palette.error);
  EXPECT_EQ(roomPortField().get_text(), "abc") << "what was typed stays";

  click(named("settings_default_ports_button"));
  settle();
  EXPECT_EQ(room->requests.back(), std::make_pair(26760, 26759));
  EXPECT_EQ(roomPortField().get_text(), "26759");
  EXPECT_EQ(stored()["port"], 26760);

  click(segmentOption(*row("broadcastRateMode").segmentedControl(), 3));
  settle();
  EXPECT_EQ(stored()["broadcastRateMode"], 3);
  EXPECT_EQ(row("broadcastRateMode").segmentedControl()->selectedIndex(), 3);
}

TEST_F(SettingsScreenTest, ApplyPortsMovesARealRoomOnLoopback) {
  room_test::RoomHarness h;
  deps.room = std::make_shared<PairingRoomCubitLink>(room_test::roomCubitOf(h));
  show(SettingsCategory::networkDsu);
  EXPECT_EQ(relayPortField().get_text(), std::to_string(h.base));

  const int relay = h.base + 4;
  relayPortField().set_text(std::to_string(relay));
  roomPortField().set_text(std::to_string(relay + 3));
  click(named("settings_apply_ports_button"));
  kestrune::testing::RunMainLoopUntil([&] { return settings->state().port == relay; });
  settle();
  EXPECT_EQ(stored()["port"], relay);
  EXPECT_EQ(roomPortField().get_text(), std::to_string(relay + 3));
  room_test::EmulatorClient emulator;
  emulator.askPortInfo(relay, {0});
  EXPECT_EQ(emulator.waitFor(1, [](const UdpDatagram& d) { return room_test::u32At(d.data, 0) == dsu::kServerMagic; })
                .size(),
            1u)
      << "the DSU server answers on the new port";
}

// A DSU port that another program holds is never "Applied!", and nothing of it applies: the room
// keeps serving its port, both saved records keep it (also across a restart), and the line says
// so in the error colour, naming the holder (here this very test program).
TEST_F(SettingsScreenTest, ApplyPortsToAHeldPortKeepsTheWorkingPortServedAndSaved) {
  room_test::RoomHarness h;
  deps.room = std::make_shared<PairingRoomCubitLink>(room_test::roomCubitOf(h));
  settings->setPort(h.base);
  show(SettingsCategory::networkDsu);
  std::string error;
  auto held = UdpSocket::bind("0.0.0.0", 0, UdpBindOptions{.reuseAddress = false, .broadcast = false}, &error);
  ASSERT_TRUE(held) << error;
  const int port = held->localPort();
  relayPortField().set_text(std::to_string(port));
  roomPortField().set_text(std::to_string(h.roomPort - 2));
  click(named("settings_apply_ports_button"));
  auto feedback = [&] { return std::string(named<Gtk::Label>("settings_port_feedback").get_text()); };
  kestrune::testing::RunMainLoopUntil([&] { return feedback().find(std::to_string(port)) != std::string::npos; });
  settle();
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  EXPECT_EQ(feedback(), AppStrings::desktopPortHeldByFeedback(port, program, ::getpid()) + " " +
                            AppStrings::desktopPortKeptFeedback(h.base));
  EXPECT_EQ(feedback().find("Applied"), std::string::npos);
  EXPECT_EQ(styleColor(named("settings_port_feedback")), ThemeController::instance().colors().error);

  // An emulator on the working port still gets its answers.
  room_test::EmulatorClient emulator;
  emulator.askPortInfo(h.base, {0});
  EXPECT_EQ(emulator.waitFor(1, [](const UdpDatagram& d) { return room_test::u32At(d.data, 0) == dsu::kServerMagic; })
                .size(),
            1u)
      << "the DSU server still answers on the working port " << h.base;
  const auto snapshot = h.room->currentSnapshot();
  EXPECT_EQ(snapshot.baseRelayPort, h.base);
  EXPECT_EQ(snapshot.roomPort, h.roomPort) << "the room port of the refused request is not taken either";
  // Both records on disk keep the working ports: a restart serves them again.
  EXPECT_EQ(stored()["port"], h.base);
  h.store->flush();
  const auto roomRecord = readJsonFile(h.store->pathForKey(PairingRoomService::kSettingsKey)).value;
  EXPECT_EQ(roomRecord["baseRelayPort"], h.base) << roomRecord.dump();
  EXPECT_EQ(roomRecord["roomPort"], h.roomPort) << roomRecord.dump();
}

// The phone room port follows the DSU port's rule: a held one is never "Applied!" and nothing of
// the request applies, neither the DSU port asked for beside it. A room that started on a free
// port because its saved one was held is not "Applied!" on that port either, until it is free.
TEST_F(SettingsScreenTest, ApplyPortsToAHeldRoomPortKeepsThePortsPhonesReachAndSaysWhoHoldsIt) {
  std::string error;
  auto held = UdpSocket::bind("0.0.0.0", 0, UdpBindOptions{.reuseAddress = false, .broadcast = false}, &error);
  ASSERT_TRUE(held) << error;
  const int port = held->localPort();
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  auto feedback = [&] { return std::string(named<Gtk::Label>("settings_port_feedback").get_text()); };
  auto roomRecord = [](room_test::RoomHarness& h) {
    h.store->flush();
    return readJsonFile(h.store->pathForKey(PairingRoomService::kSettingsKey)).value;
  };
  auto apply = [&](int relay, int room) {
    named<Gtk::Label>("settings_port_feedback").set_text("");
    relayPortField().set_text(std::to_string(relay));
    roomPortField().set_text(std::to_string(room));
    click(named("settings_apply_ports_button"));
    EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !feedback().empty(); }));
    settle();
  };

  {
    room_test::RoomHarness h;
    deps.room = std::make_shared<PairingRoomCubitLink>(room_test::roomCubitOf(h));
    settings->setPort(h.base);
    show(SettingsCategory::networkDsu);
    apply(h.base + 4, port);
    EXPECT_EQ(feedback(), AppStrings::desktopRoomPortHeldByFeedback(port, program, ::getpid()) + " " +
                              AppStrings::desktopRoomPortKeptFeedback(h.roomPort));
    EXPECT_EQ(styleColor(named("settings_port_feedback")), ThemeController::instance().colors().error);
    const auto snapshot = h.room->currentSnapshot();
    EXPECT_EQ(snapshot.payload.port, h.roomPort) << "the room stays where phones reach it";
    EXPECT_EQ(snapshot.roomPort, h.roomPort);
    EXPECT_EQ(snapshot.baseRelayPort, h.base) << "the DSU port of the refused request is not taken either";
    room_test::PhoneSimulator phone(0x7001);
    phone.sendHello(h.session(), h.roomPort, 0, phone.port());
    EXPECT_FALSE(phone.waitFor(1, room_test::isPairAck).empty()) << "phones still pair on the room port";
    EXPECT_EQ(stored()["port"], h.base);
    EXPECT_EQ(roomRecord(h)["roomPort"], h.roomPort) << roomRecord(h).dump();
    EXPECT_EQ(roomRecord(h)["baseRelayPort"], h.base) << roomRecord(h).dump();
    stage.reset();
    view.reset();
    deps.room = room;
  }

  // The saved room port was held at the start: the room took a free one, and applying the saved
  // one again while it is held is refused without claiming it is in use.
  const int base = room_test::randomBasePort();
  room_test::RoomHarness h(false, nlohmann::json{{"roomPort", port}, {"baseRelayPort", base}}, true, base);
  ASSERT_NE(h.room->currentSnapshot().payload.port, port);
  deps.room = std::make_shared<PairingRoomCubitLink>(room_test::roomCubitOf(h));
  settings->setPort(base);
  show(SettingsCategory::networkDsu);
  apply(base, port);
  EXPECT_EQ(feedback(), AppStrings::desktopRoomPortHeldByFeedback(port, program, ::getpid()));
  EXPECT_NE(h.room->currentSnapshot().payload.port, port);

  // Once the other program lets it go, the same request is served and says so.
  held.reset();
  apply(base, port);
  EXPECT_EQ(feedback(), AppStrings::desktopPortAppliedFeedback(base, port));
  EXPECT_EQ(styleColor(named("settings_port_feedback")), ThemeController::instance().colors().green);
  EXPECT_EQ(h.room->currentSnapshot().payload.port, port) << "phones reach the room on the port applied";
  room_test::PhoneSimulator phone(0x7002);
  phone.sendHello(h.session(), port, 0, phone.port());
  EXPECT_FALSE(phone.waitFor(1, room_test::isPairAck).empty()) << "a phone pairs on the applied port";
  EXPECT_EQ(roomRecord(h)["roomPort"], port);
}

TEST_F(SettingsScreenTest, ClosingTheScreenBeforeTheRoomAnswersStillStoresThePort) {
  show(SettingsCategory::networkDsu);
  view->applyPorts(26770, 26769);
  stage.reset();
  view.reset();  // the tab is left while the room moves
  settle();
  EXPECT_EQ(room->requests.back(), std::make_pair(26770, 26769));
  EXPECT_EQ(stored()["port"], 26770);
}

TEST_F(SettingsScreenTest, ResetRestoresTheRecordThePortsAndTheRoomsLook) {
  settings->updatePlayerAppearance("Max", "https://a/b.png");
  settings->setReduceMotion(true);
  show(SettingsCategory::systemOnboarding);
  EXPECT_TRUE(rowSwitch(row("reduceMotion"))->get_active());

  click(named("settings_reset_defaults_button"));
  settle();
  EXPECT_EQ(settings->state(), DsuSettings::defaults());
  EXPECT_FALSE(rowSwitch(row("reduceMotion"))->get_active());
  EXPECT_EQ(room->appearanceClears, 1) << "the room forgets the player's look as well";
  ASSERT_FALSE(room->requests.empty());
  EXPECT_EQ(room->requests.back(), std::make_pair(26760, 26759));
  EXPECT_TRUE(stored()["playerDisplayName"].is_null());
}

// The reset is immediate and its toast undoes it: the record as it was, the room's ports and the
// player's look in the room.
TEST_F(SettingsScreenTest, ResetSaysSoAndItsToastUndoesIt) {
  class NoOverlay final : public SnackbarOverlay {
   public:
    void mount() override {}
    void unmount() override {}
    void afterNextFrame(std::function<void()>) override {}
  } overlay;
  auto toasts = std::make_shared<SnackbarService>();
  toasts->attachOverlay(&overlay);
  getIt().registerSingleton<SnackbarService>(toasts);
  kestrune::testing::ToastWatch shown(toasts);
  settings->updatePlayerAppearance("Max", "https://a/b.png", std::nullopt, "solar_flare");
  settings->setReduceMotion(true);
  show(SettingsCategory::networkDsu);
  relayPortField().set_text("26770");
  roomPortField().set_text("26769");
  click(named("settings_apply_ports_button"));
  settle();
  const DsuSettings before = settings->state();
  ASSERT_EQ(before.port, 26770);

  click(named("settings_reset_defaults_button"));
  settle();
  EXPECT_EQ(settings->state(), DsuSettings::defaults()) << "at once";
  ASSERT_EQ(shown.items().size(), 1u);
  const auto toast = shown.items().front();
  EXPECT_EQ(toast->message, "All settings are back to their defaults.");
  ASSERT_TRUE(toast->action.has_value()) << "no Undo";
  EXPECT_EQ(toast->action->label, "Undo");
  EXPECT_GE(toast->displayDuration, std::chrono::seconds(10)) << "time to find the way back";
  EXPECT_TRUE(toast->action->answersUndoKey) << "Ctrl+Z undoes the reset while the toast shows";
  EXPECT_FALSE(toast->action->takesFocus) << "a click keeps the focus where it is";
  toast->action->run();
  settle();
  EXPECT_EQ(settings->state(), before);
  EXPECT_EQ(room->requests.back(), std::make_pair(26770, 26769));
  EXPECT_EQ(room->restoredLooks, (std::vector<std::string>{"Max https://a/b.png solar_flare"}));
  EXPECT_EQ(relayPortField().get_text(), "26770");
  EXPECT_EQ(stored()["port"], 26770);
}

TEST_F(SettingsScreenTest, AppearanceRowsFollowTheirHolders) {
  std::vector<std::string> routes;
  int onboardingResets = 0;
  deps.navigate = [&](const std::string& route) { routes.push_back(route); };
  deps.resetOnboarding = [&] { ++onboardingResets; };
  show(SettingsCategory::systemOnboarding);

  // The system setting shows as Dark; choosing Dark stores dark.
  EXPECT_EQ(row("themeMode").segmentedControl()->selectedIndex(), 0);
  click(segmentOption(*row("themeMode").segmentedControl(), 0));
  settle();
  EXPECT_EQ(stored()["themeMode"], 2);
  click(segmentOption(*row("themeMode").segmentedControl(), 1));
  settle();
  EXPECT_EQ(stored()["themeMode"], 1);

  // No window state holder: the density row changes nothing.
  const int densityBefore = row("uiDensity").segmentedControl()->selectedIndex();
  click(segmentOption(*row("uiDensity").segmentedControl(), 2));
  settle();
  EXPECT_EQ(row("uiDensity").segmentedControl()->selectedIndex(), densityBefore);

  // Idle updater: the idle texts, and "Check for Updates" asks the updater.
  EXPECT_NE(findByName(row("updateStatus"), "settings_check_updates_button"), nullptr);
  click(named("settings_check_updates_button"));
  EXPECT_EQ(update->calls, std::vector<std::string>{"check"});

  // The button says what it does: it starts the wizard here, it opens no guide.
  auto* wizardButton = dynamic_cast<CustomElevatedButton*>(&named("settings_rerun_wizard_button"));
  ASSERT_NE(wizardButton, nullptr);
  EXPECT_EQ(wizardButton->label().get_text(), AppStrings::desktopRerunWizardBtn());
  click(named("settings_rerun_wizard_button"));
  EXPECT_EQ(onboardingResets, 1);
  EXPECT_EQ(routes, std::vector<std::string>{"/onboarding"});
  screenshot("appearance");
}

// Every change on the appearance section (a switch, a check for updates, the motion setting)
// rebuilds it; it comes back where it was scrolled, so the row just used stays in view.
TEST_F(SettingsScreenTest, ARebuildKeepsTheSectionsScrolledPlace) {
  deps.initialCategory = SettingsCategory::systemOnboarding;
  view = std::make_unique<DesktopAppSettingsView>(deps);
  stage = std::make_unique<Stage>(*view, 800, 520);
  settle();
  auto scrolled = [&] {
    return named<Gtk::ScrolledWindow>("settings_section_pane").get_vadjustment();
  };
  auto adjustment = scrolled();
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 100) << "the section must scroll at 800x520";
  const double bottom = adjustment->get_upper() - adjustment->get_page_size();
  adjustment->set_value(bottom);
  settle();

  struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"update notification switch", [&] {
         update->current.autoInstallUpdates = !update->current.autoInstallUpdates;
         update->changes.add(update->current);
       }},
      {"check for updates", [&] {
         update->current.status = AppUpdateStatus::checking;
         update->changes.add(update->current);
       }},
      {"reduce motion", [&] { settings->setReduceMotion(!settings->state().reduceMotion); }},
  };
  for (const Step& step : steps) {
    step.change();
    settle();
    EXPECT_NEAR(scrolled()->get_value(), bottom, 1.0) << step.name;
  }

  // Another section opens at its top.
  view->showCategory(SettingsCategory::gyroscope);
  settle();
  EXPECT_EQ(scrolled()->get_value(), 0.0) << "a new section";
}

TEST_F(SettingsScreenTest, UpdateButtonFollowsTheUpdaterState) {
  update->current = {.status = AppUpdateStatus::readyToRestart, .currentVersion = "1.4.0", .latestVersion = "1.5.0"};
  show(SettingsCategory::systemOnboarding);
  click(named("settings_update_now_button"));
  EXPECT_EQ(update->calls, std::vector<std::string>{"restart"});

  update->current = {.status = AppUpdateStatus::downloading, .currentVersion = "1.4.0", .latestVersion = "1.5.0",
                     .downloadProgress = 0.42};
  update->changes.add(update->current);
  settle();
  auto& busy = named<CustomElevatedButton>("settings_update_now_button");
  EXPECT_TRUE(busy.isLoading());
  EXPECT_FALSE(busy.isEnabled());
}

TEST_F(SettingsScreenTest, PermissionRowsShowGrantedOrTheRequestButton) {
  permissions->statuses[AppPermissionType::accessibility] = AppPermissionStatus::denied;
  permissions->statuses[AppPermissionType::firewallUdp] = AppPermissionStatus::granted;
  show(SettingsCategory::diagnostics);
  EXPECT_EQ(findByName(*view, "settings_request_permission_firewallUdp"), nullptr);
  EXPECT_EQ(findByName(*view, "settings_request_permission_localNetwork"), nullptr) << "not applicable counts as granted";
  EXPECT_TRUE(named<CustomGroupedListItem>("settings_permission_accessibility").isSelected()) << "highlighted";
  EXPECT_FALSE(named<CustomGroupedListItem>("settings_permission_firewallUdp").isSelected());
  EXPECT_EQ(findByName(*view, "settings_open_settings_accessibility"), nullptr) << "no settings page to open here";
  click(named("settings_request_permission_accessibility"));
  EXPECT_EQ(permissions->requested, std::vector<AppPermissionType>{AppPermissionType::accessibility});
  screenshot("permissions");

  permissions->loading = true;
  permissions->changes.add(0);
  settle();
  EXPECT_FALSE(named<CustomElevatedButton>("settings_request_permission_accessibility").isEnabled());

  // Without the permission holder the section is empty below its heading.
  deps.permissions = nullptr;
  show(SettingsCategory::diagnostics);
  EXPECT_EQ(findByName(*view, "settings_permission_accessibility"), nullptr);
  EXPECT_NE(findByName(*view, "settings_section_heading"), nullptr);
}

// On no network but loopback, local network access is not ticked: its row says that no phone can
// reach the room and what to do (there is nothing to ask the system for), and it follows the room
// once a network is up.
TEST_F(SettingsScreenTest, LocalNetworkAccessIsNotTickedWithOnlyLoopback) {
  const auto texts = [&] {
    std::vector<std::string> shown;
    for (auto* label : widget_tree::all<Gtk::Label>(named("settings_permission_localNetwork"))) {
      shown.push_back(label->get_text());
    }
    return shown;
  };
  const auto says = [&](const std::string& text) {
    const auto shown = texts();
    return std::find(shown.begin(), shown.end(), text) != shown.end();
  };
  room->current.hostIps = {"127.0.0.1"};
  show(SettingsCategory::diagnostics);
  EXPECT_TRUE(says("Local Network Access"));
  EXPECT_TRUE(says(AppStrings::desktopNoLanBody()));
  EXPECT_FALSE(says(AppStrings::permissionDescription("localNetwork")));
  EXPECT_TRUE(named<CustomGroupedListItem>("settings_permission_localNetwork").isSelected()) << "highlighted";
  EXPECT_EQ(findByName(*view, "settings_request_permission_localNetwork"), nullptr) << "nothing to ask for";
  screenshot("permissions_no_network");

  room->current.hostIps = {"192.168.1.20"};
  room->changes.add(room->current);
  settle();
  EXPECT_FALSE(says(AppStrings::desktopNoLanBody()));
  EXPECT_TRUE(says(AppStrings::permissionDescription("localNetwork")));
  EXPECT_FALSE(named<CustomGroupedListItem>("settings_permission_localNetwork").isSelected());
}

TEST_F(SettingsScreenTest, SidebarSwitchesSectionsAndTells) {
  std::vector<SettingsCategory> told;
  deps.onCategorySelected = [&](SettingsCategory c) { told.push_back(c); };
  show(SettingsCategory::networkDsu);
  click(named("settings_sidebar_gyroscope"));
  settle();
  EXPECT_TRUE(widget_tree::withClass(named("settings_sidebar_gyroscope"), "kit-sidebar-item")->get_style_context()->has_class("selected"))
      << "the sidebar marks the section";
  EXPECT_EQ(told, std::vector<SettingsCategory>{SettingsCategory::gyroscope});
  EXPECT_EQ(named<Gtk::Label>("settings_section_heading").get_text(), "Sensors & Gyroscope");

  // The section a switch replaces is destroyed, its rows no longer following their holders.
  static int sectionsGone = 0;  // outlives the view even when the check fails
  sectionsGone = 0;
  testing_support::countWhenGone(named("settings_section_heading"), sectionsGone);
  view->showCategory(SettingsCategory::rumblePower);
  settle();
  EXPECT_EQ(sectionsGone, 1);
  EXPECT_EQ(named<Gtk::Label>("settings_section_heading").get_text(), "Controller & Haptics");
  EXPECT_NE(findByName(*view, "settings_row_triggerDeadzone"), nullptr);

  view->showCategory(SettingsCategory::profile);
  settle();
  EXPECT_EQ(named<Gtk::Label>("settings_section_heading").get_text(), "Profile & Account");
  EXPECT_NE(findByName(*view, "settings_account_slot"), nullptr) << "the account button's place is kept";
}

TEST_F(SettingsScreenTest, PageFindsTheRegisteredHolders) {
  room_test::RoomHarness h;
  ServiceRegistry registry;
  registry.registerSingleton<RouteTable>(std::make_shared<RouteTable>());
  registerSettingsModule(registry, ShellEnvironment{});
  registry.registerSingleton<PairingRoomCubit>(room_test::roomCubitOf(h));
  registry.registerSingleton<NativeBridgeService>(std::shared_ptr<NativeBridgeService>(&h.bridge, [](auto*) {}));
  registerPermissionModule(registry, ShellEnvironment{});
  registry.get<PermissionCubit>()->initialize();
  // The module gave "/settings" its page.
  const auto* builder = registry.get<RouteTable>()->page(AppRouteId::settings);
  ASSERT_NE(builder, nullptr);
  std::unique_ptr<Gtk::Widget> routed((*builder)(RouteMatch{}));
  ASSERT_NE(findByName(*routed, "settings_tab_page"), nullptr);
  EXPECT_EQ(findByName(*routed, "settings_back_button"), nullptr) << "the console shell's rail leads back";
  routed.reset();

  SettingsTabPage page(registry, {.initialCategory = SettingsCategory::networkDsu});
  Stage pageStage(page, 1080, 680);
  settle();
  pageStage.layout();
  EXPECT_EQ(testing_support::namedWidget<Gtk::Entry>(page, "settings_relay_port_field_entry")->get_text(), std::to_string(h.base));
  EXPECT_EQ(testing_support::namedWidget<Gtk::Entry>(page, "settings_room_port_field_entry")->get_text(), std::to_string(h.roomPort));

  // The permission rows follow the permission holder, which asks the host: the stand-in host
  // says the room's ports are open.
  widget_tree::first<DesktopAppSettingsView>(page)->showCategory(SettingsCategory::diagnostics);
  kestrune::testing::RunMainLoopUntil(
      [&] { return findByName(page, "settings_permission_firewallUdp") != nullptr && !registry.get<PermissionCubit>()->state().isLoading; },
      2000);
  settle();
  pageStage.layout();
  EXPECT_EQ(registry.get<PermissionCubit>()->state().statusOf(AppPermissionType::firewallUdp), AppPermissionStatus::granted);
  EXPECT_EQ(findByName(page, "settings_request_permission_firewallUdp"), nullptr);
  EXPECT_NE(findByName(page, "settings_permission_accessibility"), nullptr);
}

// The page of "/settings" shows the section the shell holds: it opens where the user left it, tells
// the shell of a sidebar choice, and follows the title bar's DSU chip while it shows another section.
TEST_F(SettingsScreenTest, TheRoutedPageFollowsTheShellsSection) {
  ServiceRegistry registry;
  registry.registerSingleton<RouteTable>(std::make_shared<RouteTable>());
  registerSettingsModule(registry, ShellEnvironment{});
  auto home = std::make_shared<HomeCubit>();
  registry.registerSingleton<HomeCubit>(home);
  home->selectSettingsCategory(SettingsCategory::diagnostics);
  const auto* builder = registry.get<RouteTable>()->page(AppRouteId::settings);
  ASSERT_NE(builder, nullptr);
  auto heading = [](Gtk::Widget& page) {
    auto* label = dynamic_cast<Gtk::Label*>(findByName(page, "settings_section_heading"));
    return label ? std::string(label->get_text()) : std::string("(no heading)");
  };
  {
    // The page is managed: the stage's window takes it and destroys it with itself.
    Gtk::Widget* page = (*builder)(RouteMatch{});
    Stage pageStage(*page, 1080, 680);
    settle();
    EXPECT_EQ(heading(*page), settingsSectionHeading(SettingsCategory::diagnostics)) << "opens on the shell's section";
    click(*findByName(*page, "settings_sidebar_gyroscope"));
    settle();
    EXPECT_EQ(home->state().activeSettingsCategory, SettingsCategory::gyroscope) << "the shell is told";
    EXPECT_EQ(heading(*page), settingsSectionHeading(SettingsCategory::gyroscope));
    // the DSU chip, while the page shows
    home->selectSettingsCategory(SettingsCategory::networkDsu);
    settle();
    EXPECT_EQ(heading(*page), settingsSectionHeading(SettingsCategory::networkDsu));
    click(*findByName(*page, "settings_sidebar_systemOnboarding"));
    settle();
  }
  // Settings opened again: where the user left it.
  Gtk::Widget* page = (*builder)(RouteMatch{});
  Stage pageStage(*page, 1080, 680);
  settle();
  EXPECT_EQ(heading(*page), settingsSectionHeading(SettingsCategory::systemOnboarding));
}

// What the settings page with its account button needs: routes, settings, sign-in and a room.
void registerPageWithAccount(ServiceRegistry& registry, room_test::RoomHarness& h) {
  registry.registerSingleton<RouteTable>(std::make_shared<RouteTable>());
  registerSettingsModule(registry, ShellEnvironment{});
  registerAuthServices(registry);
  registry.registerSingleton<PairingRoomCubit>(room_test::roomCubitOf(h));
}

TEST_F(SettingsScreenTest, ProfileCategoryShowsTheProfileSectionAndTheAccountButton) {
  room_test::RoomHarness h;
  ServiceRegistry registry;
  registerPageWithAccount(registry, h);
  SettingsTabPage page(registry, {.initialCategory = SettingsCategory::profile});
  Stage pageStage(page, 1080, 680);
  settle();
  pageStage.layout();
  ASSERT_NE(findByName(page, "profile_section"), nullptr);
  // The account row's button is the page's one way to sign in: the sidebar has none beside it.
  ASSERT_NE(findByName(page, "profile_sign_in_button"), nullptr);
  EXPECT_EQ(findByName(page, "settings_account_button"), nullptr);
  auto* name = dynamic_cast<Gtk::Label*>(findByName(page, "profile_display_name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->get_text(), "Guest Player");

  // Choosing a tile reaches the record and the room's own slot.
  auto* tile = findByName(page, "profile_background_tile_solar_flare");
  ASSERT_NE(tile, nullptr);
  click(*tile);
  settle();
  EXPECT_EQ(registry.get<SettingsCubit>()->state().playerCardBackgroundId, "solar_flare");

  EXPECT_NE(findByName(page, "profile_background_tile_solar_flare"), tile) << "the gallery was built again";
  pageStage.layout();
  testing_support::writeWindowPicture(pageStage.window, "settings_profile");
  registry.get<AuthCubit>()->close();
}

// In the smallest window the sidebar is narrow: its entries and the account and reset buttons take
// two lines instead of an ellipsis, the sidebar keeps its share of the width, and the page fits
// beside the rail (the port fields' captions wrap too). On the profile page, the account row's
// button and subtitle share the narrow width without either being cut.
TEST_F(SettingsScreenTest, SidebarButtonsShowTheirWholeTextsInTheSmallestWindow) {
  test::LiveSourceLocalization live;
  room_test::RoomHarness h;
  ServiceRegistry registry;
  registerPageWithAccount(registry, h);
  for (const char* language : {"en", "de", "es", "pt", "ja"}) {
    SCOPED_TRACE(language);
    live.localization.setLocale(language);
    SettingsTabPage page(registry, {.initialCategory = SettingsCategory::networkDsu});
    // What the shell leaves the page of an 800 × 520 window: less the rail and the title bar.
    Stage pageStage(page, 800 - 168, 520 - 30);
    settle();
    pageStage.layout();
    EXPECT_LE(page.get_allocated_width(), 800 - 168) << "the page widens the window";
    auto* account = findByName(page, "settings_account_button");
    ASSERT_NE(account, nullptr);
    auto* accountButton = dynamic_cast<CustomElevatedButton*>(dynamic_cast<Gtk::Box*>(account)->get_children().front());
    auto* reset = dynamic_cast<CustomTextButton*>(findByName(page, "settings_reset_defaults_button"));
    ASSERT_NE(accountButton, nullptr);
    ASSERT_NE(reset, nullptr);
    std::vector<Gtk::Label*> labels = {&accountButton->label(), &reset->label()};
    for (SettingsCategory category : {SettingsCategory::profile, SettingsCategory::diagnostics}) {
      auto* entry = dynamic_cast<CustomSidebarItem*>(findByName(page, std::string("settings_sidebar_") + settingsCategoryName(category)));
      ASSERT_NE(entry, nullptr);
      labels.push_back(&entry->label());
    }
    for (Gtk::Label* label : labels) {
      EXPECT_FALSE(pango_layout_is_ellipsized(label->get_layout()->gobj())) << "cut: " << label->get_text();
      int minimum = 0, natural = 0;
      label->get_preferred_height_for_width(label->get_allocated_width(), minimum, natural);
      EXPECT_GE(label->get_allocated_height(), minimum) << "lines clipped: " << label->get_text();
    }
    // The sidebar's share of the card is fixed: a sidebar asking for more would widen the card.
    auto* sidebar = findByName(page, "settings_sidebar");
    ASSERT_NE(sidebar, nullptr);
    int minimum = 0, natural = 0;
    sidebar->get_preferred_width(minimum, natural);
    EXPECT_LE(minimum, sidebar->get_allocated_width()) << "the sidebar asks for more than its share";

    // The account row beside the narrow sidebar: its button and the row's subtitle are whole.
    SettingsTabPage profile(registry, {.initialCategory = SettingsCategory::profile});
    Stage profileStage(profile, 800 - 168, 520 - 30);
    settle();
    profileStage.layout();
    auto* signIn = dynamic_cast<CustomElevatedButton*>(findByName(profile, "profile_sign_in_button"));
    auto* row = findByName(profile, "profile_sign_in_row");
    ASSERT_NE(signIn, nullptr);
    ASSERT_NE(row, nullptr);
    std::vector<Gtk::Label*> rowLabels;
    test::shown_detail::collectLabels(*row, rowLabels);
    ASSERT_GE(rowLabels.size(), 3u) << "the row's title, subtitle and button";
    for (Gtk::Label* label : rowLabels) {
      EXPECT_FALSE(pango_layout_is_ellipsized(label->get_layout()->gobj())) << "cut: " << label->get_text();
    }
    // Nothing else of the profile page is cut either: the backgrounds' heading and add button beside
    // each other, and the backgrounds' names in their tiles.
    EXPECT_EQ(test::cutTexts(profile), "");
  }
  registry.get<AuthCubit>()->close();
}

TEST_F(SettingsScreenTest, ThemeModeAndReduceMotionTakeEffectAtOnce) {
  testing_support::ThemeScope restore(AppTheme::makeDark(false, AppUiDensity::comfortable));
  SettingsThemeFollower follower(settings);
  ThemeController& theme = ThemeController::instance();
  EXPECT_FALSE(theme.theme().light) << "the system setting shows the dark look";

  settings->setThemeMode(ThemeMode::light);
  test::drainMainLoop();
  EXPECT_TRUE(theme.theme().light);
  EXPECT_EQ(theme.theme().density, AppUiDensity::comfortable) << "the density stays the window's";

  settings->setReduceMotion(true);
  test::drainMainLoop();
  EXPECT_TRUE(theme.reducedMotion());

  int regenerations = 0;
  sigc::connection counted = theme.signal_changed().connect([&] { ++regenerations; });
  settings->setGyroDeadzone(1.5);
  test::drainMainLoop();
  counted.disconnect();
  EXPECT_EQ(regenerations, 0) << "other keys leave the look alone";
}

// The darkest and the lightest luminance (0 to 1) painted inside `widget`'s area of the stage.
std::pair<double, double> luminanceRange(Stage& stage, Gtk::Widget& widget) {
  stage.layout();
  auto pixbuf = stage.window.get_pixbuf();
  EXPECT_TRUE(pixbuf);
  if (!pixbuf) return {0, 0};
  int x = 0, y = 0;
  widget.translate_coordinates(stage.window, 0, 0, x, y);
  const int right = std::min(pixbuf->get_width(), x + widget.get_allocated_width());
  const int bottom = std::min(pixbuf->get_height(), y + widget.get_allocated_height());
  double darkest = 1, lightest = 0;
  const guint8* pixels = pixbuf->get_pixels();
  for (int row = std::max(0, y); row < bottom; ++row) {
    for (int column = std::max(0, x); column < right; ++column) {
      const guint8* p = pixels + row * pixbuf->get_rowstride() + column * pixbuf->get_n_channels();
      const double l = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
      darkest = std::min(darkest, l);
      lightest = std::max(lightest, l);
    }
  }
  return {darkest, lightest};
}

// What the light theme is for: the network page painted light with dark text on it (its
// screenshot, when KESTRUNE_SHOT_DIR names a folder, is that picture); the dark theme the other
// way round. Judged on the port line's label, text and the surface behind it.
TEST_F(SettingsScreenTest, LightThemePaintsTheNetworkPageLightWithDarkText) {
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    testing_support::ThemeScope theme(light ? AppTheme::makeLight(false, AppUiDensity::compact)
                                            : AppTheme::makeDark(false, AppUiDensity::compact));
    show(SettingsCategory::networkDsu);
    Gtk::Label& line = named<Gtk::Label>("settings_port_feedback");
    ASSERT_FALSE(line.get_text().empty());
    const auto [darkest, lightest] = luminanceRange(*stage, line);
    if (light) {
      EXPECT_GT(lightest, 0.8) << "the surface behind the text is light";
      EXPECT_LT(darkest, 0.45) << "the text is dark";
      screenshot("network_light");
    } else {
      EXPECT_LT(darkest, 0.2) << "the surface behind the text is dark";
      EXPECT_GT(lightest, 0.55) << "the text is light";
    }
  }
}

}  // namespace
}  // namespace kestrune
