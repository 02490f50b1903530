// Publishing through the real backend client to the stand-in backend on loopback: the own row is
// replaced, another user's row is left as it was.
#include <gtest/gtest.h>

#include "app/features/cockpit_theme/cockpit_theme_studio_cubit.h"
#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

using PlainJson = nlohmann::json;

TEST(ThemePublishOverBackend, OwnRowIsReplacedAndAnotherUsersRowIsKept) {
  kestrune::testing::StandInBackend server;
  kestrune::testing::TempDir dir;
  server.addUser("me@example.com", "secret-1");
  const std::string them = server.addUser("them@example.com", "secret-2");
  auto client = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
  cloud_test::Awaited<BackendOutcome<BackendSession>> signedIn;
  client->signInWithPassword("me@example.com", "secret-1", signedIn.callback());
  ASSERT_TRUE(signedIn.wait().ok());
  const std::string me = *client->currentUserId();

  const PlainJson theirs = {{"id", "row-theirs"},   {"slug", "neon_racer"}, {"title", "Their Neon"},
                       {"author_id", them},    {"is_public", true},    {"theme_data", {{"title", "Their Neon"}}}};
  server.tables["cockpit_themes"] = {theirs};

  CockpitThemeStudioEnvironment environment;
  environment.localThemesFolder = dir.path() / "themes";
  environment.downloadsFolder = [] { return std::nullopt; };
  environment.backend = client;
  environment.nowMillis = [] { return std::int64_t{1765000000482}; };

  auto publish = [&](const CockpitThemeModel& theme) {
    CockpitThemeStudioCubit studio(1, environment);
    studio.selectPreset(theme);
    bool done = false;
    studio.publishToCommunity(std::nullopt, [&] { done = true; });
    kestrune::testing::RunMainLoopUntil([&] { return done; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(studio.state().errorMessage) << *studio.state().errorMessage;
    return studio.state().editingTheme;
  };

  // Their theme published again by this user: a row of its own.
  CockpitThemeModel copy = *CockpitThemeModel::fromJson(theirs);
  const CockpitThemeModel mine = publish(copy);
  EXPECT_EQ(mine.slug, "neon_racer_482");
  const auto& rows = server.tables["cockpit_themes"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], theirs);
  EXPECT_EQ(rows[1]["author_id"], me);
  EXPECT_TRUE(server.objects.count("cockpit-themes/themes/neon_racer_482/neon_racer_482.kttheme"));

  // This user's own theme, edited and published again: the same row, replaced.
  const CockpitThemeModel again = publish(mine.copyWith({.title = "My Neon II"}));
  EXPECT_EQ(again.slug, "neon_racer_482");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["title"], "My Neon II");
  EXPECT_EQ(rows[0], theirs);
}

}  // namespace
}  // namespace kestrune
