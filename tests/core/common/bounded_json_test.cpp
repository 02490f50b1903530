/*
 * Feeds JSON that is too deep, too large or broken by NUL bytes to the bounded reader and expects
 * a refusal with a telling error. Deep input is made in two ways, as text with repeated brackets
 * and as a ready value, because the limit of 64 levels has to hold for both. The last test carries
 * such input through theme packages, a LAN message and two models built from rows.
 */
#include "core/src/common/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/cockpit_theme/kttheme_archive_codec.h"
#include "core/src/layout/controller_layout_model.h"
#include "core/src/layout/json_values.h"
#include "core/src/protocol/lan_control_protocol.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// With an empty inner the innermost pair counts as a level itself: nested(2) gives "[[]]".
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// A value nested `depth` deep built without recursion (as a backend client would hand it over).
Json deepValue(std::size_t depth) {
  // The root is the first level, so the loop starts at 1 and a depth of 3 adds two arrays.
  Json root = Json::array();
  Json* current = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    current->push_back(Json::array());
    // The pointer stays valid because the array that holds its target gets no second element and
    // so does not reallocate.
    current = &current->back();
  }
  return root;
}

TEST(BoundedJsonTest, RefusesWhatCouldHurtAndKeepsWhatIsFine) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    const char* errorPart;
  };
  // Texts with a NUL are given with their length, 17 and 7 bytes, since a plain C string would end
  // at the NUL and hide what follows.
  const Case cases[] = {
      {"at the depth limit", nested(64), true, ""},
      {"one level deeper", nested(65), false, "nested deeper than 64"},
      {"deep objects", nested(5000, "{\"a\":", "}", "1"), false, "nested deeper"},
      {"very deep, small input", nested(150000), false, "nested deeper"},
      {"brackets inside a text do not count", "{\"a\":\"" + nested(500) + "\"}", true, ""},
      {"an escaped quote does not end the text", "[\"\\\"" + nested(100) + "\"]", true, ""},
      {"a NUL after the value", std::string("{\"t\":\"join\"}\0junk", 17), false, "NUL"},
      {"a NUL inside a text", std::string("[\"a\0b\"]", 7), false, "NUL"},
      {"an escaped NUL is JSON", "[\"a\\u0000b\"]", true, ""},
      {"not JSON", "{\"a\":", false, "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = jsonv::readJson(c.text);
    EXPECT_EQ(read.value.has_value(), c.accepted);
    // An empty errorPart is found at position 0, so accepted cases put no condition on the error
    // text.
    EXPECT_NE(read.error.find(c.errorPart), std::string::npos) << read.error;
  }
  // A hundred blanks and one digit make 101 bytes, one more than allowed.
  auto big = jsonv::readJson(std::string(100, ' ') + "1", {.maxBytes = 100});
  EXPECT_FALSE(big);
  EXPECT_NE(big.error.find("larger than 100 bytes"), std::string::npos);
  EXPECT_FALSE(jsonv::readJsonObject("[1]"));
}

TEST(BoundedJsonTest, DepthOfBuiltValues) {
  EXPECT_TRUE(jsonv::withinDepth(deepValue(64)));
  EXPECT_FALSE(jsonv::withinDepth(deepValue(65)));
  // A text contains no nesting, so even a limit of 0 admits it.
  EXPECT_TRUE(jsonv::withinDepth(Json("text"), 0));
  // Far past what a recursive walk survives with sanitizers.
  const Json deep = deepValue(200000);
  EXPECT_FALSE(jsonv::withinDepth(deep));
  EXPECT_EQ(jsonv::textForm(deep), "");
}

// Every outside entry point refuses deep nesting instead of crashing in a later copy or write.
TEST(BoundedJsonTest, OutsideEntryPointsRefuseDeepNesting) {
  const std::string deepTag = "{\"id\":\"t\",\"slug\":\"deep\",\"tags\":[" + nested(150000) + "]}";
  const std::vector<std::uint8_t> manifest(deepTag.begin(), deepTag.end());
  EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(manifest));

  // The same bytes now sit inside a zip entry, and the error has to name that entry.
  const std::vector<std::uint8_t> archive =
      KtThemeArchiveCodec::buildZipArchive({{"theme.json", manifest}});
  auto decoded = KtThemeArchiveCodec::decodePackage(archive);
  EXPECT_FALSE(decoded);
  EXPECT_NE(decoded.error.find("theme.json"), std::string::npos) << decoded.error;

  const std::string push = "{\"t\":\"theme_push\",\"k\":\"K\",\"th\":{\"tags\":[" + nested(150000) + "]}}";
  EXPECT_FALSE(LanControlProtocolCodec::tryDecode(
      std::span(reinterpret_cast<const std::uint8_t*>(push.data()), push.size())));

  // This row is a built value, so no text reader has checked its depth before the models get it.
  Json row = {{"id", "r"}, {"slug", "row"}, {"tags", Json::array()}};
  row["tags"].push_back(deepValue(150000));
  EXPECT_FALSE(CockpitThemeModel::fromJson(row));
  EXPECT_FALSE(ControllerLayoutModel::fromSupabase(row));
}

}  // namespace
}  // namespace kestrune
