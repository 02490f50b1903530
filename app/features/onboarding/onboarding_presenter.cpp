/*
 * Turns the wizard's plain values (step index, locale, density, player count, discovered devices)
 * into the texts, icons and flags its views draw. The functions hold no state and do not call back
 * into the wizard. Texts come from AppStrings at the moment of the call, so a result kept across a
 * language change stays in the old language until the function is called again.
 */
#include "app/features/onboarding/onboarding_presenter.h"

#include "app/features/onboarding/onboarding_cubit.h"
#include "core/src/layout/json_values.h"
#include "core/src/localization/app_locales.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {
constexpr IconGlyph kPalette = MaterialIcons::g(0xE40A);
constexpr IconGlyph kDevices = MaterialIcons::g(0xE1B1);
constexpr IconGlyph kQrCode = MaterialIcons::g(0xEF6B);
constexpr IconGlyph kMonitor = MaterialIcons::g(0xEF5B);
constexpr IconGlyph kLaptop = MaterialIcons::g(0xE31E);
}  // namespace

std::vector<OnboardingStepInfo> onboardingSteps() {
  return {{kPalette, AppStrings::desktopOnboardingStep1Tab()},
          {kDevices, AppStrings::desktopOnboardingStep2Tab()},
          {kQrCode, AppStrings::desktopOnboardingStep3Tab()}};
}

bool isCurrentLanguage(std::string_view code, std::string_view currentLocale) {
  return languageCodeOf(currentLocale) == code;
}

// The result views the constant table's own text, not currentLocale, so it stays valid after the
// caller's locale string is gone.
std::string_view markedLanguageCode(std::string_view currentLocale) {
  for (const OnboardingLanguage& language : kOnboardingLanguages) {
    if (isCurrentLanguage(language.code, currentLocale)) return language.code;
  }
  return {};
}

std::vector<LanguagePickerEntry> languagePickerEntries() {
  std::vector<LanguagePickerEntry> entries;
  for (const OnboardingLanguage& language : kOnboardingLanguages) {
    entries.push_back({std::string(language.code), std::string(language.title)});
  }
  return entries;
}

std::vector<OnboardingDensityOption> onboardingDensityOptions() {
  return {{AppUiDensity::compact, kMonitor, AppStrings::desktopOnboardingMonitorTitle(),
           AppStrings::desktopOnboardingMonitorDesc(), AppStrings::desktopOnboardingMonitorBadge()},
          {AppUiDensity::comfortable, kLaptop, AppStrings::desktopOnboardingLaptopTitle(),
           AppStrings::desktopOnboardingLaptopDesc(), AppStrings::desktopOnboardingLaptopBadge()},
          {AppUiDensity::handheld, MaterialIcons::sportsEsports, AppStrings::desktopOnboardingHandheldTitle(),
           AppStrings::desktopOnboardingHandheldDesc(), AppStrings::desktopOnboardingHandheldBadge()}};
}

std::string languageChipLabel(std::string_view currentLocale) {
  // A copy, because the view cannot be changed in place. Only a to z are raised, by plain
  // arithmetic that ignores the C locale: "pt_BR" gives "pt", then "PT".
  std::string code(languageCodeOf(currentLocale));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return AppStrings::authLangChip(code);
}

std::string densityChipLabel(AppUiDensity density) {
  switch (density) {
    case AppUiDensity::compact: return AppStrings::desktopDensityCompact();
    case AppUiDensity::comfortable: return AppStrings::desktopDensityComfort();
    case AppUiDensity::handheld: return AppStrings::desktopDensityHandheld();
  }
  // Reached only by a value outside the enum. With no default case above, the compiler can still
  // warn when a new density is left out.
  return AppStrings::desktopDensityCompact();
}

// With currentStep 1, node 0 is finished, node 1 current and node 2 upcoming.
StepNodeLook stepNodeLook(int index, int currentStep) {
  if (index < currentStep) return StepNodeLook::finished;
  if (index == currentStep) return StepNodeLook::current;
  return StepNodeLook::upcoming;
}

// Steps count from 0 and the badge from 1, so step 2 reads "3 / 3".
std::string stepPositionBadge(int currentStep) {
  return std::to_string(currentStep + 1) + " / " + std::to_string(OnboardingState::kStepCount);
}

// Step 0 keeps every flag false, which means skip on the left and "Continue" as the main button. A
// middle step offers back and skip, the last one back and "Start Room". An index below 0 gets the
// first step's layout, one past the end the last step's.
OnboardingFooterLayout footerLayout(int currentStep) {
  if (currentStep <= 0) return {};
  if (currentStep < OnboardingState::kLastStep) return {.backOnLeft = true, .skipOnRight = true};
  return {.backOnLeft = true, .startRoom = true};
}

std::vector<OnboardingRadarRow> onboardingRadarRows(const std::vector<LanDiscoveredDevice>& devices) {
  std::vector<OnboardingRadarRow> rows;
  for (const LanDiscoveredDevice& device : devices) {
    // Tested before each push, so the first three devices in the given order are kept and the rest
    // dropped.
    if (rows.size() == kOnboardingRadarRows) break;
    // The model is shown as stored; only whether it has anything but blanks counts. A device heard
    // on the relay only says what its address is.
    const std::string address = device.heardOnRelay ? AppStrings::partyLobbyLanRadarClaimedAddress(device.localAddress)
                                                    : device.localAddress;
    std::string subtitle = jsonv::trimBlank(device.deviceModelName).empty() ? address
                                                                             : device.deviceModelName + "  " + address;
    // The row holds its own copy of the device, so it does not depend on the caller's list
    // afterwards.
    rows.push_back({device, device.effectiveDisplayName(), std::move(subtitle)});
  }
  return rows;
}

OnboardingStatus onboardingStatus(int connectedPlayers) {
  // Zero and negative counts both give the prompt with the flag off; 2 gives the active title for
  // 2 players with the flag on.
  if (connectedPlayers <= 0) return {AppStrings::desktopOnboardingFooterPrompt(), false};
  return {AppStrings::partyStageTitleActive(connectedPlayers), true};
}

}  // namespace kestrune
