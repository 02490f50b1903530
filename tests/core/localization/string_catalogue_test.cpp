/*
 * Tests the two layers beneath the app's texts: filling {} placeholders with arguments, and
 * looking a key up in the current language's table with English as the fallback. The lookup picks
 * a text first and fills it afterwards, and a result that ends up empty sends it back to English.
 * ScopedStringCatalogue makes its own catalogue the active one while it lives, so scopes must end
 * in reverse order of opening, as nested blocks do.
 */
#include "core/src/localization/string_catalogue.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

TEST(FillPlaceholders, OnePassInArgumentOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> args;
    std::string expected;
  };
  // The search goes on behind the text just inserted. In "A {} B {}" with "x{}" and "y", the first
  // place becomes "x{}" and "y" goes to the second, which gives "A x{} B y". Only the exact pair
  // {} counts as a placeholder, so "{ }" and "{x}" use up no argument.
  const std::vector<Case> cases = {
      {"no arguments leave the text", "Player {}", {}, "Player {}"},
      {"exact count", "{} Phone Connected  ·  {}", {"2", "LAN"}, "2 Phone Connected  ·  LAN"},
      {"missing argument keeps its {}", "Applied! {} · Room Port: {}", {"26760"}, "Applied! 26760 · Room Port: {}"},
      {"extra arguments are ignored", "Connection with {} ended.", {"Pixel", "3"}, "Connection with Pixel ended."},
      {"repeated argument", "Player #{} (P{})", {"3", "3"}, "Player #3 (P3)"},
      {"no placeholder", "Ready", {"x"}, "Ready"},
      {"empty argument", "Last: {}!", {""}, "Last: !"},
      {"argument holding {} is not filled again", "{} (Player {}) connected to the room.", {"{}", "3"},
       "{} (Player 3) connected to the room."},
      {"argument holding {} at the end", "A {} B {}", {"x{}", "y"}, "A x{} B y"},
      {"adjacent placeholders", "{}{}", {"a", "b"}, "ab"},
      {"lone braces stay", "{ } {x} {}", {"1"}, "{ } {x} 1"},
      {"multi-byte text around", "Surface: {}   Button: {} – {}", {"ガラス", "○", "°"}, "Surface: ガラス   Button: ○ – °"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fillPlaceholders(c.text, c.args), c.expected) << c.name;
  }
}

TEST(StringCatalogue, FallsBackToEnglishUnlessTheTableHasAUsableText) {
  ScopedStringCatalogue scope;
  scope.catalogue().replace("de", TranslationTable(nlohmann::json::parse(R"({
    "desktop.flat": "Flach {}",
    "desktop": {"flat": "Verschachtelt", "nested": "Tief {}", "empty": "", "self": "desktop.self",
                "number": 7, "object": {"x": "y"}, "list": ["a"]},
    "appName": "Kestrune DE",
    "blank": "{}"
  })")));
  struct Case {
    const char* key;
    std::vector<std::string> args;
    std::string expected;
  };
  // The fallback is filled with the same arguments as a translation would be, so a missing key
  // with "3" gives "English 3". Malformed keys such as "" and ".." take this path as well and
  // cause no error.
  const std::vector<Case> cases = {
      {"desktop.flat", {"1"}, "Flach 1"},             // whole-key member wins over the nested one
      {"desktop.nested", {"2"}, "Tief 2"},            // nested path
      {"appName", {}, "Kestrune DE"},                 // top-level key
      {"desktop.missing", {"3"}, "English 3"},        // absent
      {"desktop.empty", {"4"}, "English 4"},          // empty text
      {"desktop.self", {}, "English {}"},             // the key as its own value
      {"desktop.number", {}, "English {}"},           // not a text
      {"desktop.object", {}, "English {}"},           // a nested object, not a text
      {"desktop.list", {}, "English {}"},
      {"desktop.nested.deeper", {}, "English {}"},    // path runs through a text
      {"blank", {}, "{}"},                            // "{}" is a text (kept) ...
      {"blank", {""}, "English "},                    // ... but empty once filled
      {"", {}, "English {}"},
      {"..", {}, "English {}"},
  };
  for (const Case& c : cases) {
    // Goes through active() and not the scope, which also shows that the table replaced above is
    // the one callers get.
    EXPECT_EQ(StringCatalogue::active().translate(c.key, "English {}", c.args), c.expected) << c.key;
  }
}

TEST(StringCatalogue, EnglishBeforeAnyTableAndAfterAScopeEnds) {
  {
    ScopedStringCatalogue scope;
    EXPECT_EQ(scope.catalogue().locale(), "en");
    EXPECT_EQ(lookupText("appName", "Kestrune"), "Kestrune");
    scope.catalogue().replace("fr", TranslationTable(nlohmann::json{{"appName", "Kestrune FR"}}));
    EXPECT_EQ(lookupText("appName", "Kestrune"), "Kestrune FR");
    {
      ScopedStringCatalogue inner;
      // The inner scope starts with a catalogue of its own and does not inherit the French table.
      EXPECT_EQ(lookupText("appName", "Kestrune"), "Kestrune");
    }
    // Ending the inner scope brings the outer catalogue back with its table intact.
    EXPECT_EQ(lookupText("appName", "Kestrune"), "Kestrune FR");
    // A switch replaces the whole table: nothing of French stays.
    scope.catalogue().replace("es", TranslationTable(nlohmann::json{{"other", "x"}}));
    EXPECT_EQ(lookupText("appName", "Kestrune"), "Kestrune");
    // Anything but an object is an empty table.
    scope.catalogue().replace("es", TranslationTable(nlohmann::json::array({"appName"})));
    // An array is valid JSON but has no keys to look up, so it is treated as having no
    // translations.
    EXPECT_TRUE(scope.catalogue().table().empty());
  }
  // With the scopes closed, the default catalogue is active again, and the replacements made
  // inside them have not reached it.
  EXPECT_EQ(StringCatalogue::active().locale(), "en");
}

}  // namespace
}  // namespace kestrune
