#pragma once
// The title bar's update chip: what the updater's state makes of it.

#include <optional>
#include <string>

#include "core/src/update/app_update_state.h"

namespace kestrune {

enum class UpdateChipAction { none, downloadAndInstall, restart };
enum class UpdateChipIcon { systemUpdate, downloading, restart };

struct UpdateChipModel {
  std::string label;
  UpdateChipIcon icon = UpdateChipIcon::systemUpdate;
  UpdateChipAction action = UpdateChipAction::none;
  bool failed = false;  // shown as a failure (in the error colour)
  bool operator==(const UpdateChipModel&) const = default;
};

// The chip for the updater's state: shown (in green) while an update is available, downloads,
// waits for the restart or installs, and (as a failure) when the download of a found update failed.
std::optional<UpdateChipModel> updateChipFor(const AppUpdateState& state);

}  // namespace kestrune
