#include "app/features/permissions/permission_cubit.h"

namespace kestrune {

PermissionCubit::PermissionCubit(std::shared_ptr<PermissionService> service,
                                 std::shared_ptr<CheckAllPermissionsUseCase> checkAll,
                                 std::shared_ptr<RequestPermissionUseCase> request,
                                 std::shared_ptr<OpenPermissionSettingsUseCase> openSettings)
    : Cubit(PermissionState{}),
      service_(std::move(service)),
      checkAll_(std::move(checkAll)),
      request_(std::move(request)),
      openSettings_(std::move(openSettings)) {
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
    if (done) done(status);
  });
}

bool PermissionCubit::openSettings(AppPermissionType) { return openSettings_->call(); }

void PermissionCubit::close() {
  statuses_.cancel();
  Cubit::close();
}

}  // namespace kestrune
