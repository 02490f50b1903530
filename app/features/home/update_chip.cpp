#include "app/features/home/update_chip.h"

#include <cmath>

#include "core/src/localization/app_strings.h"

namespace kestrune {

std::optional<UpdateChipModel> updateChipFor(const UpdateChipInput& input) {
  switch (input.status) {
    case UpdateChipStatus::updateAvailable:
      return UpdateChipModel{AppStrings::desktopChipUpdateReady(input.latestVersion.value_or("")),
                             UpdateChipIcon::systemUpdate, UpdateChipAction::downloadAndInstall};
    case UpdateChipStatus::downloading:
      return UpdateChipModel{AppStrings::desktopChipDownloading(std::llround(input.downloadProgress * 100)),
                             UpdateChipIcon::downloading, UpdateChipAction::none};
    case UpdateChipStatus::readyToRestart:
      return UpdateChipModel{AppStrings::desktopChipUpdateReady(input.latestVersion.value_or("")),
                             UpdateChipIcon::restart, UpdateChipAction::restart};
    case UpdateChipStatus::installing:
      return UpdateChipModel{AppStrings::desktopChipInstalling(), UpdateChipIcon::restart, UpdateChipAction::none};
    default:
      return std::nullopt;
  }
}

}  // namespace kestrune
