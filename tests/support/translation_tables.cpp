/*
 * Gives tests a flat view of the application's translation tables: the environment names the
 * repository root, the application's loader reads one language's JSON below it, and the
 * application's flattening turns that into dotted keys.
 */
#include "tests/support/translation_tables.h"

#include <cstdlib>

#include "core/src/localization/kestrune_core_asset_loader.h"
#include "core/src/localization/string_catalogue.h"

namespace kestrune::test {

std::string sourceDir() {
  const char* dir = std::getenv("KESTRUNE_SOURCE_DIR");
  return dir != nullptr ? dir : "";
}

std::map<std::string, nlohmann::json> flattenTable(const nlohmann::json& table) { return flattenTranslationTable(table); }

std::size_t countPlaceholders(std::string_view text) {
  std::size_t n = 0;
  // Resumes behind both braces, so matches never overlap: "{}{}" counts 2, "{0}" counts 0.
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

std::map<std::string, nlohmann::json> loadSourceTable(std::string_view languageCode) {
  // Asset keys are "assets/translations/<code>.json", so the repository root serves as asset root.
  return flattenTable(KestruneCoreAssetLoader(sourceDir()).load(languageCode));
}

}  // namespace kestrune::test
