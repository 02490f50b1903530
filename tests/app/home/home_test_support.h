#pragma once
// Stand-ins for what the settings and account features will provide the console shell.

#include "app/features/home/player_appearance_store.h"

namespace kestrune::home_test {

// A settings record in memory; card backgrounds resolve to a fixed address pattern.
class MemoryAppearance final : public PlayerAppearanceStore {
 public:
  PlayerAppearance playerAppearance() const override { return stored; }
  void updatePlayerAppearance(const std::optional<std::string>& name, const std::optional<std::string>& avatar,
                              const std::optional<std::string>& card,
                              const std::optional<std::string>& banner) override {
    if (name) stored.displayName = name;
    if (avatar) stored.avatarUrl = avatar;
    if (card) stored.cardBackgroundId = *card;
    if (banner) stored.bannerUrl = banner;
  }
  std::optional<std::string> resolveBackgroundImageUrl(const std::string& id,
                                                       const std::optional<std::string>&) const override {
    return "https://cdn.example/bg/" + id + ".webp";
  }
  PlayerAppearance stored;
};

class FixedAccount final : public AccountSession {
 public:
  FixedAccount(bool authenticated, bool guest) : authenticated_(authenticated), guest_(guest) {}
  bool isAuthenticated() const override { return authenticated_; }
  bool isGuestMode() const override { return guest_; }
  std::optional<std::string> effectiveUsername() const override { return std::nullopt; }

 private:
  bool authenticated_, guest_;
};

}  // namespace kestrune::home_test
