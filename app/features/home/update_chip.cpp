#include "app/features/home/update_chip.h"

#include <cmath>

#include "core/src/localization/app_strings.h"

namespace kestrune {

std::optional<UpdateChipModel> updateChipFor(const AppUpdateState& input) {
  switch (input.status) {
    case AppUpdateStatus::updateAvailable:
      // Not downloaded yet: the chip offers the download, not the restart.
      return UpdateChipModel{AppStrings::tr("desktop.chipDownloadUpdate", "Download Update  v{}",
                                            {input.latestVersion.value_or("")}),
                             UpdateChipIcon::systemUpdate, UpdateChipAction::downloadAndInstall};
    case AppUpdateStatus::downloading:
      return UpdateChipModel{AppStrings::desktopChipDownloading(std::llround(input.downloadProgress * 100)),
                             UpdateChipIcon::downloading, UpdateChipAction::none};
    case AppUpdateStatus::readyToRestart:
      return UpdateChipModel{AppStrings::desktopChipUpdateReady(input.latestVersion.value_or("")),
                             UpdateChipIcon::restart, UpdateChipAction::restart};
    case AppUpdateStatus::installing:
      return UpdateChipModel{AppStrings::desktopChipInstalling(), UpdateChipIcon::restart, UpdateChipAction::none};
    case AppUpdateStatus::error:
      // A download of a found release that failed is told where it was started, and tried again
      // from there; a check that failed shows nothing here (the settings tell it).
      if (!input.latestVersion || !input.downloadUrl) return std::nullopt;
      return UpdateChipModel{AppStrings::tr("desktop.chipUpdateFailed", "Update Failed · Retry"), UpdateChipIcon::systemUpdate,
                             UpdateChipAction::downloadAndInstall, /*failed=*/true};
    default:
      return std::nullopt;
  }
}

}  // namespace kestrune
