/*
 * Joins the profile widgets to the running program: it derives the player's card from the settings
 * record and the account, and gathers the shared objects the widgets need from the registry.
 * Settings are fetched without a check and so must be registered, while the account, the room and
 * the localization are optional and leave their field unset when absent.
 */
#include "app/features/profile/settings_cubit_profile_link.h"

#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/views/root_navigator.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/profile/settings_account_button.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

ProfileCardView SettingsCubitProfileLink::cardOf(const DsuSettings& settings, const AuthState& auth) {
  ProfileCardView view;
  // An e-mail left in the state after signing out is not used for the name.
  const std::optional<std::string> email = auth.isAuthenticated ? auth.userEmail : std::nullopt;
  const std::string known = DsuSettings::resolveDisplayName(settings, email, "", auth.displayName);
  // Set before the placeholder replaces the empty name, since afterwards the two could not be told
  // apart; profileEditToSave depends on this flag.
  view.displayNameIsPlaceholder = known.empty();
  view.displayName = known.empty() ? AppStringAccessors::settingsProfileAnonymousTitle() : known;
  view.initials = DsuSettings::initialsOf(view.displayName);
  // Only a real web address is shown ("httpfoo" is not one).
  if (auto avatar = DsuSettings::resolveAvatarUrl(settings); avatar && isWebAddress(*avatar)) view.avatarUrl = avatar;
  view.bannerUrl = settings.playerBannerUrl;
  view.cardBackgroundId = settings.playerCardBackgroundId;
  return view;
}

ProfileSectionDeps profileSectionDeps(ServiceRegistry& registry) {
  ProfileSectionDeps deps;
  deps.settings = std::make_shared<SettingsCubitProfileLink>(registry.get<SettingsCubit>());
  if (registry.isRegistered<AuthCubit>()) deps.auth = registry.get<AuthCubit>();
  if (registry.isRegistered<PairingRoomCubit>()) deps.room = registry.get<PairingRoomCubit>();
  deps.navigate = [](const std::string& location) { RootNavigator::go(location); };
  if (registry.isRegistered<AppLocalization>()) {
    // The callback keeps a bare pointer, so the registered localization has to outlive the
    // returned deps.
    AppLocalization* localization = registry.get<AppLocalization>().get();
    deps.languageCode = [localization] { return languageCodeOf(localization->currentLocale()); };
  }
  return deps;
}

Gtk::Widget* buildProfileSection(ServiceRegistry& registry) {
  return Gtk::make_managed<ProfileSection>(profileSectionDeps(registry));
}

Gtk::Widget* buildSettingsAccountButton(ServiceRegistry& registry) {
  if (!registry.isRegistered<AuthCubit>()) return nullptr;
  return Gtk::make_managed<SettingsAccountButton>(profileSectionDeps(registry));
}

}  // namespace kestrune
