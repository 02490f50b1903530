#pragma once

#include <memory>

#include "app/core/profile/profile_background_service.h"
#include "app/core/state/stream_subscription.h"
#include "app/features/home/player_appearance_store.h"
#include "app/features/settings/settings_cubit.h"

namespace kestrune {

// The desktop user's appearance as the settings record keeps it. Card background ids become
// picture addresses through the profile-background service (official presets, the backend's
// catalogue, custom pictures); the cards are told again when that catalogue arrives. A custom
// card that came before the catalogue gets its banner when the catalogue names its picture.
class SettingsCubitAppearance final : public PlayerAppearanceStore {
 public:
  SettingsCubitAppearance(std::shared_ptr<SettingsCubit> settings, ProfileBackgroundService& backgrounds);

  PlayerAppearance playerAppearance() const override;
  void updatePlayerAppearance(const std::optional<std::string>& displayName, const std::optional<std::string>& avatarUrl,
                              const std::optional<std::string>& cardBackgroundId,
                              const std::optional<std::string>& bannerUrl) override;
  // None when the id leads to no address a picture can be fetched from (no backend configured).
  std::optional<std::string> resolveBackgroundImageUrl(const std::string& backgroundId,
                                                       const std::optional<std::string>& fallbackBannerUrl) const override;
  bool awaitsBackgroundCatalogue(const std::string& backgroundId) const override {
    return backgrounds_.awaitsCatalogue(backgroundId);
  }
  void loadBackgroundCatalogue() const override { backgrounds_.ensureInitialized(); }
  std::optional<std::string> bannerHolder(const std::string& address) const override;
  bool ownsBanner(const std::string& address) const override;
  bool listsBackgroundPicture(const std::string& address) const override;

 private:
  void settleBanner();
  static PlayerAppearance appearanceOf(const DsuSettings& record);

  std::shared_ptr<SettingsCubit> settings_;
  ProfileBackgroundService& backgrounds_;
  PlayerAppearance shown_;
  StreamSubscription subscription_;
  StreamSubscription catalogue_;
};

}  // namespace kestrune
