#pragma once
// What the first-run wizard shows, decided without any view: its steps, languages and density
// choices, the look of each step node, the footer of each step, the rows of phones on the network
// and the status line.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/views/language_picker.h"
#include "core/src/protocol/room_models.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/app_ui_density.h"

namespace kestrune {

struct OnboardingStepInfo {
  IconGlyph icon;
  std::string title;  // in the current language
};
// The three steps in order: language & theme, device & display, connect & play.
std::vector<OnboardingStepInfo> onboardingSteps();

struct OnboardingLanguage {
  std::string_view code;
  std::string_view title;  // the language's own name, never translated
};
inline constexpr std::array<OnboardingLanguage, 9> kOnboardingLanguages = {{{"en", "English"},
                                                                            {"de", "Deutsch"},
                                                                            {"es", "Español"},
                                                                            {"fr", "Français"},
                                                                            {"pt", "Português"},
                                                                            {"tr", "Türkçe"},
                                                                            {"zh", "简体中文"},
                                                                            {"ja", "日本語"},
                                                                            {"ko", "한국어"}}};

// Whether the row of `code` is marked for the current locale ("pt_BR" marks "pt").
bool isCurrentLanguage(std::string_view code, std::string_view currentLocale);
// The row of the list the current locale marks ("pt" for "pt_BR"); "" for a locale outside it.
std::string_view markedLanguageCode(std::string_view currentLocale);
// The list the title bars' language chips open.
std::vector<LanguagePickerEntry> languagePickerEntries();

struct OnboardingDensityOption {
  AppUiDensity density;
  IconGlyph icon;
  std::string title, description, badge;  // in the current language
};
// Desktop monitor (compact), laptop display (comfortable), handheld PC (handheld).
std::vector<OnboardingDensityOption> onboardingDensityOptions();
// The title bars' chips (the wizard's and the sign-in page's say the same for the same settings):
// "Language: EN" with the current language code in capitals, and the density's own label
// ("Compact", as the settings screen names it).
std::string languageChipLabel(std::string_view currentLocale);
std::string densityChipLabel(AppUiDensity density);

// A node of the step track against the current step.
enum class StepNodeLook { finished, current, upcoming };
StepNodeLook stepNodeLook(int index, int currentStep);
// The connector after node `index` is green once that step is finished.
inline bool connectorDone(int index, int currentStep) { return index < currentStep; }
// "1 / 3" for the first step.
std::string stepPositionBadge(int currentStep);

// The footer of a step, left to right.
struct OnboardingFooterLayout {
  bool backOnLeft = false;     // "Back"; otherwise "Skip Setup" sits on the left
  bool skipOnRight = false;    // a second "Skip Setup" before the main button
  bool startRoom = false;      // the main button reads "Start Room" instead of "Continue"
  bool operator==(const OnboardingFooterLayout&) const = default;
};
OnboardingFooterLayout footerLayout(int currentStep);

// At most this many phones are offered for an invite.
inline constexpr std::size_t kOnboardingRadarRows = 3;
struct OnboardingRadarRow {
  LanDiscoveredDevice device;
  std::string title;     // the device's display name
  std::string subtitle;  // "<model>  <address>", or the address when the model is blank
};
std::vector<OnboardingRadarRow> onboardingRadarRows(const std::vector<LanDiscoveredDevice>& devices);

// The showcase card's status line.
struct OnboardingStatus {
  std::string text;
  bool playersConnected;  // green dot; otherwise the step's accent
};
OnboardingStatus onboardingStatus(int connectedPlayers);

}  // namespace kestrune
