/*
 * Follows layout templates from their sources to the lists a user sees: a row or stored JSON is
 * read into a model, the catalogue supplies the built-in ones, and the repository fetches
 * community rows through a fake backend. Templates take what they leave out from the asymmetric
 * preset, so the fixture loads the presets before each test and clears them afterwards, together
 * with the process-wide backend. Community rows are listed apart, cleaned, bounded and stripped of
 * any official mark. An unreachable backend gives nullopt, which callers can tell from an empty
 * list.
 */
#include "core/src/layout/controller_layout_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "core/src/layout/layout_repository.h"
#include "core/src/localization/string_catalogue.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/preset_cache.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using P = ControllerStickLayoutPreset;

class LayoutTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
    // A fatal failure in SetUp keeps the test body from running, so a missing bundle shows up as
    // this one count and not as a string of layout mismatches.
    ASSERT_EQ(CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets"), 3);
  }
  void TearDown() override {
    kestrune::testing::forgetCockpitPresets();
    // A fake left installed would go on serving each later repository that has no backend of its
    // own.
    HostedBackend::install(nullptr);
  }

  // Runs fetchLayouts; the stand-in answers at once, so the list is there on return.
  static std::vector<ControllerLayoutModel> fetch(const LayoutRepository& repository) {
    std::optional<std::vector<ControllerLayoutModel>> got;
    // The callback writes to a local by reference, which is valid only because it runs before this
    // function returns.
    repository.fetchLayouts([&got](std::vector<ControllerLayoutModel> list) { got = std::move(list); });
    EXPECT_TRUE(got);
    // If the callback never ran, the EXPECT has already recorded it; the empty list lets the test
    // go on without reading an empty optional.
    return got.value_or(std::vector<ControllerLayoutModel>{});
  }
  // Runs fetchCommunityLayouts: the rows' templates, or none when the backend could not be asked.
  static std::optional<std::vector<ControllerLayoutModel>> fetchCommunity(const LayoutRepository& repository) {
    // An empty result can mean that the callback never ran or that it delivered nullopt. This flag
    // tells the two apart.
    bool answered = false;
    std::optional<std::vector<ControllerLayoutModel>> got;
    repository.fetchCommunityLayouts([&](std::optional<std::vector<ControllerLayoutModel>> list) {
      answered = true;
      got = std::move(list);
    });
    EXPECT_TRUE(answered);
    return got;
  }

  // Keeps the order of the list, so comparing ids checks the sorting as well as the contents.
  static std::vector<std::string> ids(const std::vector<ControllerLayoutModel>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
  }

  // The tests below pick templates by their position here: 1 is the PlayStation one, 3 SNES, 4
  // NES, 5 GameCube and 6 the Wii Remote. Inserting an entry shifts those indexes.
  const std::vector<std::string> kBuiltInIds{"built-in-asymmetric", "built-in-ps",       "built-in-deck",
                                             "built-in-snes",       "built-in-nes",      "built-in-gamecube",
                                             "built-in-wii-remote"};
};

TEST_F(LayoutTemplatesTest, RowWithOnlyASlugTakesTheDefaults) {
  auto m = ControllerLayoutModel::fromSupabase(Json{{"slug", "mine"}});
  ASSERT_TRUE(m);
  // A default-constructed model moves along when a default changes, so the layout, category and
  // public flag are also checked by value below.
  ControllerLayoutModel expected;
  expected.slug = "mine";
  EXPECT_EQ(*m, expected);
  EXPECT_EQ(m->layoutData, CockpitLayoutConfig::fromPreset(P::asymmetric));
  EXPECT_EQ(m->category, "community");
  EXPECT_TRUE(m->isPublic);
}

TEST_F(LayoutTemplatesTest, RowReading) {
  struct Case {
    const char* name;
    const char* row;
    bool readable;
  };
  // One field of the wrong type rejects the whole row, while a null is treated as if the key were
  // missing. Only layout_data is more lenient: a wrong kind there is replaced and the row stays
  // readable.
  const Case cases[] = {
      {"title not text", R"({"title":5})", false},
      {"public flag not bool", R"({"is_public":"yes"})", false},
      {"counter not number", R"({"downloads_count":"3"})", false},
      {"description not text", R"({"description":true})", false},
      {"button style not text", R"({"button_style":1})", false},
      {"nulls count as absent", R"({"title":null,"is_public":null,"description":null})", true},
      {"layout of the wrong kind is replaced", R"({"layout_data":"grid"})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControllerLayoutModel::fromSupabase(Json::parse(c.row)).has_value(), c.readable) << c.name;
  }
  // Tags that are not text are turned into text rather than dropped, and a fractional counter is
  // cut, so 12.9 gives 12.
  auto m = ControllerLayoutModel::fromSupabase(Json::parse(R"({"tags":[5,1.5,"x",true],"downloads_count":12.9})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->tags, (std::vector<std::string>{"5", "1.5", "x", "true"}));
  EXPECT_EQ(m->downloadsCount, 12);
}

// Several spellings, in upper, lower or mixed case, lead to one style. An unknown name such as
// "sega" becomes xbox and does not reject the row, whereas a value that is not text does.
TEST_F(LayoutTemplatesTest, ButtonStyleAliases) {
  struct Case {
    const char* text;
    FaceButtonStyle style;
  };
  const Case cases[] = {{"PS", FaceButtonStyle::playstation},      {"PlayStation", FaceButtonStyle::playstation},
                        {"Switch", FaceButtonStyle::nintendo},     {"SNES", FaceButtonStyle::nintendo},
                        {"nes", FaceButtonStyle::nintendo},        {"WiiMote", FaceButtonStyle::wiiRemote},
                        {"wii_remote", FaceButtonStyle::wiiRemote}, {"WII", FaceButtonStyle::wiiRemote},
                        {"sega", FaceButtonStyle::xbox},           {"", FaceButtonStyle::xbox}};
  for (const auto& c : cases) {
    auto m = ControllerLayoutModel::fromSupabase(Json{{"button_style", c.text}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->buttonStyle, c.style) << c.text;
  }
}

TEST_F(LayoutTemplatesTest, RowAndLocalFormsReadBack) {
  const auto builtIns = ControllerLayoutCatalog::builtInLayouts();
  for (const auto& m : builtIns) {
    // The local form is read by the same function as a backend row, so a key renamed in only one
    // of the two directions breaks this check.
    auto back = ControllerLayoutModel::fromSupabase(m.toJson());
    ASSERT_TRUE(back) << m.id;
    EXPECT_EQ(*back, m) << m.id;
  }
  ControllerLayoutModel m = builtIns[1];
  // A counter other than zero makes its absence from the row below meaningful.
  m.downloadsCount = 9;
  std::vector<std::string> keys;
  const Json local = m.toJson();
  for (const auto& [key, value] : local.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "slug", "title", "description", "category", "console_family",
                                            "button_style", "button_mode", "layout_data", "tags", "is_official",
                                            "is_public", "downloads_count", "likes_count"}));
  m.description.reset();
  // The row form leaves out the id and the download counter although the model carries both. A
  // description that is not set is omitted instead of being sent as null.
  const Json row = m.toSupabase();
  EXPECT_FALSE(row.contains("description"));
  EXPECT_FALSE(row.contains("id"));
  EXPECT_FALSE(row.contains("downloads_count"));
  EXPECT_EQ(row["button_style"], "playstation");
}

TEST_F(LayoutTemplatesTest, BuiltInCatalogue) {
  const auto list = ControllerLayoutCatalog::builtInLayouts();
  EXPECT_EQ(ids(list), kBuiltInIds);
  EXPECT_EQ(list[3].slug, "snes-classic");
  EXPECT_EQ(list[3].title, "Classic 16-Bit");
  EXPECT_EQ(list[4].buttonMode, "inline_2btn");
  EXPECT_EQ(list[6].buttonStyle, FaceButtonStyle::wiiRemote);
  for (const auto& m : list) EXPECT_TRUE(m.isOfficial && m.isPublic && m.downloadsCount == 0) << m.id;

  // Stored templates: only x, y, scale and visibility are their own, the rest is the asymmetric
  // preset's.
  const auto& snes = list[3].layoutData;
  const auto asymmetric = CockpitLayoutConfig::fromPreset(P::asymmetric);
  EXPECT_EQ(snes.preset, P::custom);
  EXPECT_EQ(snes.orientation, CockpitOrientation::landscape);
  const auto dpad = snes.touchpadlessLayout.placementOf(CockpitElementId::dpad);
  // EXPECT_DOUBLE_EQ allows a few units in the last place. The width scale below is compared
  // exactly, because it should be the preset's own value taken over unchanged.
  EXPECT_DOUBLE_EQ(dpad.x, 0.18);
  EXPECT_DOUBLE_EQ(dpad.scale, 1.35);
  EXPECT_EQ(dpad.widthScale, asymmetric.touchpadlessLayout.placementOf(CockpitElementId::dpad).widthScale);
  EXPECT_FALSE(snes.touchpadLayout.placementOf(CockpitElementId::leftStick).visible);
  // Index 5 is the GameCube template, whose C-stick sits on the rightStick element.
  const auto cStick = list[5].layoutData.touchpadLayout.placementOf(CockpitElementId::rightStick);
  EXPECT_DOUBLE_EQ(cStick.x, 0.84);
  EXPECT_DOUBLE_EQ(cStick.scale, 0.92);
  EXPECT_TRUE(cStick.visible);
}

TEST_F(LayoutTemplatesTest, BuiltInTextsFollowTheLanguage) {
  ScopedStringCatalogue scope;
  // Taken before the German table is added, so it holds the texts to compare against.
  const auto english = ControllerLayoutCatalog::builtInLayouts();
  // The table translates a single title. It shows that a template without a translation keeps its
  // English text, and that ids and layouts do not depend on the language.
  scope.catalogue().replace("de", TranslationTable(nlohmann::json::parse(
                                      R"({"layoutStudio":{"catalogSnesTitle":"Klassisch 16-Bit"}})")));
  const auto german = ControllerLayoutCatalog::builtInLayouts();
  EXPECT_EQ(ids(german), kBuiltInIds);
  EXPECT_EQ(german[3].title, "Klassisch 16-Bit");
  EXPECT_EQ(german[3].layoutData, english[3].layoutData);
  EXPECT_EQ(german[0].title, english[0].title);
}

// With no backend passed in or installed, the built-in list still arrives, while the community
// list reports nullopt and not an empty list.
TEST_F(LayoutTemplatesTest, RepositoryWithoutBackendListsTheBuiltInsAndNoCommunity) {
  EXPECT_EQ(ids(fetch(LayoutRepository())), kBuiltInIds);
  EXPECT_EQ(fetchCommunity(LayoutRepository()), std::nullopt);
}

// Other accounts' public rows are community templates: listed apart, never in place of the
// built-in official ones, and never official themselves whatever the row claims.
TEST_F(LayoutTemplatesTest, PublicRowsAreCommunityTemplatesBesideTheBuiltIns) {
  auto backend = std::make_shared<testing::FakeHostedBackend>();
  backend->tables["controller_layouts"] = {
      Json{{"id", "a"}, {"slug", "a"}, {"is_public", true}, {"downloads_count", 3}},
      Json{{"id", "hidden"}, {"slug", "hidden"}, {"is_public", false}},
      Json{{"id", "b"}, {"slug", "b"}, {"is_public", true}, {"is_official", true}},
      Json{{"id", "c"}, {"slug", "c"}, {"is_public", true}, {"downloads_count", 40}},
  };
  // The process-wide client serves a repository without its own.
  HostedBackend::install(backend);
  EXPECT_EQ(ids(fetch(LayoutRepository())), kBuiltInIds);
  const auto community = fetchCommunity(LayoutRepository());
  ASSERT_TRUE(community);
  // The hidden row is filtered out by is_public. Row b leads because the official flag is the
  // first sort key, even though the model then drops that flag; after it c with 40 downloads comes
  // before a with 3.
  EXPECT_EQ(ids(*community), (std::vector<std::string>{"b", "c", "a"}));
  for (const auto& m : *community) EXPECT_FALSE(m.isOfficial) << m.id;
  // Both lists were fetched, yet only one query went out: the built-in list does not ask the
  // backend at all.
  ASSERT_EQ(backend->selects.size(), 1u);
  const auto& query = backend->selects[0];
  EXPECT_EQ(query.table, "controller_layouts");
  EXPECT_EQ(query.equalsColumn, "is_public");
  EXPECT_EQ(query.equalsValue, true);
  ASSERT_EQ(query.orderBy.size(), 2u);
  EXPECT_EQ(query.orderBy[0].column, "is_official");
  EXPECT_EQ(query.orderBy[1].column, "downloads_count");
  // PostgreSQL puts nulls first in a descending sort unless told otherwise, so rows without a
  // counter would come before the most downloaded ones.
  EXPECT_TRUE(query.orderBy[1].descending && query.orderBy[1].nullsLast);
}

TEST_F(LayoutTemplatesTest, RepositorySkipsABadRowAndSaysWhenTheBackendCouldNotBeAsked) {
  auto backend = std::make_shared<testing::FakeHostedBackend>();
  backend->tables["controller_layouts"] = {
      Json{{"id", "bad"}, {"is_public", true}, {"title", 5}},
      Json{{"id", "good"}, {"is_public", true}},
  };
  // The title 5 makes the first row unreadable; it is left out by itself and the good row still
  // arrives.
  EXPECT_EQ(ids(fetchCommunity(LayoutRepository(backend)).value()), (std::vector<std::string>{"good"}));
  backend->tables["controller_layouts"].clear();
  // The backend answered with no rows, so this is an empty list. The failed select below gives
  // nullopt instead.
  EXPECT_EQ(fetchCommunity(LayoutRepository(backend)), std::vector<ControllerLayoutModel>{});
  backend->failSelect = "network unreachable";
  EXPECT_EQ(fetchCommunity(LayoutRepository(backend)), std::nullopt);
  EXPECT_EQ(ids(fetch(LayoutRepository(backend))), kBuiltInIds);
}

// What another account wrote is shown and applied only cleaned: texts cut to their bounds, without
// control characters or the format characters that reorder text (a right-to-left override), and
// the layout's numbers within the studio's ranges.
TEST_F(LayoutTemplatesTest, CommunityRowsAreCleanedAndBounded) {
  const std::string rlo = "\u202E";
  // Each pass of the loop adds three bytes, a two-byte letter and an x, so a cut at a byte limit
  // can fall inside a letter. With the override character at the front, the cleaned title has to
  // begin with "Evil".
  std::string longTitle = rlo + "Evil";
  while (longTitle.size() < 5000) longTitle += "\u05D0x";  // Hebrew letters, two bytes each
  // 1e308 is still a finite double and valid JSON, but ten times that value overflows to infinity,
  // so arithmetic done before the limits are applied would show up here.
  Json placement = {{"x", 1e308}, {"y", -1e308}, {"scale", 1e308}, {"widthScale", -1e308},
                    {"heightScale", 1e308}, {"aspectRatio", 1e308}, {"visible", true}};
  Json canvas = Json::object();
  for (auto id : cockpit_element::all()) canvas[std::string(cockpit_element::name(id))] = placement;
  Json tags = Json::array();
  for (int i = 0; i < 40; ++i) tags.push_back("tag\u2066" + std::to_string(i) + std::string(100, 'z'));
  auto backend = std::make_shared<testing::FakeHostedBackend>();
  backend->tables["controller_layouts"] = {Json{{"id", "x\u202Ey"},
                                                {"slug", "bad\nslug\u2067" + std::string(500, 's')},
                                                {"title", longTitle},
                                                {"description", "line\u0007\u202Dtwo" + std::string(9000, 'd')},
                                                {"category", "c\u200F"},
                                                {"tags", tags},
                                                {"is_public", true},
                                                {"is_official", true},
                                                {"downloads_count", -5},
                                                {"layout_data", {{"version", 1e308}, {"preset", "custom"},
                                                                 {"touchpadLayout", canvas},
                                                                 {"touchpadlessLayout", canvas}}}}};
  const auto community = fetchCommunity(LayoutRepository(backend));
  // The size has to be settled before front(), which is undefined on an empty vector.
  ASSERT_TRUE(community && community->size() == 1u);
  const ControllerLayoutModel& m = community->front();
  // Searches for the raw byte sequences, then validates the whole text as UTF-8, which catches a
  // letter cut in half. The bound counts bytes, not characters.
  const auto clean = [](const std::string& t, std::size_t bound) {
    for (const char* bad : {"\u202E", "\u202D", "\u2066", "\u2067", "\u200F", "\n", "\a"}) {
      if (t.find(bad) != std::string::npos) return false;
    }
    return g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr) && t.size() <= bound;
  };
  using L = CommunityLayoutLimits;
  EXPECT_TRUE(clean(m.title, L::kTitleBytes)) << m.title.size();
  EXPECT_EQ(m.title.rfind("Evil", 0), 0u);
  EXPECT_TRUE(clean(m.id, L::kWordBytes));
  EXPECT_TRUE(clean(m.slug, L::kWordBytes));
  ASSERT_TRUE(m.description);
  EXPECT_TRUE(clean(*m.description, L::kDescriptionBytes));
  EXPECT_TRUE(clean(m.category, L::kWordBytes));
  // Of the 40 tags the surplus is dropped, and the row itself is kept.
  EXPECT_EQ(m.tags.size(), L::kMaxTags);
  for (const auto& tag : m.tags) EXPECT_TRUE(clean(tag, L::kWordBytes)) << tag;
  EXPECT_FALSE(m.isOfficial);
  EXPECT_EQ(m.downloadsCount, 0);
  for (const auto* canvasLayout : {&m.layoutData.touchpadLayout, &m.layoutData.touchpadlessLayout}) {
    for (auto id : cockpit_element::all()) {
      // Each number ends at the limit on its side: x 1e308 at 0.98, y -1e308 at 0.02, scale at 1.8
      // and widthScale at 0.4.
      const auto p = canvasLayout->placementOf(id);
      EXPECT_TRUE(p.x >= 0.02 && p.x <= 0.98 && p.y >= 0.02 && p.y <= 0.98) << cockpit_element::name(id);
      EXPECT_TRUE(p.scale >= 0.5 && p.scale <= 1.8 && p.widthScale >= 0.4 && p.widthScale <= 2.5 &&
                  p.heightScale >= 0.4 && p.heightScale <= 2.5);
      // Plain decoding keeps an aspect ratio such as 7.5 as it is, but a community layout must not
      // carry one outside 0.5 to 3.0. Having none is accepted too.
      EXPECT_TRUE(!p.aspectRatio || (*p.aspectRatio >= 0.5 && *p.aspectRatio <= 3.0));
    }
  }
}

}  // namespace
}  // namespace kestrune
