// The desktop user's card background: from the id the settings keep to a picture the card can fetch.
#include <gtest/gtest.h>

#include "app/features/home/settings_cubit_appearance.h"

#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

constexpr const char kOfficialPath[] = "/storage/v1/object/public/profile-backgrounds/official/";

TEST(SettingsCubitAppearanceTest, ResolvesCardBackgroundIdsToAddressesUnderTheBackend) {
  struct Case {
    const char* name;
    std::string backend;
    std::string id;
    std::optional<std::string> fallback;
    std::optional<std::string> expectedPrefix;  // none: no picture to fetch
  };
  const std::vector<Case> cases = {
      {"an official preset lives under the backend", "https://backend.test", "cyber_nebula", std::nullopt,
       std::string("https://backend.test") + kOfficialPath},
      {"without a backend an official preset has no address", "", "cyber_nebula", std::nullopt, std::nullopt},
      {"a web banner wins over the id", "https://backend.test", "cyber_nebula", "https://cdn.test/card.png",
       "https://cdn.test/card.png"},
      {"an id that is an address is used as it is", "", "https://cdn.test/mine.webp", std::nullopt,
       "https://cdn.test/mine.webp"},
      {"a stored storage path is put under the backend", "https://backend.test/", "cyber_nebula",
       "/storage/v1/object/public/profile-backgrounds/u/1.jpg",
       "https://backend.test/storage/v1/object/public/profile-backgrounds/u/1.jpg"},
      {"a stored storage path without a backend falls back to the id", "", "cyber_nebula",
       "/storage/v1/object/public/profile-backgrounds/u/1.jpg", std::nullopt},
  };
  auto settings = std::make_shared<SettingsCubit>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileBackgroundServiceOptions options;
    options.client = [] { return std::shared_ptr<SupabaseClient>(); };
    options.backendBaseUrl = c.backend;
    ProfileBackgroundService backgrounds(options);
    SettingsCubitAppearance appearance(settings, backgrounds);
    const auto address = appearance.resolveBackgroundImageUrl(c.id, c.fallback);
    if (!c.expectedPrefix) {
      EXPECT_EQ(address, std::nullopt);
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->rfind(*c.expectedPrefix, 0), 0u) << *address;
  }
  settings->close();
}

// The user's own card shows the background they chose; one chosen from another account's rows is
// still that account's address and passes the stranger intake (held to a stranger with no address
// of its own), also on the backend's storage; an official one and one added on this computer keep
// the backend's rule.
TEST(SettingsCubitAppearanceTest, ABannerChosenFromAnotherAccountsRowsIsAStrangersPicture) {
  testing::StandInBackend server;
  const std::string storage = server.url() + "/storage/v1/object/public/profile-backgrounds/users/u2/n.webp";
  const auto row = [](const std::string& id, const std::string& image) {
    return nlohmann::json{{"id", id},          {"slug", id},         {"title", id},      {"image_url", image},
                          {"owner_id", "u2"},  {"is_official", false}, {"is_public", true}, {"sort_order", 7}};
  };
  server.backgrounds = {row("lan", "https://192.168.1.9/x.webp"), row("here", "http://127.0.0.1:9/x.webp"),
                        row("stored", storage)};
  auto client = cloud_test::standInClient(server);
  ProfileBackgroundServiceOptions options;
  options.client = [client] { return client; };
  ProfileBackgroundService backgrounds(options);
  cloud_test::Awaited<ProfileBackgroundService::List> loaded;
  backgrounds.refresh(loaded.callback());
  ASSERT_EQ(loaded.wait().size(), 3u);
  auto settings = std::make_shared<SettingsCubit>();
  SettingsCubitAppearance appearance(settings, backgrounds);
  EXPECT_EQ(appearance.bannerHolder("https://192.168.1.9/x.webp"), std::string());
  EXPECT_EQ(appearance.bannerHolder("http://127.0.0.1:9/x.webp"), std::string());
  // On the backend's own storage it is connected to under the backend's rule, and is still a
  // stranger's picture (its limits, turns and budgets).
  EXPECT_EQ(appearance.bannerHolder(storage), std::string()) << "another account's, on the backend's own storage";
  EXPECT_EQ(appearance.bannerHolder("https://cdn.test/typed-by-me.webp"), std::nullopt) << "listed by nobody";
  settings->close();
}

}  // namespace
}  // namespace kestrune
