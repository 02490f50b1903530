#pragma once
// The self-updater's state: the step it is at, what the last check found and how far a download got.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune {

enum class AppUpdateStatus { idle, checking, upToDate, updateAvailable, downloading, readyToRestart, installing, error };

// What copyWith changes: a field that is set replaces the state's; the clear flags set their field
// to none (a value given for the same field is then ignored).
struct AppUpdateStateChange {
  std::optional<AppUpdateStatus> status = {};
  std::optional<std::string> currentVersion = {};
  std::optional<std::string> latestVersion = {};
  std::optional<std::string> releaseNotes = {};
  std::optional<std::string> downloadUrl = {};
  std::optional<double> downloadProgress = {};
  std::optional<bool> autoInstallUpdates = {};
  std::optional<std::string> dismissedVersion = {};
  std::optional<std::string> stagedScriptPath = {};
  std::optional<std::string> errorMessage = {};
  bool clearDismissed = false;
  bool clearStagedScript = false;
  bool clearError = false;
};

struct AppUpdateState {
  AppUpdateStatus status = AppUpdateStatus::idle;
  std::string currentVersion;
  std::optional<std::string> latestVersion;
  std::optional<std::string> releaseNotes;
  std::optional<std::string> downloadUrl;
  double downloadProgress = 0.0;
  bool autoInstallUpdates = true;  // the only field that is kept between runs
  std::optional<std::string> dismissedVersion;
  // Where the staged update waits (the unpacked folder, or the new AppImage beside the old one);
  // set only in readyToRestart. The restart plan itself never leaves the updater's memory.
  std::optional<std::string> stagedScriptPath;
  std::optional<std::string> errorMessage;

  // Idle, the given version, nothing found yet, automatic installation on.
  static AppUpdateState initial(std::string currentVersion);

  AppUpdateState copyWith(const AppUpdateStateChange& change) const;

  // The root view offers the restart when a downloaded update is ready and its prompt was not
  // dismissed for this version.
  bool shouldPromptDialog() const;

  // The persisted form {"autoInstallUpdates": flag}; a missing or null flag restores as on.
  nlohmann::json toJson() const;
  static AppUpdateState fromJson(const nlohmann::json& json, std::string currentVersion);

  bool operator==(const AppUpdateState&) const = default;
};

const char* appUpdateStatusName(AppUpdateStatus status);

}  // namespace kestrune
