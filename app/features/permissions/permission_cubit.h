#pragma once
// The permission statuses the settings screen, the second-screen dialog and the quick-deck editor
// read.

#include <memory>

#include "app/core/state/cubit.h"
#include "app/features/permissions/permission_service.h"

namespace kestrune {

class CheckAllPermissionsUseCase {
 public:
  explicit CheckAllPermissionsUseCase(std::shared_ptr<PermissionService> service) : service_(std::move(service)) {}
  void call(PermissionService::Done<PermissionStatusMap> done) { service_->checkAllPermissions(std::move(done)); }

 private:
  std::shared_ptr<PermissionService> service_;
};

class RequestPermissionUseCase {
 public:
  explicit RequestPermissionUseCase(std::shared_ptr<PermissionService> service) : service_(std::move(service)) {}
  void call(AppPermissionType type, PermissionService::Done<AppPermissionStatus> done) {
    service_->requestPermission(type, std::move(done));
  }

 private:
  std::shared_ptr<PermissionService> service_;
};

class OpenPermissionSettingsUseCase {
 public:
  explicit OpenPermissionSettingsUseCase(std::shared_ptr<PermissionService> service) : service_(std::move(service)) {}
  bool call() { return service_->openPermissionSettings(); }

 private:
  std::shared_ptr<PermissionService> service_;
};

// Whether the desktop's privilege prompt (pkexec, which the host runs for the driver set-up and
// the firewall) can start at all: true when the program is on the search path.
bool privilegePromptInstalled();

class PermissionCubit final : public Cubit<PermissionState> {
 public:
  // `promptInstalled` tells whether the privilege prompt can start; a refused request is explained
  // by a toast when it cannot (the host only answers "not granted").
  PermissionCubit(std::shared_ptr<PermissionService> service, std::shared_ptr<CheckAllPermissionsUseCase> checkAll,
                  std::shared_ptr<RequestPermissionUseCase> request,
                  std::shared_ptr<OpenPermissionSettingsUseCase> openSettings,
                  std::function<bool()> promptInstalled = privilegePromptInstalled);
  ~PermissionCubit() override;

  // Checks every permission, showing the loading flag meanwhile.
  void initialize(std::function<void()> done = {});
  void requestPermission(AppPermissionType type, PermissionService::Done<AppPermissionStatus> done = {});
  bool openSettings(AppPermissionType type);
  void close() override;

 private:
  std::shared_ptr<PermissionService> service_;
  std::shared_ptr<CheckAllPermissionsUseCase> checkAll_;
  std::shared_ptr<RequestPermissionUseCase> request_;
  std::shared_ptr<OpenPermissionSettingsUseCase> openSettings_;
  std::function<bool()> promptInstalled_;
  StreamSubscription statuses_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
