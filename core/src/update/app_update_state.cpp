/*
 * Holds the updater's state as a plain value: a step forward is a new state made by copyWith, and
 * the old one stays as it was. Only the automatic installation flag passes through toJson and
 * fromJson, so a restored state is otherwise a fresh one.
 */
#include "core/src/update/app_update_state.h"

#include <utility>

namespace kestrune {

AppUpdateState AppUpdateState::initial(std::string currentVersion) {
  AppUpdateState state;
  state.currentVersion = std::move(currentVersion);
  return state;
}

AppUpdateState AppUpdateState::copyWith(const AppUpdateStateChange& change) const {
  AppUpdateState next = *this;
  if (change.status) next.status = *change.status;
  if (change.currentVersion) next.currentVersion = *change.currentVersion;
  // An unset optional means "keep", so copyWith cannot put the version, notes or address of a
  // found release back to none.
  if (change.latestVersion) next.latestVersion = change.latestVersion;
  if (change.releaseNotes) next.releaseNotes = change.releaseNotes;
  if (change.downloadUrl) next.downloadUrl = change.downloadUrl;
  if (change.downloadProgress) next.downloadProgress = *change.downloadProgress;
  if (change.autoInstallUpdates) next.autoInstallUpdates = *change.autoInstallUpdates;
  // For the fields with a clear flag the order is flag, new value, then this object's own value.
  next.dismissedVersion = change.clearDismissed ? std::nullopt : (change.dismissedVersion ? change.dismissedVersion : dismissedVersion);
  next.stagedScriptPath =
      change.clearStagedScript ? std::nullopt : (change.stagedScriptPath ? change.stagedScriptPath : stagedScriptPath);
  next.errorMessage = change.clearError ? std::nullopt : (change.errorMessage ? change.errorMessage : errorMessage);
  return next;
}

bool AppUpdateState::shouldPromptDialog() const {
  return status == AppUpdateStatus::readyToRestart && autoInstallUpdates && latestVersion.has_value() &&
         latestVersion != dismissedVersion;
}

nlohmann::json AppUpdateState::toJson() const { return {{"autoInstallUpdates", autoInstallUpdates}}; }

AppUpdateState AppUpdateState::fromJson(const nlohmann::json& json, std::string currentVersion) {
  AppUpdateState state = initial(std::move(currentVersion));
  if (json.is_object()) {
    auto flag = json.find("autoInstallUpdates");
    // A flag of another type, such as the text "false", is ignored and leaves the default of on.
    if (flag != json.end() && flag->is_boolean()) state.autoInstallUpdates = flag->get<bool>();
  }
  return state;
}

const char* appUpdateStatusName(AppUpdateStatus status) {
  switch (status) {
    case AppUpdateStatus::idle: return "idle";
    case AppUpdateStatus::checking: return "checking";
    case AppUpdateStatus::upToDate: return "upToDate";
    case AppUpdateStatus::updateAvailable: return "updateAvailable";
    case AppUpdateStatus::downloading: return "downloading";
    case AppUpdateStatus::readyToRestart: return "readyToRestart";
    case AppUpdateStatus::installing: return "installing";
    case AppUpdateStatus::error: return "error";
  }
  // Reached only by a value outside the enum.
  return "?";
}

}  // namespace kestrune
