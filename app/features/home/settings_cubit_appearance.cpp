#include "app/features/home/settings_cubit_appearance.h"

#include <algorithm>
#include <utility>

#include "app/features/profile/profile_section_presenter.h"
#include "core/src/common/text_sanitize.h"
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
  catalogue_ = backgrounds_.listen([this](const ProfileBackgroundService::List&) {
    settleBanner();
    signal_changed().emit();
  });
  shown_ = appearanceOf(settings_->state());
}

PlayerAppearance SettingsCubitAppearance::playerAppearance() const { return appearanceOf(settings_->state()); }

void SettingsCubitAppearance::updatePlayerAppearance(const std::optional<std::string>& displayName,
                                                     const std::optional<std::string>& avatarUrl,
                                                     const std::optional<std::string>& cardBackgroundId,
                                                     const std::optional<std::string>& bannerUrl) {
  if (cardBackgroundId && !bannerUrl && backgrounds_.awaitsCatalogue(*cardBackgroundId)) {
    // The stored banner is the card before's picture and would be shown instead of the new card:
    // it goes, and the id alone decides until the catalogue names the picture (settleBanner).
    const DsuSettings& record = settings_->state();
    settings_->replacePlayerAppearance(displayName ? displayName : record.playerDisplayName,
                                       avatarUrl ? avatarUrl : record.playerAvatarUrl, std::nullopt, cardBackgroundId);
    backgrounds_.ensureInitialized();
    return;
  }
  settings_->updatePlayerAppearance(displayName, avatarUrl, bannerUrl, cardBackgroundId);
}

void SettingsCubitAppearance::settleBanner() {
  const DsuSettings& record = settings_->state();
  const std::string& id = record.playerCardBackgroundId;
  if (backgrounds_.awaitsCatalogue(id)) return;
  const auto card = backgrounds_.findByIdOrSlugOrUrl(id);
  if (!card || !isWebAddress(card->imageUrl)) return;
  const std::string picture = text::trimmed(card->imageUrl);
  const std::string banner = text::trimmed(record.playerBannerUrl.value_or(""));
  if (banner == picture) return;
  bool stale = false;
  if (banner.empty()) {
    // An official card resolves without a stored banner; a custom one is filled in for the
    // profile pages and the next start.
    stale = !card->isOfficial;
  } else {
    // The picture of another background: what an id resolved to before the catalogue knew it
    // (the default preset). Any other banner (a picture of the user's own) is kept.
    auto others = defaultOfficialBackgrounds(backgrounds_.backendBaseUrl());
    const auto& listed = backgrounds_.backgrounds();
    others.insert(others.end(), listed.begin(), listed.end());
    stale = std::any_of(others.begin(), others.end(),
                        [&](const ProfileBackgroundEntity& other) { return text::trimmed(other.imageUrl) == banner; });
  }
  if (stale) settings_->updatePlayerAppearance(std::nullopt, std::nullopt, picture, std::nullopt);
}

std::optional<std::string> SettingsCubitAppearance::bannerHolder(const std::string& address) const {
  // The account is not known here: only backgrounds added on this computer count as the user's.
  // The user's uploads on the backend's storage are connected to under the backend's rule all the
  // same, and were made small enough for the strangers' pixel limit when they were added.
  return backgroundPictureHolder(backgrounds_.backgrounds(), address, std::nullopt);
}

bool SettingsCubitAppearance::ownsBanner(const std::string& address) const {
  // The account is not known here: only backgrounds added on this computer are provably the user's.
  const std::string wanted = text::trimmed(address);
  const auto& listed = backgrounds_.backgrounds();
  return std::any_of(listed.begin(), listed.end(), [&](const ProfileBackgroundEntity& entity) {
    return text::trimmed(entity.imageUrl) == wanted && backgroundOwner(entity, std::nullopt) == BackgroundOwner::thisUser;
  });
}

bool SettingsCubitAppearance::listsBackgroundPicture(const std::string& address) const {
  const std::string wanted = text::trimmed(address);
  const auto& listed = backgrounds_.backgrounds();
  return std::any_of(listed.begin(), listed.end(),
                     [&](const ProfileBackgroundEntity& entity) { return text::trimmed(entity.imageUrl) == wanted; });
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
