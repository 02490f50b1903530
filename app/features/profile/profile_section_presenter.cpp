#include "app/features/profile/profile_section_presenter.h"

#include "app/core/cloud/backend_config.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

std::string profileCardSubtitle(const AuthState& auth) {
  if (!auth.isAuthenticated) return AppStringAccessors::vantorAccountSyncSubtitle();
  if (auth.userEmail && !auth.userEmail->empty()) return *auth.userEmail;
  return "UID: " + auth.userId.value_or("");
}

std::string profileSignInRowTitle(const AuthState& auth, const std::string& displayName) {
  if (!auth.isAuthenticated) return AppStringAccessors::settingsProfileSignInButton();
  if (auth.userEmail && !auth.userEmail->empty()) return *auth.userEmail;
  return displayName;
}

ProfileEdit profileEditToSave(const std::string& typedName, const std::string& avatarUrl,
                              const ProfileCardView& shown) {
  ProfileEdit edit;
  const std::string name = text::trimmed(typedName);
  const std::string avatar = text::trimmed(avatarUrl);
  if (!name.empty() && !(shown.displayNameIsPlaceholder && name == shown.displayName)) edit.displayName = name;
  if (!avatar.empty()) edit.avatarUrl = avatar;
  return edit;
}

bool isAcceptableImageAddress(const std::string& address) {
  const std::string a = text::trimmed(address);
  return !a.empty() && !checkBackendUrl(a);
}

}  // namespace kestrune
