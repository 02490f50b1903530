/*
 * Checks how sizes follow from the chosen density and the window. Window metrics become a logical
 * size, ResponsiveScale turns that and a density into factors, and r, w, h and spMin multiply a
 * design value by them. NumericPaddingExtension takes the same way but reads the density and the
 * window source from settings shared by the whole process, so a test has to set both before it
 * reads a size.
 */
#include <gtest/gtest.h>

#include "core/src/theme/app_ui_density.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {
namespace {

TEST(AppUiDensity, TableAndNames) {
  struct Row { AppUiDensity d; double factor; int header; int rail; const char* label; const char* name; };
  const Row rows[] = {{AppUiDensity::compact, 0.85, 30, 168, "Compact", "compact"},
                      {AppUiDensity::comfortable, 1.0, 34, 184, "Comfort", "comfortable"},
                      {AppUiDensity::handheld, 1.16, 40, 204, "Handheld", "handheld"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_DOUBLE_EQ(scaleFactor(row.d), row.factor);
    EXPECT_EQ(headerBarHeight(row.d), row.header);
    EXPECT_EQ(navigationRailWidth(row.d), row.rail);
    EXPECT_STREQ(densityLabel(row.d), row.label);
    // The name has to survive the way back, since the label ("Comfort") is a different text and is
    // not what densityFromName reads.
    EXPECT_EQ(densityFromName(row.name), row.d);
  }
  EXPECT_TRUE(densityInfo(AppUiDensity::handheld).paddedTapTargets);
  EXPECT_FALSE(densityInfo(AppUiDensity::comfortable).paddedTapTargets);
  // Matching is exact: a capital letter or a leading blank makes the name unknown, and an unknown
  // name gives compact instead of an error.
  for (const char* bad : {"Handheld", "", "HANDHELD", " compact"})
    EXPECT_EQ(densityFromName(bad), AppUiDensity::compact) << bad;
}

TEST(LogicalScreenSize, FallsBackToDesignAndPutsLongSideFirst) {
  EXPECT_EQ(logicalScreenSize(std::nullopt), (LogicalSize{1280, 800}));
  // A ratio or a width of zero makes the metrics unusable, so the design size of 1280 x 800 stands
  // in, as it does with no window at all.
  EXPECT_EQ(logicalScreenSize(WindowMetrics{1000, 700, 0}), (LogicalSize{1280, 800}));
  EXPECT_EQ(logicalScreenSize(WindowMetrics{0, 700, 1}), (LogicalSize{1280, 800}));
  // 1400 x 2400 at a ratio of 2 is 700 x 1200, and the longer side then goes first: 1200 x 700.
  EXPECT_EQ(logicalScreenSize(WindowMetrics{1400, 2400, 2}), (LogicalSize{1200, 700}));
}

TEST(ResponsiveScale, WindowSizesTimesDensities) {
  // Each factor is held between 0.75 and 1.0. 1000 x 700 gives min(0.78125, 0.875) = 0.78125; 800
  // x 520 would give 0.625 and is lifted to 0.75; 1920 x 1080 is not enlarged.
  struct Row { double w, h; double windowFactor; };
  // r's window factor for each size: min(clamp(w/1280), clamp(h/800)).
  const Row rows[] = {{1920, 1080, 1.0},   {1280, 800, 1.0},  {1000, 700, 0.78125},
                      {800, 520, 0.75},    {1200, 700, 0.875}, {959, 900, 0.75},
                      {2000, 599, 0.75}};
  for (auto d : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(densityName(d)) + " " + std::to_string(row.w) + "x" + std::to_string(row.h));
      const auto s = ResponsiveScale::of(logicalScreenSize(WindowMetrics{row.w, row.h, 1}), d);
      EXPECT_NEAR(s.r(100), 100 * row.windowFactor * scaleFactor(d), 1e-9);
      EXPECT_LE(s.w(100), 100 * scaleFactor(d) + 1e-9);
      EXPECT_GE(s.r(100), 75 * scaleFactor(d) - 1e-9);
    }
  }
}

TEST(ResponsiveScale, SpMinFollowsDensityAndShrinksInSmallWindows) {
  const auto large = logicalScreenSize(WindowMetrics{1920, 1080, 1});
  const auto small = logicalScreenSize(WindowMetrics{800, 520, 1});
  // 12 * 0.85 = 10.2 and 12 * 1.16 = 13.92 in a large window; in the small one the floor of 0.75
  // comes on top: 12 * 0.75 * 1.16 = 10.44.
  EXPECT_NEAR(ResponsiveScale::of(large, AppUiDensity::compact).spMin(12), 10.2, 1e-9);
  EXPECT_NEAR(ResponsiveScale::of(large, AppUiDensity::handheld).spMin(12), 13.92, 1e-9);
  EXPECT_NEAR(ResponsiveScale::of(small, AppUiDensity::handheld).spMin(12), 10.44, 1e-9);
  // A portrait window is measured as landscape: 700 x 1200 -> 1200 x 700.
  EXPECT_NEAR(ResponsiveScale::of(logicalScreenSize(WindowMetrics{700, 1200, 1}),
                                  AppUiDensity::comfortable).r(10), 8.75, 1e-9);
}

TEST(NumericPaddingExtension, ReadsActiveDensityAndWindowSourceAtEachCall) {
  // Clears whatever source was set before, so that the first reading really falls back to the
  // design size.
  NumericPaddingExtension::setWindowSource(nullptr);
  setActiveDensity(AppUiDensity::handheld);
  EXPECT_NEAR(NumericPaddingExtension::w(10), 11.6, 1e-9);  // no window: design size
  NumericPaddingExtension::setWindowSource([] { return WindowMetrics{1000, 700, 1}; });
  EXPECT_NEAR(NumericPaddingExtension::r(10), 10 * 0.78125 * 1.16, 1e-9);
  setActiveDensity(AppUiDensity::compact);
  // The height has a factor of its own, 700 / 800 = 0.875, where r above took the smaller one of
  // the width. Both new settings take effect without anything being rebuilt.
  EXPECT_NEAR(NumericPaddingExtension::h(10), 10 * 0.875 * 0.85, 1e-9);
  // The insets keep the plain 5, although the compact density is active and would scale it to
  // less.
  EXPECT_EQ(NumericPaddingExtension::padRight(5), (Insets{0, 0, 5, 0}));
  NumericPaddingExtension::setWindowSource(nullptr);
}

}  // namespace
}  // namespace kestrune
