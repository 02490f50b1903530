/*
 * Moves the wizard between its steps and turns its progress into JSON and back. Each move emits a
 * new state made by copyWith, which clamps the step, so the callers need no range check of their
 * own. Finishing and restarting both go back to step 0 and differ in the flag alone.
 */
#include "app/features/onboarding/onboarding_cubit.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

int OnboardingState::clampStep(int step) { return std::clamp(step, 0, kLastStep); }

OnboardingState OnboardingState::copyWith(std::optional<bool> completed, int step) const {
  return {completed.value_or(hasCompletedOnboarding), clampStep(step)};
}

nlohmann::json OnboardingState::toJson() const {
  return {{"hasCompletedOnboarding", hasCompletedOnboarding}, {"currentStep", currentStep}};
}

std::optional<OnboardingState> OnboardingState::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  OnboardingState state;
  if (auto step = json.find("currentStep"); step != json.end() && !step->is_null()) {
    if (!step->is_number()) return std::nullopt;
    // A stored 1.9 gives step 1 and -7 gives 0; 1e300 is first held at 3 and then clamped to 2.
    const double value = step->get<double>();
    // NaN would pass through the clamp unchanged, and converting it to int is undefined.
    if (std::isnan(value)) return std::nullopt;
    // Clamped before the conversion, so a huge stored number cannot overflow the int.
    state.currentStep = clampStep(static_cast<int>(std::clamp(std::trunc(value), -1.0, double(kStepCount))));
  }
  if (auto flag = json.find("hasCompletedOnboarding"); flag != json.end()) {
    state.hasCompletedOnboarding = flag->is_boolean() && flag->get<bool>();
  }
  return state;
}

OnboardingCubit::OnboardingCubit(OnboardingState initialState) : HydratedCubit(initialState, "OnboardingCubit") {
  // Called from this constructor's body, where the fromJson override is already in place; during
  // the base constructor it would not be.
  hydrate();
}

void OnboardingCubit::nextStep() {
  if (state().currentStep < OnboardingState::kLastStep) {
    emit(state().copyWith(std::nullopt, state().currentStep + 1));
  } else {
    completeOnboarding();
  }
}

void OnboardingCubit::previousStep() {
  if (state().currentStep > 0) emit(state().copyWith(std::nullopt, state().currentStep - 1));
}

void OnboardingCubit::setStep(int step) { emit(state().copyWith(std::nullopt, step)); }

void OnboardingCubit::completeOnboarding() { emit(state().copyWith(true, 0)); }

void OnboardingCubit::resetOnboarding() { emit(state().copyWith(false, 0)); }

}  // namespace kestrune
