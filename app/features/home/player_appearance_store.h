#pragma once
// What the console shell needs of the settings record and of the account, as narrow interfaces.
// The settings and account features register their implementations in the service registry; while
// none is registered the shell shows no local profile and changes nothing of it.

#include <sigc++/sigc++.h>

#include <optional>
#include <string>

namespace kestrune {

// The desktop user's own player appearance as the settings record keeps it.
struct PlayerAppearance {
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> bannerUrl;
  std::string cardBackgroundId = "cyber_nebula";
  bool operator==(const PlayerAppearance&) const = default;
};

class PlayerAppearanceStore {
 public:
  virtual ~PlayerAppearanceStore() = default;
  virtual PlayerAppearance playerAppearance() const = 0;
  // A value that is none keeps the stored one, with one exception: a card background id given
  // without a banner while the id awaits the catalogue (below) drops the stored banner, which
  // belonged to the card before; the banner is filled in once the catalogue names the picture.
  virtual void updatePlayerAppearance(const std::optional<std::string>& displayName,
                                      const std::optional<std::string>& avatarUrl,
                                      const std::optional<std::string>& cardBackgroundId,
                                      const std::optional<std::string>& bannerUrl) = 0;
  // The image address of a card background id; `fallbackBannerUrl` when the id names none.
  virtual std::optional<std::string> resolveBackgroundImageUrl(const std::string& backgroundId,
                                                               const std::optional<std::string>& fallbackBannerUrl) const {
    (void)backgroundId;
    return fallbackBannerUrl;
  }
  // Who the user's own card's banner `address` is held to (the `announcedBy` of its request): a
  // background the user chose from another account's rows passes the stranger intake; none for the
  // user's own and the official ones.
  virtual std::optional<std::string> bannerHolder(const std::string& address) const {
    (void)address;
    return std::nullopt;
  }
  // Whether the picture at `address` is provably the user's own (a background they added): charged
  // to their own budget. Anything else (another account's background, also after its row went) is
  // a stranger's.
  virtual bool ownsBanner(const std::string& address) const {
    (void)address;
    return false;
  }
  // Whether the catalogue of card backgrounds lists a background whose picture is at `address`: a
  // card background id a device named resolved to it, so it is the catalogue row's picture (held as
  // `bannerHolder` says), not the device's.
  virtual bool listsBackgroundPicture(const std::string& address) const {
    (void)address;
    return false;
  }
  // True while the id names a picture only the not yet arrived catalogue of card backgrounds
  // knows: resolving it now gives a stand-in picture, which must not be kept as the banner.
  virtual bool awaitsBackgroundCatalogue(const std::string& backgroundId) const {
    (void)backgroundId;
    return false;
  }
  // Asks for the catalogue of card backgrounds when it has not come yet (a card that shows a
  // background id calls it: the id may name a custom picture only the catalogue knows). The
  // catalogue's arrival is told through `signal_changed`.
  virtual void loadBackgroundCatalogue() const {}
  sigc::signal<void()>& signal_changed() { return changed_; }

 private:
  sigc::signal<void()> changed_;
};

// The account as the shell reads it.
class AccountSession {
 public:
  virtual ~AccountSession() = default;
  virtual bool isAuthenticated() const = 0;
  // Playing locally without an account (chosen on the sign-in screen).
  virtual bool isGuestMode() const = 0;
  virtual std::optional<std::string> effectiveUsername() const = 0;
};

}  // namespace kestrune
