/*
 * Pins the second screen's two sets of named choices, quality profiles and aspect ratios, to their
 * exact values and labels. Both are looked up by name, and a name that is missing or unknown gives
 * a default instead of an error. Names and labels are separate texts, and only names work for
 * lookup.
 */
#include <gtest/gtest.h>

#include "core/src/second_screen/second_screen_aspect_ratio_preset.h"
#include "core/src/second_screen/second_screen_quality_profile.h"

namespace kestrune {
namespace {

TEST(SecondScreenQualityProfileTest, RowsNamesAndFallback) {
  struct Case {
    SecondScreenQualityProfile profile;
    const char* name;
    int fps, width, height, quality;
    const char* english;
    const char* turkish;
  };
  // Each row is a full copy of one profile's settings, so a changed frame rate, size, JPEG quality
  // or label must be changed here as well. A new profile needs its own row to be covered.
  const Case cases[] = {
      {SecondScreenQualityProfile::eco20Fps, "eco20Fps", 20, 854, 540, 76, "Eco (20 FPS · 540p)", "Eco (20 FPS · 540p)"},
      {SecondScreenQualityProfile::balanced30Fps, "balanced30Fps", 30, 1280, 720, 85, "Balanced (30 FPS · 720p HD)",
       "Dengeli (30 FPS · 720p HD)"},
      {SecondScreenQualityProfile::smooth60Fps, "smooth60Fps", 60, 1280, 720, 88, "Smooth (60 FPS · 720p HD)",
       "Akıcı (60 FPS · 720p HD)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.profile.name(), c.name);
    EXPECT_EQ(SecondScreenQualityProfile::fromName(c.name), c.profile);
    EXPECT_EQ(c.profile.fps(), c.fps) << c.name;
    EXPECT_EQ(c.profile.targetWidth(), c.width) << c.name;
    EXPECT_EQ(c.profile.targetHeight(), c.height) << c.name;
    EXPECT_EQ(c.profile.jpegQuality(), c.quality) << c.name;
    EXPECT_EQ(c.profile.englishLabel(), c.english) << c.name;
    EXPECT_EQ(c.profile.turkishLabel(), c.turkish) << c.name;
  }
  EXPECT_EQ(SecondScreenQualityProfile::fromName("ultra"), SecondScreenQualityProfile::balanced30Fps);
  // Lookup is case-sensitive: the capitals miss eco20Fps and land on the balanced default.
  EXPECT_EQ(SecondScreenQualityProfile::fromName("ECO20FPS"), SecondScreenQualityProfile::balanced30Fps);
  EXPECT_EQ(SecondScreenQualityProfile::fromName(std::nullopt), SecondScreenQualityProfile::balanced30Fps);
  EXPECT_EQ(SecondScreenQualityProfile(SecondScreenQualityProfile::smooth60Fps).toString(),
            "SecondScreenQualityProfile.smooth60Fps");
}

TEST(SecondScreenAspectRatioPresetTest, RowsNamesAndFallback) {
  using P = SecondScreenAspectRatioPreset;
  EXPECT_EQ(P(P::autoAspect).label(), "Auto (Window)");
  // The automatic choice has no ratio of its own, so callers must test the optional before
  // dereferencing it, as is done below for the fixed ratios.
  EXPECT_EQ(P(P::autoAspect).aspectRatio(), std::nullopt);
  EXPECT_EQ(P(P::ratio4x3).label(), "4:3 (DS / 3DS)");
  EXPECT_DOUBLE_EQ(*P(P::ratio4x3).aspectRatio(), 4.0 / 3.0);
  EXPECT_EQ(P(P::ratio16x9).label(), "16:9 (Wii U / PC)");
  EXPECT_DOUBLE_EQ(*P(P::ratio16x9).aspectRatio(), 16.0 / 9.0);

  // Running over kValues brings a newly listed preset into the round trip without an edit here.
  for (P preset : P::kValues) EXPECT_EQ(P::fromName(preset.name()), preset) << preset.name();
  // The constant can't be called auto, a C++ keyword, so its name differs from its identifier.
  EXPECT_EQ(P(P::autoAspect).name(), "auto");
  EXPECT_EQ(P(P::ratio16x9).toString(), "SecondScreenAspectRatioPreset.ratio16x9");
  EXPECT_EQ(P::fromName(std::nullopt), P::autoAspect);
  EXPECT_EQ(P::fromName("21:9"), P::autoAspect);
}

}  // namespace
}  // namespace kestrune
