/*
 * Maps each hub tab to its name and its route, and a location back to the rail tab to highlight.
 */
#include "app/features/home/home_cubit.h"

namespace kestrune {

const char* consoleHubTabName(ConsoleHubTab tab) {
  switch (tab) {
    case ConsoleHubTab::launchpad:
      return "launchpad";
    case ConsoleHubTab::layoutStudio:
      return "layoutStudio";
    case ConsoleHubTab::profiles:
      return "profiles";
    case ConsoleHubTab::telemetryLab:
      return "telemetryLab";
    case ConsoleHubTab::settings:
      return "settings";
  }
  // Reached only by a value outside the enum, since each case returns.
  return "launchpad";
}

const char* consoleHubTabLocation(ConsoleHubTab tab) {
  switch (tab) {
    case ConsoleHubTab::launchpad:
      return "/";
    case ConsoleHubTab::layoutStudio:
      return "/layout-studio";
    case ConsoleHubTab::profiles:
      // The route differs from the tab's name, so neither string can be derived from the other.
      return "/stream-deck";
    case ConsoleHubTab::telemetryLab:
      return "/telemetry-lab";
    case ConsoleHubTab::settings:
      return "/settings";
  }
  return "/";
}

ConsoleHubTab resolveActiveHubTab(std::string_view location, const HomeState& state) {
  // Prefix tests accept queries and subpaths: "/settings?x=1" gives settings.
  if (location.starts_with("/settings")) return ConsoleHubTab::settings;
  if (location.starts_with("/telemetry-lab")) return ConsoleHubTab::telemetryLab;
  if (location.starts_with("/stream-deck")) return ConsoleHubTab::profiles;
  if (location.starts_with("/layout-studio")) return ConsoleHubTab::layoutStudio;
  if (location == "/" || location.empty()) return ConsoleHubTab::launchpad;
  // "/onboarding" ends here and keeps the tab chosen last; so does "/?x=1", which is not exactly
  // "/".
  return state.activeHubTab;
}

}  // namespace kestrune
