// The shipped translation tables against the English one: same keys, a usable text for each, and
// the same "{}" placeholders, so no language silently falls back to English or drops an argument.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/localization/app_locales.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Table = std::map<std::string, nlohmann::json>;

bool tableFileExists(std::string_view code) {
  return fs::is_regular_file(fs::path(test::sourceDir()) / "assets" / "translations" / (std::string(code) + ".json"));
}

// The table the others are held against: English once it is in the tree, German until then.
const std::string& referenceCode() {
  static const std::string code = tableFileExists("en") ? "en" : "de";
  return code;
}

const Table& referenceTable() {
  static const Table table = test::loadSourceTable(referenceCode());
  return table;
}

std::vector<std::string> translatedCodes() {
  std::vector<std::string> codes;
  for (std::string_view code : kSupportedLocales) {
    if (code != kFallbackLocale) codes.emplace_back(code);
  }
  return codes;
}

// Lists at most a few keys, so one broken table does not flood the log.
std::string keyList(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size() && i < 12; ++i) out += "\n  " + keys[i];
  if (keys.size() > 12) out += "\n  … and " + std::to_string(keys.size() - 12) + " more";
  return out;
}

TEST(LocalizationTables, EnglishTableIsTheReference) {
  if (!tableFileExists("en")) {
    GTEST_SKIP() << "assets/translations/en.json is not in the tree yet; the tables are compared with de.json";
  }
  EXPECT_EQ(referenceCode(), "en");
  ASSERT_FALSE(referenceTable().empty()) << "en.json is not a strict UTF-8 JSON object";
  EXPECT_EQ(referenceTable().at("localeName"), "English");
}

class TranslatedTable : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(referenceTable().empty()) << referenceCode() << ".json is missing or unreadable";
    table_ = test::loadSourceTable(GetParam());
    ASSERT_FALSE(table_.empty()) << GetParam() << ".json is missing or not a strict UTF-8 JSON object";
  }

  Table table_;
};

TEST_P(TranslatedTable, HoldsExactlyTheReferenceKeys) {
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  for (const auto& entry : referenceTable()) {
    if (!table_.contains(entry.first)) missing.push_back(entry.first);
  }
  for (const auto& entry : table_) {
    if (!referenceTable().contains(entry.first)) extra.push_back(entry.first);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " key(s) of " << referenceCode() << " missing:" << keyList(missing);
  EXPECT_TRUE(extra.empty()) << extra.size() << " key(s) unknown to " << referenceCode() << ":" << keyList(extra);
}

TEST_P(TranslatedTable, EveryTextIsUsableAndKeepsThePlaceholders) {
  std::vector<std::string> notText;
  std::vector<std::string> badUtf8;
  std::vector<std::string> blank;
  std::vector<std::string> placeholders;
  for (const auto& [key, value] : table_) {
    if (!value.is_string()) {
      notText.push_back(key);
      continue;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) badUtf8.push_back(key);
    // Empty, blank or the key itself all make the catalogue show English instead.
    if (text.find_first_not_of(" \t\n") == std::string::npos || text == key) blank.push_back(key);
    const auto english = referenceTable().find(key);
    if (english != referenceTable().end() && english->second.is_string() &&
        test::countPlaceholders(text) != test::countPlaceholders(english->second.get_ref<const std::string&>())) {
      placeholders.push_back(key + ": \"" + text + "\"");
    }
  }
  EXPECT_TRUE(notText.empty()) << "values that are not texts:" << keyList(notText);
  EXPECT_TRUE(badUtf8.empty()) << "texts that are not UTF-8:" << keyList(badUtf8);
  EXPECT_TRUE(blank.empty()) << "texts that would show English:" << keyList(blank);
  EXPECT_TRUE(placeholders.empty()) << "\"{}\" count differs from " << referenceCode() << ":" << keyList(placeholders);
}

TEST_P(TranslatedTable, NamesItsLanguageAndKeepsTheProductNames) {
  static const std::map<std::string, std::string> ownNames = {
      {"de", "Deutsch"}, {"es", "Español"}, {"fr", "Français"}, {"pt", "Português"}, {"tr", "Türkçe"},
      {"zh", "中文"},    {"ja", "日本語"},  {"ko", "한국어"}};
  EXPECT_EQ(table_["localeName"], ownNames.at(GetParam()));
  EXPECT_EQ(table_["appName"], "Kestrune");

  // Where the English text names the product or one of its parts, the translation does too.
  std::vector<std::string> renamed;
  for (const auto& [key, english] : referenceTable()) {
    const auto it = table_.find(key);
    if (!english.is_string() || it == table_.end() || !it->second.is_string()) continue;
    for (std::string_view name : {"Kestrune", "DSU"}) {
      if (english.get_ref<const std::string&>().find(name) != std::string::npos &&
          it->second.get_ref<const std::string&>().find(name) == std::string::npos) {
        renamed.push_back(key + " (" + std::string(name) + ")");
      }
    }
  }
  EXPECT_TRUE(renamed.empty()) << "product names lost:" << keyList(renamed);

  // The quick actions have one name, the rail's, in every text: not the English "Quick Deck".
  std::vector<std::string> otherName;
  for (const Table* table : {static_cast<const Table*>(&table_), &referenceTable()}) {
    for (const auto& [key, text] : *table) {
      if (text.is_string() && text.get_ref<const std::string&>().find("Quick Deck") != std::string::npos)
        otherName.push_back(key);
    }
  }
  EXPECT_TRUE(otherName.empty()) << "texts that say \"Quick Deck\":" << keyList(otherName);
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedTable, ::testing::ValuesIn(translatedCodes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kestrune
