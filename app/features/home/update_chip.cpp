#include "app/features/home/update_chip.h"

#include <cmath>

#include "core/src/localization/app_strings.h"

namespace kestrune {

std::optional<UpdateChipModel> updateChipFor(const AppUpdateState& input) {
  switch (input.status) {
    case AppUpdateStatus::updateAvailable:
      return UpdateChipModel{AppStrings::desktopChipUpdateReady(input.latestVersion.value_or("")),
                             UpdateChipIcon::systemUpdate, UpdateChipAction::downloadAndInstall};
    case AppUpdateStatus::downloading:
      return UpdateChipModel{AppStrings::desktopChipDownloading(std::llround(input.downloadProgress * 100)),
                             UpdateChipIcon::downloading, UpdateChipAction::none};
    case AppUpdateStatus::readyToRestart:
      return UpdateChipModel{AppStrings::desktopChipUpdateReady(input.latestVersion.value_or("")),
                             UpdateChipIcon::restart, UpdateChipAction::restart};
    case AppUpdateStatus::installing:
      return UpdateChipModel{AppStrings::desktopChipInstalling(), UpdateChipIcon::restart, UpdateChipAction::none};
    default:
      return std::nullopt;
  }
}

}  // namespace kestrune
