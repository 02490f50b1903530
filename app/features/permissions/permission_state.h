#pragma once
// The permissions the screens talk about, their statuses, and the state the screens read.

#include <array>
#include <map>
#include <string>

namespace kestrune {

enum class AppPermissionType { accessibility, firewallUdp, localNetwork, screenRecording, automation };
inline constexpr std::array<AppPermissionType, 5> kAppPermissionTypes = {
    AppPermissionType::accessibility, AppPermissionType::firewallUdp, AppPermissionType::localNetwork,
    AppPermissionType::screenRecording, AppPermissionType::automation};

enum class AppPermissionStatus { granted, denied, notApplicable };

// "accessibility", "firewallUdp", …
const char* permissionTypeName(AppPermissionType type);
// The catalogue's texts of a type.
std::string permissionDisplayName(AppPermissionType type);
std::string permissionDescription(AppPermissionType type);

// A type missing from the map counts as not applicable.
using PermissionStatusMap = std::map<AppPermissionType, AppPermissionStatus>;

struct PermissionState {
  PermissionStatusMap statuses;
  bool isLoading = false;

  AppPermissionStatus statusOf(AppPermissionType type) const;
  // Granted or not applicable (so every type counts as granted before the first check).
  bool isGranted(AppPermissionType type) const;
  bool isAccessibilityGranted() const { return isGranted(AppPermissionType::accessibility); }
  bool isScreenRecordingGranted() const { return isGranted(AppPermissionType::screenRecording); }

  bool operator==(const PermissionState&) const = default;
};

}  // namespace kestrune
