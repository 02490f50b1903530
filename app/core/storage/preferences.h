#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune {

// Key-value preferences kept outside the state holders (the chosen language under "locale"), as
// one JSON object in "<XDG config dir>/<application id>/preferences.json" (folder 0700, file 0600).
// Every change is written through at once with an atomic replace, after merging with what is on
// disk, so a second instance's changes to other keys are kept. Main thread only.
class Preferences {
 public:
  // Reads `path`. A missing file gives empty preferences; an unreadable one is set aside as
  // "<path>.corrupt" and logged, and the preferences start empty. Never fails.
  static std::shared_ptr<Preferences> open(const std::string& path);
  static std::string defaultPath();

  std::optional<std::string> getString(const std::string& key) const;
  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;  // integers count as numbers too
  std::optional<nlohmann::json> get(const std::string& key) const;
  bool containsKey(const std::string& key) const { return values_.contains(key); }

  // Each returns false (and logs) when the file could not be written; the value still holds for
  // this run.
  bool setString(const std::string& key, const std::string& value) { return set(key, value); }
  bool setInt(const std::string& key, int64_t value) { return set(key, value); }
  bool setBool(const std::string& key, bool value) { return set(key, value); }
  bool setDouble(const std::string& key, double value) { return set(key, value); }
  bool set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);

  const std::string& path() const { return path_; }

 private:
  explicit Preferences(std::string path) : path_(std::move(path)) {}
  bool save(const std::string& key, const std::optional<nlohmann::json>& value);

  std::string path_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace kestrune
