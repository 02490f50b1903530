/*
 * Sends stylus strokes through X11StylusInjector to real windows and checks what a client of those
 * windows receives and where the pointer ends up. The fixture opens one connection to make windows
 * and query the pointer, and a second one to receive events, so a check sees what the server
 * delivered and not what the injector reports. A stroke is a down, moves and an up, given as
 * fractions of the window's size. The tests follow the two routes a stroke can take, the real
 * pointer and button or events sent to the window, and then the clamping, refusals and size
 * caching.
 */
#include "linux/runner/linux_bridge/x11_stylus_injector.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/linux/x11/x11_test_windows.h"

namespace kestrune_bridge {
namespace {

using kestrune_test::TestDisplay;
using kestrune_test::WindowSpec;

// x and y are relative to the window that received the event, not to the root. The server sets
// send_event on events that came from XSendEvent, so synthetic tells the two routes apart; a press
// made through XTest arrives with it clear.
struct SeenEvent {
  int type = 0;
  Window window = None;
  int x = 0;
  int y = 0;
  bool synthetic = false;
};

// A second client that watches the target as an application would.
class EventWatcher {
 public:
  EventWatcher() : display_(XOpenDisplay(nullptr)) {}
  ~EventWatcher() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  void Watch(Window window) {
    // The server lets one client at a time select ButtonPressMask on a window, so a second watcher
    // on the same window would get a BadAccess error.
    XSelectInput(display_, window, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | Button1MotionMask);
    // The selection must be in force before events are sent from another connection, or the first
    // press would be missed.
    XSync(display_, False);
  }
  // Button events and motion, in the order the server delivered them.
  std::vector<SeenEvent> Drain() {
    // After this round trip, events the server generated earlier are in the local queue, so the
    // XPending loop can stop at zero without losing any.
    XSync(display_, False);
    std::vector<SeenEvent> seen;
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == ButtonPress || e.type == ButtonRelease) {
        seen.push_back({e.type, e.xbutton.window, e.xbutton.x, e.xbutton.y, e.xbutton.send_event != 0});
      } else if (e.type == MotionNotify) {
        seen.push_back({e.type, e.xmotion.window, e.xmotion.x, e.xmotion.y, e.xmotion.send_event != 0});
      }
    }
    return seen;
  }

 private:
  Display* display_;
};

// How many motion events a stroke causes is not fixed here, so tests that count presses and
// releases filter motion out first.
std::vector<SeenEvent> ButtonsOnly(const std::vector<SeenEvent>& events) {
  std::vector<SeenEvent> out;
  for (const SeenEvent& e : events) {
    if (e.type != MotionNotify) out.push_back(e);
  }
  return out;
}

class StylusTest : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so no test hands a null display to
    // Xlib.
    if (!display_.valid()) GTEST_SKIP() << "no X display to test on";
    // Park the pointer where none of the test windows lie.
    XWarpPointer(display_.get(), None, display_.root(), 0, 0, 0, 0, 5, 7);
    XSync(display_.get(), False);
  }

  // The virtual mouse's stand-in: the server's test extension presses the real button.
  X11StylusInjector::LeftButton XTestButton() {
    // The function captures the fixture, so the injector holding it must not outlive the test
    // body.
    return [this](bool pressed) {
      ++button_calls_;
      XTestFakeButtonEvent(display_.get(), 1, pressed ? True : False, CurrentTime);
      // The press has to be processed by the server before this returns; otherwise a pointer move
      // sent next on another connection could overtake it.
      XSync(display_.get(), False);
      return true;
    };
  }

  // u and v run from 0 to 1 across the window's width and height. The phase travels as a plain
  // integer, which is why a request can also carry values that are no StylusPhase.
  StylusInjectionRequest At(Window w, double u, double v, StylusPhase phase, bool restore = true) {
    return {w, u, v, static_cast<int64_t>(phase), restore};
  }

  TestDisplay display_;
  EventWatcher watcher_;
  int button_calls_ = 0;
};

TEST_F(StylusTest, VisibleStrokeDrivesTheRealPointerAndPutsItBack) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 400, .height = 200});
  watcher_.Watch(w);
  X11StylusInjector injector(XTestButton());

  // 0.25 of 400 and 0.5 of 200 give (100, 100) inside the window, which is (200, 200) on the root.
  EXPECT_TRUE(injector.Inject(At(w, 0.25, 0.5, StylusPhase::kDown)));
  EXPECT_TRUE(injector.Inject(At(w, 0.5, 0.25, StylusPhase::kMove)));
  EXPECT_TRUE(injector.Inject(At(w, 0.75, 0.5, StylusPhase::kUp)));

  const auto events = watcher_.Drain();
  const auto buttons = ButtonsOnly(events);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].type, ButtonPress);
  EXPECT_EQ(std::pair(buttons[0].x, buttons[0].y), std::pair(100, 100));
  EXPECT_FALSE(buttons[0].synthetic);
  EXPECT_EQ(buttons[1].type, ButtonRelease);
  EXPECT_EQ(std::pair(buttons[1].x, buttons[1].y), std::pair(300, 100));
  EXPECT_FALSE(buttons[1].synthetic);
  // The move lies between press and release.
  bool moved_while_pressed = false;
  // Stopping at the release keeps out motion caused by putting the pointer back, so a match proves
  // the move to (200, 50) came while the button was down.
  bool pressed = false;
  for (const SeenEvent& e : events) {
    if (e.type == ButtonPress) pressed = true;
    if (e.type == ButtonRelease) break;
    if (pressed && e.type == MotionNotify && e.x == 200 && e.y == 50) moved_while_pressed = true;
  }
  EXPECT_TRUE(moved_while_pressed);
  const auto pointer = display_.Pointer(display_.root());
  EXPECT_EQ(std::pair(pointer.root_x, pointer.root_y), std::pair(5, 7));
  // Button state belongs to the server, so a button left down could disturb whatever uses the
  // display next.
  EXPECT_EQ(pointer.mask & Button1Mask, 0u);
}

TEST_F(StylusTest, StrokeStartingOnACoveredPointStaysSyntheticAndReachesTheChildAndTheWindow) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 400, .height = 200});
  const Window child = display_.Create({.x = 250, .y = 50, .width = 100, .height = 100, .parent = w});
  display_.Create({.x = 300, .y = 100, .width = 300, .height = 300});  // covers the window's right half
  watcher_.Watch(w);
  watcher_.Watch(child);
  X11StylusInjector injector(XTestButton());

  // 0.75 of 400 is x 300, root x 400, which lies under the cover starting at root x 300. The child
  // starts at (250, 50) in the window, so the same point is (50, 50) in the child.
  EXPECT_TRUE(injector.Inject(At(w, 0.75, 0.5, StylusPhase::kDown)));   // covered, inside the child
  EXPECT_TRUE(injector.Inject(At(w, 0.25, 0.5, StylusPhase::kMove)));   // visible, but the stroke stays
  EXPECT_TRUE(injector.Inject(At(w, 0.25, 0.5, StylusPhase::kUp)));

  const auto events = watcher_.Drain();
  // The down reaches both child and window, two events. The move and the up at (100, 100) lie
  // outside the child and add one each, making four.
  ASSERT_EQ(events.size(), 4u);
  for (const SeenEvent& e : events) EXPECT_TRUE(e.synthetic);
  EXPECT_EQ(events[0].type, ButtonPress);
  EXPECT_EQ(events[0].window, child);
  EXPECT_EQ(std::pair(events[0].x, events[0].y), std::pair(50, 50));
  EXPECT_EQ(events[1].type, ButtonPress);
  EXPECT_EQ(events[1].window, w);
  EXPECT_EQ(std::pair(events[1].x, events[1].y), std::pair(300, 100));
  EXPECT_EQ(events[2].type, MotionNotify);
  EXPECT_EQ(std::pair(events[2].x, events[2].y), std::pair(100, 100));
  EXPECT_EQ(events[3].type, ButtonRelease);
  EXPECT_EQ(button_calls_, 0);
  const auto pointer = display_.Pointer(display_.root());
  EXPECT_EQ(std::pair(pointer.root_x, pointer.root_y), std::pair(5, 7));
}

TEST_F(StylusTest, VisibleDownEndsWithTheButtonReleasedEvenWhenTheUpIsCovered) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 400, .height = 200});
  watcher_.Watch(w);
  X11StylusInjector injector(XTestButton());
  ASSERT_TRUE(injector.Inject(At(w, 0.25, 0.5, StylusPhase::kDown)));
  display_.Create({.x = 300, .y = 100, .width = 300, .height = 300});  // now covers the right half

  // The route is chosen at the down. Had the covered up switched to a sent event, the real button
  // would stay pressed.
  EXPECT_TRUE(injector.Inject(At(w, 0.75, 0.5, StylusPhase::kUp)));

  const auto buttons = ButtonsOnly(watcher_.Drain());
  // The press starts X's automatic pointer grab, so the real release still goes to the watched
  // window although the cover is now on top.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1].type, ButtonRelease);
  EXPECT_FALSE(buttons[1].synthetic);
  const auto pointer = display_.Pointer(display_.root());
  EXPECT_EQ(pointer.mask & Button1Mask, 0u);
  EXPECT_EQ(std::pair(pointer.root_x, pointer.root_y), std::pair(5, 7));
}

TEST_F(StylusTest, WithoutVirtualMouseThePointerMovesAndPressesGoOutSynthetic) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 400, .height = 200});
  watcher_.Watch(w);
  X11StylusInjector injector(nullptr);

  EXPECT_TRUE(injector.Inject(At(w, 0.5, 0.5, StylusPhase::kDown, false)));
  // Read between down and up. With restore false the pointer is expected to stay at the stroke's
  // point, half of 400 by 200.
  const auto pointer = display_.Pointer(w);
  EXPECT_EQ(std::pair(pointer.win_x, pointer.win_y), std::pair(200, 100));
  EXPECT_TRUE(injector.Inject(At(w, 0.5, 0.5, StylusPhase::kUp, false)));

  const auto buttons = ButtonsOnly(watcher_.Drain());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_TRUE(buttons[0].synthetic);
  EXPECT_EQ(buttons[0].type, ButtonPress);
  EXPECT_TRUE(buttons[1].synthetic);
  EXPECT_EQ(buttons[1].type, ButtonRelease);
}

TEST_F(StylusTest, PointsAreClampedInsideTheWindowAndBadRequestsRefused) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 101, .height = 50});
  X11StylusInjector injector(nullptr);
  struct Case {
    double u, v;
    int want_x, want_y;
  };
  // 1.5 of 50 is 75, cut to the last row, 49. 0.5 of 101 is 50.5, rounded to 51. 1.0 of 101 is
  // 101, one past the last column, so 100.
  const Case cases[] = {{-0.2, 1.5, 0, 49}, {0.5, 0.5, 51, 25}, {1.0, 0.0, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u=" << c.u << " v=" << c.v);
    ASSERT_TRUE(injector.Inject(At(w, c.u, c.v, StylusPhase::kMove, false)));
    const auto pointer = display_.Pointer(w);
    EXPECT_EQ(std::pair(pointer.win_x, pointer.win_y), std::pair(c.want_x, c.want_y));
  }
  // NaN compares false with every bound, so clamping by comparison cannot be relied on to catch
  // it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(injector.Inject(At(w, nan, 0.5, StylusPhase::kDown)));
  EXPECT_FALSE(injector.Inject(At(w, 0.5, inf, StylusPhase::kMove)));
  EXPECT_FALSE(injector.Inject({w, 0.5, 0.5, 3, false}));
  EXPECT_FALSE(injector.Inject({w, 0.5, 0.5, -1, false}));

  const Window gone = display_.Create({});
  XDestroyWindow(display_.get(), gone);
  // The window must be gone on the server before the injector asks about it. An error that reached
  // Xlib's default handler would end the whole test program.
  XSync(display_.get(), False);
  EXPECT_FALSE(injector.Inject(At(gone, 0.5, 0.5, StylusPhase::kDown)));
}

TEST_F(StylusTest, MovesReuseTheWindowSizeForAQuarterSecondAndDownsReadItAfresh) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 200, .height = 100});
  int64_t now_us = 1'000'000;
  // The clock counts microseconds and is read by reference, so adding to now_us ages the stored
  // size without sleeping.
  X11StylusInjector injector(XTestButton(), [&] { return now_us; });
  auto pointer_x_after = [&](StylusPhase phase) {
    EXPECT_TRUE(injector.Inject(At(w, 0.5, 0.5, phase, false)));
    return display_.Pointer(w).win_x;
  };

  EXPECT_EQ(pointer_x_after(StylusPhase::kDown), 100);
  XResizeWindow(display_.get(), w, 400, 100);
  XSync(display_.get(), False);
  now_us += 200'000;
  EXPECT_EQ(pointer_x_after(StylusPhase::kMove), 100) << "within 250 ms the old size is used";
  now_us += 100'000;
  // The age counts from the last read, not the last use: the move 100 ms earlier did not extend
  // it. Half of the new 400 is 200.
  EXPECT_EQ(pointer_x_after(StylusPhase::kMove), 200) << "after 300 ms the size is read again";
  XResizeWindow(display_.get(), w, 300, 100);
  XSync(display_.get(), False);
  // The width is 300 by now, but the size was read at this same clock time, so the up still lands
  // on half of 400.
  EXPECT_EQ(pointer_x_after(StylusPhase::kUp), 200);
  EXPECT_EQ(pointer_x_after(StylusPhase::kDown), 150) << "a down always reads the size";
  // The last down pressed the real button, which this up releases.
  EXPECT_TRUE(injector.Inject(At(w, 0.5, 0.5, StylusPhase::kUp, false)));
}

}  // namespace
}  // namespace kestrune_bridge
