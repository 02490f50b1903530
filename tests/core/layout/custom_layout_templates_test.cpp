// The user's own templates: slugs, the saved fields per face-button style and the stored list.
#include "core/src/layout/custom_layout_templates.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

using PlainJson = nlohmann::json;

// A run of other characters becomes one hyphen, and hyphens at either end are dropped. In "Ünlü
// Düzen" the ü, the space and the D's neighbour ü all separate, giving nl, d and zen. A name with
// nothing left becomes custom-layout.
TEST(CustomLayoutTemplates, SlugBase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Layout!!", "my-layout"},
      {"Ünlü Düzen", "nl-d-zen"},  // letters outside a-z count as separators
      {"***", "custom-layout"},
      {"--Pro  Setup 2--", "pro-setup-2"},
      {"ABC", "abc"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(CustomLayoutTemplates::slugBase(name), want) << name;
}

TEST(CustomLayoutTemplates, MadeTemplateFieldsPerStyle) {
  struct Case {
    FaceButtonStyle style;
    const char* family;
    const char* buttonStyle;
    const char* mode;
  };
  // The Wii Remote shares the nintendo family but keeps its own button style and mode, so the
  // family alone does not identify the style.
  const std::vector<Case> cases = {
      {FaceButtonStyle::xbox, "xbox", "xbox", "diamond_4btn"},
      {FaceButtonStyle::playstation, "playstation", "playstation", "diamond_4btn"},
      {FaceButtonStyle::nintendo, "nintendo", "nintendo", "diamond_4btn"},
      {FaceButtonStyle::wiiRemote, "nintendo", "wii_remote", "wiimote_cluster"},
  };
  const CockpitLayoutConfig layout = CockpitLayoutConfig::wiiRemotePortrait();
  for (const auto& c : cases) {
    // The number ends both the id and the slug, so templates of the same name made at different
    // times stay distinct.
    const auto model = CustomLayoutTemplates::make("My Layout!!", c.style, layout, false, 1'700'000'000'123, "Desc");
    const auto row = model.toJson();
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["id"], "custom-1700000000123");
    EXPECT_EQ(row["slug"], "my-layout-1700000000123");
    EXPECT_EQ(row["title"], "My Layout!!");
    EXPECT_EQ(row["category"], "custom");
    EXPECT_EQ(row["console_family"], c.family);
    EXPECT_EQ(row["button_style"], c.buttonStyle);
    EXPECT_EQ(row["button_mode"], c.mode);
    EXPECT_EQ(row["tags"], nlohmann::ordered_json({"custom", "desktop-studio"}));
    EXPECT_EQ(row["is_official"], false);
    EXPECT_EQ(row["is_public"], false);
    EXPECT_EQ(model.layoutData, layout);
  }
}

TEST(CustomLayoutTemplates, StoredListRoundTripsAndBadItemsAreSkippedAlone) {
  const auto a = CustomLayoutTemplates::make("A", FaceButtonStyle::xbox, CockpitLayoutConfig::wiiRemotePortrait(),
                                             true, 2, "d");
  const auto b = CustomLayoutTemplates::make("B", FaceButtonStyle::nintendo, CockpitLayoutConfig::wiiRemotePortrait(),
                                             false, 1, "d");
  // The stored order is the order given: a comes first although its number, 2, is the larger.
  const PlainJson stored = CustomLayoutTemplates::toStored({a, b});
  EXPECT_EQ(CustomLayoutTemplates::read(stored), (std::vector<ControllerLayoutModel>{a, b}));

  // Only the three items in the middle are lost; the object among them fails because its title is
  // a number.
  PlainJson mixed = PlainJson::array({stored[0], 5, "text", PlainJson{{"title", 7}}, stored[1]});
  EXPECT_EQ(CustomLayoutTemplates::read(mixed), (std::vector<ControllerLayoutModel>{a, b}));

  // An object keyed "0" is not taken for a list, even though its value is a valid template.
  EXPECT_TRUE(CustomLayoutTemplates::read(PlainJson{{"0", stored[0]}}).empty()) << "not a list";
  EXPECT_TRUE(CustomLayoutTemplates::read(PlainJson("text")).empty());
}

}  // namespace
}  // namespace kestrune
