// The real program under the test's X server, which has no window manager: a stand-in carries out
// the window state changes a window manager would (maximise, always on top), and the test sends keys
// and sizes with xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

#include "tests/desktop/desktop_process.h"
#include "tests/desktop/window_manager_stand_in.h"

namespace kestrune::desktop_test {
namespace {

void setMaximizedByWindowManager(const std::string& window, bool maximized) {
  WindowManagerStandIn::setMaximized(std::stoul(window), maximized);
}

bool hasState(const std::string& window, const std::string& state) {
  auto states = WindowManagerStandIn::stateOf(std::stoul(window));
  return std::find(states.begin(), states.end(), state) != states.end();
}

// Also the program's leak check: it ends by itself, and whatever it leaked fails the exit status.
TEST(WindowProcessTest, AFirstStartOpensTheSetupWizardAndKeepsItsProgress) {
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  Home home(/*firstStart=*/true);
  DesktopProcess run(home, {}, leakCheckedEnvironment());
  ASSERT_TRUE(run.started());
  ASSERT_FALSE(run.window(kLeakCheckedWindowMs).empty()) << run.output();
  EXPECT_TRUE(run.waitForOutput("go / -> /onboarding")) << run.output();
  run.key("ctrl+3");  // the settings shortcut: still the wizard until it is done
  EXPECT_TRUE(run.waitForOutput("go /settings -> /onboarding")) << run.output();
  run.key("ctrl+q");
  EXPECT_EQ(run.waitForExit(kLeakCheckedWindowMs), 0) << "23 is a leak: " << run.output();
  EXPECT_EQ(home.record("OnboardingCubit"), (nlohmann::json{{"hasCompletedOnboarding", false}, {"currentStep", 0}}));
}

// SIGTERM (or SIGINT) as soon as the window shows, before the application has started in it or
// while it starts: the program ends as asked, with status 0, not killed by the signal (143).
TEST(WindowProcessTest, ASignalTheMomentTheWindowShowsEndsTheProgramWell) {
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  Home home;
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    DesktopProcess run(home);
    ASSERT_TRUE(run.started());
    ASSERT_FALSE(run.window().empty()) << run.output();
    run.sendSignal(signal);
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
  }
}

TEST(WindowProcessTest, SizeAndMaximisedStateSurviveARestart) {
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  Home home;
  {
    SCOPED_TRACE("first run: resized, then maximised, then Ctrl+Q");
    DesktopProcess run(home);
    ASSERT_TRUE(run.started());
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.output();
    EXPECT_EQ(windowSize(window), std::make_pair(1080, 680)) << "the default size on a first start";
    // the minimum size a window manager is asked to keep
    const std::string hints = runTool({"xprop", "-id", window, "WM_NORMAL_HINTS"});
    int minWidth = 0, minHeight = 0;
    const size_t at = hints.find("minimum size: ");
    ASSERT_NE(at, std::string::npos) << hints;
    ASSERT_EQ(std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &minWidth, &minHeight), 2);
    EXPECT_GE(minWidth, 800);
    EXPECT_GE(minHeight, 520);

    runTool({"xdotool", "windowsize", window, "1200", "800"});
    ASSERT_TRUE(run.waitForOutput("size=1200x800")) << run.output();
    const size_t reports = run.countInOutput(" size=");
    runTool({"xdotool", "windowsize", window, "700", "600"});
    // the host holds its minimum: the next request waits until it has answered this one
    EXPECT_TRUE(waitUntil([&] { return run.countInOutput(" size=") > reports; })) << run.output();
    runTool({"xdotool", "windowsize", window, "1150", "790"});
    ASSERT_TRUE(run.waitForOutput("size=1150x790")) << run.output();
    EXPECT_EQ(run.countInOutput("size=700x600"), 0u) << "a size below the minimum is not remembered";

    setMaximizedByWindowManager(window, true);
    ASSERT_TRUE(run.waitForOutput("maximized=1")) << run.output();
    runTool({"xdotool", "windowsize", window, "1920", "1080"});
    run.key("ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
    EXPECT_EQ(run.countInOutput("size=1920x1080"), 0u) << "the maximised size is not the normal size";
  }
  nlohmann::json record = home.record("WindowCubit");
  EXPECT_EQ(record, (nlohmann::json{{"uiDensity", "compact"}, {"windowWidth", 1150.0}, {"windowHeight", 790.0},
                                    {"isMaximized", true}}));
  {
    SCOPED_TRACE("second run: starts maximised, is unmaximised, then Ctrl+W");
    DesktopProcess run(home);
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.output();
    EXPECT_TRUE(hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT")) << "the window asks to be maximised at once";
    ASSERT_TRUE(run.waitForOutput("maximized=1")) << run.output();
    setMaximizedByWindowManager(window, false);
    ASSERT_TRUE(run.waitForOutput("maximized=0")) << run.output();
    run.key("ctrl+w");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
  }
  record = home.record("WindowCubit");
  EXPECT_EQ(record["isMaximized"], false);
  EXPECT_EQ(record["windowWidth"], 1150.0);
  {
    SCOPED_TRACE("third run: the remembered normal size");
    DesktopProcess run(home);
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.output();
    EXPECT_EQ(windowSize(window), std::make_pair(1150, 790));
    EXPECT_FALSE(hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT"));
    run.key("ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
  }
}

// The smallest window the program allows is the one it remembers: a run that ended at the minimum
// opens there again and keeps it, and the window manager is told the same minimum.
TEST(WindowProcessTest, TheMinimumSizeIsKeptAcrossARestart) {
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  Home home;
  const nlohmann::json remembered = {{"uiDensity", "compact"}, {"windowWidth", 800.0}, {"windowHeight", 520.0},
                                     {"isMaximized", false}};
  home.writeRecord("WindowCubit", remembered);
  {
    DesktopProcess run(home);
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.output();
    ASSERT_TRUE(run.waitForOutput("window maximized=0")) << run.output();
    EXPECT_EQ(windowSize(window), std::make_pair(800, 520));
    const std::string hints = runTool({"xprop", "-id", window, "WM_NORMAL_HINTS"});
    int minWidth = 0, minHeight = 0;
    const size_t at = hints.find("minimum size: ");
    ASSERT_NE(at, std::string::npos) << hints;
    ASSERT_EQ(std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &minWidth, &minHeight), 2);
    EXPECT_EQ(std::make_pair(minWidth, minHeight), std::make_pair(800, 520));
    run.key("ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
    EXPECT_EQ(run.countInOutput("size=900x600"), 0u) << run.output();
  }
  EXPECT_EQ(home.record("WindowCubit"), remembered);
}

// A returning user's window opens, from its first appearance, in the size and state the user left
// it; the run ends without the record changing. An unreadable record opens the default window and
// stays set aside beside the fresh one. A window unmaximised as soon as it shows stays so: the
// application's own set-up does not maximise it again.
TEST(WindowProcessTest, TheWindowAppearsAsTheUserLeftItAndTheRecordIsKept) {
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  struct Case {
    const char* name;
    std::string written;  // WindowCubit.json
    std::pair<int, int> size;
    bool maximized;
    nlohmann::json after;
    bool unmaximizeAtOnce = false;
  };
  const nlohmann::json normal = {{"uiDensity", "compact"}, {"windowWidth", 1150.0}, {"windowHeight", 790.0},
                                 {"isMaximized", false}};
  nlohmann::json maximized = normal;
  maximized["isMaximized"] = true;
  const nlohmann::json defaults = {{"uiDensity", "compact"}, {"windowWidth", 1080.0}, {"windowHeight", 680.0},
                                   {"isMaximized", false}};
  const std::vector<Case> cases = {
      {"a remembered size", normal.dump(), {1150, 790}, false, normal},
      {"remembered maximised", maximized.dump(), {1150, 790}, true, maximized},
      {"an unreadable record", "{\"windowWidth\": 1150, \"windowHei", {1080, 680}, false, defaults},
      {"remembered maximised, unmaximised at once", maximized.dump(), {1150, 790}, true, normal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    g_mkdir_with_parents(home.storeDir().c_str(), 0700);
    std::ofstream(home.storeDir() + "/WindowCubit.json") << c.written;
    DesktopProcess run(home);
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.output();
    // as it first appears, before the application has had its say
    EXPECT_EQ(windowSize(window), c.size);
    EXPECT_EQ(hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT"), c.maximized);
    if (c.unmaximizeAtOnce) setMaximizedByWindowManager(window, false);
    const bool maximizedNow = c.maximized && !c.unmaximizeAtOnce;
    ASSERT_TRUE(run.waitForOutput(maximizedNow ? "window maximized=1" : "window maximized=0")) << run.output();
    EXPECT_EQ(windowSize(window), c.size);
    run.key("ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
    EXPECT_EQ(home.record("WindowCubit"), c.after);
    if (c.size != std::make_pair(1080, 680)) {
      EXPECT_EQ(run.countInOutput("size=1080x680"), 0u) << "the default size was never the window's";
    }
    std::ifstream aside(home.storeDir() + "/WindowCubit.json.corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.after == defaults ? c.written : "");
  }
}

TEST(WindowProcessTest, ShortcutsSentToTheWindowDoWhatTheySay) {
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  Home home;
  DesktopProcess run(home);
  const std::string window = run.window();
  ASSERT_FALSE(window.empty()) << run.output();
  ASSERT_TRUE(run.waitForOutput("window maximized=0")) << "the window state holder follows the window";

  struct Step {
    const char* keys;
    const char* effect;
  };
  const std::vector<Step> steps = {
      {"ctrl+2", "go /stream-deck -> /stream-deck"},
      {"ctrl+3", "go /settings -> /settings"},
      {"ctrl+1", "go / -> /"},
      {"ctrl+r", "refreshing the pairing QR code"},
      {"ctrl+shift+t", "alwaysOnTop=1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keys);
    run.key(step.keys);
    EXPECT_TRUE(run.waitForOutput(step.effect)) << run.output();
  }
  EXPECT_TRUE(waitUntil([&] { return hasState(window, "_NET_WM_STATE_ABOVE"); })) << "the window asked to stay on top";
  // wrong modifiers do nothing: only the last, plain Ctrl+R counts
  run.key("ctrl+shift+r");
  run.key("ctrl+alt+r");
  run.key("ctrl+alt+2");
  run.key("ctrl+r");
  ASSERT_TRUE(waitUntil([&] { return run.countInOutput("refreshing the pairing QR code") == 2; })) << run.output();
  EXPECT_EQ(run.countInOutput("go /stream-deck"), 1u);
  run.key("ctrl+shift+t");
  EXPECT_TRUE(run.waitForOutput("alwaysOnTop=0")) << run.output();
  EXPECT_TRUE(waitUntil([&] { return !hasState(window, "_NET_WM_STATE_ABOVE"); }));

  run.key("ctrl+w");
  EXPECT_EQ(run.waitForExit(), 0) << run.output();
  EXPECT_TRUE(home.record("WindowCubit").is_object()) << "closing flushed the store";
}

TEST(WindowProcessTest, ALinkEndsOnHomeAndASecondInstanceSaysThePortIsTaken) {
  Home first, second;
  DesktopProcess a(first, {"kestrune://pair?token=abc"});
  ASSERT_FALSE(a.window().empty()) << a.output();
  EXPECT_TRUE(a.waitForOutput("go kestrune://pair?token=abc -> /")) << a.output();

  DesktopProcess b(second);
  ASSERT_FALSE(b.window().empty()) << b.output();
  EXPECT_TRUE(b.waitForOutput("toast Room port 26759 is already in use: Phones reach this window on port ")) << b.output();
  b.key("ctrl+q");
  EXPECT_EQ(b.waitForExit(), 0);
  a.key("ctrl+q");
  EXPECT_EQ(a.waitForExit(), 0);
}

}  // namespace
}  // namespace kestrune::desktop_test
