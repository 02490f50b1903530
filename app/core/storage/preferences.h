#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/localization/string_preference_store.h"

namespace kestrune {

// Key-value preferences kept outside the state holders (the chosen language under "locale"), as
// one JSON object in "<XDG config dir>/<application id>/preferences.json" (folder 0700, file 0600).
// Every change is written through at once with an atomic replace, after merging with what is on
// disk, so a second instance's changes to other keys are kept. It is the StringPreferenceStore the
// localisation reads "locale" from. Main thread only.
class Preferences final : public StringPreferenceStore {
 public:
  // Reads `path`. A missing file gives empty preferences; an unreadable one is set aside as
  // "<path>.corrupt" and logged, and the preferences start empty. Never fails.
  static std::shared_ptr<Preferences> open(const std::string& path);
  static std::string defaultPath();

  std::optional<std::string> getString(std::string_view key) const override;
  std::optional<int64_t> getInt(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;  // integers count as numbers too
  std::optional<nlohmann::json> get(std::string_view key) const;
  bool containsKey(std::string_view key) const { return get(key).has_value(); }

  // Stores `value` under `key` and writes the file. False (and a log line) when the file could not
  // be written; the value still holds for this run.
  bool set(std::string_view key, nlohmann::json value);
  bool remove(std::string_view key);
  // Typed forms of set(); a failure to write is logged.
  void setString(std::string_view key, std::string_view value) override { set(key, std::string(value)); }
  void setInt(std::string_view key, int64_t value) { set(key, value); }
  void setBool(std::string_view key, bool value) { set(key, value); }
  void setDouble(std::string_view key, double value) { set(key, value); }

  const std::string& path() const { return path_; }

  // From now on changes hold for this run only and the file is left as it is (a window beside
  // another instance reads the user's language but never saves one of its own).
  void keepChangesInMemory() { inMemory_ = true; }
  bool keepsChangesInMemory() const { return inMemory_; }

 private:
  explicit Preferences(std::string path) : path_(std::move(path)) {}
  bool save(const std::string& key, const std::optional<nlohmann::json>& value);
  const nlohmann::json* find(std::string_view key) const;

  std::string path_;
  nlohmann::json values_ = nlohmann::json::object();
  bool inMemory_ = false;
};

}  // namespace kestrune
