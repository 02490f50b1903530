#pragma once
// The first-run wizard's progress: finished (or skipped) or not, and which of its three steps is on
// screen. Kept in the persisted-state store under "OnboardingCubit", so the wizard reopens at the
// same step after a restart; the router sends every location to "/onboarding" until it is done.

#include <optional>

#include <nlohmann/json.hpp>

#include "app/core/state/hydrated_cubit.h"

namespace kestrune {

struct OnboardingState {
  static constexpr int kStepCount = 3;
  static constexpr int kLastStep = kStepCount - 1;

  bool hasCompletedOnboarding = false;
  int currentStep = 0;  // 0 language & theme, 1 device & display, 2 connect & play

  // An absent flag keeps the current one; the step is always clamped into 0..2.
  OnboardingState copyWith(std::optional<bool> hasCompletedOnboarding, int currentStep) const;
  static int clampStep(int step);

  nlohmann::json toJson() const;
  // The stored record: the step's integer part (cut toward zero, clamped; absent or null gives 0),
  // the flag true only for the boolean true. A step that is not a number makes the record
  // unreadable: none.
  static std::optional<OnboardingState> fromJson(const nlohmann::json& json);

  bool operator==(const OnboardingState&) const = default;
};

class OnboardingCubit : public HydratedCubit<OnboardingState> {
 public:
  explicit OnboardingCubit(OnboardingState initialState = {});

  // The next step; on the last one, completes the wizard.
  void nextStep();
  // The step before; nothing on the first.
  void previousStep();
  // Any step, clamped into 0..2.
  void setStep(int step);
  // Finished or skipped: completed, back at step 0.
  void completeOnboarding();
  // The wizard from its start again (the settings screen's "Re-run Setup Wizard").
  void resetOnboarding();

 protected:
  std::optional<OnboardingState> fromJson(const nlohmann::json& json) override { return OnboardingState::fromJson(json); }
  nlohmann::json toJson(const OnboardingState& state) override { return state.toJson(); }
};

}  // namespace kestrune
