#pragma once
// Checks and requests the permissions through the native bridge. On Linux only the desktop-input
// right and the room's firewall ports mean anything; the other types never apply.

#include <functional>
#include <memory>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/state/broadcast_stream.h"
#include "app/features/permissions/permission_state.h"

namespace kestrune {

class PermissionService {
 public:
  template <typename T>
  using Done = std::function<void(T)>;
  virtual ~PermissionService() = default;

  // Checks every type, one after the other, then sends the map on the stream and answers it.
  virtual void checkAllPermissions(Done<PermissionStatusMap> done) = 0;
  // Checks one type and stores its status; sends nothing on the stream.
  virtual void checkPermission(AppPermissionType type, Done<AppPermissionStatus> done) = 0;
  // Asks for one type (this may show the system's privilege prompt), stores the result and sends
  // the map on the stream.
  virtual void requestPermission(AppPermissionType type, Done<AppPermissionStatus> done) = 0;
  // There is no settings page to open on Linux: false.
  virtual bool openPermissionSettings() = 0;
  virtual BroadcastStream<PermissionStatusMap>& statusStream() = 0;
  // `listener` hears of every privileged step that changed nothing (its prompt cancelled, not
  // shown, or the step failed), whoever asked for it. None where nothing asks through a prompt.
  virtual StreamSubscription listenPrivilegedSteps(std::function<void(const PrivilegedStepNotice&)> listener) {
    (void)listener;
    return {};
  }
};

class AppPermissionServiceImpl final : public PermissionService {
 public:
  explicit AppPermissionServiceImpl(std::shared_ptr<NativeBridgeService> bridge);
  ~AppPermissionServiceImpl() override;

  void checkAllPermissions(Done<PermissionStatusMap> done) override;
  void checkPermission(AppPermissionType type, Done<AppPermissionStatus> done) override;
  void requestPermission(AppPermissionType type, Done<AppPermissionStatus> done) override;
  bool openPermissionSettings() override { return false; }
  BroadcastStream<PermissionStatusMap>& statusStream() override { return stream_; }
  StreamSubscription listenPrivilegedSteps(std::function<void(const PrivilegedStepNotice&)> listener) override {
    return bridge_ ? bridge_->privilegedStepNotices().listen(std::move(listener)) : StreamSubscription();
  }

  const PermissionStatusMap& statuses() const { return statuses_; }

 private:
  void checkFrom(size_t index, Done<PermissionStatusMap> done);
  // Asks the host unless the type never applies, stores and answers the status.
  void resolve(AppPermissionType type, bool request, Done<AppPermissionStatus> done);
  std::function<void(bool)> storeAnswer(AppPermissionType type, bool request, Done<AppPermissionStatus> done);

  std::shared_ptr<NativeBridgeService> bridge_;
  PermissionStatusMap statuses_;
  BroadcastStream<PermissionStatusMap> stream_;
  StreamSubscription health_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
