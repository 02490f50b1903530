#pragma once
// The settings screen's categories, shared by the screen and the console shell that remembers the
// one shown last.

namespace kestrune {

// The settings categories in their stored index order (the sidebar shows them in another).
enum class SettingsCategory {
  profile = 0,
  networkDsu = 1,
  gyroscope = 2,
  sticksTriggers = 3,
  rumblePower = 4,
  diagnostics = 5,
  systemOnboarding = 6
};

}  // namespace kestrune
