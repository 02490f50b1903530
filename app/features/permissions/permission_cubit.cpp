#include "app/features/permissions/permission_cubit.h"

#include <glib.h>

#include "app/core/services/snackbar_service.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

bool privilegePromptInstalled() {
  gchar* path = g_find_program_in_path("pkexec");
  const bool found = path != nullptr;
  g_free(path);
  return found;
}

PermissionCubit::PermissionCubit(std::shared_ptr<PermissionService> service,
                                 std::shared_ptr<CheckAllPermissionsUseCase> checkAll,
                                 std::shared_ptr<RequestPermissionUseCase> request,
                                 std::shared_ptr<OpenPermissionSettingsUseCase> openSettings,
                                 std::function<bool()> promptInstalled)
    : Cubit(PermissionState{}),
      service_(std::move(service)),
      checkAll_(std::move(checkAll)),
      request_(std::move(request)),
      openSettings_(std::move(openSettings)),
      promptInstalled_(std::move(promptInstalled)) {
  statuses_ = service_->statusStream().listen([this](const PermissionStatusMap& map) {
    if (isClosed()) return;
    PermissionState next = state();
    next.statuses = map;
    emit(next);
  });
}

PermissionCubit::~PermissionCubit() { *alive_ = false; }

void PermissionCubit::initialize(std::function<void()> done) {
  PermissionState loading = state();
  loading.isLoading = true;
  emit(loading);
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
      next.statuses[type] = status;
      emit(next);
    }
    // The host can only say "not granted": without the prompt program nothing was even asked, and
    // the user is told what to install instead of seeing the button do nothing.
    if (status == AppPermissionStatus::denied && promptInstalled_ && !promptInstalled_()) {
      showErrorSnackbar(AppStrings::desktopPrivilegePromptMissingBody(), AppStrings::desktopPrivilegePromptMissingTitle());
    }
    if (done) done(status);
  });
}

bool PermissionCubit::openSettings(AppPermissionType) { return openSettings_->call(); }

void PermissionCubit::close() {
  statuses_.cancel();
  Cubit::close();
}

}  // namespace kestrune
