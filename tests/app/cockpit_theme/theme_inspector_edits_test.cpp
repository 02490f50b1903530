// The inspector's edit rules and the preview's choices that do not need a screen.
#include "app/features/cockpit_theme/theme_inspector_edits.h"

#include <gtest/gtest.h>

#include "app/features/cockpit_theme/cockpit_theme_preview.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

namespace ti = theme_inspector;
namespace fs = std::filesystem;

// The slug is one that no typed name in these tests would produce, so a test can tell a kept slug
// from a derived one. The id stays at its default.
CockpitThemeModel base() {
  CockpitThemeModel t;
  t.slug = "old_slug";
  t.title = "Old";
  return t;
}

TEST(ThemeInspectorEdits, NameGivesTitleAndSlug) {
  struct Case {
    std::string typed;
    std::optional<std::string> title;  // none: no edit at all
    std::string slug;
  };
  // ASCII letters and digits reach the slug in lower case, a run of anything else between them
  // becomes one underscore, and none stays at the ends. So "Ünlü Düzen 2" loses its first letter,
  // and the run from "ü" to the blank before "D" becomes a single underscore, which gives
  // "nl_d_zen_2". A name with nothing usable, such as "!!!", changes the title and keeps the slug,
  // while blanks alone give no edit.
  const Case cases[] = {
      {"  Neon // Racer  ", "Neon // Racer", "neon_racer"},
      {"!!!", "!!!", "old_slug"},
      {"   ", std::nullopt, "old_slug"},
      {"Ünlü Düzen 2", "Ünlü Düzen 2", "nl_d_zen_2"},
      {"__A__b__", "__A__b__", "a_b"},
  };
  for (const auto& c : cases) {
    const auto edited = ti::withName(base(), c.typed);
    ASSERT_EQ(edited.has_value(), c.title.has_value()) << c.typed;
    // Presence was compared just above, so a case without an edit has nothing more to check.
    if (!edited) continue;
    EXPECT_EQ(edited->title, *c.title);
    EXPECT_EQ(edited->slug, c.slug) << c.typed;
    EXPECT_EQ(edited->id, base().id) << "the id never changes";
  }
}

TEST(ThemeInspectorEdits, FaceShapeRadiusRule) {
  CockpitThemeModel t = base();
  t.faceButtonShape = CockpitButtonShape::squircle;
  // 30 differs from both 999 and 16, so a radius that is kept can be told from one that is set by
  // the shape.
  t.faceButtonRadius = 30;
  EXPECT_EQ(ti::withFaceShape(t, CockpitButtonShape::pill).faceButtonRadius, 30);
  const auto circle = ti::withFaceShape(t, CockpitButtonShape::circle);
  EXPECT_EQ(circle.faceButtonRadius, 999);
  // Choosing the circle overwrote the 30 with 999, so going back cannot restore it and lands on
  // 16.
  EXPECT_EQ(ti::withFaceShape(circle, CockpitButtonShape::squircle).faceButtonRadius, 16);
  // The label is not the raw radius: a stored 999 reads as 48 px, and 0.4 reads as 2 px.
  EXPECT_EQ(ti::radiusLabel(circle, ti::RadiusField::faceButton), "48 px");
  EXPECT_EQ(ti::radiusLabel(t.copyWith({.dpadRadius = 0.4}), ti::RadiusField::dpad), "2 px");
}

TEST(ThemeInspectorEdits, BackgroundFieldOnEnter) {
  CockpitThemeModel t = base();
  const auto web = ti::withBackgroundField(t, " https://cdn.example/bg.webp ");
  EXPECT_EQ(web.background.type, CockpitBackgroundType::image);
  EXPECT_EQ(web.background.imageUrl, "https://cdn.example/bg.webp");
  EXPECT_FALSE(web.background.localImagePath);
  EXPECT_FALSE(ti::localPathOfBackgroundField(" https://cdn.example/bg.webp "));

  // Applied on top of the web result, so that the address has a chance to be lost.
  const auto local = ti::withBackgroundField(web, "/home/me/bg.png");
  EXPECT_EQ(local.background.localImagePath, "/home/me/bg.png");
  EXPECT_EQ(local.background.imageUrl, "https://cdn.example/bg.webp") << "the address stays";
  EXPECT_EQ(ti::localPathOfBackgroundField(" /home/me/bg.png"), "/home/me/bg.png");

  const auto cleared = ti::withBackgroundField(local, "  ");
  EXPECT_EQ(cleared.background.type, CockpitBackgroundType::gradient);
  EXPECT_EQ(cleared.background.localImagePath, "/home/me/bg.png") << "an empty field keeps both references";
  EXPECT_EQ(ti::backgroundFieldText(cleared), "/home/me/bg.png");
  EXPECT_TRUE(ti::sameHex("#e11d48", "#E11D48"));
  EXPECT_FALSE(ti::sameHex("#E11D48", "#E11D4"));
}

TEST(ThemePreview, CanvasShapeLayoutAndBackgroundChoice) {
  // The canvas keeps a 13 to 6 shape and is centred: 1300 wide gives 600 high, and the 400 left
  // over from 1000 is split into 200 above and 200 below. Portrait is the same sum with the axes
  // swapped.
  const PixelRect wide = CockpitThemePreviewCanvas::canvasRect(1300, 1000, CockpitOrientation::landscape);
  EXPECT_DOUBLE_EQ(wide.width, 1300);
  EXPECT_DOUBLE_EQ(wide.height, 600);
  EXPECT_DOUBLE_EQ(wide.top, 200);
  const PixelRect tall = CockpitThemePreviewCanvas::canvasRect(1000, 1300, CockpitOrientation::portrait);
  EXPECT_DOUBLE_EQ(tall.height, 1300);
  EXPECT_DOUBLE_EQ(tall.width, 600);
  EXPECT_DOUBLE_EQ(tall.left, 200);

  CockpitThemeModel t = base();
  const auto studio = CockpitLayoutConfig::wiiRemotePortrait();
  EXPECT_EQ(CockpitThemePreviewCanvas::layoutToShow(t, studio), studio);
  // An embedded layout wins by being present, even when it is empty.
  t.embeddedLayout = CockpitLayoutConfig::emptyLayout();
  EXPECT_EQ(CockpitThemePreviewCanvas::layoutToShow(t, studio), CockpitLayoutConfig::emptyLayout());

  kestrune::testing::TempDir dir;
  CockpitCanvasBackgroundStyle background;
  // The folder is fresh, so this path names no file and the choice must fall back to the address.
  background.localImagePath = (dir.path() / "missing.png").string();
  background.imageUrl = "https://cdn.example/bg.webp";
  auto source = CockpitThemePreviewCanvas::backgroundSource(background);
  EXPECT_FALSE(source.localPath);
  EXPECT_EQ(source.address, background.imageUrl);
  // A file address is refused, so with the local file missing too there is no source at all.
  background.imageUrl = "file:///etc/passwd";
  source = CockpitThemePreviewCanvas::backgroundSource(background);
  EXPECT_FALSE(source.localPath);
  EXPECT_FALSE(source.address);
}

}  // namespace
}  // namespace kestrune
