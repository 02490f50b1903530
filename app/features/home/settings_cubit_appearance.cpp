#include "app/features/home/settings_cubit_appearance.h"

#include <utility>

#include "core/src/profile/profile_images.h"

namespace kestrune {

SettingsCubitAppearance::SettingsCubitAppearance(std::shared_ptr<SettingsCubit> settings,
                                                 ProfileBackgroundService& backgrounds)
    : settings_(std::move(settings)), backgrounds_(backgrounds) {
  subscription_ = settings_->listen([this](const DsuSettings& record) {
    if (appearanceOf(record) == shown_) return;
    shown_ = appearanceOf(record);
    signal_changed().emit();
  });
  catalogue_ = backgrounds_.listen([this](const ProfileBackgroundService::List&) { signal_changed().emit(); });
  shown_ = appearanceOf(settings_->state());
}

PlayerAppearance SettingsCubitAppearance::playerAppearance() const { return appearanceOf(settings_->state()); }

void SettingsCubitAppearance::updatePlayerAppearance(const std::optional<std::string>& displayName,
                                                     const std::optional<std::string>& avatarUrl,
                                                     const std::optional<std::string>& cardBackgroundId,
                                                     const std::optional<std::string>& bannerUrl) {
  settings_->updatePlayerAppearance(displayName, avatarUrl, bannerUrl, cardBackgroundId);
}

std::optional<std::string> SettingsCubitAppearance::resolveBackgroundImageUrl(
    const std::string& backgroundId, const std::optional<std::string>& fallbackBannerUrl) const {
  // A stored banner may be a path on the backend's storage ("/storage/v1/…"), kept from a run
  // whose backend address was not known; it only means something under the backend's address.
  std::optional<std::string> fallback = fallbackBannerUrl;
  if (fallback && !fallback->empty() && fallback->front() == '/') {
    std::string base = backgrounds_.backendBaseUrl();
    while (!base.empty() && base.back() == '/') base.pop_back();
    fallback = base.empty() ? std::nullopt : std::optional<std::string>(base + *fallback);
  }
  std::string address = backgrounds_.resolveImageUrl(backgroundId, fallback);
  if (!isWebAddress(address)) return std::nullopt;
  return address;
}

PlayerAppearance SettingsCubitAppearance::appearanceOf(const DsuSettings& record) {
  return {record.playerDisplayName, record.playerAvatarUrl, record.playerBannerUrl, record.playerCardBackgroundId};
}

}  // namespace kestrune
