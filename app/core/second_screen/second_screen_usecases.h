/*
 * Each class here turns one call into one call on the SecondScreenService that the common base
 * holds as target_. Nothing is checked, stored or caught on the way, so the clamping, touch
 * lifting and capture rules stated at the service's methods hold unchanged for callers. Refresh
 * and stop report back through a callback; the setters return nothing, and their effect is read
 * from the service's snapshot. SecondScreenUseCases bundles the set, and over() builds it on a
 * single service so that they all act on the same state.
 */
#pragma once
// One second-screen operation each, forwarding to the service; the holder drives the service only
// through these.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/di/use_case.h"
#include "app/core/second_screen/second_screen_service.h"

namespace kestrune {

using SecondScreenUseCase = UseCaseOver<SecondScreenService>;

class RefreshCapturableWindowsUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  // The answer may come after this returns, because the service can wait 120 ms for a second try
  // when the host gives no list.
  void call(std::function<void(const std::vector<CapturableWindowInfo>&)> done) {
    target_->refreshAvailableWindows(std::move(done));
  }
};

// Carries the whole window rather than its id, since the service also derives the aspect and touch
// mode from the window's names.
struct SelectSecondScreenWindowParams {
  CapturableWindowInfo window;
};

class SelectSecondScreenWindowUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  void call(const SelectSecondScreenWindowParams& params) { target_->selectWindow(params.window); }
};

class StopSecondScreenSharingUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  // A caller that must not go on while a touch is still down in the window should continue from
  // `done`, not after this returns.
  void call(std::function<void()> done) { target_->stopSharing(std::move(done)); }
};

class SetSecondScreenQualityProfileUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  void call(SecondScreenQualityProfile profile) { target_->setQualityProfile(profile); }
};

class SetSecondScreenAspectRatioUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  void call(SecondScreenAspectRatioPreset preset) { target_->setAspectRatioPreset(preset); }
};

class SetSecondScreenTouchModeUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  void call(SecondScreenTouchMode mode) { target_->setTouchMode(mode); }
};

class SetSecondScreenTargetPlayersUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  // The list may be passed unsorted and with repeats: {9, 2, 2} ends up as {2, 8}. An empty list
  // selects every player, not none.
  void call(const std::vector<int>& playerNumbers) { target_->setTargetPlayerNumbers(playerNumbers); }
};

class SetSecondScreenDesktopPreviewOpenUseCase : public SecondScreenUseCase {
 public:
  using SecondScreenUseCase::SecondScreenUseCase;
  // More than a display flag: while it is open, the service also rereads the window list every
  // second.
  void call(bool open) { target_->setDesktopPreviewOpen(open); }
};

// The eight, in the order the holder keeps them.
struct SecondScreenUseCases {
  std::shared_ptr<RefreshCapturableWindowsUseCase> refresh;
  std::shared_ptr<SelectSecondScreenWindowUseCase> select;
  std::shared_ptr<StopSecondScreenSharingUseCase> stop;
  std::shared_ptr<SetSecondScreenQualityProfileUseCase> quality;
  std::shared_ptr<SetSecondScreenAspectRatioUseCase> aspect;
  std::shared_ptr<SetSecondScreenTouchModeUseCase> touchMode;
  std::shared_ptr<SetSecondScreenTargetPlayersUseCase> targets;
  std::shared_ptr<SetSecondScreenDesktopPreviewOpenUseCase> preview;

  // All eight over one service (for holders built outside the registry).
  static SecondScreenUseCases over(const std::shared_ptr<SecondScreenService>& service) {
    // Filled by position, so the order must follow the fields above. The classes are unrelated to
    // each other, so a swapped pair fails to compile.
    return {std::make_shared<RefreshCapturableWindowsUseCase>(service),
            std::make_shared<SelectSecondScreenWindowUseCase>(service),
            std::make_shared<StopSecondScreenSharingUseCase>(service),
            std::make_shared<SetSecondScreenQualityProfileUseCase>(service),
            std::make_shared<SetSecondScreenAspectRatioUseCase>(service),
            std::make_shared<SetSecondScreenTouchModeUseCase>(service),
            std::make_shared<SetSecondScreenTargetPlayersUseCase>(service),
            std::make_shared<SetSecondScreenDesktopPreviewOpenUseCase>(service)};
  }
};

}  // namespace kestrune
