/*
 * Carries the permission service's answers into the state that views read, and its privileged-step
 * notices into snackbars. The constructor opens both subscriptions; checks and requests go out
 * through the use cases and come back in callbacks that first test whether the cubit still exists.
 * Closing ends the subscriptions, but an answer already under way still reaches its caller's
 * callback.
 */
#include "app/features/permissions/permission_cubit.h"

#include "app/core/services/snackbar_service.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

// The step picks the title and the outcome picks the message. A missing prompt is the exception:
// it replaces the title too, so the step is not named.
PrivilegedStepToast privilegedStepToast(const PrivilegedStepNotice& notice) {
  using Outcome = PrivilegedStepNotice::Outcome;
  using Step = PrivilegedStepNotice::Step;
  std::string title;
  switch (notice.step) {
    case Step::desktopInput:
      title = permissionDisplayName(AppPermissionType::accessibility);
      break;
    case Step::firewall:
      title = permissionDisplayName(AppPermissionType::firewallUdp);
      break;
    case Step::driver:
      title = AppStrings::desktopDriverStatusSection();
      break;
  }
  switch (notice.outcome) {
    case Outcome::cancelled:
      return {title, AppStrings::desktopPrivilegeCancelledBody()};
    case Outcome::couldNotAsk:
      return {title, AppStrings::desktopPrivilegeCouldNotAskBody(notice.command)};
    case Outcome::noPrompt:
      return {AppStrings::desktopPrivilegePromptMissingTitle(), AppStrings::desktopPrivilegePromptMissingBody()};
    case Outcome::failed:
      return {title, AppStrings::desktopPrivilegeFailedBody(notice.exitStatus, notice.command)};
    case Outcome::noEffect:
      return {title, AppStrings::desktopPrivilegeNoEffectBody()};
  }
  return {title, AppStrings::desktopPrivilegeCancelledBody()};
}

PermissionCubit::PermissionCubit(std::shared_ptr<PermissionService> service,
                                 std::shared_ptr<CheckAllPermissionsUseCase> checkAll,
                                 std::shared_ptr<RequestPermissionUseCase> request,
                                 std::shared_ptr<OpenPermissionSettingsUseCase> openSettings)
    : Cubit(PermissionState{}),
      service_(std::move(service)),
      checkAll_(std::move(checkAll)),
      request_(std::move(request)),
      openSettings_(std::move(openSettings)) {
  // Starting from a copy of the state keeps isLoading as it was, so statuses arriving during
  // initialize() do not end the loading display; only that method's own answer clears the flag.
  statuses_ = service_->statusStream().listen([this](const PermissionStatusMap& map) {
    if (isClosed()) return;
    PermissionState next = state();
    next.statuses = map;
    emit(next);
  });
  // Whoever asked (a button, or the room at its start), a prompt that changed nothing is told.
  privilegedSteps_ = service_->listenPrivilegedSteps([](const PrivilegedStepNotice& notice) {
    const PrivilegedStepToast toast = privilegedStepToast(notice);
    // A cancelled prompt is the user's own choice, so it warns; the other outcomes are shown as
    // errors.
    if (notice.outcome == PrivilegedStepNotice::Outcome::cancelled) {
      showWarningSnackbar(toast.message, toast.title);
    } else {
      showErrorSnackbar(toast.message, toast.title);
    }
  });
}

PermissionCubit::~PermissionCubit() { *alive_ = false; }

void PermissionCubit::initialize(std::function<void()> done) {
  // The copy keeps the earlier statuses readable while the new check runs.
  PermissionState loading = state();
  loading.isLoading = true;
  emit(loading);
  // The weak pointer expires when alive_ is destroyed with the cubit; capturing the shared pointer
  // itself would keep it from ever expiring. After destruction the answer is dropped and done is
  // not called, while a cubit that is merely closed skips the emit but still calls done.
  checkAll_->call([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](PermissionStatusMap map) {
    if (alive.expired()) return;
    if (!isClosed()) emit(PermissionState{std::move(map), false});
    if (done) done();
  });
}

void PermissionCubit::requestPermission(AppPermissionType type, PermissionService::Done<AppPermissionStatus> done) {
  request_->call(type, [this, type, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](AppPermissionStatus status) {
    if (alive.expired()) return;
    if (!isClosed()) {
      PermissionState next = state();
      // Only this type's entry changes; the others keep their last known status.
      next.statuses[type] = status;
      emit(next);
    }
    // Granted is said as well; a request that changed nothing is told by the host's notice.
    if (status == AppPermissionStatus::granted) {
      showSuccessSnackbar(AppStrings::desktopPrivilegeGrantedBody(), permissionDisplayName(type));
    }
    if (done) done(status);
  });
}

// The type is ignored: the same settings are opened for every permission.
bool PermissionCubit::openSettings(AppPermissionType) { return openSettings_->call(); }

void PermissionCubit::close() {
  statuses_.cancel();
  // The notice listener does not test isClosed(), so cancelling here is what stops its toasts
  // after closing.
  privilegedSteps_.cancel();
  Cubit::close();
}

}  // namespace kestrune
