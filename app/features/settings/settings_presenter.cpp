/*
 * Maps settings, room ports and updater state to the texts and choices the settings screen shows.
 * The functions keep no state of their own and build their texts through AppStrings on each call,
 * so a page that changes language has to ask again. Numeric labels and the download percentage
 * share one rounding helper, which keeps ties consistent between them. Selections that match no
 * offered choice fall back to a fixed one.
 */
#include "app/features/settings/settings_presenter.h"

#include <cmath>
#include <cstdio>

#include "app/core/update/update_failure.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

namespace {

// Scaled value rounded half away from zero, after removing the binary noise of the slider grid
// (0.285 * 100 is 28.499999...).
long roundedScaled(double value, double scale) { return std::lround(std::round(value * scale * 1e6) / 1e6); }

// With one decimal as the language writes it, rounded half away so no tie depends on the C library.
std::string oneDecimal(double value) { return AppStrings::decimal(static_cast<double>(roundedScaled(value, 10)) / 10.0, 1); }

}  // namespace

const char* settingsCategoryName(SettingsCategory category) {
  switch (category) {
    case SettingsCategory::profile: return "profile";
    case SettingsCategory::networkDsu: return "networkDsu";
    case SettingsCategory::gyroscope: return "gyroscope";
    case SettingsCategory::sticksTriggers: return "sticksTriggers";
    case SettingsCategory::rumblePower: return "rumblePower";
    case SettingsCategory::diagnostics: return "diagnostics";
    case SettingsCategory::systemOnboarding: return "systemOnboarding";
  }
  // Reached only by a value outside the enum, such as a cast from a bad stored index. Leaving out
  // a default case lets the compiler warn when a new category has no name.
  return "networkDsu";
}

std::vector<SettingsSidebarEntry> settingsSidebarEntries() {
  namespace mi = MaterialIcons;
  // Row position is not the enum value: the third row is systemOnboarding, stored as 6. Take the
  // category from the entry, never from its index.
  return {
      {SettingsCategory::profile, mi::person, AppStrings::desktopCatProfile()},
      {SettingsCategory::networkDsu, mi::wifi, AppStrings::desktopCatNetwork()},
      {SettingsCategory::systemOnboarding, mi::tune, AppStrings::desktopCatAppearance()},
      {SettingsCategory::gyroscope, mi::g(0xE87A) /* explore */, AppStrings::desktopCatSensors()},
      {SettingsCategory::sticksTriggers, mi::sportsEsports, AppStrings::desktopCatController()},
      {SettingsCategory::diagnostics, mi::g(0xE9E0) /* shield */, AppStrings::desktopCatPermissions()},
  };
}

std::string settingsSectionHeading(SettingsCategory category) {
  // Swapped before the search, because no entry carries rumblePower and the lookup would otherwise
  // end at the profile label below.
  if (category == SettingsCategory::rumblePower) category = SettingsCategory::sticksTriggers;
  for (const auto& entry : settingsSidebarEntries()) {
    if (entry.category == category) return entry.label;
  }
  return AppStrings::desktopCatProfile();
}

// For example 0.285 scales to just under 28.5, is cleaned to 28.5 and reads as 29 percent, not 28.
std::string percentLabel(double value) { return AppStrings::percent(static_cast<double>(roundedScaled(value, 100))); }

std::string sensitivityLabel(double value) {
  // The choice of decimals is made on whole hundredths, free of binary noise: 1.0 gives 100, which
  // divides by 10 and needs one decimal, while 0.25 gives 25 and needs two.
  const long hundredths = roundedScaled(value, 100);
  return (hundredths % 10 == 0 ? oneDecimal(value) : AppStrings::decimal(static_cast<double>(hundredths) / 100.0, 2)) + "x";
}

std::string gyroDeadzoneLabel(double value) { return oneDecimal(value) + "°/s"; }

int selectedPortPreset(int baseRelayPort) {
  for (int preset : kPortPresets) {
    if (preset == baseRelayPort) return preset;
  }
  // A custom port such as 30000 also ends here, so the result tells which preset to highlight, not
  // which port is in use.
  return kPortPresets[0];
}

std::string lanStatusLine(const RoomPortsView& ports) {
  auto join = [](const auto& items) {
    std::string text;
    for (const auto& item : items) {
      if (!text.empty()) text += ", ";
      // The branch must be chosen at compile time: std::to_string does not accept a string, and
      // appending an int directly would compile but add a single character instead of its digits.
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, int>) {
        text += std::to_string(item);
      } else {
        text += item;
      }
    }
    return text;
  };
  const std::vector<int> relays = ports.openRelayPorts.empty() ? std::vector<int>{ports.baseRelayPort}
                                                               : ports.openRelayPorts;
  return AppStrings::desktopNetLanStatusLine(join(ports.hostIps), join(relays));
}

ThemeMode shownThemeMode(ThemeMode mode) { return mode == ThemeMode::light ? ThemeMode::light : ThemeMode::dark; }

std::string selectedLanguage(std::string_view currentCode) {
  for (const auto& option : kLanguageOptions) {
    // Only an exact code matches; a regional one such as "pt-BR" falls through to English.
    if (currentCode == option.code) return option.code;
  }
  return "en";
}

// Meant for the state after a requested check has ended. Called on an updater that is idle because
// nothing was checked yet, it would still report that there is no update source.
std::optional<UpdateCheckNotice> presentUpdateCheckEnd(const AppUpdateState& s) {
  using Kind = UpdateCheckNotice::Kind;
  switch (s.status) {
    case AppUpdateStatus::upToDate: return UpdateCheckNotice{Kind::success, AppStrings::desktopUpdateUpToDateToast(s.currentVersion)};
    case AppUpdateStatus::idle: return UpdateCheckNotice{Kind::info, AppStrings::desktopUpdateNoSourceToast()};
    case AppUpdateStatus::error:
      return UpdateCheckNotice{Kind::error, AppStrings::desktopUpdateErrorSub(updateFailureReason(s.errorMessage.value_or("")))};
    default: return std::nullopt;
  }
}

UpdateRowView presentUpdateRow(const AppUpdateState& s, bool updatesItself) {
  using Status = AppUpdateStatus;
  UpdateRowView view;
  const std::string latest = s.latestVersion.value_or("");
  // These four states switch the title to the new version. A check in progress or an error keeps
  // the current version there, even when latestVersion is set.
  view.pending = s.status == Status::updateAvailable || s.status == Status::downloading ||
                 s.status == Status::readyToRestart || s.status == Status::installing;
  view.title = view.pending ? AppStrings::desktopUpdateAvailableTitle(latest)
                            : AppStrings::desktopUpdateCurrentVersionTitle(s.currentVersion);
  switch (s.status) {
    case Status::idle:
      view.subtitle = updatesItself ? AppStrings::desktopUpdateIdleSub(s.currentVersion)
                                    : AppStrings::desktopUpdateNoSourceSub(s.currentVersion);
      break;
    case Status::checking:
      view.subtitle = AppStrings::desktopUpdateChecking();
      view.busy = true;
      break;
    case Status::upToDate: view.subtitle = AppStrings::desktopUpdateUpToDateSub(s.currentVersion); break;
    case Status::updateAvailable:
      view.subtitle = AppStrings::desktopUpdateAvailableSub(latest, s.currentVersion);
      break;
    case Status::downloading:
      // Progress is a fraction, so 0.42 is passed on as 42.
      view.subtitle = AppStrings::desktopUpdateDownloadingSub(latest, roundedScaled(s.downloadProgress, 100));
      view.busy = true;
      break;
    // Not busy, unlike downloading and installing, because the button must stay pressable for the
    // user to start the restart.
    case Status::readyToRestart:
      view.subtitle = AppStrings::updateDialogReadyBody();
      view.restartIcon = true;
      break;
    case Status::installing:
      view.subtitle = AppStrings::desktopUpdateInstallingSub();
      view.busy = true;
      break;
    // A missing message is passed on as an empty string, so the reason is always looked up and the
    // row still gets a subtitle.
    case Status::error: view.subtitle = AppStrings::desktopUpdateErrorSub(updateFailureReason(s.errorMessage.value_or(""))); break;
  }
  return view;
}

}  // namespace kestrune
