// The card-background list, custom backgrounds and uploads against the stand-in backend.
#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>

#include "app/core/profile/profile_background_service.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/app/profile/encoded_image.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

using cloud_test::Awaited;
using testing::StandInBackend;

// The title repeats the slug, and the image may be blank on purpose, to make a row the service has
// to skip.
nlohmann::json backgroundRow(const std::string& id, const std::string& slug, const std::string& image,
                             bool official = false) {
  return {{"id", id},          {"slug", slug},         {"title", slug}, {"image_url", image},
          {"is_official", official}, {"is_public", true}, {"sort_order", 7}};
}


// Runs the service against an in-process backend with a hand-set clock, no store and nobody signed
// in. Members are destroyed in reverse order of declaration, so the service goes before the clock,
// the client and the server it works with; keep `server` first and `service` after them.
class ProfileBackgroundServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = cloud_test::standInClient(server);
    ProfileBackgroundService::Options options;
    // Captures the fixture and reads `client` at the time of the call, so the service must not
    // outlive the fixture.
    options.client = [this] { return client; };
    options.clock = clock;
    service = std::make_unique<ProfileBackgroundService>(options);
  }

  // Creates the account on the backend first, then signs in through the client and waits for the
  // answer. `userId` is kept because upload paths contain it.
  void signIn() {
    userId = server.addUser("pilot@example.org", "secret-pass");
    Awaited<BackendOutcome<BackendSession>> session;
    client->signInWithPassword("pilot@example.org", "secret-pass", session.callback());
    ASSERT_TRUE(session.wait().ok());
  }

  // Counts everything the backend has recorded since the test began, whichever service sent it.
  // Tests compare running totals or subtract an earlier count.
  std::vector<StandInBackend::Request> rpcs(const std::string& name) const {
    return server.requestsTo("/rest/v1/rpc/" + name);
  }

  StandInBackend server;
  std::shared_ptr<SupabaseClient> client;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<ProfileBackgroundService> service;
  std::string userId;
};

TEST_F(ProfileBackgroundServiceTest, StartsWithTheOfficialPresetsUnderTheBackendAddress) {
  const auto& list = service->backgrounds();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].slug, "cyber_nebula");
  EXPECT_EQ(list[4].slug, "solar_flare");
  EXPECT_EQ(list[1].imageUrl, server.url() + "/storage/v1/object/public/profile-backgrounds/official/midnight_aurora.webp");
  EXPECT_EQ(service->resolveImageUrl("midnight_aurora"), list[1].imageUrl);
  // The built-in presets do not count as a loaded list, so ensureInitialized still has a reason to
  // ask the backend.
  EXPECT_FALSE(service->loaded());
}

TEST_F(ProfileBackgroundServiceTest, OverlappingRefreshesSendOneRequestAndBlankRowsChangeNothing) {
  // Two spaces rather than an empty string: an image address that is blank only after trimming
  // must be skipped too.
  server.backgrounds = {backgroundRow("b1", "blank", "  ")};
  Awaited<ProfileBackgroundService::List> first, second;
  service->refresh(first.callback());
  EXPECT_TRUE(service->loading());
  service->refresh(second.callback());
  // Read without wait(): the second callback has to run inside the refresh call itself, while the
  // first request is still on its way.
  ASSERT_TRUE(second.value.has_value()) << "the overlapping call answers at once";
  first.wait();
  EXPECT_EQ(rpcs("rpc_list_profile_backgrounds").size(), 1u);
  EXPECT_EQ(service->backgrounds().size(), 5u) << "only blank images: the presets stay";
  EXPECT_FALSE(service->loaded());
  EXPECT_FALSE(service->loading());

  // One blank and one usable row: the blank one is dropped and the other replaces all five
  // presets, so the list shrinks to a single entry.
  server.backgrounds = {backgroundRow("b1", "blank", ""), backgroundRow("b2", "neon", "https://cdn.example/n.webp")};
  service->ensureInitialized();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return service->loaded(); }));
  ASSERT_EQ(service->backgrounds().size(), 1u);
  EXPECT_EQ(service->backgrounds()[0].slug, "neon");
  service->ensureInitialized();  // loaded: nothing more is asked
  // Turns the loop so that a request sent by mistake would show up in the count. The expected 2
  // are the first refresh and the first ensureInitialized.
  testing::DrainMainLoop();
  EXPECT_EQ(rpcs("rpc_list_profile_backgrounds").size(), 2u);

  server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds", StandInBackend::serverError());
  Awaited<ProfileBackgroundService::List> failed;
  service->refresh(failed.callback());
  EXPECT_EQ(failed.wait().size(), 1u) << "a failure keeps the list";
}

TEST_F(ProfileBackgroundServiceTest, AddReplacesBySlugAndFallsBackToALocalEntry) {
  int calls = 0;
  server.onRpc("rpc_add_user_profile_background", [&](const nlohmann::json& params, const StandInBackend::User*) {
    // Each answer carries a new id but the same slug, so the test can tell replacing by slug from
    // replacing by id. With five presets the list holds 5 + 1 = 6 entries after both calls.
    ++calls;
    return std::pair<int, nlohmann::json>{200, backgroundRow("row-" + std::to_string(calls), "neon",
                                                             params.value("p_image_url", ""))};
  });
  Awaited<std::optional<ProfileBackgroundEntity>> a, b;
  // The spaces around the address and the blank title are deliberate: the request must carry the
  // trimmed address and the default title "Custom Banner".
  service->addCustomBackground(" https://cdn.example/one.webp ", true, "  ", a.callback());
  ASSERT_TRUE(a.wait());
  service->addCustomBackground("https://cdn.example/two.webp", false, "Neon", b.callback());
  ASSERT_TRUE(b.wait());
  const auto sent = rpcs("rpc_add_user_profile_background");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"p_title", "Custom Banner"},
                                            {"p_image_url", "https://cdn.example/one.webp"},
                                            {"p_is_public", true}}));
  const auto& list = service->backgrounds();
  ASSERT_EQ(list.size(), 6u) << "the second answer of the same slug replaced the first";
  EXPECT_EQ(list.back().id, "row-2");
  EXPECT_EQ(list.back().imageUrl, "https://cdn.example/two.webp");

  // Two faults, one for each of the two adds below; both must end in a local entry.
  server.failNext("/rest/v1/rpc/rpc_add_user_profile_background", StandInBackend::serverError(), 2);
  Awaited<std::optional<ProfileBackgroundEntity>> local, again;
  service->addCustomBackground("https://cdn.example/three.webp", true, "", local.callback());
  ASSERT_TRUE(local.wait());
  // With no backend row to take an id from, the address serves as both id and slug. That is also
  // what lets the second add of the same address find and replace the entry: 6 + 1 = 7, not 8.
  EXPECT_EQ(local.value->value().id, "https://cdn.example/three.webp");
  EXPECT_EQ(local.value->value().slug, "https://cdn.example/three.webp");
  EXPECT_EQ(local.value->value().title, "Custom Banner");
  EXPECT_EQ(local.value->value().sortOrder, 100);
  EXPECT_FALSE(local.value->value().isOfficial);
  service->addCustomBackground("https://cdn.example/three.webp", true, "Again", again.callback());
  again.wait();
  EXPECT_EQ(service->backgrounds().size(), 7u) << "the same address replaces its local entry";
  EXPECT_EQ(service->backgrounds().back().title, "Again");

  Awaited<std::optional<ProfileBackgroundEntity>> empty;
  // An address that is blank after trimming answers with no entity at all, whereas a backend
  // failure still yields a local one.
  service->addCustomBackground("   ", true, "x", empty.callback());
  EXPECT_FALSE(empty.wait());
}

TEST_F(ProfileBackgroundServiceTest, DeletesAskTheBackendOnlyForItsOwnRows) {
  std::vector<std::string> deleted;
  // Captured by reference, so setting it to false later changes the handler's answer without
  // registering it again.
  bool answerDeleted = true;
  server.onRpc("rpc_delete_user_profile_background", [&](const nlohmann::json& params, const StandInBackend::User*) {
    deleted.push_back(params.value("p_background_id", ""));
    // The status is 200 either way. Whether the row went is said only in the body, so a refusal
    // has to be read from `deleted`.
    return std::pair<int, nlohmann::json>{200, {{"deleted", answerDeleted}}};
  });
  // The program's own "Cyber Nebula" (a row that only says it is official is another account's).
  server.backgrounds = {backgroundRow("off", "cyber_nebula", defaultOfficialBackgrounds(client->url())[0].imageUrl, true),
                        backgroundRow("row-1", "mine", "https://cdn.example/m.webp"),
                        backgroundRow("row-2", "kept", "https://cdn.example/k.webp")};
  Awaited<ProfileBackgroundService::List> loaded;
  service->refresh(loaded.callback());
  ASSERT_EQ(loaded.wait().size(), 3u);

  using Deletion = ProfileBackgroundService::Deletion;
  Awaited<Deletion> official;
  // Index 0 is the official row. It is refused before any request is made, as the empty `deleted`
  // list confirms further down.
  service->deleteCustomBackground(service->backgrounds()[0], official.callback());
  EXPECT_EQ(official.wait(), Deletion::refused);

  Awaited<std::optional<ProfileBackgroundEntity>> local;
  // Failing the add is how the test obtains an entry that exists only locally.
  server.failNext("/rest/v1/rpc/rpc_add_user_profile_background", StandInBackend::serverError());
  service->addCustomBackground("https://cdn.example/local.webp", true, "L", local.callback());
  ASSERT_TRUE(local.wait());
  Awaited<Deletion> localGone;
  // Dereferenced twice: the outer optional says whether the callback has run, the inner one
  // whether it delivered an entity.
  service->deleteCustomBackground(**local.value, localGone.callback());
  EXPECT_EQ(localGone.wait(), Deletion::removed);
  EXPECT_TRUE(deleted.empty()) << "official and local entries never reach the backend";

  Awaited<Deletion> mine;
  // The list is now cyber_nebula, row-1, row-2. Removing index 1 moves row-2 into its place, so
  // the two later deletions at index 1 aim at row-2.
  service->deleteCustomBackground(service->backgrounds()[1], mine.callback());
  EXPECT_EQ(mine.wait(), Deletion::removed);
  EXPECT_EQ(deleted, std::vector<std::string>{"row-1"});

  // A row the backend did not delete stays listed, so the next refresh does not bring it back.
  answerDeleted = false;
  Awaited<Deletion> refused;
  service->deleteCustomBackground(service->backgrounds()[1], refused.callback());
  EXPECT_EQ(refused.wait(), Deletion::refused);
  server.failNext("/rest/v1/rpc/rpc_delete_user_profile_background", StandInBackend::serverError());
  Awaited<Deletion> failed;
  // An error answer is reported as `failed`, apart from the `refused` of a backend that answered
  // but kept the row. In both cases row-2 stays listed, leaving two entries.
  service->deleteCustomBackground(service->backgrounds()[1], failed.callback());
  EXPECT_EQ(failed.wait(), Deletion::failed);
  ASSERT_EQ(service->backgrounds().size(), 2u);
  EXPECT_EQ(service->backgrounds()[1].slug, "kept");
}

TEST_F(ProfileBackgroundServiceTest, UploadsGoToTheUsersOwnFolderWithoutReplacingObjects) {
  const auto image = profile_test::encodedImage(20, 10);

  // Without a session nothing is sent.
  Awaited<ValueOrError<std::string>> anonymous;
  service->uploadAvatarBytes(image, "png", anonymous.callback());
  EXPECT_FALSE(anonymous.wait());
  EXPECT_TRUE(server.requestsTo("/storage/").empty());

  signIn();
  // The wall-clock time in milliseconds becomes part of the object name, so it is pinned to make
  // the whole path predictable.
  clock->setWallNow(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123)));
  Awaited<ValueOrError<std::string>> avatar;
  service->uploadAvatarBytes(image, "PNG", avatar.callback());
  ASSERT_TRUE(avatar.wait()) << avatar.value->error;
  // The name is built from the user's folder, the clock reading and the byte count. The extension
  // is given in capitals above and must come out in lower case.
  const std::string path = "users/" + userId + "/avatar_1767225600123_" + std::to_string(image.size()) + ".png";
  // The address handed back differs from the one uploaded to: reading goes through
  // /object/public/, writing through /object/.
  EXPECT_EQ(*avatar.value->value, server.url() + "/storage/v1/object/public/profile-avatars/" + path);
  auto uploads = server.requestsTo("/storage/v1/object/profile-avatars/");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, "/storage/v1/object/profile-avatars/" + path);
  EXPECT_EQ(uploads[0].header("content-type"), "image/png");
  EXPECT_EQ(uploads[0].header("cache-control"), "max-age=3600");
  EXPECT_EQ(uploads[0].header("x-upsert"), "false");
  EXPECT_EQ(server.objects.at("profile-avatars/" + path), std::string(image.begin(), image.end()));

  // The same name again (same clock, same size) is refused rather than replacing the first.
  Awaited<ValueOrError<std::string>> clash;
  // The clock has not moved and the bytes are the same, so the path is identical. With x-upsert
  // false the backend turns the second upload down and the first object survives.
  service->uploadAvatarBytes(image, "png", clash.callback());
  EXPECT_FALSE(clash.wait());

  // Bytes that are not an image never leave.
  Awaited<ValueOrError<std::string>> junk;
  service->uploadAvatarBytes(std::vector<std::uint8_t>(64, 7), "jpg", junk.callback());
  EXPECT_FALSE(junk.wait());
  // The two requests are the avatar and the clash. The anonymous attempt and the junk bytes add
  // none, since both are stopped before anything is sent.
  EXPECT_EQ(server.requestsTo("/storage/").size(), 2u);

  // A background goes up and is registered with its public address.
  server.onRpc("rpc_add_user_profile_background", [](const nlohmann::json& params, const StandInBackend::User*) {
    return std::pair<int, nlohmann::json>{200, backgroundRow("row-9", "up", params.value("p_image_url", ""))};
  });
  // Moves the wall clock from ...123 to ...128, the number expected in the background's name
  // below.
  clock->advance(std::chrono::milliseconds(5));
  Awaited<ValueOrError<ProfileBackgroundEntity>> background;
  // The content type follows the extension passed in, not the bytes: these are PNG data, but
  // "jpeg" is normalised to jpg and sent as image/jpeg.
  service->uploadAndAddCustomBackground(image, "jpeg", false, "Mine", background.callback());
  ASSERT_TRUE(background.wait()) << background.value->error;
  const std::string bgPath = "users/" + userId + "/1767225600128_" + std::to_string(image.size()) + ".jpg";
  EXPECT_EQ(background.value->value->imageUrl,
            server.url() + "/storage/v1/object/public/profile-backgrounds/" + bgPath);
  EXPECT_EQ(server.requestsTo("/storage/v1/object/profile-backgrounds/")[0].header("content-type"), "image/jpeg");
  EXPECT_EQ(service->backgrounds().back().slug, "up");
}

// After an outage at start the list comes back by itself: it is tried again after a while, and at
// once when the backend answers anything again.
TEST_F(ProfileBackgroundServiceTest, AListThatCouldNotBeFetchedComesWhenTheBackendAnswersAgain) {
  struct Case {
    const char* name;
    std::chrono::milliseconds retry;
    bool anotherAnswer;  // something else the client asks gets through first
  };
  // Each case leaves a single way for the list to arrive. With a 100 ms retry and no other traffic
  // it must be the retry; with a retry an hour away it can only be the answer to another request.
  for (const auto& c : std::vector<Case>{{"tried again later", std::chrono::milliseconds(100), false},
                                          {"the backend answers again", std::chrono::hours(1), true}}) {
    SCOPED_TRACE(c.name);
    server.backgrounds = {backgroundRow("bg-1", "cyber_nebula", "https://img/1.webp", true)};
    ProfileBackgroundService::Options options;
    options.client = [this] { return client; };
    options.clock = clock;
    options.retryDelays = {c.retry};
    ProfileBackgroundService local(options);
    // The fault applies to one request only, so the next ask gets the real list. Its body is HTML,
    // as a gateway might send, not the JSON of a normal answer.
    server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds", StandInBackend::page(503, "<html>down</html>"));
    local.ensureInitialized();
    // Waiting for loading() to turn false makes sure the failed request is over before the other
    // query goes out; otherwise that query's answer could come too early to trigger a new ask.
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !local.loading(); }));
    EXPECT_FALSE(local.loaded());
    if (c.anotherAnswer) {
      Awaited<BackendResult<std::vector<BackendRow>>> rows;
      // Any table would do. What counts is that the shared client gets an answer from the backend.
      client->select({"cockpit_themes"}, rows.callback());
      ASSERT_TRUE(rows.wait());
    }
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return local.loaded(); }));
    EXPECT_EQ(local.backgrounds().size(), 1u);
  }
}

// The catalogue refused to the public key is not asked for again and again while nobody is signed
// in: it comes once a session begins. Other failures are tried again further and further apart.
TEST_F(ProfileBackgroundServiceTest, AListRefusedToGuestsWaitsForASignInAndOtherFailuresBackOff) {
  server.backgrounds = {backgroundRow("bg-1", "cyber_nebula", "https://img/1.webp", true)};
  ProfileBackgroundService::Options options;
  options.client = [this] { return client; };
  options.clock = clock;
  options.retryDelays = {std::chrono::milliseconds(20)};
  ProfileBackgroundService guest(options);
  // The -1 keeps the refusal in force until clearFaults(), so a service that kept asking would be
  // refused each time and show up in the count.
  server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds",
                  {StandInBackend::Fault::Kind::answer, 401,
                   {{"code", "42501"}, {"message", "permission denied for function rpc_list_profile_backgrounds"}}},
                  -1);
  guest.ensureInitialized();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !guest.loading(); }));
  // Long enough for a few dozen retries at the listed delay.
  testing::RunMainLoopUntil([] { return false; }, 600);
  EXPECT_EQ(rpcs("rpc_list_profile_backgrounds").size(), 1u) << "asked again while the refusal stands";
  EXPECT_FALSE(guest.loaded());

  // The refusal has to be lifted before signing in, because the new session itself triggers the
  // next ask.
  server.clearFaults();
  signIn();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return guest.loaded(); })) << "the sign-in brings the list";
  // One refused ask and one after the sign-in. The fixture's own `service` is never initialised
  // here, so it adds nothing to the count.
  EXPECT_EQ(rpcs("rpc_list_profile_backgrounds").size(), 2u);

  // A backend fault: tried again at the listed delay, then each wait twice the one before.
  ProfileBackgroundService::Options backingOff = options;
  backingOff.retryDelays = {std::chrono::milliseconds(40)};
  backingOff.longestRetryDelay = std::chrono::milliseconds(320);
  ProfileBackgroundService faulty(backingOff);
  // Subtracted below, so that only the asks of `faulty` are counted and not the two that `guest`
  // made.
  const auto before = rpcs("rpc_list_profile_backgrounds").size();
  server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds", StandInBackend::serverError(), -1);
  faulty.ensureInitialized();
  // 40 + 80 + 160 + 320 ms: five asks within about 0.6 s (at a fixed 40 ms, fifteen).
  testing::RunMainLoopUntil([] { return false; }, 700);
  const auto asked = rpcs("rpc_list_profile_backgrounds").size() - before;
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, 6u) << "a slower machine asks fewer times, never more";
  server.clearFaults();
}

// A background the account refused is added on this computer only: it is kept on disk, so it is
// listed again after a restart, also beside the backend's list once that arrives; deleting it
// forgets it for the next run as well.
TEST_F(ProfileBackgroundServiceTest, ABackgroundAddedHereOnlySurvivesARestart) {
  // Declared before the store, so the folder is removed only after the store has closed.
  testing::TempDir dir;
  auto store = StateStore::open(dir.path().string());
  ASSERT_TRUE(store);
  // Builds a service as a fresh program start would, over the given store. The lambda holds its
  // own share of the store, so dropping the local `store` pointer alone does not close it while
  // the service lives.
  const auto serviceOver = [&](std::shared_ptr<StateStore> kept) {
    ProfileBackgroundService::Options options;
    options.client = [this] { return client; };
    options.clock = clock;
    options.store = [kept] { return kept; };
    return std::make_unique<ProfileBackgroundService>(options);
  };
  service = serviceOver(store);
  signIn();
  server.failNext("/rest/v1/rpc/rpc_add_user_profile_background",
                  {StandInBackend::Fault::Kind::answer, 403, {{"code", "42501"}, {"message", "permission denied"}}, {}});
  Awaited<std::optional<ProfileBackgroundEntity>> added;
  // The title hides a right-to-left override character. It must be gone once the entry has been
  // read back from disk, leaving "Here only".
  service->addCustomBackground("https://cdn.example/here.webp", true, "Here \u202Eonly", added.callback());
  ASSERT_TRUE(added.wait());
  // Counts matches instead of just looking for one, so a result of 1 also rules out a duplicate
  // when the kept entry and the backend's list are merged.
  const auto listed = [](const ProfileBackgroundService& s, const std::string& address) {
    const auto& list = s.backgrounds();
    return std::count_if(list.begin(), list.end(), [&](const ProfileBackgroundEntity& e) { return e.imageUrl == address; });
  };
  // The service goes first because it shares ownership of the store; only then does store.reset()
  // release the last reference and free the folder for the next open.
  service.reset();
  store.reset();  // the run ends: the store reaches the disk and lets go of its folder

  store = StateStore::open(dir.path().string());
  ASSERT_TRUE(store);
  service = serviceOver(store);
  EXPECT_EQ(listed(*service, "https://cdn.example/here.webp"), 1) << "back after the restart";
  EXPECT_EQ(service->backgrounds().back().title, "Here only") << "read back as outside input";
  server.backgrounds = {backgroundRow("row-1", "neon", "https://cdn.example/neon.webp")};
  Awaited<ProfileBackgroundService::List> refreshed;
  service->refresh(refreshed.callback());
  refreshed.wait();
  EXPECT_EQ(listed(*service, "https://cdn.example/neon.webp"), 1);
  EXPECT_EQ(listed(*service, "https://cdn.example/here.webp"), 1) << "beside the backend's list";

  Awaited<ProfileBackgroundService::Deletion> deleted;
  // Relies on the kept local entry standing after the backend's rows. Deleting the backend's row
  // instead would leave the local one on disk and fail the last check.
  service->deleteCustomBackground(service->backgrounds().back(), deleted.callback());
  ASSERT_EQ(deleted.wait(), ProfileBackgroundService::Deletion::removed);
  service.reset();
  store.reset();
  // A third run over the same folder: only a new read from disk shows that the deletion was stored
  // and not merely applied to the list in memory.
  store = StateStore::open(dir.path().string());
  service = serviceOver(store);
  EXPECT_EQ(listed(*service, "https://cdn.example/here.webp"), 0) << "a deleted one stays deleted";
}

// Here the client provider returns null, so nothing can be sent. Results are read straight from
// `value` without wait(), which requires each callback to run before its call returns. The base
// address comes from the options, as there is no client to take it from.
TEST(ProfileBackgroundServiceOffline, KeepsEverythingLocal) {
  ProfileBackgroundService::Options options;
  options.client = [] { return std::shared_ptr<SupabaseClient>(); };
  options.backendBaseUrl = "https://b.example";
  ProfileBackgroundService service(options);
  Awaited<ProfileBackgroundService::List> list;
  service.refresh(list.callback());
  EXPECT_EQ(list.value->size(), 5u) << "answered at once without a client";
  EXPECT_FALSE(service.loading());

  Awaited<ValueOrError<ProfileBackgroundEntity>> upload;
  service.uploadAndAddCustomBackground(profile_test::encodedImage(4, 4), "png", true, "x", upload.callback());
  ASSERT_TRUE(upload.value.has_value());
  // `*upload.value` is the delivered result, and it converts to false when it holds an error. The
  // line before only showed that the callback ran.
  EXPECT_FALSE(*upload.value) << "no backend: the caller is told, nothing is lost silently";

  Awaited<std::optional<ProfileBackgroundEntity>> added;
  service.addCustomBackground("https://cdn.example/a.png", true, "", added.callback());
  ASSERT_TRUE(added.value.has_value() && added.value->has_value());
  // The five presets plus the entry just added, which needed no backend.
  EXPECT_EQ(service.backgrounds().size(), 6u);
  EXPECT_EQ(service.resolveImageUrl("https://cdn.example/a.png"), "https://cdn.example/a.png");
}

}  // namespace
}  // namespace kestrune
