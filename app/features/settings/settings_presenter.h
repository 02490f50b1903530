#pragma once
// What the settings screen shows, decided as plain values: sidebar entries and headings, slider
// ranges and labels, the selections of the choice rows, the update row and the permission rows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/settings/settings_category.h"
#include "app/features/settings/settings_ports.h"
#include "core/src/dsu/dsu_settings.h"
#include "core/src/theme/kit_variants.h"
#include "core/src/update/app_update_state.h"

namespace kestrune {

const char* settingsCategoryName(SettingsCategory category);

struct SettingsSidebarEntry {
  SettingsCategory category;
  IconGlyph icon;
  std::string label;
};
// The six entries in sidebar order, labels in the current language.
std::vector<SettingsSidebarEntry> settingsSidebarEntries();
// The pane's heading: the label of the entry showing the category's section. `rumblePower` has no
// entry of its own and shows the controller section, so it gets that entry's label.
std::string settingsSectionHeading(SettingsCategory category);

// A slider row: its range and grid and how its value reads. The ranges are the record's own
// limits, so every position of the thumb is a value the record keeps.
struct SettingsSliderRange {
  double min, max;
  int divisions;
};
inline constexpr SettingsSliderRange kStickDeadzoneSlider{0.0, DsuSettings::kMaxStickDeadzone, 40};
inline constexpr SettingsSliderRange kTriggerDeadzoneSlider{0.0, DsuSettings::kMaxTriggerDeadzone, 30};
inline constexpr SettingsSliderRange kRumbleStrengthSlider{DsuSettings::kMinRumbleStrength,
                                                          DsuSettings::kMaxRumbleStrength, 18};
inline constexpr SettingsSliderRange kGyroSensitivitySlider{DsuSettings::kMinGyroSensitivity,
                                                           DsuSettings::kMaxGyroSensitivity, 55};
inline constexpr SettingsSliderRange kGyroDeadzoneSlider{0.0, DsuSettings::kMaxGyroDeadzone, 50};

// value x 100 to the nearest whole number (halves away from zero) and "%": 0.05 -> "5%".
std::string percentLabel(double value);
// The sensitivity with one decimal, or two where the grid needs them, and "x": "1.0x", "0.25x".
std::string sensitivityLabel(double value);
// One decimal and "°/s": "2.5°/s".
std::string gyroDeadzoneLabel(double value);

// The quick presets of the emulator port; the selected one is the relay port when it is one of
// them, else the first.
inline constexpr int kPortPresets[] = {26760, 26762, 26770};
int selectedPortPreset(int baseRelayPort);
// "LAN IP: <addresses> · DSU: 127.0.0.1:<relay ports>"; the base relay port when none is open.
std::string lanStatusLine(const RoomPortsView& ports);

// The colour-theme row offers Dark and Light; the system setting shows as Dark.
ThemeMode shownThemeMode(ThemeMode mode);

struct LanguageOption {
  const char* code;
  const char* label;  // the language's own name, never translated
};
inline constexpr LanguageOption kLanguageOptions[] = {
    {"en", "English"}, {"de", "Deutsch"}, {"es", "Español"}, {"fr", "Français"}, {"pt", "Português"},
    {"tr", "Türkçe"},  {"zh", "简体中文"}, {"ja", "日本語"},   {"ko", "한국어"}};
// The current language's code when it is one of the nine, else "en".
std::string selectedLanguage(std::string_view currentCode);

struct UpdateRowView {
  bool pending = false;      // an update is on its way: green icon, "Update Now"
  std::string title;
  std::string subtitle;
  bool restartIcon = false;  // "Update Now" restarts (else it downloads)
  bool busy = false;         // the button shows its busy indicator and cannot be pressed
};
// The update group's status row for the updater's state; `updatesItself` is false for a build
// without an update source (or without the key that checks a release), whose idle row says so.
UpdateRowView presentUpdateRow(const AppUpdateState& state, bool updatesItself = true);

// What a check the user asked for ended with, as a toast: up to date, no update source (the check
// went back to where it was without an answer), or the failure. None while it runs, or when the
// status row shows an update on its way.
struct UpdateCheckNotice {
  enum class Kind { success, info, error } kind = Kind::info;
  std::string message;
};
std::optional<UpdateCheckNotice> presentUpdateCheckEnd(const AppUpdateState& state);

}  // namespace kestrune
