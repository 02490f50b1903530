/*
 * Checks the cockpit layout types from the bottom up: decimal rounding and clamping, one element's
 * placement, a canvas of placements, and the config that pairs a touchpad canvas with a
 * touchpadless one. Decoding runs as a chain of fallbacks, in which a missing or mistyped field
 * takes the fallback placement's value and a missing canvas takes the base preset's. Presets come
 * from files and stay loaded for the whole process, so the fixture forgets them around its tests,
 * and a test that needs the shipped ones loads them first. The last test covers element names,
 * specs and button labels.
 */
#include "core/src/layout/cockpit_layout_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/src/layout/layout_numbers.h"
#include "core/src/localization/string_catalogue.h"
#include "tests/support/temp_dir.h"
#include "tests/support/preset_cache.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using E = CockpitElementId;

// Without KESTRUNE_BUNDLE_DIR the path is relative, so the tests then have to run from the
// directory that holds bundle. The null check matters because building a path from a null pointer
// is undefined.
std::filesystem::path bundleAssetRoot() {
  const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
  return std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets";
}

using kestrune::testing::TempDir;

// An ofstream does not create missing directories, hence the first step. The stream is a temporary
// that closes at the end of its statement, so the text is on disk before the caller reads the file
// back.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Presets are forgotten both before and after a test: before, so that nothing loaded elsewhere
// fills a gap in a decoded layout, and after, so that later suites start without them. A test that
// does not call loadBundlePresets can therefore count on having no base preset.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { kestrune::testing::forgetCockpitPresets(); }
  void TearDown() override { kestrune::testing::forgetCockpitPresets(); }
  // A failed ASSERT returns from this helper only, so the calling test runs on and may report
  // follow-up failures. The number 3 is the count of presets that could be read.
  static void loadBundlePresets() { ASSERT_EQ(CockpitLayoutConfig::preloadPresets(bundleAssetRoot()), 3); }
};

// A tie exists only if the stored double lies exactly halfway. 1.125 is 9/8 and does, so it goes
// to 1.13. 2.675 is stored slightly below its decimal text, so 2.67 is right, although 2.675 * 100
// comes out as 267.5 and would round up to 2.68.
TEST(LayoutNumbers, RoundsHalfAwayFromZeroOnTheExactBinaryValue) {
  struct Case {
    const char* name;
    double value;
    int decimals;
    const char* written;
  };
  const Case cases[] = {
      {"plain four places", 0.123456, 4, "0.1235"},
      {"exact tie rounds up, printf would give 1.12", 1.125, 2, "1.13"},
      {"exact tie at three places, printf gives 1.062", 1.0625, 3, "1.063"},
      {"exact tie 2.0625", 2.0625, 3, "2.063"},
      {"below the tie in binary, naive scaling gives 0.5679", 0.56785, 4, "0.5678"},
      {"below the tie in binary, 2.675", 2.675, 2, "2.67"},
      {"above the tie in binary, 0.00005", 0.00005, 4, "0.0001"},
      {"carry through nines", 0.99996, 4, "1.0"},
      {"negative tie goes away from zero", -1.125, 2, "-1.13"},
      {"integer stays", 3.0, 4, "3.0"},
  };
  for (const auto& c : cases) {
    // Comparing the dumped text shows what a layout file would hold: the result has to be the
    // double that prints as the short decimal, with no trailing digits.
    EXPECT_EQ(Json(roundDecimalHalfAway(c.value, c.decimals)).dump(), c.written) << c.name;
  }
}

// std::clamp is undefined when the lower bound exceeds the upper one, which is the case this
// helper has to bear.
TEST(LayoutNumbers, ClampToleratesCrossedBoundsWithTheLowerBoundWinning) {
  EXPECT_EQ(clampBounded(5, 0, 10), 5);
  EXPECT_EQ(clampBounded(-1, 0, 10), 0);
  EXPECT_EQ(clampBounded(11, 0, 10), 10);
  // With bounds 24 and 9.6, both 5 and 30 give 24. Taking the upper bound first and the lower one
  // last explains it: 30 drops to 9.6, then rises to 24.
  EXPECT_EQ(clampBounded(5, 24, 9.6), 24);
  EXPECT_EQ(clampBounded(30, 24, 9.6), 24);
}

TEST(CockpitElementPlacementJson, WritesShortDecimalsInFixedKeyOrder) {
  auto placement = CockpitElementPlacement::create(0.123456, 0.5, 1.125, 1.0625, 0.56785, false, 5.0);
  EXPECT_EQ(placement.toJson().dump(),
            R"({"x":0.1235,"y":0.5,"scale":1.13,"widthScale":1.063,"heightScale":0.568,"visible":false,"aspectRatio":3.0})");
  // A placement without an aspect ratio writes no key for it, rather than a null.
  EXPECT_EQ(CockpitElementPlacement::defaults().toJson().dump(),
            R"({"x":0.5,"y":0.5,"scale":1.0,"widthScale":1.0,"heightScale":1.0,"visible":true})");
}

TEST(CockpitElementPlacementJson, MergeClampsNumbersAndKeepsFallbackForWrongTypes) {
  // Each value here differs from the defaults, so a merge that fell back to the defaults instead
  // of this placement would fail the cases below.
  const auto fallback = CockpitElementPlacement::create(0.3, 0.4, 1.2, 1.1, 0.9, false, 1.5);
  struct Case {
    const char* name;
    const char* json;
    CockpitElementPlacement expected;
  };
  // Numbers are pulled to the nearest limit: x 1.5 becomes 0.98, y -3 becomes 0.02 and scale 9
  // becomes 1.8. Text is not converted, so "0.7" leaves x at 0.3, and a null counts as a wrong
  // type too.
  const Case cases[] = {
      {"out of range numbers are clamped", R"({"x":1.5,"y":-3,"scale":9,"widthScale":0.1,"heightScale":7})",
       CockpitElementPlacement::create(0.98, 0.02, 1.8, 0.4, 2.5, false, 1.5)},
      {"wrong types keep the fallback", R"({"x":"0.7","visible":"true","scale":null,"aspectRatio":"2"})", fallback},
      {"integers count as numbers", R"({"x":0,"scale":1,"visible":true})",
       CockpitElementPlacement::create(0.02, 0.4, 1.0, 1.1, 0.9, true, 1.5)},
      {"aspect ratio is kept unclamped", R"({"aspectRatio":7.5})",
       CockpitElementPlacement::create(0.3, 0.4, 1.2, 1.1, 0.9, false, 7.5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CockpitElementPlacement::fromJsonWithFallback(Json::parse(c.json), fallback), c.expected) << c.name;
  }
}

TEST_F(LayoutTest, CanvasWithoutFallbackStartsFromDefaultsAndHidesTouchpadOnlyElementsWithoutTouchpad) {
  // The unknown key "bogus" must be dropped without failing the decode; the entry count below
  // would show it if it were kept.
  Json object = Json::parse(R"({"dpad":{"visible":false},"menuButton":{"visible":false},"bogus":{"x":0.1}})");
  auto touchpadless = CockpitCanvasLayout::fromJson(object, false);
  ASSERT_EQ(touchpadless.entries().size(), kCockpitElementCount);
  // Entries follow the order of cockpit_element::all(), whatever the order of the keys in the
  // JSON.
  for (std::size_t i = 0; i < kCockpitElementCount; ++i) EXPECT_EQ(touchpadless.entries()[i].first, cockpit_element::all()[i]);
  EXPECT_EQ(touchpadless.placementOf(E::dpad).x, 0.5);
  EXPECT_FALSE(touchpadless.placementOf(E::dpad).visible);
  EXPECT_TRUE(touchpadless.placementOf(E::menuButton).visible) << "the HUD menu can never be hidden";
  EXPECT_FALSE(touchpadless.placementOf(E::touchpad).visible);
  EXPECT_FALSE(touchpadless.placementOf(E::touchClick).visible);
  // Same JSON, other flag: the touchpad's visibility comes from the flag alone, as the object says
  // nothing about it.
  auto touchpad = CockpitCanvasLayout::fromJson(object, true);
  EXPECT_TRUE(touchpad.placementOf(E::touchpad).visible);
}

// The menu button is forced visible when its entry is decoded or updated, not when a fallback
// entry is passed through as it is. An element that neither the JSON nor the fallback names gets
// the defaults, as dpad does here.
TEST_F(LayoutTest, MenuButtonTakenUnchangedFromFallbackKeepsItsVisibility) {
  CockpitCanvasLayout fallback({{E::menuButton, CockpitElementPlacement::create(0.1, 0.1, 1, 1, 1, false)}});
  auto canvas = CockpitCanvasLayout::fromJson(Json::object(), true, &fallback);
  EXPECT_FALSE(canvas.placementOf(E::menuButton).visible);
  EXPECT_EQ(canvas.placementOf(E::dpad), CockpitElementPlacement::defaults());
  // The same hidden flag that survived the pass-through above is overridden once it arrives as an
  // edit.
  auto updated = canvas.updateElement(E::menuButton, CockpitElementPlacement::create(0.2, 0.2, 1, 1, 1, false));
  EXPECT_TRUE(updated.placementOf(E::menuButton).visible);
  EXPECT_EQ(updated.entries().size(), kCockpitElementCount) << "an existing entry is replaced in place";
}

TEST_F(LayoutTest, DecodingFallsBackToTheBasePreset) {
  loadBundlePresets();
  const auto base = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
  // Two empty canvases would also compare equal below, so a full base is required first.
  ASSERT_EQ(base.touchpadLayout.entries().size(), kCockpitElementCount);

  auto empty = CockpitLayoutConfig::fromJson(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1);
  EXPECT_EQ(empty->preset, ControllerStickLayoutPreset::asymmetric);
  EXPECT_EQ(empty->orientation, CockpitOrientation::landscape);
  EXPECT_EQ(empty->touchpadLayout, base.touchpadLayout);
  EXPECT_EQ(empty->touchpadlessLayout, base.touchpadlessLayout);

  // Only a touchpad canvas: it also stands in for the touchpadless one, decoded with flag false
  // against the base's touchpadless canvas.
  auto custom = CockpitLayoutConfig::fromJson(
      Json::parse(R"({"preset":"custom","version":2.9,"touchpadLayout":{"leftStick":{"x":0.3}}})"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->preset, ControllerStickLayoutPreset::custom);
  // The fraction is cut off: 2.9 gives 2, where rounding would give 3.
  EXPECT_EQ(custom->version, 2);
  // The merge works field by field. Only x comes from the JSON; the stick's other values stay
  // those of the base canvas.
  EXPECT_EQ(custom->touchpadLayout.placementOf(E::leftStick),
            base.touchpadLayout.placementOf(E::leftStick).copyWith({.x = 0.3}));
  EXPECT_EQ(custom->touchpadlessLayout.placementOf(E::leftStick),
            base.touchpadlessLayout.placementOf(E::leftStick).copyWith({.x = 0.3}));
  EXPECT_EQ(custom->touchpadlessLayout.placementOf(E::touchpad), base.touchpadlessLayout.placementOf(E::touchpad));

  // Asking for custom yields the asymmetric base, since that name has no preset of its own.
  EXPECT_EQ(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::custom), base);
}

TEST_F(LayoutTest, LayoutHeaderFieldsAreLenientExceptANonTextOrientation) {
  struct Case {
    const char* name;
    const char* json;
    bool decodes;
    ControllerStickLayoutPreset preset;
    CockpitOrientation orientation;
    int version;
  };
  using P = ControllerStickLayoutPreset;
  using O = CockpitOrientation;
  // Where decodes is false, the remaining columns are placeholders that the loop does not compare.
  // 1e300 does not fit an int, and converting it directly would be undefined, so the version stops
  // at the largest int.
  const Case cases[] = {
      {"unknown preset name", R"({"preset":"diagonal"})", true, P::asymmetric, O::landscape, 1},
      {"preset of the wrong type", R"({"preset":3})", true, P::asymmetric, O::landscape, 1},
      {"symmetric top", R"({"preset":"symmetricTop","orientation":"portrait"})", true, P::symmetricTop, O::portrait, 1},
      {"unknown orientation", R"({"orientation":"sideways"})", true, P::asymmetric, O::landscape, 1},
      {"version as text", R"({"version":"3"})", true, P::asymmetric, O::landscape, 1},
      {"huge version saturates", R"({"version":1e300})", true, P::asymmetric, O::landscape, 2147483647},
      {"orientation of the wrong type", R"({"orientation":1})", false, P::asymmetric, O::landscape, 1},
  };
  for (const auto& c : cases) {
    auto layout = CockpitLayoutConfig::fromJson(Json::parse(c.json));
    ASSERT_EQ(layout.has_value(), c.decodes) << c.name;
    if (!layout) continue;
    EXPECT_EQ(layout->preset, c.preset) << c.name;
    EXPECT_EQ(layout->orientation, c.orientation) << c.name;
    EXPECT_EQ(layout->version, c.version) << c.name;
    EXPECT_TRUE(layout->touchpadLayout.empty()) << c.name << ": no base preset was loaded";
  }
}

// Edits return a new config and leave the source as it was, so top can serve as the reference
// throughout.
TEST_F(LayoutTest, EditsMakeTheLayoutCustom) {
  loadBundlePresets();
  const auto top = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop);
  EXPECT_EQ(top.preset, ControllerStickLayoutPreset::symmetricTop);
  // The final false picks the touchpadless canvas; the touchpad one has to stay untouched.
  auto edited = top.updateElement(E::dpad, CockpitElementPlacement::create(0.4, 0.4, 1, 1, 1, true), false);
  EXPECT_EQ(edited.preset, ControllerStickLayoutPreset::custom);
  EXPECT_EQ(edited.touchpadlessLayout.placementOf(E::dpad).x, 0.4);
  EXPECT_EQ(edited.touchpadLayout, top.touchpadLayout);
  // Changing nothing but the orientation is enough to lose the preset's name.
  auto rotated = top.copyWith(CockpitOrientation::portrait);
  EXPECT_EQ(rotated.preset, ControllerStickLayoutPreset::custom);
  EXPECT_EQ(rotated.orientation, CockpitOrientation::portrait);
}

// No presets are loaded, so whatever reads back equal came from the written text and not from a
// base layout filling gaps.
TEST_F(LayoutTest, LayoutJsonRoundTripsThroughTheWrittenForm) {
  const auto wii = CockpitLayoutConfig::wiiRemotePortrait();
  const Json written = wii.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "preset", "orientation", "touchpadLayout", "touchpadlessLayout"}));
  EXPECT_EQ(written["touchpadLayout"].begin().key(), "l1") << "canvas keys keep the map order";
  // Going through text also proves that the shortened decimals parse back to the numbers the
  // layout held.
  auto back = CockpitLayoutConfig::fromJson(Json::parse(written.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, wii);
}

TEST_F(LayoutTest, ShippedPresetFilesDescribeEveryElement) {
  loadBundlePresets();
  for (auto preset : {ControllerStickLayoutPreset::asymmetric, ControllerStickLayoutPreset::symmetricBottom,
                      ControllerStickLayoutPreset::symmetricTop}) {
    const auto layout = CockpitLayoutConfig::fromPreset(preset);
    EXPECT_EQ(layout.preset, preset);
    EXPECT_EQ(layout.touchpadLayout.entries().size(), kCockpitElementCount);
    EXPECT_FALSE(layout.touchpadlessLayout.placementOf(E::touchpad).visible);
    EXPECT_TRUE(layout.touchpadLayout.placementOf(E::touchpad).visible);
  }
}

TEST_F(LayoutTest, BadPresetFilesAreSkippedAndLaterReadsTryAgain) {
  // What an earlier root gave does not outlive a load from another one.
  loadBundlePresets();
  TempDir root;
  writeFile(root.path() / "assets/layouts/asymmetric.json", "{ not json");
  writeFile(root.path() / "assets/layouts/symmetric_bottom.json", R"({"orientation":5})");
  writeFile(root.path() / "packages/kestrune_core/assets/layouts/symmetric_top.json",
            R"({"preset":"asymmetric","orientation":"portrait","touchpadLayout":{"dpad":{"x":0.25}}})");
  // Only symmetric_top counts. The first file is not JSON, and the second parses but fails to
  // decode because its orientation is a number. The good file lies under packages/kestrune_core, a
  // second place searched below the root.
  EXPECT_EQ(CockpitLayoutConfig::preloadPresets(root.path()), 1);

  const auto top = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop);
  EXPECT_EQ(top.preset, ControllerStickLayoutPreset::symmetricTop) << "a preset key inside the file is ignored";
  EXPECT_EQ(top.orientation, CockpitOrientation::portrait);
  EXPECT_EQ(top.touchpadLayout.placementOf(E::dpad).x, 0.25);
  // In a preset file a lone touchpad canvas does not stand in for the touchpadless one, unlike in
  // a layout decoded with the bundle presets loaded.
  EXPECT_TRUE(top.touchpadlessLayout.empty());

  // The bundle's asymmetric preset was loaded at the start of this test, yet the unreadable file
  // gives the empty layout and not that earlier one.
  EXPECT_EQ(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric), CockpitLayoutConfig::emptyLayout());
  // Once the file is mended, the next read picks it up: a failed read is not cached.
  writeFile(root.path() / "assets/layouts/asymmetric.json", R"({"touchpadLayout":{"l1":{"y":0.3}}})");
  EXPECT_EQ(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric).touchpadLayout.placementOf(E::l1).y, 0.3);
}

TEST(CockpitElementVocabulary, LabelsAndSpecs) {
  using S = ShoulderButtonSlot;
  EXPECT_EQ(face_button_style::shoulderLabelFor(FaceButtonStyle::xbox, S::l2), "LT");
  EXPECT_EQ(face_button_style::shoulderLabelFor(FaceButtonStyle::nintendo, S::l2), "ZL");
  EXPECT_EQ(face_button_style::shoulderLabelFor(FaceButtonStyle::playstation, S::l2), "L2");
  EXPECT_EQ(face_button_style::shoulderLabelFor(FaceButtonStyle::wiiRemote, S::l2), "Z");
  EXPECT_EQ(face_button_style::shoulderLabelFor(FaceButtonStyle::wiiRemote, S::r1), "1");
  EXPECT_EQ(face_button_style::shortLabel(FaceButtonStyle::playstation), "\u25B3\u25CB\u2715\u25A1");
  EXPECT_EQ(face_button_style::shortLabel(FaceButtonStyle::wiiRemote), "Wii Remote");
  {
    ScopedStringCatalogue texts;
    // The key is written flat with a dot here; a table may also nest its keys as objects. The
    // label is looked up on each call, so the same call now returns the German text.
    texts.catalogue().replace(
        "de", TranslationTable(nlohmann::json::parse(R"({"cockpitThemes.wiiRemoteShortLabel": "Wii-Fernbedienung"})")));
    EXPECT_EQ(face_button_style::shortLabel(FaceButtonStyle::wiiRemote), "Wii-Fernbedienung");
  }

  int hideable = 0;
  int touchpadOnly = 0;
  for (auto id : cockpit_element::all()) {
    // Names are what layout files store, so each one must lead back to its own id.
    EXPECT_EQ(cockpit_element::fromName(cockpit_element::name(id)), id);
    // The flags are bools and add as 0 or 1. The totals below have to be adjusted when an element
    // is added or its spec changes.
    hideable += cockpit_element::spec(id).canHide;
    touchpadOnly += cockpit_element::spec(id).touchpadOnly;
  }
  EXPECT_EQ(hideable, 15);
  EXPECT_EQ(touchpadOnly, 2);
  EXPECT_EQ(cockpit_element::spec(E::r2).dsuMask, 0x02);
  EXPECT_TRUE(cockpit_element::spec(E::r2).rightTrigger);
  EXPECT_EQ(cockpit_element::fromName("leftTrigger"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
