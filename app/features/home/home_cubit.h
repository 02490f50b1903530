#pragma once
// The console shell's own state: the hub tab chosen last and the section the settings page shows.
// Held in memory only: every start begins on the command center and the network section.

#include <optional>
#include <string>
#include <string_view>

#include "app/core/state/cubit.h"
#include "app/features/settings/settings_category.h"

namespace kestrune {

// The rail's tabs; the value is the rail position.
enum class ConsoleHubTab { launchpad = 0, layoutStudio = 1, profiles = 2, telemetryLab = 3, settings = 4 };

inline constexpr ConsoleHubTab kConsoleHubTabs[] = {ConsoleHubTab::launchpad, ConsoleHubTab::layoutStudio,
                                                    ConsoleHubTab::profiles, ConsoleHubTab::telemetryLab,
                                                    ConsoleHubTab::settings};

const char* consoleHubTabName(ConsoleHubTab tab);
// The location a tab navigates to ("/", "/layout-studio", …), without query.
const char* consoleHubTabLocation(ConsoleHubTab tab);

struct HomeState {
  ConsoleHubTab activeHubTab = ConsoleHubTab::launchpad;
  SettingsCategory activeSettingsCategory = SettingsCategory::networkDsu;

  HomeState copyWith(std::optional<ConsoleHubTab> tab = std::nullopt,
                     std::optional<SettingsCategory> category = std::nullopt) const {
    return {tab.value_or(activeHubTab), category.value_or(activeSettingsCategory)};
  }
  bool operator==(const HomeState&) const = default;
};

class HomeCubit final : public Cubit<HomeState> {
 public:
  HomeCubit() : Cubit<HomeState>(HomeState{}) {}
  void selectHubTab(ConsoleHubTab tab) { emit(state().copyWith(tab)); }
  void selectSettingsCategory(SettingsCategory category) { emit(state().copyWith(std::nullopt, category)); }
};

// The rail entry to highlight for a location of the shell: the tab whose route the location's path
// starts with ("/settings…", "/telemetry-lab…", "/stream-deck…", "/layout-studio…"), the command
// center for exactly "/" or "", otherwise the state's tab.
ConsoleHubTab resolveActiveHubTab(std::string_view location, const HomeState& state);

}  // namespace kestrune
