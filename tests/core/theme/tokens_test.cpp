/*
 * Checks the design tokens themselves: palettes and the colour scheme made from them, durations,
 * motion curves, corner radii, shadows and text styles. The lerp tests share one contract: a null
 * partner gives the set back unchanged, numbers are blended, and what cannot be blended, such as a
 * brightness or a curve, switches at t = 0.5. The contrast of the palettes is worked out by two
 * helpers here and not by the theme code, so an error there cannot hide an unreadable colour.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/src/theme/app_colors.h"
#include "core/src/theme/app_durations.h"
#include "core/src/theme/app_radius.h"
#include "core/src/theme/app_typography.h"

namespace kestrune {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(AppColors, PalettesDifferWhereTheDesignSaysSo) {
  EXPECT_EQ(AppColors::light().accentGlow, Argb(0x24D3002A));
  EXPECT_EQ(AppColors::dark().accentGlow, Argb(0x29FF0032));
  EXPECT_EQ(AppColors::dark().background, Argb(0xFF0B0D12));
  EXPECT_EQ(AppColors::light().statusRed, Argb(0xFFD3002A));
  EXPECT_TRUE(AppColors::dark().isDark());
  EXPECT_FALSE(AppColors::light().isDark());
  // Alpha comes first in the number but last in the text, as a fraction with three decimals: 0x80
  // is 128 / 255 = 0.502.
  EXPECT_EQ(Argb(0x80FF0032).css(), "rgba(255,0,50,0.502)");
}

// WCAG relative luminance and contrast ratio of two opaque colours.
double luminance(Argb c) {
  // Turns a stored channel value into linear light, because the weights below only hold for light.
  // Values up to 10 of 255 take the straight part, the others the power curve.
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so white gives 1 and black 0. Alpha plays no part, which is why the
  // colours have to be opaque.
  return 0.2126 * channel(c.r()) + 0.7152 * channel(c.g()) + 0.0722 * channel(c.b());
}
double contrast(Argb a, Argb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every colour a text is drawn in reads at 4.5:1 on every surface a text sits on, in both
// brightnesses (the accent is a fill colour; its texts are drawn in white or in the accent of a
// button's own tonal fill).
TEST(AppColors, TextColoursReadOnEverySurfaceInBothThemes) {
  using Member = Argb AppColors::*;
  // Pointers to members, so the same pair can be read from either palette. The check knows only
  // what is listed: a new text or surface colour is not covered until it is added here.
  const std::pair<const char*, Member> texts[] = {
      {"textPrimary", &AppColors::textPrimary}, {"textSecondary", &AppColors::textSecondary},
      {"textMuted", &AppColors::textMuted},     {"cyan", &AppColors::cyan},
      {"green", &AppColors::green},             {"yellow", &AppColors::yellow},
      {"error", &AppColors::error}};
  const std::pair<const char*, Member> surfaces[] = {
      {"background", &AppColors::background}, {"surface", &AppColors::surface},
      {"surfaceSunken", &AppColors::surfaceSunken}, {"surfaceRaised", &AppColors::surfaceRaised},
      {"panel", &AppColors::panel}};
  for (const AppColors* colors : {&AppColors::dark(), &AppColors::light()}) {
    for (const auto& [textName, text] : texts) {
      for (const auto& [surfaceName, surface] : surfaces) {
        // Covers 2 palettes * 7 texts * 5 surfaces = 70 pairs. A failure does not stop the loop,
        // so one run shows all the pairs that fall short.
        EXPECT_GE(contrast(colors->*text, colors->*surface), 4.5)
            << (colors->isDark() ? "dark " : "light ") << textName << " on " << surfaceName;
      }
    }
  }
}

TEST(AppColors, LerpIsChannelWiseAndSwitchesBrightnessAtHalf) {
  const auto& d = AppColors::dark();
  const auto& l = AppColors::light();
  // With no partner the palette comes back whole, whatever t is.
  EXPECT_EQ(d.lerp(nullptr, 0.7), d);
  EXPECT_EQ(d.lerp(&l, 0.0), d);
  EXPECT_EQ(d.lerp(&l, 1.0), l);
  // Exactly one half already counts as the other side; 0.49 below does not.
  const auto mid = d.lerp(&l, 0.5);
  EXPECT_EQ(mid.brightness, Brightness::light);
  EXPECT_EQ(d.lerp(&l, 0.49).brightness, Brightness::dark);
  // NaN is not below one half, so the brightness lands on the partner's side.
  EXPECT_EQ(d.lerp(&l, NAN).brightness, Brightness::light);
  // accentGlow: alpha 0x29 -> 0x24, red 0xFF -> 0xD3, blue 0x32 -> 0x2A.
  EXPECT_EQ(mid.accentGlow, Argb(0x27E9002E));
  // The alpha is blended like the other channels, and 255 * 0.25 = 63.75 is rounded to 64, which
  // is 0x40.
  EXPECT_EQ(lerpArgb(Argb(0x00000000), Argb(0xFFFFFFFF), 0.25), Argb(0x40404040));
}

// Picks the roles where the two brightnesses draw from different sources. The container below the
// surface, for example, is surfaceSunken in the dark scheme but background in the light one, and
// primaryContainer is a palette colour in one and a fixed value in the other.
TEST(AppColors, ColorSchemeBranches) {
  const auto dark = toColorScheme(AppColors::dark());
  const auto light = toColorScheme(AppColors::light());
  EXPECT_EQ(dark.primary, AppColors::dark().accent);
  EXPECT_EQ(dark.primaryContainer, AppColors::dark().accentDark);
  EXPECT_EQ(light.primaryContainer, Argb(0xFFFFDAD8));
  EXPECT_EQ(dark.surfaceContainerLow, AppColors::dark().surfaceSunken);
  EXPECT_EQ(light.surfaceContainerLow, AppColors::light().background);
  EXPECT_EQ(dark.onInverseSurface, AppColors::dark().background);
  EXPECT_EQ(light.onInverseSurface, AppColors::light().surface);
  EXPECT_EQ(light.onSecondary, AppColors::light().white);
  EXPECT_EQ(dark.inversePrimary, Argb(0xFFD3002A));
}

TEST(AppDurations, LerpRegularToReduced) {
  const auto& reg = AppDurations::regular();
  const auto& red = AppDurations::reduced();
  const auto half = reg.lerp(&red, 0.5);
  EXPECT_EQ(half.fast, milliseconds(70));
  EXPECT_EQ(half.standard, milliseconds(150));
  EXPECT_EQ(half.emphasized, milliseconds(190));
  EXPECT_EQ(half.slow, milliseconds(240));
  EXPECT_EQ(half.slowest, milliseconds(400));
  // A curve has no halfway form, so it changes over at 0.5 while the durations glide; at 0.49 the
  // regular curves are still in place.
  EXPECT_EQ(half.standardCurve, MotionCurve::linear);
  EXPECT_EQ(reg.lerp(&red, 0.49).standardCurve, MotionCurve::emphasized);
  EXPECT_EQ(reg.lerp(&red, 0.49).enterCurve, MotionCurve::emphasizedDecelerate);
  // Halves round away from zero: 1 us at t = 0.5 gives 1 us (0.5 -> 1).
  AppDurations one = red;
  // The smallest duration there is shows the rounding: cutting off the fraction would turn the
  // half microsecond into 0.
  one.fast = microseconds(1);
  EXPECT_EQ(red.lerp(&one, 0.5).fast, microseconds(1));
  EXPECT_EQ(reg.lerp(nullptr, 0.3), reg);
}

TEST(AppDurations, ReducedMotionIsEmphasizedZero) {
  EXPECT_FALSE(AppDurations::regular().isReducedMotion());
  EXPECT_TRUE(AppDurations::reduced().isReducedMotion());
  AppDurations almost = AppDurations::reduced();
  // There is no threshold: a single microsecond is enough for the set to count as having motion.
  almost.emphasized = microseconds(1);
  EXPECT_FALSE(almost.isReducedMotion());
}

TEST(MotionCurves, EndsMonotonicAndKnownPoints) {
  for (auto c : {MotionCurve::linear, MotionCurve::emphasized, MotionCurve::emphasizedDecelerate,
                 MotionCurve::emphasizedAccelerate, MotionCurve::easeOutCubic,
                 MotionCurve::easeInCubic, MotionCurve::easeOut}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_DOUBLE_EQ(evaluateCurve(c, 0), 0);
    EXPECT_DOUBLE_EQ(evaluateCurve(c, 1), 1);
    // Input beyond the end is held at 1, so an animation that overshoots its time does not
    // overshoot its target.
    EXPECT_DOUBLE_EQ(evaluateCurve(c, 2), 1);
    double prev = 0;
    for (int i = 1; i <= 100; ++i) {
      const double v = evaluateCurve(c, i / 100.0);
      // The tolerance allows for tiny numeric noise between neighbouring steps; a real step back
      // still fails.
      EXPECT_GE(v, prev - 1e-9);
      prev = v;
    }
  }
  // The emphasized path passes its joint (0.166666, 0.4).
  EXPECT_NEAR(evaluateCurve(MotionCurve::emphasized, 0.166666), 0.4, 1e-4);
  // A symmetric bezier crosses the middle at the middle.
  EXPECT_NEAR(cubicBezierAt(0.42, 0, 0.58, 1, 0.5), 0.5, 1e-6);
}

// The first argument is the page's own progress, the second says that it is going back, and the
// third is the progress of the page that covers it.
TEST(MotionCurves, DesktopCrossFade) {
  EXPECT_DOUBLE_EQ(desktopCrossFadeOpacity(1, false, 0, false), 1.0);
  EXPECT_DOUBLE_EQ(desktopCrossFadeOpacity(0, false, 0, false), 0.0);
  EXPECT_DOUBLE_EQ(desktopCrossFadeOpacity(1, false, 1, false), 0.0);  // fully covered by the next page
  // Coming in eases out (ahead of linear); going back eases in (behind linear).
  EXPECT_GT(desktopCrossFadeOpacity(0.5, false, 0, false), 0.5);
  EXPECT_LT(desktopCrossFadeOpacity(0.5, true, 0, false), 0.5);
  // The cover's progress is eased before it is taken from 1, so halfway through the covered page
  // has not simply lost half its opacity.
  EXPECT_NEAR(desktopCrossFadeOpacity(1, false, 0.5, false), 1 - evaluateCurve(MotionCurve::easeOutCubic, 0.5), 1e-12);
}

TEST(AppRadiusAndShadows, ValuesAndLerp) {
  const auto& r = AppRadius::defaults();
  EXPECT_EQ(r.sm, CornerRadii::all(8));
  // The two upper corners come first, so this shape is rounded at the top and square at the
  // bottom.
  EXPECT_EQ(r.topLg, (CornerRadii{16, 16, 0, 0}));
  EXPECT_EQ(r.pill.topLeft, 9999);
  EXPECT_EQ(r.sm.lerp(r.md, 0.5), CornerRadii::all(10));
  EXPECT_EQ(r.lerp(nullptr, 0.5), r);

  const auto& light = AppShadows::light();
  const auto& dark = AppShadows::dark();
  // The sets have lists of different length. These checks have to end the test when they fail,
  // because the indexes below would otherwise read past the end.
  ASSERT_EQ(light.sm.size(), 2u);
  ASSERT_EQ(dark.sm.size(), 1u);
  const auto mid = light.lerp(&dark, 0.5);
  ASSERT_EQ(mid.sm.size(), 2u);
  // The first shadows have partners and are blended field by field; the result keeps the longer
  // list.
  EXPECT_DOUBLE_EQ(mid.sm[0].blurRadius, 5.5);
  EXPECT_DOUBLE_EQ(mid.sm[0].offsetY, 1.5);
  // The light set's second shadow has no partner: it shrinks towards nothing.
  EXPECT_DOUBLE_EQ(mid.sm[1].blurRadius, 1.0);
  // At the far end the shadow without a partner has a blur of 0: it fades out instead of
  // disappearing from the list at some point on the way.
  EXPECT_EQ(light.lerp(&dark, 1.0).sm.back().blurRadius, 0.0);
  EXPECT_EQ(dark.accentGlow[0].spreadRadius, 1.0);
}

TEST(AppTypography, StylesAndTextTheme) {
  const Argb ink(0xFF0F172A);
  const auto mono = AppTypography::telemetryMonoSm(ink);
  EXPECT_EQ(mono.family, "JetBrains Mono");
  EXPECT_TRUE(mono.tabularFigures);
  // The height is a multiple of the font size, so the product is the line height: 13 here and 18
  // for titleSm below.
  EXPECT_NEAR(mono.size * mono.height, 13.0, 1e-9);
  const auto display = AppTypography::displayLg(ink);
  EXPECT_EQ(display.family, "Space Grotesk");
  EXPECT_EQ(display.weight, 700);
  EXPECT_DOUBLE_EQ(display.letterSpacing, -0.48);
  EXPECT_DOUBLE_EQ(AppTypography::titleSm(ink).size * AppTypography::titleSm(ink).height, 18.0);
  EXPECT_FALSE(AppTypography::bodyBase(ink).tabularFigures);

  const auto theme = AppTypography::createTextTheme(ink);
  // Several slots share one style, so changing a style moves all the slots built on it. The
  // comparison covers the whole style, including the ink passed in.
  EXPECT_EQ(theme.headlineMedium, theme.headlineSmall);
  EXPECT_EQ(theme.titleLarge, theme.titleMedium);
  EXPECT_EQ(theme.labelSmall, mono);
  EXPECT_EQ(theme.bodySmall, AppTypography::captionSm(ink));
}

}  // namespace
}  // namespace kestrune
