#pragma once
// The permission statuses the settings screen, the second-screen dialog and the quick-deck editor
// read.

#include <memory>
#include <string>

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

// The toast for a privileged step that changed nothing: its title and text, in the user's language.
struct PrivilegedStepToast {
  std::string title;
  std::string message;
};
PrivilegedStepToast privilegedStepToast(const PrivilegedStepNotice& notice);

// Every privileged step's outcome reaches the screen: a request that was granted says so; one
// whose prompt was cancelled, could not be shown (no authentication agent, no pkexec) or failed
// says that, with what to do, also when the room asked for it at its start.
class PermissionCubit final : public Cubit<PermissionState> {
 public:
  PermissionCubit(std::shared_ptr<PermissionService> service, std::shared_ptr<CheckAllPermissionsUseCase> checkAll,
                  std::shared_ptr<RequestPermissionUseCase> request,
                  std::shared_ptr<OpenPermissionSettingsUseCase> openSettings);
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
  StreamSubscription statuses_;
  StreamSubscription privilegedSteps_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
