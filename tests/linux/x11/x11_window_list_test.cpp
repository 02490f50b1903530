/*
 * Builds a set of X windows that differ in one respect or another and checks which of them
 * ListCapturableX11Windows returns, in what order and with what texts. The windows must exist
 * before the call, since the result is a list taken at that moment, and the TestDisplay must stay
 * alive while it is made. Entries are then looked up by window id, so windows of other programs on
 * the same display do not upset most checks. The remaining tests cover damaged or overlong titles
 * and a display that cannot be opened.
 */
#include "linux/runner/linux_bridge/x11_window_list.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/linux/x11/x11_test_windows.h"

namespace kestrune_bridge {
namespace {

using kestrune_test::TestDisplay;
using kestrune_test::WindowSpec;

// Must differ from the test's own process id, or the windows carrying it would count as the
// program's own.
constexpr long kOtherPid = 424242;

// The result points into the list, so the list must outlive it; null means the window is not
// listed.
const CapturableX11Window* Find(const std::vector<CapturableX11Window>& list, Window id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.window_id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Gives the list's size when the window is missing.
size_t IndexOf(const std::vector<CapturableX11Window>& list, Window id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.window_id == id; });
  return static_cast<size_t>(it - list.begin());
}

TEST(X11WindowListTest, ListsShownWindowsWithNamesOwnersAndSizesAfterTheDesktop) {
  TestDisplay x;
  KESTRUNE_REQUIRE_DISPLAY(x);
  const Window editor = x.Create({.x = 10, .y = 10, .width = 300, .height = 200,
                                  .net_wm_name = "Notes — draft ✓", .res_name = "notes", .res_class = "Notes",
                                  .pid = kOtherPid});
  const Window emulator = x.Create({.x = 20, .y = 20, .width = 640, .height = 480,
                                    .res_name = "dolphin-emu", .res_class = "dolphin-emu", .pid = kOtherPid});
  // 120 by 90 is the smallest size still listed; narrow and low below each miss one side by a
  // single pixel.
  const Window title_only = x.Create({.x = 30, .y = 30, .width = 120, .height = 90,
                                      .net_wm_name = "RetroArch 1.16", .pid = kOtherPid});
  // A WM_NAME of type STRING is Latin-1, where e9, ab and bb are é, « and ». The expected title is
  // the same text in UTF-8.
  const Window latin1 = x.Create({.x = 40, .y = 40, .wm_name = std::string("Caf\xe9 \xab menu \xbb"),
                                  .pid = kOtherPid});
  const Window big_cemu = x.Create({.x = 50, .y = 50, .net_wm_name = "CEMU", .pid = kOtherPid});
  const Window nameless = x.Create({.x = 60, .y = 60, .pid = kOtherPid});
  const Window narrow = x.Create({.width = 119, .height = 300, .net_wm_name = "narrow", .pid = kOtherPid});
  const Window low = x.Create({.width = 300, .height = 89, .net_wm_name = "low", .pid = kOtherPid});
  const Window hidden = x.Create({.net_wm_name = "hidden", .pid = kOtherPid, .map = false});
  // Own windows are recognised in two ways: this one by its process id, the next by its window id
  // while it carries a foreign process id.
  const Window own_by_pid = x.Create({.net_wm_name = "Settings", .pid = getpid()});
  const Window own_by_id = x.Create({.net_wm_name = "Overlay", .pid = kOtherPid});
  const Window input_only = x.Create({.net_wm_name = "catcher", .pid = kOtherPid, .input_only = true});
  // The program's name in a title must not make a window count as its own.
  const Window word_in_title = x.Create({.net_wm_name = "Kestrune review notes", .pid = kOtherPid});
  // A manager's client list decides the order of the windows it names; the rest follow from the tree.
  x.SetClientList({emulator, editor});

  const auto list = ListCapturableX11Windows(OwnWindows{{getpid()}, {own_by_id}});

  ASSERT_FALSE(list.empty());
  const CapturableX11Window& desktop = list[0];
  EXPECT_EQ(desktop.window_id, x.root());
  EXPECT_EQ(desktop.window_title, "Linux Desktop (Full Screen)");
  EXPECT_EQ(desktop.owner_app_name, "Desktop");
  EXPECT_EQ(desktop.bundle_or_exe_id, "root_desktop");
  EXPECT_EQ(desktop.width, DisplayWidth(x.get(), 0));
  EXPECT_EQ(desktop.height, DisplayHeight(x.get(), 0));
  EXPECT_FALSE(desktop.is_emulator_candidate);

  EXPECT_EQ(IndexOf(list, emulator), 1u);
  EXPECT_EQ(IndexOf(list, editor), 2u);
  // The editor is both in the client list and in the window tree, and must still appear once.
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const auto& e) { return e.window_id == editor; }), 1);

  struct Expected {
    const char* name;
    Window id;
    const char* title;
    const char* owner;
    const char* bundle;
    int64_t width;
    int64_t height;
    bool emulator;
  };
  // The rows show the fallbacks. Without a title the class serves as title; without a class the
  // title serves as owner and bundle id. With both, the owner is res_class, "Notes", and the id is
  // res_name, "notes". The emulator mark can come from the class or the title, in either letter
  // case.
  const Expected cases[] = {
      {"title and class", editor, "Notes — draft ✓", "Notes", "notes", 300, 200, false},
      {"class only", emulator, "dolphin-emu", "dolphin-emu", "dolphin-emu", 640, 480, true},
      {"title only, smallest size", title_only, "RetroArch 1.16", "RetroArch 1.16", "RetroArch 1.16", 120, 90, true},
      {"Latin-1 title", latin1, "Café « menu »", "Café « menu »", "Café « menu »", 200, 150, false},
      {"upper-case keyword", big_cemu, "CEMU", "CEMU", "CEMU", 200, 150, true},
      {"our name in a user's title", word_in_title, "Kestrune review notes", "Kestrune review notes",
       "Kestrune review notes", 200, 150, false},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturableX11Window* e = Find(list, c.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->window_title, c.title);
    EXPECT_EQ(e->owner_app_name, c.owner);
    EXPECT_EQ(e->bundle_or_exe_id, c.bundle);
    EXPECT_EQ(e->width, c.width);
    EXPECT_EQ(e->height, c.height);
    EXPECT_TRUE(e->is_on_screen);
    EXPECT_EQ(e->is_emulator_candidate, c.emulator);
  }
  // In order: no title or class, too narrow, too low, not mapped, own process, own window id, and
  // no visible content.
  for (Window left_out : {nameless, narrow, low, hidden, own_by_pid, own_by_id, input_only}) {
    EXPECT_EQ(Find(list, left_out), nullptr) << "window " << left_out << " should not be listed";
  }
}

TEST(X11WindowListTest, BrokenOrOverlongTitlesAreRepairedAndCutOnACharacterBoundary) {
  TestDisplay x;
  KESTRUNE_REQUIRE_DISPLAY(x);
  // With a limit of N bytes, N - 1 letters leave room for one byte, but é takes two. Cutting at N
  // would split it, so the expected title ends at N - 1.
  std::string long_title(kMaxWindowTextBytes - 1, 'a');
  long_title += "é and more";  // the two-byte letter straddles the limit
  // The bytes ff and fe occur nowhere in valid UTF-8.
  const Window broken = x.Create({.net_wm_name = std::string("bad \xff\xfe bytes"), .pid = kOtherPid});
  const Window longer = x.Create({.net_wm_name = long_title, .pid = kOtherPid});

  const auto list = ListCapturableX11Windows(OwnWindows{});

  const CapturableX11Window* b = Find(list, broken);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(g_utf8_validate(b->window_title.data(), static_cast<gssize>(b->window_title.size()), nullptr));
  // Just the intact start is compared, which leaves open what replaces the bad bytes.
  EXPECT_EQ(b->window_title.substr(0, 4), "bad ");
  const CapturableX11Window* l = Find(list, longer);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->window_title, std::string(kMaxWindowTextBytes - 1, 'a'));
}

TEST(X11WindowListTest, NoDisplayGivesAnEmptyList) {
  // Naming a display where no server is expected lets this run without DISPLAY. Even the desktop
  // entry must be absent then.
  EXPECT_TRUE(ListCapturableX11Windows(OwnWindows{}, ":4242").empty());
}

}  // namespace
}  // namespace kestrune_bridge
