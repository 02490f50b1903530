/*
 * Exercises toast posting, expiry, dismissal and stacking without a real window or real waiting.
 * Two of the service tests share a fixture in which a hand-moved clock drives the timers and a
 * fake overlay holds frame callbacks until the test releases them, so expiry and visibility change
 * at exact points. The layout, countdown and glide tests need no fixture: they pass plain numbers
 * in and compare the results.
 */
#include <gtest/gtest.h>

#include "app/core/di/service_registry.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/services/snackbar_stack_layout.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Stands in for the window layer. It counts mounts and unmounts and stores next-frame work instead
// of running it, so a new toast stays not visible until the test calls frame().
class RecordingOverlay : public SnackbarOverlay {
 public:
  void mount() override { ++mounts; }
  void unmount() override { ++unmounts; }
  void afterNextFrame(std::function<void()> work) override { frames.push_back(std::move(work)); }
  void frame() {
    // Moving the queue out first lets a callback schedule more work, which then waits for the
    // following frame. Looping over the member itself would be invalidated by such an append.
    auto pending = std::move(frames);
    frames.clear();
    for (auto& work : pending) work();
  }
  int mounts = 0;
  int unmounts = 0;
  std::vector<std::function<void()>> frames;
};

// Member order matters: timers refers to clock, service uses timers and the raw address of
// overlay, and shown watches service. Each is built after what it uses and destroyed before it.
struct Toasts {
  Toasts() : timers(std::make_shared<ManualTimerScheduler>(clock)), service(timers) { service.attachOverlay(&overlay); }
  void advance(std::chrono::milliseconds amount) { timers->advance(amount); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& item : shown.items()) out.push_back(item->id);
    return out;
  }
  ManualClock clock;
  std::shared_ptr<ManualTimerScheduler> timers;
  RecordingOverlay overlay;
  SnackbarService service;
  testing::ToastWatch shown{service};
};

TEST(SnackbarServiceTest, ToastsLeaveFourPointSixSecondsAfterTheirLastPosting) {
  Toasts t;
  t.service.show("Saved", std::nullopt, SnackbarType::success);
  EXPECT_EQ(t.overlay.mounts, 1);
  ASSERT_EQ(t.ids(), std::vector<std::string>{"snackbar_1"});
  EXPECT_FALSE(t.shown.items()[0]->visible);
  t.overlay.frame();
  EXPECT_TRUE(t.shown.items()[0]->visible) << "visible from the frame after posting";

  // The repeat at 3000 ms moves the first toast's end to 3000 + 4600 = 7600 ms, and the error
  // toast posted at 4000 ms ends at 8600 ms. The steps below stop at 7599, 7600 and 8600.
  t.advance(3000ms);
  t.service.show("Saved", std::nullopt, SnackbarType::success);  // a repeat restarts the timer only
  EXPECT_EQ(t.ids(), std::vector<std::string>{"snackbar_1"});
  t.advance(1000ms);
  t.service.show("Saved", std::nullopt, SnackbarType::error);  // another kind is another toast
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"snackbar_2", "snackbar_1"}));
  t.advance(3599ms);
  EXPECT_EQ(t.ids().size(), 2u);
  t.advance(1ms);
  EXPECT_EQ(t.ids(), std::vector<std::string>{"snackbar_2"}) << "4.6 s after the repeat";
  EXPECT_EQ(t.overlay.unmounts, 0);
  t.advance(1000ms);
  EXPECT_TRUE(t.ids().empty());
  EXPECT_EQ(t.overlay.unmounts, 1) << "the layer goes with the last toast";

  t.service.show("Again");
  EXPECT_EQ(t.ids(), std::vector<std::string>{"snackbar_3"}) << "ids are never reused";
  EXPECT_EQ(t.overlay.mounts, 2);
}

TEST(SnackbarServiceTest, DismissAnimatesThenRemovesAndTheThirteenthIsDropped) {
  Toasts t;
  t.service.show("One");
  t.service.dismissById("snackbar_1");
  EXPECT_TRUE(t.shown.items()[0]->dismissing);
  t.service.show("One");  // a dismissing toast is no duplicate
  EXPECT_EQ(t.ids().size(), 2u);
  // The exit animation lasts 220 ms, and the dismissed toast stays in the list until it ends.
  t.advance(219ms);
  EXPECT_EQ(t.ids().size(), 2u);
  t.advance(1ms);
  EXPECT_EQ(t.ids(), std::vector<std::string>{"snackbar_2"});
  t.service.dismissById("snackbar_99");  // unknown: nothing happens
  t.service.dismissById("snackbar_2", /*immediate=*/true);
  EXPECT_TRUE(t.ids().empty());

  // Numbers 1 and 2 are spent, so the loop makes snackbar_3 to snackbar_15. The list holds twelve,
  // newest first, so snackbar_3 is dropped and snackbar_4 is last.
  for (int i = 0; i < 13; ++i) t.service.show("Toast " + std::to_string(i));
  ASSERT_EQ(t.ids().size(), 12u);
  EXPECT_EQ(t.ids().front(), "snackbar_15");
  EXPECT_EQ(t.ids().back(), "snackbar_4") << "the oldest went without animation";
  t.overlay.frame();
  t.advance(4600ms);
  EXPECT_TRUE(t.ids().empty());
}

TEST(SnackbarServiceTest, WithoutAWindowOrServiceNothingHappens) {
  ManualClock clock;
  SnackbarService service(std::make_shared<ManualTimerScheduler>(clock));
  testing::ToastWatch shown(service);
  service.show("dropped");
  EXPECT_TRUE(shown.items().empty());

  getIt().reset();
  showErrorSnackbar("nobody listens");  // no service registered: a no-op, never a failure
  SUCCEED();
}

TEST(SnackbarItemTest, EstimatedHeight) {
  struct Case {
    std::optional<std::string> title;
    std::string message;
    double height;
  };
  // One line of text gives 46; a title or a second line adds 14. A title of spaces counts as no
  // title. A line holds 44 characters, counted as characters and not bytes: the 42 Chinese ones
  // take 126 bytes in UTF-8 yet still fit.
  const Case cases[] = {
      {std::nullopt, "Short", 46},
      {std::string("   "), "Short", 46},
      {std::string("Title"), "Short", 60},
      {std::nullopt, std::string(44, 'x'), 46},
      {std::nullopt, std::string(45, 'x'), 60},
      {std::nullopt, "玩家一已连接到房间。玩家一已连接到房间。玩家一已连接到房间。玩家一已连接到房间。玩家", 46},
  };
  for (const Case& c : cases) {
    SnackbarItemData item;
    item.title = c.title;
    item.message = c.message;
    EXPECT_EQ(item.estimatedHeight(), c.height) << c.message;
  }
}

TEST(SnackbarStackLayoutTest, ShownTuckedAndPill) {
  // thirteen posted at once: twelve kept, three shown, nine tucked, "+9" on the third
  std::vector<double> twelve(12, 46);
  SnackbarStackLayout layout = layoutSnackbarStack(twelve, 0, 680);
  EXPECT_EQ(layout.shownCount, 3);
  EXPECT_EQ(layout.tuckedCount, 9);
  EXPECT_EQ(layout.slots[2].countBehind, 9);
  EXPECT_EQ(layout.slots[1].countBehind, 0);
  EXPECT_DOUBLE_EQ(layout.slots[1].top, 54);
  // A tucked card lines its bottom edge up with the last shown card and then moves down 9 for the
  // first depth, giving 117.
  EXPECT_DOUBLE_EQ(layout.slots[3].top, 108 + 46 - 46 + 9);
  // Slot 5 is the third card behind the last shown one. It is fully transparent there, so it must
  // not take clicks.
  EXPECT_DOUBLE_EQ(layout.slots[5].opacity, 0);
  EXPECT_FALSE(layout.slots[5].takesPointer);
  EXPECT_DOUBLE_EQ(layout.height, 108 + 46 + 18 + 8);

  // a low window shows two; the third is tucked at depth 1
  layout = layoutSnackbarStack({60, 46, 46}, 0, 500);
  EXPECT_EQ(layout.shownCount, 2);
  EXPECT_EQ(layout.slots[2].depth, 1);
  EXPECT_DOUBLE_EQ(layout.slots[2].scale, 0.945);
  EXPECT_DOUBLE_EQ(layout.slots[2].opacity, 0.9);

  // expanding beyond the hidden count is limited; fully expanded nothing is tucked
  layout = layoutSnackbarStack({46, 46, 46, 46}, 5, 680);
  EXPECT_EQ(layout.expanded, 1);
  EXPECT_EQ(layout.tuckedCount, 0);
  EXPECT_DOUBLE_EQ(layout.height, 4 * 46 + 3 * 8 + 4);
  EXPECT_DOUBLE_EQ(layoutSnackbarStack({}, 0, 680).height, 0);
}

TEST(SnackbarStackLayoutTest, CountdownGrowsWithThePlaceInTheList) {
  // The time is 4000 ms plus 800 per place, with the index held between 0 and 4: 2 gives 5600, -1
  // gives 4000, and 9 gives the same 7200 as 4.
  const std::pair<int, int> expected[] = {{-1, 4000}, {0, 4000}, {1, 4800}, {2, 5600}, {3, 6400}, {4, 7200}, {9, 7200}};
  for (auto [index, ms] : expected) EXPECT_EQ(snackbarCountdownFor(index).count(), ms) << index;
}

TEST(SnackbarGlideTest, ANewTargetStartsFromWhereTheValueIsNow) {
  SnackbarGlide glide(0);
  // Points in time are in microseconds while the duration is in milliseconds, so 150'000 is half
  // of 300ms and the linear curve gives 50.
  glide.aim(100, 0, 300ms, MotionCurve::linear);
  EXPECT_DOUBLE_EQ(glide.at(150'000), 50);
  // A restart from 50 at this moment would give 75 at 300'000 instead of 100.
  glide.aim(100, 150'000, 300ms, MotionCurve::linear);  // the same target does not restart it
  EXPECT_DOUBLE_EQ(glide.at(300'000), 100);

  glide.jump(0);
  glide.aim(100, 0, 300ms, MotionCurve::linear);
  // This run goes from 50 to 20 over its own 300 ms, so it reads 35 at 300'000 and ends at
  // 450'000.
  glide.aim(20, 150'000, 300ms, MotionCurve::linear);  // turned back half-way: no jump
  EXPECT_DOUBLE_EQ(glide.at(150'000), 50);
  EXPECT_DOUBLE_EQ(glide.at(300'000), 35);
  EXPECT_FALSE(glide.settled(300'000));
  EXPECT_DOUBLE_EQ(glide.at(450'000), 20);
  EXPECT_TRUE(glide.settled(450'000));

  glide.aim(80, 450'000, 0ms, MotionCurve::linear);  // no motion: there at once
  EXPECT_DOUBLE_EQ(glide.at(450'000), 80);
}

}  // namespace
}  // namespace kestrune
