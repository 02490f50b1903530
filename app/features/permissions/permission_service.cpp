/*
 * Works out permission statuses by asking the native bridge, remembers the latest per type and
 * publishes the whole map to listeners. Checks and requests share one routing method, which hands
 * the bridge a callback that stores the answer. Driver health reports update the accessibility
 * entry on their own, without a check.
 */
#include "app/features/permissions/permission_service.h"

#include "core/src/localization/app_strings.h"

namespace kestrune {

// These names are the lookup keys for the display name and description below, so renaming one also
// needs the matching texts changed.
const char* permissionTypeName(AppPermissionType type) {
  switch (type) {
    case AppPermissionType::accessibility: return "accessibility";
    case AppPermissionType::firewallUdp: return "firewallUdp";
    case AppPermissionType::localNetwork: return "localNetwork";
    case AppPermissionType::screenRecording: return "screenRecording";
    case AppPermissionType::automation: return "automation";
  }
  return "";
}

std::string permissionDisplayName(AppPermissionType type) {
  return AppStrings::permissionDisplayName(permissionTypeName(type));
}

std::string permissionDescription(AppPermissionType type) {
  return AppStrings::permissionDescription(permissionTypeName(type));
}

AppPermissionStatus PermissionState::statusOf(AppPermissionType type) const {
  auto it = statuses.find(type);
  // A type with no stored status yet counts as not applicable.
  return it == statuses.end() ? AppPermissionStatus::notApplicable : it->second;
}

bool PermissionState::isGranted(AppPermissionType type) const {
  // Only an explicit denial counts as not granted, so types that do not apply, or were not checked
  // yet, never hold a feature back.
  return statusOf(type) != AppPermissionStatus::denied;
}

AppPermissionServiceImpl::AppPermissionServiceImpl(std::shared_ptr<NativeBridgeService> bridge)
    : bridge_(std::move(bridge)) {
  if (!bridge_) return;
  // The host reports the driver's health after a set-up or repair: it tells whether input can be injected.
  health_ = bridge_->driverHealthEvents().listen([this](const NativeDriverHealth& health) {
    const AppPermissionStatus status =
        health.canInjectMouseAndKeyboard ? AppPermissionStatus::granted : AppPermissionStatus::denied;
    auto it = statuses_.find(AppPermissionType::accessibility);
    // A report that repeats the stored status is not published again; the first one, with no entry
    // to compare, is.
    if (it != statuses_.end() && it->second == status) return;
    statuses_[AppPermissionType::accessibility] = status;
    stream_.add(statuses_);
  });
}

AppPermissionServiceImpl::~AppPermissionServiceImpl() { *alive_ = false; }

void AppPermissionServiceImpl::checkAllPermissions(Done<PermissionStatusMap> done) { checkFrom(0, std::move(done)); }

// Checks the types one after another: each answer starts the next index, and the map is published
// once, after the last. The lambda is mutable so that done can be moved along the chain. If the
// service is destroyed midway, the pending answer is dropped, the chain stops and done is not
// called.
void AppPermissionServiceImpl::checkFrom(size_t index, Done<PermissionStatusMap> done) {
  if (index == kAppPermissionTypes.size()) {
    stream_.add(statuses_);
    if (done) done(statuses_);
    return;
  }
  checkPermission(kAppPermissionTypes[index], [this, index, done = std::move(done)](AppPermissionStatus) mutable {
    checkFrom(index + 1, std::move(done));
  });
}

void AppPermissionServiceImpl::checkPermission(AppPermissionType type, Done<AppPermissionStatus> done) {
  resolve(type, false, std::move(done));
}

void AppPermissionServiceImpl::requestPermission(AppPermissionType type, Done<AppPermissionStatus> done) {
  resolve(type, true, std::move(done));
}

std::function<void(bool)> AppPermissionServiceImpl::storeAnswer(AppPermissionType type, bool request,
                                                                 Done<AppPermissionStatus> done) {
  return [this, type, request, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](bool yes) {
    if (alive.expired()) return;
    const AppPermissionStatus status = yes ? AppPermissionStatus::granted : AppPermissionStatus::denied;
    statuses_[type] = status;
    // A request publishes at once. A check only stores its result, since checkFrom() publishes for
    // the full run; a single checkPermission() therefore reaches its caller but not the stream.
    if (request) stream_.add(statuses_);
    if (done) done(status);
  };
}

void AppPermissionServiceImpl::resolve(AppPermissionType type, bool request, Done<AppPermissionStatus> done) {
  // Only these two types are put to the bridge. The others are recorded as not applicable, and
  // done runs before this method returns.
  const bool applies = type == AppPermissionType::accessibility || type == AppPermissionType::firewallUdp;
  if (!applies) {
    statuses_[type] = AppPermissionStatus::notApplicable;
    if (request) stream_.add(statuses_);
    if (done) done(AppPermissionStatus::notApplicable);
    return;
  }
  // From here on done belongs to the answer callback, so each branch below must hand over or call
  // that callback for the caller to hear back.
  auto answer = storeAnswer(type, request, std::move(done));
  if (!bridge_) {
    // Without a bridge nothing can be asked, so the status is denied, answered within this call.
    answer(false);
  } else if (type == AppPermissionType::accessibility) {
    if (request) bridge_->requestDesktopInputPermission(std::move(answer));
    else bridge_->hasDesktopInputPermission(std::move(answer));
  } else if (request) {
    // The room's own ports (room and relay). Only a request may change the firewall and so show
    // the privilege prompt; a check only looks.
    bridge_->ensureRoomUdpPortsAllowedInFirewall(std::move(answer));
  } else {
    bridge_->isRoomUdpPortsAllowedInFirewall(std::move(answer));
  }
}

}  // namespace kestrune
