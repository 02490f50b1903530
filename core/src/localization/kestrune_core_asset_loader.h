#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrune {

// Reads a language's table from the bundle's assets. Every failure (missing or unreadable file,
// bytes that are not strict UTF-8, malformed JSON, a JSON value that is not an object) gives an
// empty object, so that language shows the English texts.
class KestruneCoreAssetLoader {
 public:
  // `assetRoot` is the folder asset keys resolve against (<bundle>/data/ui_assets).
  explicit KestruneCoreAssetLoader(std::string assetRoot);

  // "assets/translations/<language code>.json"; empty when the locale has no usable language code.
  static std::string assetKey(std::string_view locale);

  // Decodes one table: the JSON object, or an empty object.
  static nlohmann::json decode(std::string_view bytes);

  nlohmann::json load(std::string_view locale) const;

 private:
  std::string asset_root_;
};

}  // namespace kestrune
