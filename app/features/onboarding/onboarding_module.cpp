#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with the first-run wizard: OnboardingCubit (which also adds its flag to the router's gate) and the /onboarding page.
void registerOnboardingModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
