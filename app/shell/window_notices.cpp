/*
 * Turns the window's facts into text lines in a fixed order, and gives an empty list when there is
 * nothing to report.
 */
#include "app/shell/window_notices.h"

#include "core/src/localization/app_strings.h"

namespace kestrune {

std::vector<std::string> presentWindowNotices(const WindowNoticeFacts& facts) {
  std::vector<std::string> lines;
  // When both facts hold, only the second-window line appears.
  if (facts.besideAnotherInstance) {
    lines.push_back(AppStrings::desktopSecondWindowNotice());
  } else if (facts.temporarySettings) {
    lines.push_back(AppStrings::desktopTemporarySettingsNotice());
  }
  if (!facts.blockedDsuPorts.empty()) {
    std::string ports;
    // Ports 5000 and 5001 give "5000, 5001".
    for (int port : facts.blockedDsuPorts) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
    lines.push_back(AppStrings::desktopDsuNotStartedNotice(ports));
  }
  if (facts.labNotStarted) lines.push_back(AppStrings::desktopLabNotStartedNotice());
  return lines;
}

}  // namespace kestrune
