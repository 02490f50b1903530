// Every page of the window under the whole-stack leak check. The GTK test programs of the pages
// record frame-pointer stacks that end inside GLib and so cannot tell a g_strdup() of ours never
// freed from GLib's own blocks (tests/lsan_short_stacks.supp); here the real program shows each
// page, ends by itself on Ctrl+Q and whatever it leaked on the way fails its exit status (23).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/desktop/desktop_process.h"
#include "tests/desktop/window_manager_stand_in.h"

namespace kestrune::desktop_test {
namespace {

struct PageVisit {
  const char* name;
  bool signedOut;                  // neither signed in nor a guest: the sign-in pages are reachable
  const char* location;            // where the run opens (--location)
  std::vector<const char*> keys;   // shortcuts pressed after it, each waiting for its page
  std::vector<const char*> pages;  // the locations the run shows, in order ("go X -> X")
};

class PageLeaks : public testing::TestWithParam<PageVisit> {};

TEST_P(PageLeaks, ShowingThePagesLeaksNothing) {
  const PageVisit& visit = GetParam();
  WindowManagerStandIn windowManager;
  ASSERT_TRUE(windowManager.ok());
  Home home;
  if (visit.signedOut) home.writeRecord("AuthCubit", {{"isAuthenticated", false}, {"isGuestMode", false}});
  DesktopProcess run(home, {"--location", visit.location}, leakCheckedEnvironment());
  ASSERT_TRUE(run.started());
  ASSERT_FALSE(run.window(kLeakCheckedWindowMs).empty()) << run.output();
  ASSERT_EQ(visit.keys.size() + 1, visit.pages.size());
  for (size_t i = 0; i < visit.pages.size(); ++i) {
    if (i > 0) run.key(visit.keys[i - 1]);
    const std::string shown = std::string("-> ") + visit.pages[i];
    ASSERT_TRUE(waitUntil([&] { return run.countInOutput(shown) > 0; }, kLeakCheckedWindowMs))
        << visit.pages[i] << " was not shown: " << run.output();
  }
  run.key("ctrl+q");
  EXPECT_EQ(run.waitForExit(kLeakCheckedWindowMs), 0) << "23 is a leak: " << run.output();
}

// The home's own run is in window_process_test.cpp's first start and test_app_home (whole stacks).
INSTANTIATE_TEST_SUITE_P(
    Window, PageLeaks,
    testing::Values(PageVisit{"ConsoleTabs", false, "/layout-studio", {"ctrl+2", "ctrl+3", "ctrl+1"},
                              {"/layout-studio", "/stream-deck", "/settings", "/"}},
                    PageVisit{"DsuLab", false, "/telemetry-lab", {}, {"/telemetry-lab"}},
                    PageVisit{"SignUp", true, "/register", {}, {"/register"}},
                    PageVisit{"SignIn", true, "/login", {}, {"/login"}}),
    [](const testing::TestParamInfo<PageVisit>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::desktop_test
