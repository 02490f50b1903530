/*
 * Checks how the window cubit restores, updates and saves its record, against a fake window host
 * and a state store in a temporary folder. A record stored before the cubit is made becomes its
 * initial state; host events then pass through the messenger, plugin and service into the cubit,
 * and the tests compare its state with what was stored. The store and the active density are
 * reached through global functions, so each fixture installs its own store and resets the runtime
 * at its end.
 */
#include "app/features/window/window_cubit.h"

#include <gtest/gtest.h>

#include "tests/app/desktop/fake_desktop_plugins.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune::test {
namespace {

// Members are built in the order they are declared, and that order matters: the messenger comes
// before the host and plugin that use it, and the quit counter before the service whose callback
// increments it. The observer also exists by the time the constructor body installs it.
struct WindowFixture {
  WindowFixture()
      : plugin(std::make_shared<WindowManagerPlugin>(&messenger)),
        service(std::make_shared<WindowManagerService>(plugin, [this] { ++quits; })) {
    Bloc::setObserver(observer);
    StateStore::install(StateStore::open(dir.path()));
  }
  // The destructor body runs before any member is destroyed, so the reset happens while the
  // folder, messenger and service still exist.
  ~WindowFixture() { resetRuntime(); }

  // All use cases share the fixture's one service. The saved record is restored during
  // construction, so call store() first; the state can be read without initialize().
  std::shared_ptr<WindowCubit> makeCubit() {
    return std::make_shared<WindowCubit>(WindowUseCases{
        std::make_shared<InitializeWindowUseCase>(service), std::make_shared<WatchWindowStatusUseCase>(service),
        std::make_shared<MinimizeWindowUseCase>(service), std::make_shared<ToggleMaximizeWindowUseCase>(service),
        std::make_shared<CloseWindowUseCase>(service), std::make_shared<StartWindowDragUseCase>(service),
        std::make_shared<SetAlwaysOnTopWindowUseCase>(service)});
  }
  void store(const nlohmann::json& record) {
    StateStore::installed()->write("WindowCubit", record);
    StateStore::installed()->flush();
  }
  // Flushes first so that a write the cubit still has pending is seen. A missing record comes back
  // as JSON null.
  nlohmann::json stored() {
    StateStore::installed()->flush();
    return StateStore::installed()->read("WindowCubit").value.value_or(nullptr);
  }

  TempDir dir;
  engine::EngineMessenger messenger;
  FakeWindowPlugin host{messenger};
  std::shared_ptr<WindowManagerPlugin> plugin;
  int quits = 0;
  std::shared_ptr<WindowManagerService> service;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST(WindowCubitTest, RestoresTheSavedRecordWithinItsBounds) {
  struct Case {
    const char* name;
    nlohmann::json record;
    double width, height;
    bool maximized;
    AppUiDensity density;
    bool error;
  };
  // Width is held to 800-7680 and height to 520-4320, each on its own: 500 x 5000 becomes 800 x
  // 4320. One value of the wrong type rejects the whole record, which is why the valid "handheld"
  // beside a text width still ends as compact. An unknown density name falls back without a
  // report.
  const std::vector<Case> cases = {
      {"nothing saved", nullptr, 1080, 680, false, AppUiDensity::compact, false},
      {"in bounds", {{"windowWidth", 1300}, {"windowHeight", 900}, {"isMaximized", true}, {"uiDensity", "handheld"}},
       1300, 900, true, AppUiDensity::handheld, false},
      {"too small and too tall", {{"windowWidth", 500}, {"windowHeight", 5000}}, 800, 4320, false,
       AppUiDensity::compact, false},
      {"too wide and too short", {{"windowWidth", 9000.5}, {"windowHeight", 100}}, 7680, 520, false,
       AppUiDensity::compact, false},
      {"unknown density", {{"uiDensity", "large"}}, 1080, 680, false, AppUiDensity::compact, false},
      {"text where a number belongs", {{"windowWidth", "wide"}, {"uiDensity", "handheld"}}, 1080, 680, false,
       AppUiDensity::compact, true},
      {"number where a flag belongs", {{"isMaximized", 1}}, 1080, 680, false, AppUiDensity::compact, true},
      {"not an object", nlohmann::json::array({1, 2}), 1080, 680, false, AppUiDensity::compact, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    // No case expects comfortable, so the check of the active density below can pass only if
    // making the cubit changed it.
    setActiveDensity(AppUiDensity::comfortable);
    if (!c.record.is_null()) f.store(c.record);
    auto cubit = f.makeCubit();
    EXPECT_EQ(cubit->state().windowWidth, c.width);
    EXPECT_EQ(cubit->state().windowHeight, c.height);
    EXPECT_EQ(cubit->state().isMaximized, c.maximized);
    EXPECT_EQ(cubit->state().uiDensity, c.density);
    EXPECT_EQ(activeDensity(), c.density) << "the restored density is the active one";
    EXPECT_EQ(f.observer->reports.empty(), !c.error);
    // written back at once: an unreadable record is replaced by the state actually used
    EXPECT_EQ(f.stored(), WindowCubit::recordOf(cubit->state()));
    // The four keys are width, height, maximised flag and density; the always-on-top and
    // initialised flags are not saved.
    EXPECT_EQ(f.stored().size(), 4u);
  }
}

TEST(WindowCubitTest, RemembersOnlyNormalSizesOfAtLeastTheMinimum) {
  WindowFixture f;
  auto cubit = f.makeCubit();
  bool ready = false;
  // Differs from the default 1080 x 680, so a cubit that took over the host's size at start would
  // be noticed.
  f.host.width = 1200;
  f.host.height = 800;
  cubit->initialize([&] { ready = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; }));
  testing::DrainMainLoop();
  EXPECT_TRUE(cubit->state().isInitialized);
  EXPECT_EQ(cubit->state().windowWidth, 1080) << "the size the window had at start (the window manager's) is not the user's";
  EXPECT_EQ(f.stored()["windowWidth"], 1080.0);

  struct Step {
    const char* name;
    std::function<void()> act;
    double width, height;
    bool maximized;
  };
  // The steps share one cubit and host, so each begins where the previous one ended and their
  // order matters. 700 x 600 fails on width alone, while 1000 x 560 meets both minimums (800 and
  // 520). After unmaximising, the host still reports 1920 x 1080, which is taken up at the next
  // resize. The last width, 900, is above the minimum, so the minimised flag is what keeps it out.
  const std::vector<Step> steps = {
      {"the user's resize is remembered", [&] { f.host.send("resize"); }, 1200, 800, false},
      {"a resize to 700 x 600 is not remembered", [&] { f.host.width = 700, f.host.height = 600, f.host.send("resize"); },
       1200, 800, false},
      {"a normal resize is", [&] { f.host.width = 1000, f.host.height = 560, f.host.send("resized"); }, 1000, 560,
       false},
      {"maximising keeps the normal size",
       [&] { f.host.maximized = true, f.host.width = 1920, f.host.height = 1080, f.host.send("maximize"),
             f.host.send("resize"); },
       1000, 560, true},
      {"unmaximising brings no size", [&] { f.host.maximized = false, f.host.send("unmaximize"); }, 1000, 560, false},
      {"the next resize records the normal size", [&] { f.host.send("resize"); }, 1920, 1080, false},
      {"a minimised window keeps it", [&] { f.host.minimized = true, f.host.width = 900, f.host.send("minimize"),
                                            f.host.send("resize"); },
       1920, 1080, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    testing::DrainMainLoop();
    EXPECT_EQ(cubit->state().windowWidth, step.width);
    EXPECT_EQ(cubit->state().windowHeight, step.height);
    EXPECT_EQ(cubit->state().isMaximized, step.maximized);
    EXPECT_EQ(f.stored()["windowWidth"], step.width);
    EXPECT_EQ(f.stored()["isMaximized"], step.maximized);
  }
}

TEST(WindowCubitTest, AWindowStartedMaximisedKeepsItsRememberedSizeWhenUnmaximised) {
  WindowFixture f;
  f.store({{"windowWidth", 1300}, {"windowHeight", 900}, {"isMaximized", true}});
  auto cubit = f.makeCubit();
  // The host's 1920 x 1080, the saved 1300 x 900 and the default 1080 x 680 all differ, so the
  // final width tells which source was used.
  f.host.maximized = true;
  f.host.width = 1920;
  f.host.height = 1080;
  bool ready = false;
  cubit->initialize([&] { ready = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; }));
  f.host.maximized = false;
  f.host.send("unmaximize");
  testing::DrainMainLoop();
  EXPECT_FALSE(cubit->state().isMaximized);
  EXPECT_EQ(cubit->state().windowWidth, 1300) << "not the default size the service started with";
  EXPECT_EQ(f.stored()["windowHeight"], 900.0);
}

TEST(WindowCubitTest, DensityCyclesAndAnUnchangedDensityWritesNothing) {
  WindowFixture f;
  auto cubit = f.makeCubit();
  std::vector<AppUiDensity> seen;
  // Starts from the default compact; three steps wrap around to it, and the unchanged-density
  // check below relies on that.
  for (int i = 0; i < 3; ++i) {
    cubit->cycleUiDensity();
    seen.push_back(cubit->state().uiDensity);
    EXPECT_EQ(activeDensity(), seen.back());
  }
  EXPECT_EQ(seen, (std::vector<AppUiDensity>{AppUiDensity::comfortable, AppUiDensity::handheld, AppUiDensity::compact}));

  StateStore::installed()->flush();
  // Takes the place of the cubit's record, so any save by the cubit would overwrite the marker.
  StateStore::installed()->write("WindowCubit", nlohmann::json{{"marker", true}});
  cubit->setUiDensity(AppUiDensity::compact);
  EXPECT_EQ(f.stored(), (nlohmann::json{{"marker", true}})) << "setting the current density wrote the record";
  cubit->setUiDensity(AppUiDensity::handheld);
  EXPECT_EQ(f.stored()["uiDensity"], "handheld");
}

TEST(WindowCubitTest, AlwaysOnTopAndClose) {
  WindowFixture f;
  auto cubit = f.makeCubit();
  bool ready = false;
  cubit->initialize([&] { ready = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; }));
  cubit->toggleAlwaysOnTop();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return cubit->state().isAlwaysOnTop; }))
      << "the flag arrives through the window's status";
  EXPECT_TRUE(f.host.alwaysOnTop);
  // The fixture's quit callback just counts, so the cubit can still be used after closing.
  cubit->closeWindow();
  f.host.send("close");
  EXPECT_EQ(f.quits, 2) << "closing (button or close request) saves and quits";
  cubit->toggleMaximize();
  testing::DrainMainLoop();
  EXPECT_EQ(f.host.count("maximize"), 1u);
}

}  // namespace
}  // namespace kestrune::test
