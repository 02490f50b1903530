/*
 * Drives the kit's buttons and its animated switcher with synthetic pointer events and compares
 * the numbers they report with exact expected values. Each event test puts its controls on a
 * Stage, sends enter, press and release events, and then reads visual(), the look being drawn, or
 * target(), the look the current state calls for. With motion on, visual() needs settle() first,
 * while target() can be read straight after the event. The motion test at the end checks the
 * switch curves by themselves and then a switcher, once with reduced motion and once on a clock
 * that stands still.
 */
#include <gtest/gtest.h>

#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_motion.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

using namespace testing_support;

// The styled box of an elevated button (the part that carries its look).
Gtk::Widget& contentOf(Gtk::Widget& button) { return *widget_tree::withClass(button, "kit-elevated-button"); }

// Whether a control last told its listeners (the tiles and rows that follow its feedback) that
// the pointer is over it.
struct HoverHeard {
  // The slot keeps a pointer to this object, so it must not be copied or moved while connected. It
  // is declared after its control and so destroyed first, and the destructor disconnects because
  // the control can still signal afterwards.
  explicit HoverHeard(CustomHover& control) {
    connection = control.signal_feedback().connect([this](bool isHovered, bool) { hovered = isHovered; });
  }
  ~HoverHeard() { connection.disconnect(); }
  bool hovered = false;
  sigc::connection connection;
};

TEST(CustomHover, EnterPressReleaseDriveFlagsAndTapOnce) {
  ThemeScope scope(AppTheme::makeDark(false, AppUiDensity::compact));
  int taps = 0;
  CustomElevatedButtonFilled button(ElevatedButtonOptions{.label = "Go", .onPressed = [&] { ++taps; }, .raised = true});
  Stage stage(button);
  EXPECT_DOUBLE_EQ(button.visual().edgeOffset, 1.5);  // at rest the edge shows
  HoverHeard heard(button);
  sendCrossing(button, GDK_ENTER_NOTIFY);
  EXPECT_TRUE(heard.hovered);
  button.settle();
  // The shift and the edge balance out: hovered gives -0.5 + 2.0 and pressed gives 1.5 + 0.0, both
  // equal to the 1.5 edge at rest. A change to one number therefore needs the matching change in
  // the other. The largest edge, 2.0, is also the bottom margin checked at the end.
  EXPECT_DOUBLE_EQ(button.visual().shift, -0.5);
  EXPECT_DOUBLE_EQ(button.visual().edgeOffset, 2.0);
  sendButton(button, GDK_BUTTON_PRESS);
  button.settle();
  EXPECT_DOUBLE_EQ(button.visual().shift, 1.5);
  EXPECT_DOUBLE_EQ(button.visual().edgeOffset, 0.0);
  sendButton(button, GDK_BUTTON_RELEASE);
  button.settle();
  EXPECT_DOUBLE_EQ(button.visual().shift, -0.5) << "released: back to hovered";
  EXPECT_DOUBLE_EQ(button.visual().edgeOffset, 2.0);
  EXPECT_EQ(taps, 1);
  // A release outside the control is a cancelled tap.
  sendButton(button, GDK_BUTTON_PRESS);
  sendButton(button, GDK_BUTTON_RELEASE, -5, -5);
  EXPECT_EQ(taps, 1);
  // The edge's room is reserved below the content, so the overall height never changes.
  EXPECT_EQ(contentOf(button).get_margin_bottom(), 2);
}

TEST(CustomHover, ReducedMotionKeepsEdgeWithoutLift) {
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  CustomElevatedButtonFilled button(ElevatedButtonOptions{.label = "Go", .onPressed = [] {}, .raised = true});
  Stage stage(button);
  // No settle() follows the events in this test, on purpose: calling it would hide an animation
  // that should not run.
  sendCrossing(button, GDK_ENTER_NOTIFY);
  EXPECT_DOUBLE_EQ(button.visual().shift, 0.0);   // applied at once, no animation
  EXPECT_DOUBLE_EQ(button.visual().edgeOffset, 1.5);
  sendButton(button, GDK_BUTTON_PRESS);
  EXPECT_DOUBLE_EQ(button.visual().edgeOffset, 0.0);
}

TEST(CustomElevatedButton, DisabledAndLoadingAreInert) {
  int taps = 0;
  // Having no onPressed is what disables this button. The loading one does have a handler, so the
  // tap count staying at 0 shows that isLoading alone blocks it.
  CustomElevatedButtonFilled disabled(ElevatedButtonOptions{.label = "Off", .raised = true});
  CustomElevatedButtonFilled loading(ElevatedButtonOptions{.label = "Busy", .onPressed = [&] { ++taps; }, .isLoading = true, .raised = true});
  Gtk::Box box;
  box.pack_start(disabled, Gtk::PACK_SHRINK);
  box.pack_start(loading, Gtk::PACK_SHRINK);
  Stage stage(box);
  for (auto* b : {&disabled, &loading}) {
    EXPECT_NEAR(b->get_opacity(), kDisabledOpacity, 0.005);  // GTK keeps opacity in 1/255 steps
    HoverHeard heard(*b);
    sendCrossing(*b, GDK_ENTER_NOTIFY);
    click(*b);
    EXPECT_FALSE(heard.hovered);
    EXPECT_DOUBLE_EQ(b->visual().shift, 0.0);
    EXPECT_DOUBLE_EQ(b->visual().edgeOffset, 0.0);
  }
  EXPECT_EQ(taps, 0);
  // The ring replaces label and icons; the size rules stay (minimum height 30.h).
  EXPECT_FALSE(loading.label().get_parent());
  // Allocated heights are whole pixels, so the cast drops the fraction of the scaled minimum
  // before comparing.
  EXPECT_GE(contentOf(loading).get_allocated_height(), static_cast<int>(NumericPaddingExtension::h(30)));
}

TEST(CustomElevatedButton, VariantsCarryTheirClassesAndOnlyFilledStandsOnAnEdge) {
  ThemeScope scope(AppTheme::makeDark(false, AppUiDensity::compact));
  CustomElevatedButtonFilled filled({.label = "a", .onPressed = [] {}, .highlighted = true, .raised = true});
  CustomElevatedButtonTonal tonal({.label = "b", .onPressed = [] {}, .raised = true});
  CustomElevatedButtonOutlined outlined({.label = "c", .onPressed = [] {}, .raised = true});
  CustomElevatedButtonDestructive destructive({.label = "d", .onPressed = [] {}});
  CustomElevatedButtonContrast contrast({.label = "e", .onPressed = [] {}});
  EXPECT_TRUE(hasClass(contentOf(filled), "filled"));
  EXPECT_TRUE(hasClass(contentOf(filled), "highlighted"));
  EXPECT_TRUE(hasClass(contentOf(tonal), "tonal"));
  EXPECT_TRUE(hasClass(contentOf(outlined), "outlined"));
  EXPECT_TRUE(hasClass(contentOf(destructive), "destructive"));
  EXPECT_TRUE(hasClass(contentOf(contrast), "contrast"));
  // All three ask for raised, so the zeros for tonal and outlined show that the variant overrides
  // the option.
  EXPECT_GT(filled.target().edgeOffset, 0.0);
  EXPECT_EQ(tonal.target().edgeOffset, 0.0);
  EXPECT_EQ(outlined.target().edgeOffset, 0.0);
}

TEST(CustomTextAndIconButtons, ScalesAndDisabledState) {
  ThemeScope scope(AppTheme::makeDark(false, AppUiDensity::compact));
  int taps = 0;
  CustomTextButtonStandard text({.label = "More", .onPressed = [&] { ++taps; }});
  CustomIconButtonGhost ghost({.icon = MaterialIcons::close});
  Gtk::Box box;
  box.pack_start(text, Gtk::PACK_SHRINK);
  box.pack_start(ghost, Gtk::PACK_SHRINK);
  Stage stage(box);
  sendCrossing(text, GDK_ENTER_NOTIFY);
  // Read without settle(), as target() changes with the event itself: 1.02 hovered, 0.98 pressed.
  EXPECT_DOUBLE_EQ(text.target().scale, 1.02);
  sendButton(text, GDK_BUTTON_PRESS);
  EXPECT_DOUBLE_EQ(text.target().scale, 0.98);
  sendButton(text, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
  EXPECT_DOUBLE_EQ(text.get_opacity(), 1.0);
  EXPECT_NEAR(ghost.get_opacity(), kDisabledOpacity, 0.005);
  // Default icon size 16.r: 13.6 at compact in a design-size window.
  EXPECT_EQ(widget_tree::first<AppIcon>(ghost)->pixelSize(), 14);
}

TEST(CustomMotion, SwitchFramesAndReducedMotion) {
  // The second argument is the progress of the incoming child, from 0 (just entering) to 1 (in
  // place).
  const auto h = switchFrameAt(CustomSwitchTransition::fadeSlideHorizontal, 0);
  EXPECT_DOUBLE_EQ(h.opacity, 0);
  EXPECT_DOUBLE_EQ(h.dx, 16);
  EXPECT_DOUBLE_EQ(switchFrameAt(CustomSwitchTransition::fadeScale, 0).scale, 0.96);
  const auto fade = switchFrameAt(CustomSwitchTransition::fade, 0.5);
  // A plain fade changes opacity only, so even halfway there is no offset or scaling.
  EXPECT_EQ(fade.dx, 0);
  EXPECT_EQ(fade.scale, 1);
  EXPECT_DOUBLE_EQ(switchFrameAt(CustomSwitchTransition::fadeSlideVertical, 1).opacity, 1);

  {
    ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
    CustomAnimatedSwitcher switcher(CustomSwitchTransition::fadeSlideHorizontal);
    Stage stage(switcher);
    auto* one = Gtk::make_managed<Gtk::Label>("one");
    int gone = 0;
    // The label's pointer cannot be used once it is destroyed, so a weak reference counts its
    // disposal instead. GLib takes a plain C callback, hence the lambda captures nothing and gets
    // the counter through the data pointer.
    g_object_weak_ref(G_OBJECT(one->gobj()), [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &gone);
    switcher.setChild(*one, "one");
    switcher.setChild(*Gtk::make_managed<Gtk::Label>("two"), "two");
    EXPECT_DOUBLE_EQ(switcher.progress(), 1.0);
    EXPECT_EQ(switcher.get_children().size(), 1u);  // never old and new together
    EXPECT_EQ(gone, 1) << "the replaced child is destroyed, not kept alive outside the switcher";
  }
  {
    ThemeScope scope(AppTheme::makeDark(false, AppUiDensity::compact));
    // Time stays at 0 for the whole block, so progress can only change through setChild, and the
    // 0.0 below is exact.
    std::int64_t now = 0;
    setKitClock([&] { return now; });
    CustomAnimatedSwitcher switcher(CustomSwitchTransition::fadeSlideHorizontal);
    Stage stage(switcher);
    switcher.setChild(*Gtk::make_managed<Gtk::Label>("one"), "one");
    EXPECT_DOUBLE_EQ(switcher.progress(), 1.0);  // the first child does not animate
    switcher.setChild(*Gtk::make_managed<Gtk::Label>("two"), "two");
    EXPECT_DOUBLE_EQ(switcher.progress(), 0.0);
    EXPECT_EQ(switcher.get_children().size(), 1u);
    // The switch to "two" is still at 0.0 here. As the clock has not moved, the jump to 1.0 can
    // only come from the repeated key skipping the animation.
    switcher.setChild(*Gtk::make_managed<Gtk::Label>("two again"), "two");
    EXPECT_DOUBLE_EQ(switcher.progress(), 1.0);  // same key: no animation
    // The clock lambda refers to the local now, so it must be dropped before the block ends. The
    // checks above are EXPECT rather than ASSERT, so a failing one does not return early and skip
    // this.
    setKitClock(nullptr);
  }
}

}  // namespace
}  // namespace kestrune
