/*
 * Checks the translation data against the string entries the program carries. The first test loads
 * the bundled English table, flattens it to dotted keys and compares keys, texts and placeholder
 * counts with appStringEntries(). The second walks the translation files of the source tree and
 * looks up their keys in the same entries. The last writes good and broken files through TempDir
 * to pin down what the loader accepts. The first two find their data through environment
 * variables, so the test run has to set them.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/src/localization/app_locales.h"
#include "core/src/localization/app_strings.h"
#include "core/src/localization/kestrune_core_asset_loader.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string envDir(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

using test::countPlaceholders;
using test::flattenTable;

TEST(TranslationAssets, EnglishTableHoldsEveryKeyWithItsText) {
  const std::string root = envDir("KESTRUNE_BUNDLE_DIR");
  ASSERT_FALSE(root.empty());
  const nlohmann::json english = KestruneCoreAssetLoader(root + "/data/ui_assets").load("en");
  const std::map<std::string, nlohmann::json> table = flattenTable(english);

  // 606 keys of the text tables and 171 the program adds (tools/strings/program_texts.json)
  ASSERT_EQ(appStringEntries().size(), 777u);
  EXPECT_EQ(table.size(), appStringEntries().size());
  std::set<std::string_view> namespaces;
  int withPlaceholders = 0;
  for (const AppStringEntry& e : appStringEntries()) {
    // For a key without a dot, find returns npos and substr keeps the whole key, so a top-level
    // key counts as a namespace of its own.
    namespaces.insert(e.key.substr(0, e.key.find('.')));
    withPlaceholders += e.placeholders > 0;
    const auto it = table.find(std::string(e.key));
    ASSERT_NE(it, table.end()) << e.key;
    ASSERT_TRUE(it->second.is_string()) << e.key;
    const std::string text = it->second.get<std::string>();
    // Theme texts are the caller's: the table leaves them empty so the caller's text shows.
    EXPECT_EQ(text, e.callerFallback ? "" : e.english) << e.key;
    EXPECT_EQ(countPlaceholders(text), static_cast<std::size_t>(e.placeholders)) << e.key;
  }
  EXPECT_EQ(namespaces.size(), 23u);  // 21 namespaces and the two top-level keys
  EXPECT_EQ(withPlaceholders, 136);
}

TEST(TranslationAssets, OtherLanguagesUseKnownKeysAndTheSamePlaceholders) {
  const fs::path dir = fs::path(envDir("KESTRUNE_SOURCE_DIR")) / "assets" / "translations";
  ASSERT_TRUE(fs::is_directory(dir));
  for (const auto& file : fs::directory_iterator(dir)) {
    const std::string code = file.path().stem().string();
    SCOPED_TRACE(code);
    EXPECT_TRUE(matchSupportedLocale(code).has_value());
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json decoded = KestruneCoreAssetLoader::decode(bytes);
    // An empty table would let the loop below pass without checking a single key.
    ASSERT_FALSE(decoded.empty()) << "not a strict UTF-8 JSON object";
    const std::map<std::string, nlohmann::json> table = flattenTable(decoded);
    for (const auto& [key, value] : table) {
      const AppStringEntry* e = AppStrings::entry(key);
      ASSERT_NE(e, nullptr) << "unknown key " << key;
      ASSERT_TRUE(value.is_string()) << key;
      // The English table holds an empty text for a caller fallback, so there is no placeholder
      // count to hold the translation to.
      if (!e->callerFallback) {
        EXPECT_EQ(countPlaceholders(value.get<std::string>()), static_cast<std::size_t>(e->placeholders)) << key;
      }
      // Users are told what they can do; the name of the service behind the accounts is not theirs.
      EXPECT_EQ(value.get<std::string>().find("Supabase"), std::string::npos) << key;
    }
  }
}

class TempDir {
 public:
  TempDir() {
    // GLib replaces the six X characters to get an unused name and returns a string that has to be
    // released with g_free.
    gchar* made = g_dir_make_tmp("kestrune-strings-XXXXXX", nullptr);
    path_ = made != nullptr ? made : "";
    g_free(made);
  }
  ~TempDir() {
    // An empty path means the directory was not created, so there is nothing to remove.
    if (!path_.empty()) fs::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  void write(const std::string& rel, const std::string& bytes) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // loader opens it. Binary mode keeps the deliberately broken bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

TEST(KestruneCoreAssetLoader, StrictUtf8JsonObjectOrEmpty) {
  TempDir dir;
  dir.write("assets/translations/de.json", R"({"desktop": {"accelTitle": "Beschleunigungssensor"}})");
  dir.write("assets/translations/fr.json", R"({"desktop.accelTitle": "Accéléromètre"})");
  dir.write("assets/translations/es.json", "[\"desktop.accelTitle\"]");
  dir.write("assets/translations/pt.json", "{\"appName\": \"Kestrune \xC3\x28\"}");  // malformed UTF-8
  dir.write("assets/translations/tr.json", "{\"appName\": ");
  dir.write("assets/translations/zh.json", "");
  dir.write("assets/translations/ja.json", "{\"appName\": \"\\ud800\"}");  // lone surrogate
  // Sits two levels above assets/translations, exactly where "../../secret" would lead if the code
  // were joined to the path unchecked.
  dir.write("secret.json", R"({"appName": "outside"})");
  const KestruneCoreAssetLoader loader(dir.path());

  EXPECT_EQ(loader.load("de")["desktop"]["accelTitle"], "Beschleunigungssensor");
  EXPECT_EQ(loader.load("de_DE")["desktop"]["accelTitle"], "Beschleunigungssensor");
  EXPECT_EQ(loader.load("fr")["desktop.accelTitle"], "Accéléromètre");
  for (const char* bad : {"es", "pt", "tr", "zh", "ja", "ko", "", "../../secret", "../secret"}) {
    // The is_object() check matters because empty() is also true for a JSON null.
    const nlohmann::json table = loader.load(bad);
    EXPECT_TRUE(table.is_object() && table.empty()) << bad;
  }
  // Only the language part picks the file, so "pt-BR" and "pt" share one table.
  EXPECT_EQ(KestruneCoreAssetLoader::assetKey("pt-BR"), "assets/translations/pt.json");
  EXPECT_EQ(KestruneCoreAssetLoader::assetKey("../x"), "");
}

}  // namespace
}  // namespace kestrune
