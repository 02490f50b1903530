#pragma once
// The profile section's view of the settings record, over SettingsCubit, and the section and the
// sidebar's account button built from the holders the registry has.

#include <memory>

#include "app/features/profile/profile_section.h"
#include "app/features/settings/settings_cubit.h"

namespace Gtk {
class Widget;
}

namespace kestrune {

class ServiceRegistry;

class SettingsCubitProfileLink final : public ProfileSettingsLink {
 public:
  explicit SettingsCubitProfileLink(std::shared_ptr<SettingsCubit> settings) : settings_(std::move(settings)) {}

  // The record's card for the account: its name (the placeholder when nothing else is known), the
  // initials, the avatar only when it is a web address, the banner and the card as stored.
  static ProfileCardView cardOf(const DsuSettings& settings, const AuthState& auth);

  ProfileCardView card(const AuthState& auth) const override { return cardOf(settings_->state(), auth); }
  void updatePlayerAppearance(std::optional<std::string> displayName, std::optional<std::string> avatarUrl,
                              std::optional<std::string> bannerUrl,
                              std::optional<std::string> cardBackgroundId) override {
    settings_->updatePlayerAppearance(std::move(displayName), std::move(avatarUrl), std::move(bannerUrl),
                                      std::move(cardBackgroundId));
  }
  void clearPlayerAppearance() override { settings_->clearPlayerAppearance(); }
  StreamSubscription listen(std::function<void()> onChange) override {
    return settings_->listen([onChange = std::move(onChange)](const DsuSettings&) { onChange(); });
  }

 private:
  std::shared_ptr<SettingsCubit> settings_;
};

// The section's holders from the registry (the room and the account when registered), the window's
// dialog layer and the router.
ProfileSectionDeps profileSectionDeps(ServiceRegistry& registry);
Gtk::Widget* buildProfileSection(ServiceRegistry& registry);
// None without an account holder.
Gtk::Widget* buildSettingsAccountButton(ServiceRegistry& registry);

}  // namespace kestrune
