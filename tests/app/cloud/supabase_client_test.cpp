#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/core/cloud/backend_config.h"
#include "app/core/platform/clock.h"
#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

using cloud_test::Awaited;
using testing::StandInBackend;
using PlainJson = nlohmann::json;

// ---- auth requests ---------------------------------------------------------------------------

struct AuthStepCase {
  const char* name;
  std::function<void(SupabaseClient&, std::function<void()>)> run;
  const char* method;
  const char* path;
  const char* query;
  PlainJson body;  // null: no body
  bool bearerIsUserToken;
};

TEST(SupabaseClientAuth, EachStepSendsTheContractsRequest) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  const auto signIn = [](SupabaseClient& c, std::function<void()> next) {
    c.signInWithPassword("max@example.com", "secret-1", [next](auto outcome) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().message;
      next();
    });
  };
  const std::vector<AuthStepCase> cases = {
      {"password sign-in", signIn, "POST", "/auth/v1/token", "grant_type=password",
       {{"email", "max@example.com"}, {"password", "secret-1"}}, false},
      {"sign-up with a name",
       [](SupabaseClient& c, auto next) {
         c.signUp("new@example.com", "pw 123", PlainJson{{"display_name", "Neo"}}, [next](auto) { next(); });
       },
       "POST", "/auth/v1/signup", "", {{"email", "new@example.com"}, {"password", "pw 123"}, {"data", {{"display_name", "Neo"}}}},
       false},
      {"sign-up without a name",
       [](SupabaseClient& c, auto next) { c.signUp("other@example.com", "pw 123", nullptr, [next](auto) { next(); }); },
       "POST", "/auth/v1/signup", "", {{"email", "other@example.com"}, {"password", "pw 123"}}, false},
      {"code check",
       [](SupabaseClient& c, auto next) { c.verifyOtp("signup", "max@example.com", "123456", [next](auto) { next(); }); },
       "POST", "/auth/v1/verify", "", {{"type", "signup"}, {"email", "max@example.com"}, {"token", "123456"}}, false},
      {"recovery", [](SupabaseClient& c, auto next) { c.resetPasswordForEmail("max@example.com", [next](auto) { next(); }); },
       "POST", "/auth/v1/recover", "", {{"email", "max@example.com"}}, false},
      {"metadata update",
       [signIn](SupabaseClient& c, auto next) {
         signIn(c, [&c, next] { c.updateUser({{"data", {{"display_name", "M"}}}}, [next](auto) { next(); }); });
       },
       "PUT", "/auth/v1/user", "", {{"data", {{"display_name", "M"}}}}, true},
      {"token renewal",
       [signIn](SupabaseClient& c, auto next) { signIn(c, [&c, next] { c.refreshSession([next](auto) { next(); }); }); },
       "POST", "/auth/v1/token", "grant_type=refresh_token", nullptr /* checked below */, false},
      {"sign-out", [signIn](SupabaseClient& c, auto next) { signIn(c, [&c, next] { c.signOut(next); }); }, "POST",
       "/auth/v1/logout", "", nullptr, true},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.name);
    server.requests.clear();
    auto client = cloud_test::standInClient(server);
    bool finished = false;
    step.run(*client, [&] { finished = true; });
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return finished; }));
    testing::RunMainLoopUntil([&] { return !server.requests.empty() && server.requests.back().path == step.path; }, 2000);
    const auto& request = server.requests.back();
    EXPECT_EQ(request.method, step.method);
    EXPECT_EQ(request.path, step.path);
    EXPECT_EQ(request.query, step.query);
    EXPECT_EQ(request.header("apikey"), StandInBackend::kKey);
    const std::string bearer = request.header("authorization");
    if (step.bearerIsUserToken) {
      EXPECT_EQ(bearer.rfind("Bearer access-", 0), 0u) << bearer;
    } else if (std::string(step.name) != "token renewal") {
      EXPECT_EQ(bearer, std::string("Bearer ") + StandInBackend::kKey);
    }
    if (!step.body.is_null()) {
      EXPECT_EQ(request.header("content-type"), "application/json");
      EXPECT_EQ(request.json(), step.body);
    }
    if (std::string(step.name) == "token renewal") {
      EXPECT_TRUE(request.json()["refresh_token"].is_string());
      EXPECT_EQ(request.json().size(), 1u);
    }
  }
}

// ---- error classes ---------------------------------------------------------------------------

TEST(SupabaseClientAuth, ErrorsComeInTheirClasses) {
  struct Case {
    const char* name;
    std::string prefix;
    StandInBackend::Fault fault;
    BackendError::Kind kind;
    std::string message;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {"refused credentials", "/auth/v1/token", StandInBackend::authError("Invalid login credentials"),
       BackendError::Kind::auth, "Invalid login credentials"},
      {"auth service down", "/auth/v1/token", StandInBackend::serverError(), BackendError::Kind::server, ""},
      {"answer past the time-out", "/auth/v1/token", StandInBackend::delayed(std::chrono::milliseconds(6000)),
       BackendError::Kind::network, ""},
      {"no session in the answer", "/auth/v1/token", StandInBackend::wrongShape({{"hello", 1}}),
       BackendError::Kind::decode, ""},
  };
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    server.failNext(c.prefix, c.fault);
    auto client = cloud_test::standInClient(server);
    Awaited<BackendOutcome<BackendSession>> answer;
    client->signInWithPassword("max@example.com", "secret-1", answer.callback());
    auto& outcome = answer.wait();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, c.kind) << outcome.error().message;
    if (!c.message.empty()) EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_FALSE(client->currentUser());
  }

  // A refused database call is not an authentication error, even with a 4xx status.
  server.failNext("/rest/v1/rpc/", {StandInBackend::Fault::Kind::answer, 400, {{"message", "bad params"}}, {}});
  auto client = cloud_test::standInClient(server);
  Awaited<BackendOutcome<PlainJson>> rpc;
  client->rpc("rpc_list_profile_backgrounds", PlainJson::object(), rpc.callback());
  ASSERT_FALSE(rpc.wait().ok());
  EXPECT_EQ(rpc.value->error().kind, BackendError::Kind::server);
  EXPECT_EQ(rpc.value->error().message, "bad params");
}

// ---- session life ----------------------------------------------------------------------------

TEST(SupabaseClientSession, KeptAcrossARestartRenewedBeforeExpiryAndClearedBySignOut) {
  StandInBackend server;
  const std::string id = server.addUser("max@example.com", "secret-1", "Max");
  testing::TempDir dir;
  const auto tokenFile = dir.path() / "data" / "backend_session";

  ASSERT_TRUE(cloud_test::signInAndQuit(server, dir, "max@example.com", "secret-1"));
  ASSERT_TRUE(std::filesystem::exists(tokenFile));
  struct stat info {};
  ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The next run: the kept token is renewed and the user is back without typing anything.
  server.accessTokenLifetime = 2;
  auto second = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
  std::vector<AuthEvent::Kind> events;
  auto subscription = second->onAuthStateChange([&](const AuthEvent& event) { events.push_back(event.kind); });
  bool ready = false;
  second->initialize([&] { ready = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; }));
  ASSERT_TRUE(second->currentUser());
  EXPECT_EQ(second->currentUser()->id, id);
  EXPECT_EQ(second->currentUser()->metadataText("display_name"), "Max");
  EXPECT_EQ(server.refreshCount, 1);

  // A two-second token is renewed before it runs out.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.refreshCount >= 2; }));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events.front(), AuthEvent::Kind::tokenRefreshed);
  EXPECT_NE(std::find(events.begin(), events.end(), AuthEvent::Kind::initialSession), events.end());

  // Sign-out ends it on the backend and forgets the token here.
  bool out = false;
  second->signOut([&] { out = true; });
  ASSERT_TRUE(out);
  EXPECT_FALSE(second->currentUser());
  EXPECT_FALSE(std::filesystem::exists(tokenFile));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !server.requestsTo("/auth/v1/logout").empty(); }));

  auto third = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
  bool thirdReady = false;
  third->initialize([&] { thirdReady = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return thirdReady; }));
  EXPECT_FALSE(third->currentUser());
}

TEST(SupabaseClientSession, ARevokedTokenIsForgottenAnUnreachableBackendKeepsIt) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  testing::TempDir dir;
  const auto tokenFile = dir.path() / "data" / "backend_session";
  ASSERT_TRUE(cloud_test::signInAndQuit(server, dir, "max@example.com", "secret-1"));
  const auto restart = [&] {
    auto client = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
    bool ready = false;
    client->initialize([&] { ready = true; });
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return ready; }));
    return client;
  };

  server.failNext("/auth/v1/token", StandInBackend::serverError());
  EXPECT_FALSE(restart()->currentUser());
  EXPECT_TRUE(std::filesystem::exists(tokenFile)) << "a backend fault must not sign the user out for good";

  server.failNext("/auth/v1/token", StandInBackend::authError("Invalid Refresh Token: Refresh Token Not Found"));
  EXPECT_FALSE(restart()->currentUser());
  EXPECT_FALSE(std::filesystem::exists(tokenFile));
}

// ---- tables, storage, functions --------------------------------------------------------------

TEST(SupabaseClientData, TablesStorageAndFunctionsSpeakTheRestContract) {
  StandInBackend server;
  server.tables["controller_layouts"] = {
      {{"id", "a"}, {"slug", "one"}, {"is_public", true}},
      {{"id", "b"}, {"slug", "two"}, {"is_public", false}},
  };
  auto client = cloud_test::standInClient(server);

  Awaited<BackendResult<std::vector<BackendRow>>> rows;
  client->select({"controller_layouts", "is_public", true, {{"is_official", true, true}, {"downloads_count", false, false}}},
                 rows.callback());
  ASSERT_TRUE(rows.wait()) << rows.value->error;
  ASSERT_EQ(rows.value->value->size(), 1u);
  EXPECT_EQ((*rows.value->value)[0]["slug"], "one");
  const auto get = server.requestsTo("/rest/v1/controller_layouts").back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.query, "select=*&is_public=eq.true&order=is_official.desc.nullslast,downloads_count.asc.nullsfirst");

  Awaited<BackendResult<BackendRow>> stored;
  client->upsert("community_themes", BackendRow{{"slug", "neon"}, {"title", "Neon"}}, "slug", stored.callback());
  ASSERT_TRUE(stored.wait()) << stored.value->error;
  EXPECT_TRUE((*stored.value->value)["id"].is_string()) << "the stored row comes back with the backend's columns";
  const auto post = server.requestsTo("/rest/v1/community_themes").back();
  EXPECT_EQ(post.query, "on_conflict=slug");
  EXPECT_EQ(post.header("prefer"), "resolution=merge-duplicates,return=representation");
  EXPECT_EQ(post.header("accept"), "application/vnd.pgrst.object+json");

  Awaited<BackendStatus> uploaded;
  client->upload("themes", "users/u1/neon pack.kttheme", {1, 2, 3}, {"application/zip", "3600", true},
                 uploaded.callback());
  EXPECT_FALSE(uploaded.wait()) << uploaded.value->value_or("");
  const auto put = server.requestsTo("/storage/v1/object/").back();
  EXPECT_EQ(put.path, "/storage/v1/object/themes/users/u1/neon pack.kttheme");
  EXPECT_EQ(put.header("content-type"), "application/zip");
  EXPECT_EQ(put.header("cache-control"), "max-age=3600");
  EXPECT_EQ(put.header("x-upsert"), "true");
  EXPECT_EQ(server.objects["themes/users/u1/neon pack.kttheme"], std::string("\x01\x02\x03"));
  EXPECT_EQ(client->publicUrl("themes", "users/u1/neon pack.kttheme"),
            server.url() + "/storage/v1/object/public/themes/users/u1/neon%20pack.kttheme");

  server.failNext("/rest/v1/controller_layouts", StandInBackend::wrongShape({{"rows", 1}}));
  Awaited<BackendResult<std::vector<BackendRow>>> wrong;
  client->select({"controller_layouts", "", nullptr, {}}, wrong.callback());
  EXPECT_FALSE(wrong.wait());

  Awaited<BackendOutcome<PlainJson>> invoked;
  client->invokeFunction("account-webhook", {{"action", "delete_my_account"}}, invoked.callback());
  EXPECT_FALSE(invoked.wait().ok()) << "the function needs a signed-in caller";
  EXPECT_EQ(server.requestsTo("/functions/v1/account-webhook").back().json(), (PlainJson{{"action", "delete_my_account"}}));
}

TEST(BackendConfig, OnlyHttpsOrThisMachine) {
  struct Case {
    const char* url;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{"https://backend.example.com", true},
                                          {"http://127.0.0.1:5555", true},
                                          {"http://localhost:8000", true},
                                          {"http://[::1]:8000", true},
                                          {"http://backend.example.com", false},
                                          {"http://127.0.0.1.example.com", false},
                                          {"https://user:pw@backend.example.com", false},
                                          {"ftp://backend.example.com", false},
                                          {"not an address", false},
                                          {"", false}}) {
    EXPECT_EQ(!checkBackendUrl(c.url).has_value(), c.accepted) << c.url;
  }
  std::string error;
  SupabaseClient::Options plain;
  plain.url = "http://backend.example.com";
  plain.key = "k";
  EXPECT_FALSE(SupabaseClient::create(plain, &error));
  EXPECT_FALSE(error.empty());
  SupabaseClient::Options keyless;
  keyless.url = "https://backend.example.com";
  EXPECT_FALSE(SupabaseClient::create(keyless, &error));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// ---- answers read up to their cap, redirects kept on the backend ------------------------------

TEST(SupabaseClientTransport, AnAnswerOverTheCapIsNotReadToItsEnd) {
  constexpr std::size_t kHuge = 96u << 20;
  for (const bool withLength : {false, true}) {
    SCOPED_TRACE(withLength ? "announced length" : "chunked");
    StandInBackend server;
    // What ends the request here is the cap: the deadline is far beyond what the stand-in takes to
    // send the first 4 MiB, even on a crowded runner.
    auto options = cloud_test::standInOptions(server);
    options.requestTimeoutSeconds = 30;
    auto client = SupabaseClient::create(options);
    server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds", StandInBackend::huge(kHuge, withLength));
    Awaited<BackendOutcome<PlainJson>> answer;
    client->rpc("rpc_list_profile_backgrounds", PlainJson::object(), answer.callback());
    ASSERT_FALSE(answer.wait().ok());
    EXPECT_EQ(answer.value->error().kind, BackendError::Kind::decode);
    EXPECT_NE(answer.value->error().message.find("larger than 4096 KB"), std::string::npos);
    // Whatever the sockets' buffers took, far less than the answer left the server by the time it
    // saw the client go.
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.hugeAnswersEnded == 1; }));
    EXPECT_LT(server.hugeBytesWritten, kHuge / 3);

    // An answer within the cap still comes whole.
    server.failNext("/rest/v1/rpc/rpc_list_profile_backgrounds", StandInBackend::huge(3u << 20, withLength));
    Awaited<BackendOutcome<PlainJson>> fits;
    client->rpc("rpc_list_profile_backgrounds", PlainJson::object(), fits.callback());
    EXPECT_EQ(fits.wait().error().kind, BackendError::Kind::decode) << "blank text is no JSON, but it was read";
    EXPECT_EQ(fits.value->error().message.find("larger than"), std::string::npos);
  }
}

TEST(SupabaseClientTransport, RedirectsAreFollowedOnlyWithinTheBackendsOwnAddress) {
  StandInBackend server;
  StandInBackend elsewhere;
  auto client = cloud_test::standInClient(server);

  // Within the same origin: followed, the body kept for a 307.
  server.failNext("/rest/v1/rpc/rpc_moved", StandInBackend::redirect("/rest/v1/rpc/rpc_list_profile_backgrounds"));
  Awaited<BackendOutcome<PlainJson>> moved;
  client->rpc("rpc_moved", PlainJson::object(), moved.callback());
  EXPECT_TRUE(moved.wait().ok());
  EXPECT_EQ(server.requestsTo("/rest/v1/rpc/rpc_list_profile_backgrounds").back().header("apikey"), StandInBackend::kKey);

  // Another host, another port, or a plain scheme: refused, and nothing reaches the other server.
  for (const std::string& target : {elsewhere.url() + "/rest/v1/rpc/rpc_list_profile_backgrounds",
                                   "http://localhost" + server.url().substr(server.url().rfind(':')) + "/rest/v1/rpc/x",
                                   "https://" + server.url().substr(7) + "/rest/v1/rpc/x"}) {
    SCOPED_TRACE(target);
    server.failNext("/rest/v1/rpc/rpc_away", StandInBackend::redirect(target, 302));
    Awaited<BackendOutcome<PlainJson>> away;
    client->rpc("rpc_away", PlainJson::object(), away.callback());
    ASSERT_FALSE(away.wait().ok());
    EXPECT_NE(away.value->error().message.find("not followed"), std::string::npos);
  }
  EXPECT_TRUE(elsewhere.requests.empty()) << "the key and the token never went to another server";
}

TEST(BackendConfig, RedirectTargetsMustKeepSchemeHostAndPort) {
  struct Case {
    const char* target;
    bool same;
  };
  for (const auto& c : std::vector<Case>{{"https://backend.example.com/rest/v1/x", true},
                                          {"https://backend.example.com:443/x", true},
                                          {"https://BACKEND.example.com/x", true},
                                          {"http://backend.example.com/x", false},
                                          {"https://backend.example.com:8443/x", false},
                                          {"https://evil.example.com/x", false},
                                          {"https://user@backend.example.com/x", false},
                                          {"not an address", false},
                                          // The realtime socket's schemes stand for the web's.
                                          {"wss://backend.example.com/realtime/v1/websocket", true},
                                          {"ws://backend.example.com/realtime/v1/websocket", false},
                                          {"wss://evil.example.com/realtime/v1/websocket", false}}) {
    EXPECT_EQ(isSameBackendOrigin("https://backend.example.com", c.target), c.same) << c.target;
  }
}

// ---- suspend, slow networks, proxies -----------------------------------------------------------

// The machine's clock moved on by a given amount: what a laptop sees after a suspend, while GLib's
// timers (monotonic) did not run at all.
class SleptClock final : public Clock {
 public:
  std::chrono::microseconds monotonicNow() const override { return system_.monotonicNow(); }
  std::chrono::system_clock::time_point wallNow() const override { return system_.wallNow() + slept; }
  std::chrono::seconds slept{0};

 private:
  SystemClock system_;
};

// Signs `client` in with a password and waits for the answer: whether it was a session.
bool signInAndWait(SupabaseClient& client, const std::string& email = "max@example.com",
                   const std::string& password = "secret-1") {
  Awaited<BackendOutcome<BackendSession>> signedIn;
  client.signInWithPassword(email, password, signedIn.callback());
  return signedIn.wait().ok();
}

struct SleepingClient {
  std::shared_ptr<SleptClock> clock = std::make_shared<SleptClock>();
  std::shared_ptr<SupabaseClient> client;

  explicit SleepingClient(StandInBackend& server, std::function<void(SupabaseClient::Options&)> adjust = {}) {
    auto options = cloud_test::standInOptions(server);
    options.clock = clock;
    if (adjust) adjust(options);
    client = SupabaseClient::create(options);
  }
  bool signIn() { return signInAndWait(*client); }
  // Both clocks move on; the client's own timers saw nothing of it.
  void sleep(StandInBackend& server, std::chrono::seconds by) {
    server.advanceClock(by);
    clock->slept += by;
  }
};

TEST(SupabaseClientSession, AfterASuspendTheTokenIsRenewedBeforeTheNextRequestAndTheWriteLands) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  SleepingClient laptop(server);
  ASSERT_TRUE(laptop.signIn());
  laptop.sleep(server, std::chrono::hours(2));

  Awaited<BackendOutcome<BackendUser>> updated;
  laptop.client->updateUser({{"data", {{"display_name", "Maxi"}}}}, updated.callback());
  ASSERT_TRUE(updated.wait().ok()) << updated.value->error().message;
  EXPECT_EQ(server.refreshCount, 1) << "renewed first";
  EXPECT_EQ(server.expiredTokenRefusals, 0) << "the expired token was not used";
  EXPECT_EQ(server.userByEmail("max@example.com")->metadata["display_name"], "Maxi");
}

TEST(SupabaseClientSession, AResumedMachineRenewsOnItsOwnWithinTheCheckInterval) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  SleepingClient laptop(server, [](SupabaseClient::Options& o) { o.expiryCheckInterval = std::chrono::milliseconds(50); });
  ASSERT_TRUE(laptop.signIn());
  laptop.sleep(server, std::chrono::hours(2));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.refreshCount == 1; }));
  testing::DrainMainLoop();
  EXPECT_EQ(server.refreshCount, 1) << "one renewal, not one per check";
}

// The backend's clock ran ahead of this machine's (or the token ran out on the way): each service
// says so in its own words, and the client renews the token once and asks once more.
TEST(SupabaseClientSession, AnAnswerSayingTheTokenExpiredRenewsItOnceAndAsksAgain) {
  struct Case {
    const char* name;
    std::function<void(SupabaseClient&, std::function<void(bool)>)> call;
  };
  const std::vector<Case> cases = {
      {"auth: metadata",
       [](SupabaseClient& c, auto done) { c.updateUser({{"data", {{"x", 1}}}}, [done](auto o) { done(o.ok()); }); }},
      {"database: function",
       [](SupabaseClient& c, auto done) { c.rpc("rpc_get_current_user_profile", PlainJson::object(), [done](auto o) { done(o.ok()); }); }},
      {"storage: upload",
       [](SupabaseClient& c, auto done) {
         const std::string path = "users/" + *c.currentUserId() + "/a.jpg";
         c.upload("profile-avatars", path, {1, 2, 3}, {"image/jpeg", "3600", false}, [done](BackendStatus s) { done(!s); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser("max@example.com", "secret-1");
    SleepingClient laptop(server);
    ASSERT_TRUE(laptop.signIn());
    server.advanceClock(std::chrono::hours(2));  // only the backend's clock
    std::optional<bool> ok;
    c.call(*laptop.client, [&](bool result) { ok = result; });
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    EXPECT_EQ(server.expiredTokenRefusals, 1);
    EXPECT_EQ(server.refreshCount, 1);
  }

  // Refused again after the renewal: that answer stands, with no third try.
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  SleepingClient laptop(server);
  ASSERT_TRUE(laptop.signIn());
  server.failNext("/rest/v1/rpc/", {StandInBackend::Fault::Kind::answer, 401, {{"code", "PGRST301"}, {"message", "JWT expired"}}}, 2);
  Awaited<BackendOutcome<PlainJson>> answer;
  laptop.client->rpc("rpc_get_current_user_profile", PlainJson::object(), answer.callback());
  ASSERT_FALSE(answer.wait().ok());
  EXPECT_EQ(server.requestsTo("/rest/v1/rpc/").size(), 2u);
  EXPECT_EQ(server.refreshCount, 1);
}

// Only the auth service's own refusal of the session ends it; a proxy's page, an empty answer, a
// fault or a rate limit is an outage: the kept session stays and is tried again.
TEST(SupabaseClientSession, OnlyTheAuthServicesOwnRefusalEndsTheKeptSession) {
  using Fault = StandInBackend::Fault;
  struct Case {
    const char* name;
    Fault fault;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"proxy page 403", StandInBackend::page(403, "<html><body><h1>502 Bad Gateway</h1></body></html>"), false},
      {"proxy page 502", StandInBackend::page(502, "<html>Bad Gateway</html>"), false},
      {"empty 401", StandInBackend::page(401, ""), false},
      {"plain text 400", StandInBackend::page(400, "Bad Request", "text/plain"), false},
      {"json without a verdict", {Fault::Kind::answer, 401, {{"message", "Invalid API key"}}}, false},
      {"rate limit", StandInBackend::authError("Request rate limit reached", 429), false},
      {"server fault", StandInBackend::serverError(), false},
      {"unknown refresh token", StandInBackend::authError("Invalid Refresh Token: Refresh Token Not Found"), true},
      {"used refresh token",
       {Fault::Kind::answer, 400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Already Used"}}}, true},
      {"coded refusal",
       {Fault::Kind::answer, 400, {{"code", 400}, {"error_code", "refresh_token_not_found"}, {"msg", "x"}}}, true},
      {"session gone", {Fault::Kind::answer, 403, {{"error_code", "session_not_found"}, {"msg", "Session not found"}}}, true},
      {"user gone", {Fault::Kind::answer, 404, {{"msg", "User not found"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser("max@example.com", "secret-1");
    testing::TempDir dir;
    const auto tokenFile = dir.path() / "data" / "backend_session";
    ASSERT_TRUE(cloud_test::signInAndQuit(server, dir, "max@example.com", "secret-1"));
    server.failNext("/auth/v1/token", c.fault);
    auto client = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
    bool ready = false;
    client->initialize([&] { ready = true; });
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; }));
    EXPECT_FALSE(client->currentUser());
    EXPECT_EQ(client->sessionRefused(), c.ends);
    EXPECT_EQ(std::filesystem::exists(tokenFile), !c.ends);
    EXPECT_EQ(client->isOffline(), !c.ends) << "an outage says the account is offline";
  }
}

TEST(SupabaseClientTransport, EveryRequestHasOneDeadlineHoweverSlowlyItsAnswerTrickles) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  auto client = cloud_test::standInClient(server);  // a one-second deadline
  // One byte every 200 ms: each read is quick, the whole answer would take a minute.
  server.failNext("/auth/v1/token", StandInBackend::trickle(std::chrono::milliseconds(200)));
  const auto started = std::chrono::steady_clock::now();
  Awaited<BackendOutcome<BackendSession>> answer;
  client->signInWithPassword("max@example.com", "secret-1", answer.callback());
  ASSERT_FALSE(answer.wait().ok());
  EXPECT_EQ(answer.value->error().kind, BackendError::Kind::network);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(client->currentUser());

  // The same client goes on with the next request.
  Awaited<BackendOutcome<BackendSession>> next;
  client->signInWithPassword("max@example.com", "secret-1", next.callback());
  EXPECT_TRUE(next.wait().ok());
}

TEST(SupabaseClientSession, SaysWhenTheBackendIsAwayAndWhenItAnswersAgain) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  auto options = cloud_test::standInOptions(server);
  options.refreshRetryDelay = std::chrono::milliseconds(100);
  auto client = SupabaseClient::create(options);
  std::vector<AuthEvent> changes;
  auto subscription = client->onAuthStateChange([&](const AuthEvent& e) {
    if (e.kind == AuthEvent::Kind::connectionChanged) changes.push_back(e);
  });
  ASSERT_TRUE(signInAndWait(*client));
  ASSERT_TRUE(client->lastSyncUnix());
  const auto synced = *client->lastSyncUnix();

  server.failNext("/auth/v1/token", StandInBackend::page(502, "<html>Bad Gateway</html>"), 3);
  Awaited<BackendOutcome<BackendSession>> renewed;
  client->refreshSession(renewed.callback());
  ASSERT_FALSE(renewed.wait().ok());
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !changes.empty(); }));
  EXPECT_TRUE(changes[0].offline);
  EXPECT_EQ(changes[0].lastSyncUnix, synced);
  EXPECT_TRUE(client->currentUser()) << "still signed in";

  // The retries go on by themselves until one gets through.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return changes.size() >= 2; }));
  EXPECT_FALSE(changes[1].offline);
  EXPECT_FALSE(client->isOffline());
  EXPECT_EQ(server.refreshCount, 1);
}

// A sign-out ends the user's sessions on the backend even when its token ran out: renewed first
// (by the machine's clock, or after the backend's answer says so), and tried again after an outage.
TEST(SupabaseClientSession, ASignOutEndsTheSessionOnTheBackendEvenWithAnExpiredToken) {
  struct Case {
    const char* name;
    std::function<void(StandInBackend&, SleepingClient&)> before;
    int expiredRefusals;
  };
  const std::vector<Case> cases = {
      {"token fresh", [](StandInBackend&, SleepingClient&) {}, 0},
      {"the laptop slept past its expiry", [](StandInBackend& s, SleepingClient& l) { l.sleep(s, std::chrono::hours(2)); }, 0},
      {"expired by the backend's clock only", [](StandInBackend& s, SleepingClient&) { s.advanceClock(std::chrono::hours(2)); }, 1},
      {"the backend away at first",
       [](StandInBackend& s, SleepingClient&) { s.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>")); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser("max@example.com", "secret-1");
    SleepingClient laptop(server, [](SupabaseClient::Options& o) { o.refreshRetryDelay = std::chrono::milliseconds(50); });
    ASSERT_TRUE(laptop.signIn());
    c.before(server, laptop);
    bool out = false;
    laptop.client->signOut([&] { out = true; });
    EXPECT_TRUE(out);
    EXPECT_FALSE(laptop.client->currentUser()) << "the local session ends at once";
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.sessionsEnded == 1; }))
        << "the backend's session survived the sign-out";
    EXPECT_EQ(server.expiredTokenRefusals, c.expiredRefusals);
  }
}

// A request sent with the old token while another one renewed it is sent once more with the new
// token (no second renewal), not handed back as a failure.
TEST(SupabaseClientSession, ARequestThatCrossedARenewalIsSentAgainWithTheNewToken) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  SleepingClient laptop(server);
  ASSERT_TRUE(laptop.signIn());
  server.advanceClock(std::chrono::hours(2));  // the token ran out by the backend's clock
  // The answer to the old token ("JWT expired") is held back until the renewal has come.
  server.failNext("/rest/v1/rpc/rpc_get_current_user_profile", StandInBackend::delayed(std::chrono::milliseconds(400)));
  Awaited<BackendOutcome<PlainJson>> answer;
  laptop.client->rpc("rpc_get_current_user_profile", PlainJson::object(), answer.callback());
  Awaited<BackendOutcome<BackendSession>> renewed;
  laptop.client->refreshSession(renewed.callback());
  ASSERT_TRUE(renewed.wait().ok());
  ASSERT_TRUE(answer.wait().ok()) << answer.value->error().message;
  const auto sent = server.requestsTo("/rest/v1/rpc/rpc_get_current_user_profile");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + laptop.client->currentSession()->accessToken);
  EXPECT_EQ(server.refreshCount, 1) << "the renewal that crossed it is the only one";
}

// Every failure to reach the backend says the account is offline, the realtime socket's too (an
// idle signed-in user asks nothing else), and none of them renews the token: only an answer that
// says the token ran out does.
TEST(SupabaseClientSession, AnyFailureToReachTheBackendSaysOfflineAndRenewsNothing) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  auto options = cloud_test::standInOptions(server);
  options.refreshRetryDelay = std::chrono::milliseconds(50);
  auto client = SupabaseClient::create(options);
  std::vector<bool> changes;
  auto subscription = client->onAuthStateChange([&](const AuthEvent& e) {
    if (e.kind == AuthEvent::Kind::connectionChanged) changes.push_back(e.offline);
  });
  ASSERT_TRUE(signInAndWait(*client));
  auto channel = client->channel("realtime:kestrune_lan_bridge");
  Awaited<BackendStatus> joined;
  channel->subscribe(joined.callback());
  ASSERT_FALSE(joined.wait()) << joined.value->value_or("");

  {
    SCOPED_TRACE("the realtime socket cannot reach the backend");
    server.failNext("/", StandInBackend::page(503, "<html>Service Unavailable</html>"), -1);
    server.dropSockets();
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return client->isOffline(); }));
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !changes.empty(); }));
    EXPECT_TRUE(changes.back());
    EXPECT_TRUE(client->currentUser()) << "still signed in";
    server.clearFaults();
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !client->isOffline(); })) << "back once it answers";
    EXPECT_EQ(server.refreshCount, 0) << "auth is healthy: nothing to renew";
  }
  {
    SCOPED_TRACE("a request's gateway cannot reach the service");
    server.failNext("/rest/v1/", StandInBackend::page(502, "<html>Bad Gateway</html>"));
    Awaited<BackendOutcome<PlainJson>> failed;
    client->rpc("rpc_get_current_user_profile", PlainJson::object(), failed.callback());
    ASSERT_FALSE(failed.wait().ok());
    EXPECT_TRUE(client->isOffline());
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !client->isOffline(); })) << "the probe finds it back";
    EXPECT_FALSE(server.requestsTo("/auth/v1/user").empty()) << "asked without renewing";
    EXPECT_EQ(server.refreshCount, 0) << "auth is healthy: nothing to renew";
  }
}

TEST(SupabaseClientAuth, ASignInAnswerThatComesAfterTheUserLeftSignsNobodyIn) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  testing::TempDir dir;
  auto client = cloud_test::standInClient(server, cloud_test::fileStore(dir, server.url()));
  std::vector<AuthEvent::Kind> events;
  auto subscription = client->onAuthStateChange([&](const AuthEvent& e) { events.push_back(e.kind); });
  server.failNext("/auth/v1/token", StandInBackend::delayed(std::chrono::milliseconds(300)));
  Awaited<BackendOutcome<BackendSession>> answer;
  client->signInWithPassword("max@example.com", "secret-1", answer.callback());
  client->abandonPendingSignIns();
  ASSERT_FALSE(answer.wait().ok());
  testing::DrainMainLoop();
  EXPECT_FALSE(client->currentUser());
  EXPECT_EQ(std::find(events.begin(), events.end(), AuthEvent::Kind::signedIn), events.end());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "backend_session"));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// ---- windows beside each other, and sign-outs the backend did not take ------------------------

// A client of one window of the program over the user's kept session in `dir`.
std::shared_ptr<SupabaseClient> windowClient(const StandInBackend& server, const testing::TempDir& dir,
                                             bool besideAnother) {
  auto options = cloud_test::standInOptions(server, cloud_test::fileStore(dir, server.url()));
  options.signOutStore = cloud_test::signOutStore(dir, server.url());
  options.refreshRetryDelay = std::chrono::milliseconds(50);
  auto client = SupabaseClient::create(options);
  if (besideAnother) client->keepSignInsInMemory();
  bool ready = false;
  client->initialize([&] { ready = true; });
  testing::RunMainLoopUntil([&] { return ready; });
  return client;
}

// Every window of the user renews one chain of refresh tokens: second windows opened and closed
// beside the first leave it signed in through its next renewal (the backend, like the real one,
// revokes a session whose refresh token is used twice), and a second window's own sign-in lasts
// only while it runs.
TEST(SupabaseClientWindows, EveryWindowRenewsOneChainAndASecondWindowsSignInIsNotKept) {
  StandInBackend server;
  server.accessTokenLifetime = 60;
  const std::string max = server.addUser("max@example.com", "secret-1");
  server.addUser("eve@example.com", "secret-2");
  testing::TempDir dir;
  auto first = windowClient(server, dir, false);
  ASSERT_TRUE(signInAndWait(*first));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto second = windowClient(server, dir, true);
    ASSERT_TRUE(second->currentUser()) << "the second window starts signed in too";
    EXPECT_EQ(second->currentUser()->id, max);
    Awaited<BackendOutcome<BackendSession>> renewed;
    second->refreshSession(renewed.callback());
    ASSERT_TRUE(renewed.wait().ok()) << renewed.value->error().message;
  }
  // The first window's next renewal, and one of the user's request after it.
  Awaited<BackendOutcome<BackendSession>> renewed;
  first->refreshSession(renewed.callback());
  ASSERT_TRUE(renewed.wait().ok()) << renewed.value->error().message;
  EXPECT_EQ(server.reusedRefreshTokens, 0);
  Awaited<BackendOutcome<PlainJson>> answer;
  first->rpc("rpc_get_current_user_profile", PlainJson::object(), answer.callback());
  ASSERT_TRUE(answer.wait().ok()) << answer.value->error().message;
  EXPECT_TRUE(first->currentUser());
  EXPECT_FALSE(first->sessionRefused());

  // Two windows renewing at once take turns (no token is used twice).
  auto second = windowClient(server, dir, true);
  Awaited<BackendOutcome<BackendSession>> one, two;
  first->refreshSession(one.callback());
  second->refreshSession(two.callback());
  ASSERT_TRUE(one.wait().ok());
  ASSERT_TRUE(two.wait().ok());
  EXPECT_EQ(server.reusedRefreshTokens, 0);

  // A sign-in made in the second window is its own, for as long as it runs.
  second->signOut(nullptr);  // ends max's sessions everywhere, the first window's with them
  Awaited<BackendOutcome<BackendSession>> eve;
  second->signInWithPassword("eve@example.com", "secret-2", eve.callback());
  ASSERT_TRUE(eve.wait().ok());
  second.reset();
  first.reset();
  auto next = windowClient(server, dir, false);
  EXPECT_FALSE(next->currentUser()) << "the second window's sign-in became the saved one";
}

// The kept session as a desktop keyring keeps it for every window: a save takes the older token away
// at once and lands a moment later (the write goes over the session bus; the store drops the older
// copy in its private file first), holding the store until it has; one window at a time holds it,
// and a load while another window holds it reads what is kept at that moment.
class KeyringLikeStore final : public SessionTokenStore, public std::enable_shared_from_this<KeyringLikeStore> {
 public:
  void load(LoadDone done) override { done(kept_); }
  void save(const std::string& token, Hold hold) override {
    kept_.reset();
    landing_.emplace_back(token, std::move(hold));
  }
  void clear() override { kept_.reset(); }
  void holdForRenewal(HoldDone done) override {
    waiting_.push_back(std::move(done));
    serve();
  }
  // The saves on their way land, in order, and let the store go.
  void land() {
    for (auto& [token, hold] : std::exchange(landing_, {})) {
      kept_ = token;
      hold.reset();
    }
  }
  bool saving() const { return !landing_.empty(); }

 private:
  void serve() {
    if (waiting_.empty() || !held_.expired()) return;
    HoldDone next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    // Let go: the next window in line gets it on the loop's next turn.
    Hold hold(new int(0), [weak = weak_from_this()](void* held) {
      delete static_cast<int*>(held);
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) {
        std::unique_ptr<std::weak_ptr<KeyringLikeStore>> store(static_cast<std::weak_ptr<KeyringLikeStore>*>(data));
        if (auto self = store->lock()) self->serve();
        return G_SOURCE_REMOVE;
      }, new std::weak_ptr<KeyringLikeStore>(weak), nullptr);
    });
    held_ = hold;
    next(std::move(hold), kept_);
  }

  std::optional<std::string> kept_;
  std::vector<std::pair<std::string, Hold>> landing_;
  std::vector<HoldDone> waiting_;
  std::weak_ptr<void> held_;
};

// A window that starts while another window's renewal is being kept (the new token not in the
// keyring yet, the older one gone) waits for it and comes up signed in with it: nothing kept at that
// moment is not a signed-out user.
TEST(SupabaseClientWindows, AWindowStartingWhileAnotherWindowsRenewalIsBeingKeptComesUpSignedIn) {
  StandInBackend server;
  server.accessTokenLifetime = 60;
  const std::string max = server.addUser("max@example.com", "secret-1");
  auto keyring = std::make_shared<KeyringLikeStore>();
  auto window = [&](bool besideAnother) {
    auto client = SupabaseClient::create(cloud_test::standInOptions(server, keyring));
    if (besideAnother) client->keepSignInsInMemory();
    return client;
  };
  auto first = window(false);
  bool firstReady = false;
  first->initialize([&] { firstReady = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return firstReady; }));
  ASSERT_TRUE(signInAndWait(*first));
  keyring->land();

  Awaited<BackendOutcome<BackendSession>> renewed;
  first->refreshSession(renewed.callback());
  ASSERT_TRUE(renewed.wait().ok()) << renewed.value->error().message;
  ASSERT_TRUE(keyring->saving()) << "the first window's renewal was kept at once";
  auto second = window(true);
  bool ready = false;
  second->initialize([&] { ready = true; });
  testing::DrainMainLoop();
  keyring->land();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; })) << "the second window did not start";
  keyring->land();

  ASSERT_TRUE(second->currentUser()) << "the second window came up signed out (no session kept: "
                                     << second->noKeptSession() << ") while the user is signed in";
  EXPECT_EQ(second->currentUser()->id, max);
  EXPECT_FALSE(second->noKeptSession());
  EXPECT_EQ(server.reusedRefreshTokens, 0);
  for (auto* each : {&first, &second}) {
    Awaited<BackendOutcome<BackendSession>> again;
    (*each)->refreshSession(again.callback());
    ASSERT_TRUE(again.wait().ok()) << again.value->error().message;
    keyring->land();
  }
  EXPECT_TRUE(first->currentUser());
  EXPECT_EQ(server.reusedRefreshTokens, 0);
  EXPECT_EQ(server.liveSessions(), 1);

  // Signed out: nothing kept once nobody holds the store, and the next window starts signed out.
  first->signOut(nullptr);
  auto third = window(true);
  bool thirdReady = false;
  third->initialize([&] { thirdReady = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return thirdReady; }));
  EXPECT_FALSE(third->currentUser());
  EXPECT_TRUE(third->noKeptSession());
}

// A window that starts while another one renews the kept session: the backend has taken the other
// window's refresh token (the one this window read at start) and its answer is still on its way.
// The starting window comes up signed in with the chain's latest session and uses no token twice
// (the backend would revoke the whole session), and the renewing window stays signed in.
TEST(SupabaseClientWindows, AWindowStartingWhileAnotherRenewsComesUpSignedInWithTheLatestSession) {
  StandInBackend server;
  server.accessTokenLifetime = 60;
  const std::string max = server.addUser("max@example.com", "secret-1");
  testing::TempDir dir;
  ASSERT_TRUE(cloud_test::signInAndQuit(server, dir, "max@example.com", "secret-1"));
  auto first = windowClient(server, dir, false);
  ASSERT_TRUE(first->currentUser());

  server.failNext("/auth/v1/token", StandInBackend::parked());
  Awaited<BackendOutcome<BackendSession>> firstRenewed;
  first->refreshSession(firstRenewed.callback());
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.parkedAnswers() == 1; }))
      << "the first window's renewal did not reach the backend";

  auto options = cloud_test::standInOptions(server, cloud_test::fileStore(dir, server.url()));
  options.signOutStore = cloud_test::signOutStore(dir, server.url());
  auto second = SupabaseClient::create(options);
  second->keepSignInsInMemory();
  bool ready = false;
  second->initialize([&] { ready = true; });
  // The second window's start has read the kept token (the one the backend just took); the first
  // window's answer comes now.
  testing::DrainMainLoop();
  server.releaseParked();
  ASSERT_TRUE(firstRenewed.wait().ok()) << firstRenewed.value->error().message;
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ready; })) << "the second window did not start";

  EXPECT_EQ(server.reusedRefreshTokens, 0) << "a window renewed with a refresh token used up already";
  ASSERT_TRUE(second->currentUser()) << "the second window came up signed out (refused: "
                                     << second->sessionRefused() << ") although the user is signed in";
  EXPECT_EQ(second->currentUser()->id, max);
  EXPECT_FALSE(second->sessionRefused());
  // Both windows go on renewing the one chain.
  for (auto* window : {&first, &second}) {
    Awaited<BackendOutcome<BackendSession>> renewed;
    (*window)->refreshSession(renewed.callback());
    ASSERT_TRUE(renewed.wait().ok()) << renewed.value->error().message;
  }
  EXPECT_TRUE(first->currentUser());
  EXPECT_EQ(server.reusedRefreshTokens, 0);
  EXPECT_EQ(server.liveSessions(), 1);
}

// A sign-out the backend did not take is told, kept and finished once the backend answers again:
// later in the same run, or at the next start.
TEST(SupabaseClientWindows, ASignOutTheBackendDidNotTakeIsToldAndFinishedLaterAlsoAfterARestart) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same run");
    StandInBackend server;
    server.addUser("max@example.com", "secret-1");
    testing::TempDir dir;
    auto client = windowClient(server, dir, false);
    std::vector<AuthEvent::Kind> events;
    auto listening = client->onAuthStateChange([&](const AuthEvent& e) { events.push_back(e.kind); });
    ASSERT_TRUE(signInAndWait(*client));
    server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), restart ? -1 : 4);
    client->signOut(nullptr);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] {
      return std::count(events.begin(), events.end(), AuthEvent::Kind::signOutUnconfirmed) == 1;
    })) << "the user was not told";
    EXPECT_EQ(server.liveSessions(), 1);
    EXPECT_TRUE(client->signOutOwed());
    if (restart) {
      listening.cancel();
      client.reset();
      server.clearFaults();
      client = windowClient(server, dir, false);
    }
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.liveSessions() == 0; }))
        << "the sessions still stand on the backend";
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !client->signOutOwed(); }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "backend_session_sign_out"));
  }
}

// A sign-out the backend did not take, and a next start that comes back signed in to the same
// user with a session that went on from the signed-out one's token (kept by a window that renewed
// it meanwhile): once the backend answers, the owed sign-out ends that session too. It went only as
// "every other session" of the one signed in, and spared it.
TEST(SupabaseClientWindows, AnOwedSignOutEndsTheSessionThatWentOnFromItsToken) {
  StandInBackend server;
  server.addUser("max@example.com", "secret-1");
  testing::TempDir dir;
  auto client = windowClient(server, dir, false);
  ASSERT_TRUE(signInAndWait(*client));
  const auto tokenFile = dir.path() / "data" / "backend_session";
  ASSERT_TRUE(std::filesystem::exists(tokenFile));
  const auto keptBefore = dir.path() / "kept-before";
  std::filesystem::copy_file(tokenFile, keptBefore);
  server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), -1);
  client->signOut(nullptr);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.requestsTo("/auth/v1/logout").size() >= 1; }));
  client.reset();
  std::filesystem::copy_file(keptBefore, tokenFile, std::filesystem::copy_options::overwrite_existing);
  server.clearFaults();
  client = windowClient(server, dir, false);
  ASSERT_TRUE(client->currentUser()) << "the next start came back with the session kept";
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !client->signOutOwed(); }, 10000));
  EXPECT_EQ(server.liveSessions(), 0) << "the session that went on from the signed-out one still stands";
}

// Two users' sign-outs the backend did not take are both kept and both finished, later in the same
// run or at the next start: the second never takes the first one's place.
TEST(SupabaseClientWindows, TwoUsersOwedSignOutsAreBothFinished) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same run");
    StandInBackend server;
    server.addUser("max@example.com", "secret-1");
    server.addUser("eve@example.com", "secret-2");
    testing::TempDir dir;
    auto client = windowClient(server, dir, false);
    server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), -1);
    for (const auto& [email, password] : {std::pair{"max@example.com", "secret-1"}, std::pair{"eve@example.com", "secret-2"}}) {
      ASSERT_TRUE(signInAndWait(*client, email, password));
      client->signOut(nullptr);
    }
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server.requestsTo("/auth/v1/logout").size() >= 6; }));
    EXPECT_EQ(server.liveSessions(), 2);
    if (restart) {
      client.reset();
      client = windowClient(server, dir, false);
    }
    server.clearFaults();
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return server.liveSessions() == 0; }, 10000))
        << server.liveSessions() << " user's sessions still stand on the backend";
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !client->signOutOwed(); }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "backend_session_sign_out"));
  }
}

}  // namespace
}  // namespace kestrune
