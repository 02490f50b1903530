// Publishing through the real backend client to the stand-in backend on loopback: the own row is
// replaced, another user's row is left as it was.
#include <gtest/gtest.h>

#include "app/features/cockpit_theme/cockpit_theme_studio_cubit.h"
#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

using PlainJson = nlohmann::json;

// Signs in as one user while the table already holds another user's row with the same slug, then
// publishes twice. The first publish has to add a row beside the existing one, and the second has
// to replace only that added row.
TEST(ThemePublishOverBackend, OwnRowIsReplacedAndAnotherUsersRowIsKept) {
  kestrune::testing::StandInBackend server;
  kestrune::testing::TempDir dir;
  server.addUser("me@example.com", "secret-1");
  const std::string them = server.addUser("them@example.com", "secret-2");
  // The client keeps its session in a file store inside the temporary folder, so the folder has to
  // outlive the client.
  auto client = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
  cloud_test::Awaited<BackendOutcome<BackendSession>> signedIn;
  client->signInWithPassword("me@example.com", "secret-1", signedIn.callback());
  ASSERT_TRUE(signedIn.wait().ok());
  const std::string me = *client->currentUserId();

  // The slug is the one the copy will start with, which forces the conflict, and the author is the
  // other account.
  const PlainJson theirs = {{"id", "row-theirs"},   {"slug", "neon_racer"}, {"title", "Their Neon"},
                       {"author_id", them},    {"is_public", true},    {"theme_data", {{"title", "Their Neon"}}}};
  server.tables["cockpit_themes"] = {theirs};

  CockpitThemeStudioEnvironment environment;
  environment.localThemesFolder = dir.path() / "themes";
  environment.downloadsFolder = [] { return std::nullopt; };
  environment.backend = client;
  // A fixed clock makes the new slug predictable: the trailing digits 482 are what turns
  // "neon_racer" into "neon_racer_482".
  environment.nowMillis = [] { return std::int64_t{1765000000482}; };

  // Each call opens a studio of its own, so nothing carries over between publishes except the
  // theme passed in and what the server stores. The theme is returned by value and therefore
  // outlives the studio.
  auto publish = [&](const CockpitThemeModel& theme) {
    CockpitThemeStudioCubit studio(1, environment);
    studio.selectPreset(theme);
    bool done = false;
    studio.publishToCommunity(std::nullopt, [&] { done = true; });
    // Publishing finishes through the main loop, so the loop has to run here until the callback
    // sets the flag.
    kestrune::testing::RunMainLoopUntil([&] { return done; });
    EXPECT_TRUE(done);
    // The message is read only when the check fails, which is when the optional holds a value.
    EXPECT_FALSE(studio.state().errorMessage) << *studio.state().errorMessage;
    return studio.state().editingTheme;
  };

  // Their theme published again by this user: a row of its own.
  CockpitThemeModel copy = *CockpitThemeModel::fromJson(theirs);
  // The copy still carries the other user's slug, which is taken, so the published theme comes
  // back with a changed one.
  const CockpitThemeModel mine = publish(copy);
  EXPECT_EQ(mine.slug, "neon_racer_482");
  // A reference to the server's own table, so the checks after the second publish see its new
  // content without fetching it again.
  const auto& rows = server.tables["cockpit_themes"];
  // Stops the test here if a row is missing, because the lines below index into the table.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], theirs);
  EXPECT_EQ(rows[1]["author_id"], me);
  // The stored file uses the new slug for both its folder and its name, so it cannot land on the
  // other user's file.
  EXPECT_TRUE(server.objects.count("cockpit-themes/themes/neon_racer_482/neon_racer_482.kttheme"));

  // This user's own theme, edited and published again: the same row, replaced.
  const CockpitThemeModel again = publish(mine.copyWith({.title = "My Neon II"}));
  // The slug already belongs to this user and stays as it is: no second suffix is added, and the
  // row count remains two.
  EXPECT_EQ(again.slug, "neon_racer_482");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["title"], "My Neon II");
  EXPECT_EQ(rows[0], theirs);
}

// An edited built-in published under its title is the publisher's own theme: listed for them at
// once and on every later load, listed for another account marked as shared, with the publisher's
// name as author, its own id and slug, and nothing official about it. The built-in stays.
TEST(ThemePublishOverBackend, AnEditedBuiltInPublishedUnderItsTitleIsThePublishersOwnAndListed) {
  kestrune::testing::StandInBackend server;
  kestrune::testing::TempDir dir, annDir, bobDir;
  server.addUser("ann@example.com", "secret-1", "Ann Lee");
  server.addUser("bob@example.com", "secret-2", "Bob");
  // Each account gets its own folder for the session store, so signing in as the second user does
  // not overwrite the first user's session.
  const auto signedIn = [&](const std::string& email, const std::string& password,
                            const kestrune::testing::TempDir& home) {
    auto client = cloud_test::standInClient(server, cloud_test::fileStore(home, server.url()));
    cloud_test::Awaited<BackendOutcome<BackendSession>> session;
    client->signInWithPassword(email, password, session.callback());
    EXPECT_TRUE(session.wait().ok());
    return client;
  };
  // Both accounts use the same local themes folder and clock, and differ only in the client and
  // the author name.
  const auto environmentOf = [&](std::shared_ptr<HostedBackendClient> client, std::string author) {
    CockpitThemeStudioEnvironment environment;
    environment.localThemesFolder = dir.path() / "themes";
    environment.downloadsFolder = [] { return std::nullopt; };
    environment.backend = std::move(client);
    environment.nowMillis = [] { return std::int64_t{1765000005738}; };
    // The name is captured by value because the function is called after this helper has returned.
    environment.authorName = [author] { return author; };  // the signed-in user's display name
    return environment;
  };
  // Loads the catalog, runs the main loop until the load reports back, and returns a copy that
  // stays valid after the studio is gone.
  const auto catalogOf = [](CockpitThemeStudioCubit& studio) {
    bool loaded = false;
    studio.loadCatalog([&] { loaded = true; });
    kestrune::testing::RunMainLoopUntil([&] { return loaded; });
    EXPECT_TRUE(loaded);
    return studio.state().catalogThemes;
  };
  const CockpitThemeModel carbon = CockpitThemeModel::builtInThemes().front();
  ASSERT_EQ(carbon.title, "Kestrune Carbon Telemetry");
  // The published theme shares its title with the built-in, so the slug is what separates them. An
  // empty result means that the theme was not listed, and more than one means that it was listed
  // twice.
  const auto published = [&](const std::vector<CockpitThemeModel>& catalog) {
    std::vector<CockpitThemeModel> found;
    for (const auto& theme : catalog) {
      if (theme.title == carbon.title && theme.slug != carbon.slug) found.push_back(theme);
    }
    return found;
  };
  // Checks that nothing official was inherited from the built-in: the flag, the category, the tags
  // and the id each have to differ from it. The extra text says which of the listings failed.
  const auto expectUsersOwn = [&](const CockpitThemeModel& theme, const std::string& where) {
    EXPECT_EQ(theme.authorName, "Ann Lee") << where;
    EXPECT_FALSE(theme.isOfficial) << where;
    EXPECT_NE(theme.category, "official") << where;
    EXPECT_EQ(std::count(theme.tags.begin(), theme.tags.end(), "official"), 0) << where;
    EXPECT_NE(theme.id, carbon.id) << where;
  };

  auto ann = signedIn("ann@example.com", "secret-1", annDir);
  {
    // The block ends this studio before the next one opens, so the later listing has to come from
    // a new load and not from state left in memory.
    CockpitThemeStudioCubit studio(1, environmentOf(ann, "Ann Lee"));
    catalogOf(studio);
    studio.chooseTheme(carbon);
    CockpitThemeModel edited = carbon;
    // The shape is the only change. Title, id and slug are still the built-in's when the theme is
    // handed over for publishing.
    edited.faceButtonShape = CockpitButtonShape::squircle;
    studio.selectPreset(edited);
    bool done = false;
    studio.publishToCommunity(std::nullopt, [&] { done = true; });
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return done; }));
    ASSERT_FALSE(studio.state().errorMessage) << *studio.state().errorMessage;
    ASSERT_TRUE(studio.state().statusMessage);
    // Read from the state as publishing left it, with no further load of the catalog.
    const auto mine = published(studio.state().catalogThemes);
    ASSERT_EQ(mine.size(), 1u) << "listed for the publisher at once";
    EXPECT_FALSE(mine[0].sharedByAnotherAccount);
    expectUsersOwn(mine[0], "at once");
    // The suffix again comes from the clock, whose trailing digits are 5738 here.
    EXPECT_EQ(mine[0].slug, "default_telemetry_5738");
  }
  const auto& rows = server.tables["cockpit_themes"];
  // Only the edited theme is uploaded; the built-in gets no row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["author_name"], "Ann Lee");
  EXPECT_EQ(rows[0]["is_official"], false);
  // The id inside the stored theme has to match the new slug as well. If the key is missing the
  // value is an empty string, and the comparison fails.
  EXPECT_EQ(rows[0]["theme_data"].value("id", ""), "default_telemetry_5738");

  // Opened again: the publisher's own, beside the built-in it came from.
  {
    CockpitThemeStudioCubit studio(1, environmentOf(ann, "Ann Lee"));
    const auto catalog = catalogOf(studio);
    // Full equality, so an edit that leaked into the built-in would show up here and not only a
    // missing entry.
    EXPECT_EQ(catalog.front(), carbon) << "the built-in stays";
    const auto mine = published(catalog);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_FALSE(mine[0].sharedByAnotherAccount);
    expectUsersOwn(mine[0], "for the publisher");
  }
  // Another account sees it, marked.
  auto bob = signedIn("bob@example.com", "secret-2", bobDir);
  {
    // The second account has published nothing, so its listing of the theme can only be one that
    // is marked as shared.
    CockpitThemeStudioCubit studio(1, environmentOf(bob, "Bob"));
    const auto catalog = catalogOf(studio);
    EXPECT_EQ(catalog.front(), carbon);
    const auto theirs = published(catalog);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_TRUE(theirs[0].sharedByAnotherAccount);
    expectUsersOwn(theirs[0], "for another account");
  }
}

}  // namespace
}  // namespace kestrune
