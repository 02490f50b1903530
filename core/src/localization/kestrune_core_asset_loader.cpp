/*
 * Maps a locale to an asset key, reads that file whole and decodes it into a JSON object. Each
 * step that fails ends in an empty object instead of an error, so a caller needs no failure path
 * of its own.
 */
#include "core/src/localization/kestrune_core_asset_loader.h"

#include <glib.h>

#include <memory>

#include "core/src/common/bounded_json.h"
#include "core/src/localization/app_locales.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {

// Translation tables are a few hundred kilobytes; anything far larger is not one of ours.
constexpr gsize kMaxTableBytes = 16 * 1024 * 1024;

// Accepts one to eight ASCII letters. Dots and slashes are refused, so a code such as "../x"
// cannot lead out of the translations folder.
bool isPlainLanguageCode(std::string_view code) {
  if (code.empty() || code.size() > 8) return false;
  for (char c : code) {
    if (!g_ascii_isalpha(c)) return false;
  }
  return true;
}

}  // namespace

KestruneCoreAssetLoader::KestruneCoreAssetLoader(std::string assetRoot) : asset_root_(std::move(assetRoot)) {}

std::string KestruneCoreAssetLoader::assetKey(std::string_view locale) {
  const std::string code = languageCodeOf(locale);
  // The code becomes part of a file path: only letters may get there.
  if (!isPlainLanguageCode(code)) return {};
  return "assets/translations/" + code + ".json";
}

nlohmann::json KestruneCoreAssetLoader::decode(std::string_view bytes) {
  // The bytes are checked as UTF-8 before parsing, so no badly encoded text reaches the table.
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return nlohmann::json::object();
  }
  auto parsed = jsonv::readJsonObject<nlohmann::json>(bytes, {.maxBytes = kMaxTableBytes});
  if (!parsed) return nlohmann::json::object();
  return std::move(*parsed.value);
}

nlohmann::json KestruneCoreAssetLoader::load(std::string_view locale) const {
  const std::string key = assetKey(locale);
  if (key.empty()) return nlohmann::json::object();
  std::unique_ptr<gchar, decltype(&g_free)> path(g_build_filename(asset_root_.c_str(), key.c_str(), nullptr), g_free);
  gchar* raw = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  // On failure GLib leaves `raw` unset and hands over `error`, which is freed here; on success the
  // buffer is owned by `contents` below.
  if (!g_file_get_contents(path.get(), &raw, &length, &error)) {
    g_log(log_domain::kStrings, G_LOG_LEVEL_INFO, "no translation table %s: %s", key.c_str(), error->message);
    g_error_free(error);
    return nlohmann::json::object();
  }
  std::unique_ptr<gchar, decltype(&g_free)> contents(raw, g_free);
  if (length > kMaxTableBytes) return nlohmann::json::object();
  nlohmann::json table = decode(std::string_view(contents.get(), length));
  // A file holding just "{}" is logged here too, since decode gives the same empty object for it
  // as for a failure.
  if (table.empty()) g_log(log_domain::kStrings, G_LOG_LEVEL_WARNING, "translation table %s is empty or unreadable", key.c_str());
  return table;
}

}  // namespace kestrune
