/*
 * Serves preferences from an object in memory and writes changes through to one JSON file. open()
 * fills values_ from disk, and the getters answer from there without touching the file again.
 * set() and remove() change values_ first and then call save(), which reloads the file, applies
 * the one changed key and adopts the merged result. Once inMemory_ is set, save() stops before any
 * file access.
 */
#include "app/core/storage/preferences.h"

#include <glib.h>

#include <utility>

#include "app/core/platform/app_paths.h"
#include "app/core/storage/json_file.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

// The object on disk, or none when the file is missing or unusable (then it is set aside).
std::optional<nlohmann::json> loadObject(const std::string& path) {
  JsonFileContent content = readJsonFile(path);
  if (content.status == JsonFileContent::Status::kMissing) return std::nullopt;
  // Valid JSON of another kind, such as [1, 2], is set aside as well: values_ and the merge in
  // save() rely on having an object.
  if (content.status == JsonFileContent::Status::kOk && content.value.is_object()) return std::move(content.value);
  const std::string reason = content.status == JsonFileContent::Status::kOk ? "not a JSON object" : content.error;
  const std::string aside = setAsideUnreadableFile(path);
  g_log(log_domain::kPrefs, G_LOG_LEVEL_WARNING, "Preferences file %s is unreadable (%s); starting empty (the file was %s)",
        path.c_str(), reason.c_str(), aside.empty() ? "left in place" : ("kept as " + aside).c_str());
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Preferences> Preferences::open(const std::string& path) {
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<Preferences> preferences(new Preferences(path));
  if (auto stored = loadObject(path)) preferences->values_ = std::move(*stored);
  return preferences;
}

std::string Preferences::defaultPath() { return applicationConfigDir() + "/preferences.json"; }

// The pointer leads into values_ and may dangle after the next set() or remove(), so the public
// getters hand out copies.
const nlohmann::json* Preferences::find(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &*it;
}

std::optional<nlohmann::json> Preferences::get(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<std::string> Preferences::getString(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<int64_t> Preferences::getInt(std::string_view key) const {
  const nlohmann::json* value = find(key);
  // The stored type decides, not the numeric value: 3 is returned, 3.0 gives none. getDouble()
  // accepts both.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

std::optional<bool> Preferences::getBool(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> Preferences::getDouble(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool Preferences::set(std::string_view key, nlohmann::json value) {
  const std::string name(key);
  // Memory changes before the file, so the new value can be read even when save() fails.
  values_[name] = value;
  return save(name, value);
}

bool Preferences::remove(std::string_view key) {
  const std::string name(key);
  values_.erase(name);
  // None tells save() to erase the key. Removing an absent key is no error, but the file is still
  // written.
  return save(name, std::nullopt);
}

bool Preferences::save(const std::string& key, const std::optional<nlohmann::json>& value) {
  if (inMemory_) return true;  // values_ already holds the change
  const std::string folder = [this] {
    gchar* dir = g_path_get_dirname(path_.c_str());
    std::string result = dir;
    g_free(dir);
    return result;
  }();
  std::optional<std::string> error = ensurePrivateDirectory(folder);
  if (!error) {
    // Merge into what is on disk now, so keys another instance saved meanwhile survive.
    nlohmann::json merged = loadObject(path_).value_or(nlohmann::json::object());
    // With {"a":1,"b":2} on disk and "a" alone in values_, setting "c" to 3 writes all three keys.
    // A missing file starts from an empty object.
    if (value) {
      merged[key] = *value;
    } else {
      merged.erase(key);
    }
    error = writeJsonFileAtomically(path_, merged);
    if (!error) {
      // Adopted after a successful write, which also makes the other instance's keys visible to
      // the getters.
      values_ = std::move(merged);
      return true;
    }
  }
  // Both ways of getting here, a failed folder check and a failed write, have set the error.
  g_log(log_domain::kPrefs, G_LOG_LEVEL_WARNING, "Cannot save preference \"%s\" to %s: %s", key.c_str(), path_.c_str(),
        error->c_str());
  return false;
}

}  // namespace kestrune
