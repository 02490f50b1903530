#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/storage/state_store.h"
#include "app/core/di/service_registry.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/auth/auth_services.h"
#include "core/src/localization/app_strings.h"
#include "tests/app/auth/auth_stack.h"

namespace kestrune {
namespace {

using testing::RunMainLoopUntil;
using testing::StandInBackend;
using auth_test::AuthStack;
using cloud_test::Awaited;
using Json = nlohmann::json;

std::vector<Json> upsertBodies(const StandInBackend& server) {
  std::vector<Json> bodies;
  for (const auto& request : server.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile")) bodies.push_back(request.json());
  return bodies;
}

// ---- validation ------------------------------------------------------------------------------

TEST(AuthCubitValidation, BadInputIsRefusedBeforeTheBackendIsAsked) {
  StandInBackend server;
  AuthStack stack(&server);
  auto& auth = stack.start();
  struct Case {
    const char* name;
    std::function<void(AuthCubit&, AuthCubit::Result)> flow;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"e-mail without @", [](AuthCubit& a, auto r) { a.signInWithPassword("max.example.com", "secret-1", r); },
       AppStrings::authInvalidEmailError()},
      {"blank e-mail", [](AuthCubit& a, auto r) { a.signInWithPassword("   ", "secret-1", r); },
       AppStrings::authInvalidEmailError()},
      {"five-character password", [](AuthCubit& a, auto r) { a.signInWithPassword(" max@x.io ", "12345", r); },
       AppStrings::authPasswordLengthError()},
      {"confirmation with a trailing space",
       [](AuthCubit& a, auto r) { a.signUpWithPassword("max@x.io", "Max", "secret-1", "secret-1 ", r); },
       AppStrings::authPasswordMismatchError()},
      {"five-digit code", [](AuthCubit& a, auto r) { a.verifySignupOtp("max@x.io", "12345", r); },
       AppStrings::authInvalidOtpError()},
      {"code with letters", [](AuthCubit& a, auto r) { a.verifySignupOtp("max@x.io", "12a456", r); },
       AppStrings::authInvalidOtpError()},
      {"code but no e-mail anywhere", [](AuthCubit& a, auto r) { a.verifySignupOtp("", "123456", r); },
       AppStrings::authInvalidOtpError()},
      {"reset: the code is checked before the password",
       [](AuthCubit& a, auto r) { a.completePasswordReset("max@x.io", "12345", "12345", r); },
       AppStrings::authInvalidOtpError()},
      {"reset: short new password", [](AuthCubit& a, auto r) { a.completePasswordReset("max@x.io", "12345", "123456", r); },
       AppStrings::authPasswordLengthError()},
      {"reset request without @", [](AuthCubit& a, auto r) { a.requestPasswordReset("max", r); },
       AppStrings::authInvalidEmailError()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(stack.run([&](auto r) { c.flow(auth, r); }));
    EXPECT_EQ(auth.state().errorMessage, c.error);
    EXPECT_FALSE(auth.state().isLoading);
  }
  EXPECT_TRUE(server.requests.empty());

  // Passwords are never trimmed: five characters and a space pass the length check.
  server.addUser("max@x.io", "12345 ");
  EXPECT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("  max@x.io ", "12345 ", r); }));
}

TEST(AuthCubitValidation, WithoutABackendEveryAccountStepSaysSoInTheSameWords) {
  AuthStack stack(nullptr);
  auto& auth = stack.start();
  // A build without a backend is not a server out of reach: sign-in words it as the reset does.
  EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authAccountsNotSetUpError());
  EXPECT_FALSE(stack.run([&](auto r) { auth.signUpWithPassword("max@x.io", "", "secret-1", "secret-1", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authAccountsNotSetUpError());
  EXPECT_FALSE(stack.run([&](auto r) { auth.verifySignupOtp("max@x.io", "123456", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authAccountsNotSetUpError()) << "what the user can do, in their words";
  auth.openPasswordReset("max@x.io");
  EXPECT_FALSE(stack.run([&](auto r) { auth.requestPasswordReset("max@x.io", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authAccountsNotSetUpError());
  EXPECT_FALSE(stack.run([&](auto r) { auth.completePasswordReset("max@x.io", "new-secret", "123456", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authAccountsNotSetUpError());

  // Local mode and sign-out need no backend.
  auth.continueAsGuest();
  EXPECT_TRUE(auth.state().isGuestMode);
  stack.runDone([&](auto done) { auth.signOut(done); });
  EXPECT_EQ(auth.state(), AuthState{});
}

// ---- sign-in ---------------------------------------------------------------------------------

TEST(AuthCubitSignIn, SignsInAndUpsertsTheProfileWithANullCard) {
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Max");
  server.profiles[id] = {{"id", id}, {"email", "max@x.io"}, {"display_name", "Max"}, {"card_background_id", "aurora"}};
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword(" max@x.io ", "secret-1", r); }));
  EXPECT_TRUE(auth.state().isAuthenticated);
  EXPECT_EQ(auth.state().userId, id);
  EXPECT_EQ(auth.state().displayName, "Max");
  EXPECT_EQ(server.requestsTo("/auth/v1/token").back().json()["email"], "max@x.io");
  ASSERT_EQ(upsertBodies(server).size(), 1u);
  EXPECT_EQ(upsertBodies(server)[0], (Json{{"p_card_background_id", nullptr}, {"p_last_platform", "linux"}}));
  EXPECT_EQ(server.profiles[id]["last_platform"], "linux") << "the profile row was written";

  // The lasting fields are stored, the transient ones are not.
  const Json stored = stack.stored();
  EXPECT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored["isAuthenticated"], true);
  EXPECT_EQ(stored["userEmail"], "max@x.io");
}

TEST(AuthCubitSignIn, FailuresBranchOnTheErrorClass) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();

  EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "wrong-pw", r); }));
  EXPECT_EQ(auth.state().errorMessage, "Invalid login credentials") << "the backend's own words";

  server.failNext("/auth/v1/token", StandInBackend::serverError());
  EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authConnectionFailedError());
  EXPECT_FALSE(auth.state().isAuthenticated);
  // Only the backend's own refusal speaks of credentials.
  EXPECT_EQ(auth.state().errorMessage->find("credentials"), std::string::npos) << *auth.state().errorMessage;

  // No answer within the deadline: it says it timed out.
  server.failNext("/auth/v1/token", StandInBackend::hang());
  EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  EXPECT_EQ(auth.state().errorKey, "auth.timedOutError");
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authTimedOutError());

  // The sign-in worked but the profile upsert did not: the backend holds the session, so the user
  // is signed in with the name from the account's metadata.
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::serverError());
  EXPECT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  EXPECT_TRUE(auth.state().isAuthenticated);
  EXPECT_EQ(auth.state().displayName, "Max");
  EXPECT_FALSE(auth.state().errorMessage);
}

// An auth answer without a readable message (a proxy's page, an empty body) is told in the user's
// language; the service's own clear messages stay as they are.
TEST(AuthCubitSignIn, AnAnswerWithoutAReadableMessageIsToldInTheUsersLanguage) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  for (const auto& fault : {StandInBackend::page(404, "<html><body>Not Found</body></html>"), StandInBackend::page(403, "")}) {
    server.failNext("/auth/v1/token", fault);
    EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
    EXPECT_EQ(auth.state().errorMessage, AppStrings::authServiceRefusedError(std::to_string(fault.status)));
    EXPECT_EQ(auth.state().errorMessage->find("The backend answered"), std::string::npos);
  }
  server.failNext("/auth/v1/recover", StandInBackend::page(404, ""));
  EXPECT_FALSE(stack.run([&](auto r) { auth.requestPasswordReset("max@x.io", r); }));
  EXPECT_EQ(auth.state().errorMessage, AppStrings::authServiceRefusedError("404"));
  EXPECT_FALSE(auth.state().isLoading);

  // An answer that came and was of no use is told as what it was, never as a lost connection.
  const struct {
    const char* name;
    StandInBackend::Fault fault;
    const char* key;
  } useless[] = {
      {"empty 200", StandInBackend::page(200, "", "application/json"), "auth.emptyAnswerError"},
      {"oversized", StandInBackend::huge(8u << 20, true), "auth.answerTooLargeError"},
      {"redirect elsewhere", StandInBackend::redirect("http://127.0.0.2:9/auth/v1/token"), "auth.redirectRefusedError"},
  };
  for (const auto& c : useless) {
    SCOPED_TRACE(c.name);
    server.failNext("/auth/v1/token", c.fault);
    EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
    EXPECT_EQ(auth.state().errorKey, std::optional<std::string>(c.key));
  }
}

// A trickling network holds a sign-in until the request deadline; leaving for local mode or
// another screen meanwhile drops its answer, which then signs nobody in.
TEST(AuthCubitSignIn, LeavingWhileASignInWaitsDropsItsLateAnswer) {
  struct Case {
    const char* name;
    std::function<void(AuthCubit&)> leave;
    bool guest;
  };
  const std::vector<Case> cases = {
      {"local mode", [](AuthCubit& a) { a.continueAsGuest(); }, true},
      {"another screen", [](AuthCubit& a) { a.leavePendingFlow(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser("max@x.io", "secret-1", "Max");
    server.failNext("/auth/v1/token", StandInBackend::delayed(std::chrono::milliseconds(300)));
    AuthStack stack(&server);
    auto& auth = stack.start();
    std::optional<bool> result;
    auth.signInWithPassword("max@x.io", "secret-1", [&](bool ok) { result = ok; });
    ASSERT_TRUE(auth.state().isLoading);
    c.leave(auth);
    EXPECT_FALSE(auth.state().isLoading) << "usable again at once";
    ASSERT_TRUE(RunMainLoopUntil([&] { return stack.client->lastSyncUnix().has_value(); })) << "the answer came";
    testing::DrainMainLoop();
    EXPECT_FALSE(result.has_value()) << "the flow left behind answers nobody";
    EXPECT_FALSE(auth.state().isAuthenticated);
    EXPECT_EQ(auth.state().isGuestMode, c.guest);
    EXPECT_FALSE(stack.client->currentUser());
    EXPECT_TRUE(server.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile").empty());
  }
}

TEST(AuthCubitSignIn, AStaleSessionOfAnotherAccountNeverStandsInForTheTypedOne) {
  StandInBackend server;
  server.addUser("anna@x.io", "secret-a", "Anna");
  server.addUser("ben@x.io", "secret-b", "Ben");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("anna@x.io", "secret-a", r); }));
  auth.continueAsGuest();  // Anna's backend session stays behind

  EXPECT_FALSE(stack.run([&](auto r) { auth.signInWithPassword("ben@x.io", "not-bens", r); }));
  EXPECT_FALSE(auth.state().isAuthenticated);
  EXPECT_EQ(auth.state().errorMessage, "Invalid login credentials");
  EXPECT_FALSE(stack.client->currentUser()) << "the stale session was dropped, not used";
}

// ---- sign-up and codes -----------------------------------------------------------------------

TEST(AuthCubitSignUp, ACodeStepKeepsThePendingFactsForTheVerification) {
  StandInBackend server;
  server.requireEmailConfirmation = true;
  server.acceptedOtpTypes = {"email"};  // the backend knows this code under the other type
  AuthStack stack(&server);
  auto& auth = stack.start();

  EXPECT_FALSE(stack.run([&](auto r) { auth.signUpWithPassword(" neo@x.io ", "  Neo  ", "secret-1", "secret-1", r); }));
  EXPECT_TRUE(auth.state().awaitingSignupOtp);
  EXPECT_EQ(auth.state().pendingEmail, "neo@x.io");
  EXPECT_EQ(auth.state().pendingDisplayName, "Neo");
  EXPECT_EQ(auth.state().infoMessage, AppStrings::authVerifyEmailSentMessage("neo@x.io"));
  EXPECT_EQ(server.requestsTo("/auth/v1/signup").back().json()["data"], (Json{{"display_name", "Neo"}}));
  EXPECT_TRUE(upsertBodies(server).empty());

  ASSERT_TRUE(stack.run([&](auto r) { auth.verifySignupOtp("", " 123456 ", r); }));
  const auto verifies = server.requestsTo("/auth/v1/verify");
  ASSERT_EQ(verifies.size(), 2u) << "refused as signup, tried once more as email";
  EXPECT_EQ(verifies[0].json()["type"], "signup");
  EXPECT_EQ(verifies[1].json(), (Json{{"type", "email"}, {"email", "neo@x.io"}, {"token", "123456"}}));
  EXPECT_EQ(upsertBodies(server).back(), (Json{{"p_display_name", "Neo"}, {"p_card_background_id", nullptr}, {"p_last_platform", "linux"}}));
  EXPECT_TRUE(auth.state().isAuthenticated);
  EXPECT_EQ(auth.state().displayName, "Neo");
  EXPECT_FALSE(auth.state().awaitingSignupOtp);
  EXPECT_FALSE(auth.state().pendingEmail);
}

TEST(AuthCubitSignUp, ABlankNameSendsNoMetadataButAnEmptyProfileName) {
  StandInBackend server;
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signUpWithPassword("neo@x.io", "   ", "secret-1", "secret-1", r); }));
  EXPECT_FALSE(server.requestsTo("/auth/v1/signup").back().json().contains("data"));
  EXPECT_EQ(upsertBodies(server).back(), (Json{{"p_display_name", ""}, {"p_card_background_id", nullptr}, {"p_last_platform", "linux"}}));

  // A code the backend refuses shows its words; a refused sign-up too.
  EXPECT_FALSE(stack.run([&](auto r) { auth.signUpWithPassword("neo@x.io", "", "secret-1", "secret-1", r); }));
  EXPECT_EQ(auth.state().errorMessage, "User already registered");
}

TEST(AuthCubitReset, RequestThenCompleteSignsIn) {
  StandInBackend server;
  server.addUser("max@x.io", "old-secret", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  auth.openPasswordReset(" max@x.io ");
  EXPECT_TRUE(auth.state().isPasswordResetMode);
  ASSERT_TRUE(stack.run([&](auto r) { auth.requestPasswordReset("max@x.io", r); }));
  EXPECT_TRUE(auth.state().passwordResetOtpSent);
  EXPECT_EQ(auth.state().infoMessage, AppStrings::authResetCodeSentMessage("max@x.io"));
  ASSERT_TRUE(stack.run([&](auto r) { auth.completePasswordReset("", "new-secret", "123456", r); }));
  EXPECT_TRUE(auth.state().isAuthenticated);
  EXPECT_FALSE(auth.state().isPasswordResetMode);
  EXPECT_EQ(server.requestsTo("/auth/v1/user").back().json(), (Json{{"password", "new-secret"}}));
  EXPECT_EQ(server.userByEmail("max@x.io")->password, "new-secret");
  EXPECT_EQ(upsertBodies(server).back(), (Json{{"p_card_background_id", nullptr}, {"p_last_platform", "linux"}}));
}

// The backend finds a function by the names of the parameters sent: every flow that signs in must
// call the profile function with the keys it declares, or the profile row is never written.
TEST(AuthCubitProfile, EveryFlowThatSignsInWritesTheProfileRow) {
  struct Case {
    const char* name;
    bool confirmEmail;
    std::function<void(AuthStack&, AuthCubit&)> flow;
  };
  const std::vector<Case> cases = {
      {"sign-in", false, [](AuthStack& s, AuthCubit& a) {
         ASSERT_TRUE(s.run([&](auto r) { a.signInWithPassword("max@x.io", "secret-1", r); }));
       }},
      {"sign-up answered with a session", false, [](AuthStack& s, AuthCubit& a) {
         ASSERT_TRUE(s.run([&](auto r) { a.signUpWithPassword("neo@x.io", "Neo", "secret-1", "secret-1", r); }));
       }},
      {"sign-up code", true, [](AuthStack& s, AuthCubit& a) {
         ASSERT_FALSE(s.run([&](auto r) { a.signUpWithPassword("neo@x.io", "Neo", "secret-1", "secret-1", r); }));
         ASSERT_TRUE(s.run([&](auto r) { a.verifySignupOtp("", "123456", r); }));
       }},
      {"password reset", false, [](AuthStack& s, AuthCubit& a) {
         ASSERT_TRUE(s.run([&](auto r) { a.requestPasswordReset("max@x.io", r); }));
         ASSERT_TRUE(s.run([&](auto r) { a.completePasswordReset("", "new-secret", "123456", r); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser("max@x.io", "secret-1", "Max");
    server.requireEmailConfirmation = c.confirmEmail;
    AuthStack stack(&server);
    auto& auth = stack.start();
    c.flow(stack, auth);
    ASSERT_TRUE(auth.state().userId);
    EXPECT_TRUE(server.refusedCalls.empty()) << server.refusedCalls.front();
    ASSERT_TRUE(server.profiles.count(*auth.state().userId));
    EXPECT_EQ(server.profiles[*auth.state().userId]["last_platform"], "linux");
  }

  // A later name change (no card chosen) writes the row too.
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  stack.runDone([&](auto done) { auth.updateProfileDisplayName("Maxi", std::nullopt, std::nullopt, std::nullopt, [done](auto) { done(); }); });
  EXPECT_TRUE(server.refusedCalls.empty());
  EXPECT_EQ(server.profiles[id]["display_name"], "Maxi");
}

// ---- session life ----------------------------------------------------------------------------

TEST(AuthCubitSession, SurvivesARestartAndEndsOnlyWhenTheBackendRefusesTheKeptSession) {
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  ASSERT_TRUE(stack.run([&](auto r) { stack.start().signInWithPassword("max@x.io", "secret-1", r); }));
  stack.store()->flush();
  stack.cubit->close();

  // Next run: a new client restores the kept session; the holder comes back signed in.
  stack.client = cloud_test::standInClient(server, cloud_test::fileStore(stack.folder(), server.url()));
  auto& again = stack.start();
  EXPECT_TRUE(again.state().isAuthenticated);
  EXPECT_EQ(again.state().userId, id);
  ASSERT_TRUE(stack.client->currentUser());

  // The account signed out on another device: the kept token is refused, and that ends it.
  stack.cubit->close();
  {
    auto elsewhere = cloud_test::standInClient(server);
    cloud_test::Awaited<BackendOutcome<BackendSession>> signedIn;
    elsewhere->signInWithPassword("max@x.io", "secret-1", signedIn.callback());
    ASSERT_TRUE(signedIn.wait());
    stack.runDone([&](auto done) { elsewhere->signOut(done); });
    ASSERT_TRUE(RunMainLoopUntil([&] { return !server.requestsTo("/auth/v1/logout").empty(); }));
  }
  stack.client = cloud_test::standInClient(server, cloud_test::fileStore(stack.folder(), server.url()));
  auto& third = stack.start();
  EXPECT_EQ(third.state(), AuthState{});
  EXPECT_EQ(stack.stored()["isAuthenticated"], false);
}

// A port on 127.0.0.1 that reads each request's first bytes and closes the connection without an
// answer: a backend that is away, which counts the session renewals tried on it.
class DroppingPort {
 public:
  DroppingPort() {
    service_ = g_socket_service_new();
    GError* error = nullptr;
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
    EXPECT_NE(port_, 0) << (error ? error->message : "");
    g_clear_error(&error);
    g_signal_connect(service_, "incoming", G_CALLBACK(&DroppingPort::incoming), this);
    g_socket_service_start(service_);
  }
  ~DroppingPort() {
    *alive_ = false;
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int renewals = 0;  // requests for a token by refresh token

 private:
  struct Read {
    DroppingPort* port;
    std::shared_ptr<bool> alive;
    GSocketConnection* connection;
  };
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* me = static_cast<DroppingPort*>(self);
    auto* read = new Read{me, me->alive_, G_SOCKET_CONNECTION(g_object_ref(connection))};
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), 512, G_PRIORITY_DEFAULT,
                                    nullptr, &DroppingPort::requestRead, read);
    return TRUE;
  }
  static void requestRead(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    if (GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, nullptr)) {
      gsize size = 0;
      const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      const std::string head(text ? text : "", size);
      if (*read->alive && head.starts_with("POST /auth/v1/token?grant_type=refresh_token")) ++read->port->renewals;
      g_bytes_unref(bytes);
    }
    g_io_stream_close(G_IO_STREAM(read->connection), nullptr, nullptr);
    g_object_unref(read->connection);
  }
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A backend that is away at start is no reason to sign the user out: the holder stays signed in,
// the stored state stays, and once the backend answers the renewed session carries on.
TEST(AuthCubitSession, ABackendAwayAtStartKeepsTheUserSignedIn) {
  enum class Down { no, refused, dropped };
  struct Case {
    const char* name;
    std::function<void(StandInBackend&)> fault;
    Down serverDown;
  };
  const std::vector<Case> cases = {
      {"connection refused", [](StandInBackend&) {}, Down::refused},
      {"connection dropped", [](StandInBackend&) {}, Down::dropped},
      {"503", [](StandInBackend& s) { s.failNext("/auth/v1/token", {StandInBackend::Fault::Kind::answer, 503, {{"message", "unavailable"}}, {}}); }, Down::no},
      {"rate limited", [](StandInBackend& s) { s.failNext("/auth/v1/token", StandInBackend::authError("slow down", 429)); }, Down::no},
      {"never answers", [](StandInBackend& s) { s.failNext("/auth/v1/token", StandInBackend::hang()); }, Down::no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    const std::string id = server.addUser("max@x.io", "secret-1", "Max");
    AuthStack stack(&server);
    ASSERT_TRUE(stack.run([&](auto r) { stack.start().signInWithPassword("max@x.io", "secret-1", r); }));
    stack.store()->flush();
    stack.cubit->close();

    c.fault(server);
    std::string url = server.url();
    if (c.serverDown == Down::refused) {
      StandInBackend gone;  // a port where nothing listens once it is destroyed
      url = gone.url();
    }
    DroppingPort dropping;
    if (c.serverDown == Down::dropped) url = dropping.url();
    auto options = cloud_test::standInOptions(server, cloud_test::fileStore(stack.folder(), server.url()));
    options.url = url;
    options.refreshRetryDelay = std::chrono::milliseconds(200);
    stack.client = SupabaseClient::create(options);
    auto& next = stack.start();
    ASSERT_TRUE(stack.restored);
    EXPECT_FALSE(stack.client->currentUser());
    EXPECT_TRUE(next.state().isAuthenticated);
    EXPECT_EQ(next.state().userId, id);
    EXPECT_EQ(stack.stored()["isAuthenticated"], true);
    if (c.serverDown == Down::refused) continue;
    if (c.serverDown == Down::dropped) {
      // The retries that follow keep it so while the backend stays away: a renewal is tried again
      // only after the one before failed.
      ASSERT_TRUE(RunMainLoopUntil([&] { return dropping.renewals >= 3; }));
      EXPECT_TRUE(next.state().isAuthenticated);
      EXPECT_EQ(stack.stored()["isAuthenticated"], true);
      continue;
    }

    // The backend answers again: the next retry renews the session.
    ASSERT_TRUE(RunMainLoopUntil([&] { return stack.client->currentUser().has_value(); }));
    EXPECT_TRUE(next.state().isAuthenticated);
    EXPECT_EQ(next.state().userId, id);
  }
}

TEST(AuthCubitSession, EventsWithASessionSignInEvenAGuest) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  auth.continueAsGuest();
  bool signedIn = false;
  stack.client->signInWithPassword("max@x.io", "secret-1", [&](auto) { signedIn = true; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return signedIn && auth.state().isAuthenticated; }));
  EXPECT_FALSE(auth.state().isGuestMode);
  EXPECT_EQ(auth.state().displayName, "Max");
  EXPECT_EQ(auth.state().effectiveUsername(), "Max");
}

TEST(AuthCubitSession, SignOutAlwaysEndsInTheInitialState) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/auth/v1/logout", StandInBackend::serverError());
  stack.runDone([&](auto done) { auth.signOut(done); });
  EXPECT_EQ(auth.state(), AuthState{});
  EXPECT_FALSE(stack.client->currentUser());
  EXPECT_EQ(stack.stored()["isAuthenticated"], false);
}

// A sign-out an earlier run could not finish is told from the start of the next run, and the word
// changes once it reaches the account.
TEST(AuthCubitSession, ASignOutOwedByTheLastRunIsToldAtStartUntilItReachesTheAccount) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1");
  AuthStack stack(&server, [](SupabaseClient::Options& options, testing::TempDir& folder) {
    options.signOutStore = cloud_test::signOutStore(folder, options.url);
    options.refreshRetryDelay = std::chrono::milliseconds(100);
  });
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), -1);
  stack.runDone([&](auto done) { auth.signOut(done); });
  ASSERT_TRUE(RunMainLoopUntil([&] { return auth.state().signOutNotice == AuthState::SignOutNotice::owed; }));
  stack.cubit->close();
  stack.client.reset();

  // The next run: still refused at first, then taken.
  stack.client = stack.newClient();
  auto& next = stack.start();
  EXPECT_EQ(next.state().signOutNotice, AuthState::SignOutNotice::owed) << "the owed sign-out is not told at start";
  const std::size_t tries = server.requestsTo("/auth/v1/logout").size();
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.requestsTo("/auth/v1/logout").size() >= tries + 2; }));
  EXPECT_EQ(next.state().signOutNotice, AuthState::SignOutNotice::owed);
  server.clearFaults();
  ASSERT_TRUE(RunMainLoopUntil([&] { return next.state().signOutNotice == AuthState::SignOutNotice::reached; }))
      << "the sign-out reached the account and nobody was told";
  EXPECT_EQ(server.liveSessions(), 0);
}

// ---- profile and account ---------------------------------------------------------------------

TEST(AuthCubitProfile, NameChangeWritesMetadataThenTheProfileWithOnlyTheGivenValues) {
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  stack.runDone([&](auto done) { auth.updateProfileDisplayName("Maxi", std::nullopt, "https://b/x.png", std::nullopt, [done](auto) { done(); }); });
  EXPECT_EQ(auth.state().displayName, "Maxi");
  EXPECT_EQ(server.requestsTo("/auth/v1/user").back().json(),
            (Json{{"data", {{"display_name", "Maxi"}, {"banner_url", "https://b/x.png"}}}}));
  EXPECT_EQ(upsertBodies(server).back(), (Json{{"p_display_name", "Maxi"}, {"p_banner_url", "https://b/x.png"}, {"p_card_background_id", nullptr}}));

  // A failed metadata write skips the upsert; the local name still changes.
  const auto upserts = upsertBodies(server).size();
  server.failNext("/auth/v1/user", StandInBackend::serverError());
  stack.runDone([&](auto done) { auth.updateProfileDisplayName("Mx", std::nullopt, std::nullopt, std::nullopt, [done](auto) { done(); }); });
  EXPECT_EQ(auth.state().displayName, "Mx");
  EXPECT_EQ(upsertBodies(server).size(), upserts);
  (void)id;
}

// A profile write is reported for what it was: in the account, or only on this computer.
TEST(AuthCubitProfile, AWriteTheAccountDidNotGetIsReportedAsNotSaved) {
  using Save = AuthCubit::ProfileSave;
  struct Case {
    const char* name;
    std::function<void(StandInBackend&, AuthStack&)> before;
    Save expected;
  };
  const std::vector<Case> cases = {
      {"saved", [](StandInBackend&, AuthStack&) {}, Save::savedToAccount},
      {"metadata refused", [](StandInBackend& s, AuthStack&) { s.failNext("/auth/v1/user", StandInBackend::authError("nope", 403)); },
       Save::notSavedToAccount},
      {"profile row refused", [](StandInBackend& s, AuthStack&) { s.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::serverError()); },
       Save::accountUpdatePending},
      // It answered, and said no: not "as soon as it answers again".
      {"profile row forbidden",
       [](StandInBackend& s, AuthStack&) {
         s.failNext("/rest/v1/rpc/rpc_upsert_user_profile", {StandInBackend::Fault::Kind::answer, 403,
                                                             {{"code", "42501"}, {"message", "permission denied"}}});
       },
       Save::accountRefused},
      // Signed out everywhere from another device: the session is over here too.
      {"session ended elsewhere",
       [](StandInBackend& s, AuthStack&) {
         s.failNext("/auth/v1/user", {StandInBackend::Fault::Kind::answer, 403,
                                      {{"code", 403}, {"error_code", "session_not_found"},
                                       {"msg", "Session from session_id claim in JWT does not exist"}}});
       },
       Save::sessionEnded},
      {"backend away", [](StandInBackend& s, AuthStack&) { s.failNext("/auth/v1/user", StandInBackend::hang()); }, Save::notSavedToAccount},
      // The token ran out while the machine slept: renewed, then written.
      {"after a suspend", [](StandInBackend& s, AuthStack&) { s.advanceClock(std::chrono::hours(2)); }, Save::savedToAccount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    const std::string id = server.addUser("max@x.io", "secret-1", "Max");
    AuthStack stack(&server);
    auto& auth = stack.start();
    ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
    c.before(server, stack);
    std::optional<Save> saved;
    auth.updateProfileDisplayName("Maxi", std::nullopt, std::nullopt, std::nullopt, [&](Save s) { saved = s; });
    ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(*saved, c.expected);
    if (c.expected == Save::sessionEnded) {
      // Signed out here too; the profile screen keeps the edit in the player's settings.
      EXPECT_FALSE(stack.client->currentUser());
      EXPECT_TRUE(stack.client->sessionRefused());
    } else {
      EXPECT_EQ(auth.state().displayName, "Maxi") << "kept on this computer in every case";
    }
    EXPECT_EQ(server.profiles[id]["display_name"] == "Maxi", c.expected == Save::savedToAccount);
    // "Sign in again to save this change": a change the account did not get goes with the next
    // sign-in of its user.
    const bool unsaved = c.expected == Save::notSavedToAccount || c.expected == Save::sessionEnded;
    EXPECT_EQ(auth.state().profileEditUnsaved, unsaved);
    if (!unsaved) continue;
    server.clearFaults();
    ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
    ASSERT_TRUE(RunMainLoopUntil([&] { return server.profiles[id]["display_name"] == "Maxi"; }))
        << "signing in again did not save it";
    EXPECT_EQ(server.userByEmail("max@x.io")->metadata["display_name"], "Maxi");
    EXPECT_FALSE(auth.state().profileEditUnsaved);
    EXPECT_EQ(auth.state().displayName, "Maxi");
  }

  // Nobody signed in: only this computer was meant.
  StandInBackend server;
  AuthStack stack(&server);
  auto& auth = stack.start();
  auth.continueAsGuest();
  std::optional<Save> saved;
  auth.updateProfileDisplayName("Guesty", std::nullopt, std::nullopt, std::nullopt, [&](Save s) { saved = s; });
  EXPECT_EQ(saved, Save::localOnly);
}

// A profile change whose user record was updated but whose profile row was not (the backend went
// away in between) leaves the two apart only until the backend answers again: then the row is written.
TEST(AuthCubitProfile, AProfileRowTheBackendDidNotGetIsWrittenWhenItAnswersAgain) {
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"));
  std::optional<AuthCubit::ProfileSave> saved;
  auth.updateProfileDisplayName("Ann Jumped", std::nullopt, std::nullopt, std::nullopt,
                                [&](AuthCubit::ProfileSave s) { saved = s; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
  EXPECT_EQ(*saved, AuthCubit::ProfileSave::accountUpdatePending);
  EXPECT_EQ(server.userByEmail("max@x.io")->metadata["display_name"], "Ann Jumped");
  // The row's name, when it has one.
  auto rowName = [&] {
    const Json& row = server.profiles[id];
    return row.is_object() && row.contains("display_name") && row["display_name"].is_string()
               ? row["display_name"].get<std::string>()
               : std::string();
  };
  EXPECT_NE(rowName(), "Ann Jumped");
  ASSERT_TRUE(RunMainLoopUntil([&] { return auth.state().accountOffline; }));

  // Anything the backend answers again brings the row along.
  Awaited<BackendOutcome<Json>> answer;
  stack.client->rpc("rpc_get_current_user_profile", Json::object(), answer.callback());
  ASSERT_TRUE(answer.wait().ok());
  EXPECT_TRUE(RunMainLoopUntil([&] { return rowName() == "Ann Jumped"; })) << "the profile row is still owed";
}

// With the tables down and the auth service up, the owed row waits longer after each failure:
// a token renewal is an answer of the auth service, not of the tables, and does not cut the wait.
TEST(AuthCubitProfile, RenewalsDoNotCutTheOwedRowsWait) {
  StandInBackend server;
  server.accessTokenLifetime = 2;  // renewed about every second
  server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"), -1);
  std::optional<AuthCubit::ProfileSave> saved;
  auth.updateProfileDisplayName("Ann Jumped", std::nullopt, std::nullopt, std::nullopt,
                                [&](AuthCubit::ProfileSave s) { saved = s; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
  ASSERT_EQ(*saved, AuthCubit::ProfileSave::accountUpdatePending);
  const std::size_t tries = upsertBodies(server).size();
  const int renewals = server.refreshCount;
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.refreshCount >= renewals + 4; }, 20000));
  // The first wait is 15 s; four renewals take about four. One timed try at most, not one a renewal.
  EXPECT_LE(upsertBodies(server).size(), tries + 1) << "the owed row was tried again at each renewal";

  // An answer of the tables themselves brings the row along at once.
  server.clearFaults();
  Awaited<BackendOutcome<Json>> answer;
  stack.client->rpc("rpc_get_current_user_profile", Json::object(), answer.callback());
  ASSERT_TRUE(answer.wait().ok());
  EXPECT_TRUE(RunMainLoopUntil([&] { return server.profiles[auth.state().userId.value_or("")]["display_name"] == "Ann Jumped"; }, 5000));
}

// A sign-up whose profile step the backend did not take lands signed in, is told so, and owes the
// row (with the typed name) until the backend answers again.
TEST(AuthCubitSignUp, AProfileStepThatFailedIsToldAndItsRowWrittenLater) {
  StandInBackend server;
  AuthStack stack(&server);
  auto& auth = stack.start();
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"));
  ASSERT_TRUE(stack.run([&](auto r) { auth.signUpWithPassword("neo@x.io", "Neo", "secret-1", "secret-1", r); }));
  EXPECT_TRUE(auth.state().isAuthenticated);
  EXPECT_EQ(auth.state().infoKey, std::optional<std::string>("auth.signupProfilePendingMessage")) << "not told";
  const std::string id = *auth.state().userId;
  EXPECT_FALSE(server.profiles.count(id) && server.profiles[id].contains("display_name"));

  Awaited<BackendOutcome<Json>> answer;
  stack.client->rpc("rpc_get_current_user_profile", Json::object(), answer.callback());
  ASSERT_TRUE(answer.wait().ok());
  ASSERT_TRUE(RunMainLoopUntil(
      [&] {
        return server.profiles.count(id) && server.profiles[id].contains("display_name") &&
               server.profiles[id]["display_name"] == "Neo";
      }))
      << "the row is still owed";

  // Refused (it answered): told as refused, not "as soon as the backend answers again".
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile",
                  {StandInBackend::Fault::Kind::answer, 403, {{"code", "42501"}, {"message", "permission denied"}}});
  ASSERT_TRUE(stack.run([&](auto r) { auth.signUpWithPassword("ann@x.io", "Ann", "secret-1", "secret-1", r); }));
  EXPECT_EQ(auth.state().infoKey, std::optional<std::string>("profile.accountRefusedUpdateToast"));
}

// What the account is owed when the program ends (a sign-up's profile row, an edit's row, an edit the
// user record did not get) is kept per backend and per user: a start against another backend sends
// it nothing, and the next start against this one writes it once the session is back.
TEST(AuthCubitProfile, WhatIsOwedAtTheEndReachesTheAccountAfterTheNextStart) {
  struct Case {
    const char* name;
    // Leaves "Neo" owed to the account of neo@x.io, signed in.
    std::function<void(StandInBackend&, AuthStack&)> owe;
  };
  const std::vector<Case> cases = {
      {"sign-up's profile step",
       [](StandInBackend& server, AuthStack& stack) {
         server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"), -1);
         ASSERT_TRUE(stack.run([&](auto r) { stack.cubit->signUpWithPassword("neo@x.io", "Neo", "secret-1", "secret-1", r); }));
         EXPECT_EQ(stack.cubit->state().infoKey, std::optional<std::string>("auth.signupProfilePendingMessage"));
       }},
      {"an edit's profile row",
       [](StandInBackend& server, AuthStack& stack) {
         server.addUser("neo@x.io", "secret-1", "Old");
         ASSERT_TRUE(stack.run([&](auto r) { stack.cubit->signInWithPassword("neo@x.io", "secret-1", r); }));
         server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"), -1);
         std::optional<AuthCubit::ProfileSave> saved;
         stack.cubit->updateProfileDisplayName("Neo", std::nullopt, std::nullopt, std::nullopt, [&](auto s) { saved = s; });
         ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
         EXPECT_EQ(*saved, AuthCubit::ProfileSave::accountUpdatePending);
       }},
      {"an edit the user record did not get",
       [](StandInBackend& server, AuthStack& stack) {
         server.addUser("neo@x.io", "secret-1", "Old");
         ASSERT_TRUE(stack.run([&](auto r) { stack.cubit->signInWithPassword("neo@x.io", "secret-1", r); }));
         server.failNext("/auth/v1/user", StandInBackend::page(503, "<html>down</html>"), -1);
         std::optional<AuthCubit::ProfileSave> saved;
         stack.cubit->updateProfileDisplayName("Neo", std::nullopt, std::nullopt, std::nullopt, [&](auto s) { saved = s; });
         ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
         EXPECT_EQ(*saved, AuthCubit::ProfileSave::notSavedToAccount);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server, other;
    AuthStack stack(&server);
    stack.start();
    c.owe(server, stack);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string id = *stack.cubit->state().userId;
    auto rowName = [&] {
      const Json& row = server.profiles[id];
      return row.is_object() && row.contains("display_name") && row["display_name"].is_string()
                 ? row["display_name"].get<std::string>()
                 : std::string();
    };
    ASSERT_NE(rowName(), "Neo");
    stack.store()->flush();
    stack.cubit->close();
    stack.client.reset();

    // A start against another backend (its own kept session: none).
    stack.client = cloud_test::standInClient(
        other, KeyringTokenStore::create(other.url(), (stack.folder().path() / "other_session").string(), false));
    stack.start();
    Awaited<BackendOutcome<Json>> answered;
    stack.client->rpc("rpc_get_current_user_profile", Json::object(), answered.callback());
    answered.wait();
    EXPECT_TRUE(other.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile").empty()) << "the other backend was sent the row";
    EXPECT_TRUE(other.requestsTo("/auth/v1/user").empty());
    stack.store()->flush();
    stack.cubit->close();
    stack.client.reset();

    // The next start against this backend, which answers again.
    server.clearFaults();
    stack.client = stack.newClient();
    auto& next = stack.start();
    ASSERT_TRUE(next.state().isAuthenticated);
    EXPECT_TRUE(RunMainLoopUntil([&] { return rowName() == "Neo"; }, 5000))
        << "the owed change did not reach the backend's row after the next start; the row says \"" << rowName() << "\"";
    EXPECT_EQ(server.userByEmail("neo@x.io")->metadata["display_name"], "Neo");
    EXPECT_TRUE(RunMainLoopUntil([&] { return !next.state().profileEditUnsaved; }));
    // Written once: the start after that owes nothing.
    const auto owed = stack.folder().path() / "data" / "backend_session_owed_profile";
    EXPECT_TRUE(RunMainLoopUntil([&] { return !std::filesystem::exists(owed); })) << "still owed: " << owed;
  }
}

// An owed edit goes at the next start only over a row that did not change after it was made: a
// newer change of the row (made on another device meanwhile) stays, and is what the user is shown.
// Owed values kept without a time (by an earlier version) go as they always did.
TEST(AuthCubitProfile, AnOwedEditNeverOverwritesANewerChangeOfTheRow) {
  struct Case {
    const char* name;
    bool userRecordOwed;  // the edit reached neither record (else only the row is owed)
    int rowChangedAfter;  // seconds from the owed edit to the row's change elsewhere
    bool keptWithoutTime;
    const char* rowAfter;
  };
  const Case cases[] = {
      {"row changed after the owed row", false, 1, false, "Phone"},
      {"row changed after the owed edit", true, 1, false, "Phone"},
      {"row changed before the owed row", false, -1, false, "Neo"},
      {"row changed before the owed edit", true, -1, false, "Neo"},
      {"owed row kept without a time", false, 1, true, "Neo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    const std::string id = server.addUser("neo@x.io", "secret-1", "Old");
    AuthStack stack(&server);
    auto& auth = stack.start();
    ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("neo@x.io", "secret-1", r); }));
    server.failNext(c.userRecordOwed ? "/auth/v1/user" : "/rest/v1/rpc/rpc_upsert_user_profile",
                    StandInBackend::page(503, "<html>down</html>"), -1);
    std::optional<AuthCubit::ProfileSave> saved;
    auth.updateProfileDisplayName("Neo", std::nullopt, std::nullopt, std::nullopt, [&](auto s) { saved = s; });
    ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
    stack.store()->flush();
    stack.cubit->close();
    stack.client.reset();

    // When the edit was made, as kept with it.
    const auto owedFile = stack.folder().path() / "data" / "backend_session_owed_profile";
    Json owed = Json::parse(std::ifstream(owedFile), nullptr, false);
    const char* part = c.userRecordOwed ? "edit" : "row";
    ASSERT_TRUE(owed.is_object() && owed[id][part]["made_at"]["display_name"].is_string()) << owed.dump();
    GDateTime* made = g_date_time_new_from_iso8601(owed[id][part]["made_at"]["display_name"].get<std::string>().c_str(), nullptr);
    ASSERT_NE(made, nullptr);
    GDateTime* changed = g_date_time_add_seconds(made, c.rowChangedAfter);
    gchar* changedText = g_date_time_format_iso8601(changed);
    // Changed on another device: the backend's row has another name, stamped then.
    server.profiles[id]["display_name"] = "Phone";
    server.profiles[id]["updated_at"] = changedText;
    g_free(changedText);
    g_date_time_unref(changed);
    g_date_time_unref(made);
    if (c.keptWithoutTime) {
      owed[id][part].erase("made_at");
      std::ofstream(owedFile) << owed.dump();
    }

    server.clearFaults();
    const std::size_t upsertsBefore = upsertBodies(server).size();
    stack.client = stack.newClient();
    auto& next = stack.start();
    ASSERT_TRUE(next.state().isAuthenticated);
    ASSERT_TRUE(RunMainLoopUntil([&] { return !std::filesystem::exists(owedFile); }, 5000)) << "still owed";
    EXPECT_EQ(server.profiles[id]["display_name"], std::string(c.rowAfter));
    const std::string shown = c.rowAfter;
    EXPECT_TRUE(RunMainLoopUntil([&] { return next.state().displayName == shown; }))
        << "shown: " << next.state().displayName.value_or("(none)");
    EXPECT_FALSE(next.state().profileEditUnsaved);
    EXPECT_FALSE(next.state().errorMessage.has_value());
    if (shown == "Phone") EXPECT_EQ(upsertBodies(server).size(), upsertsBefore) << "the dropped edit was sent";
    if (shown == "Phone" && c.userRecordOwed) EXPECT_EQ(server.userByEmail("neo@x.io")->metadata["display_name"], std::string("Old"));
  }
}

// A profile row owed to the account when its session ends on another device stays owed to that
// user (on this computer, for this backend) and reaches the account at their next sign-in here.
TEST(AuthCubitProfile, AnOwedRowOutlivesASessionEndedElsewhereAndGoesAtTheNextSignIn) {
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Old");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"), -1);
  std::optional<AuthCubit::ProfileSave> saved;
  auth.updateProfileDisplayName("Neo", std::nullopt, std::nullopt, std::nullopt, [&](auto s) { saved = s; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return saved.has_value(); }));
  ASSERT_EQ(*saved, AuthCubit::ProfileSave::accountUpdatePending);

  // Signed out everywhere from another device: the auth service says so at this computer's next
  // request with the session.
  server.failNext("/auth/v1/user", {StandInBackend::Fault::Kind::answer, 403,
                                    {{"code", 403}, {"error_code", "session_not_found"},
                                     {"msg", "Session from session_id claim in JWT does not exist"}}});
  Awaited<BackendOutcome<BackendUser>> asked;
  stack.client->fetchUser(asked.callback());
  asked.wait();
  ASSERT_TRUE(RunMainLoopUntil([&] { return !auth.state().isAuthenticated; })) << "the session did not end here";
  server.clearFaults();

  // Signed in again a minute later: the sign-in's own write of the row is newer than the owed row,
  // and is no change made elsewhere.
  server.advanceClock(std::chrono::seconds(60));
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  auto rowName = [&] {
    const Json& row = server.profiles[id];
    return row.is_object() && row.contains("display_name") && row["display_name"].is_string()
               ? row["display_name"].get<std::string>()
               : std::string();
  };
  EXPECT_TRUE(RunMainLoopUntil([&] { return rowName() == "Neo"; }, 5000))
      << "the owed row was dropped (with the session, or as older than the sign-in's own write); the row says \""
      << rowName() << "\"";
}

// A remembered sign-in whose start finds no session for the configured backend (the session was
// kept under another name, or for another backend) shows the user signed out and says why; what
// is kept for the other backend stays as it was.
TEST(AuthCubitSession, ARememberedSignInWithoutASessionHereIsSignedOutWithWhy) {
  struct Case {
    const char* name;
    bool anotherBackend;  // else: the same backend, its session file gone (kept under an old name)
  };
  for (const Case& c : {Case{"another backend", true}, Case{"a session kept under an old name", false}}) {
    SCOPED_TRACE(c.name);
    StandInBackend server, other;
    server.addUser("max@x.io", "secret-1", "Max");
    AuthStack stack(&server);
    ASSERT_TRUE(stack.run([&](auto r) { stack.start().signInWithPassword("max@x.io", "secret-1", r); }));
    stack.store()->flush();
    stack.cubit->close();
    stack.client.reset();
    const auto kept = stack.folder().path() / "data" / "backend_session";
    ASSERT_TRUE(std::filesystem::exists(kept));
    std::string keptToken;
    if (c.anotherBackend) {
      stack.client = cloud_test::standInClient(
          other, KeyringTokenStore::create(other.url(), (stack.folder().path() / "other_session").string(), false));
    } else {
      std::filesystem::rename(kept, stack.folder().path() / "data" / "old_name");
      stack.client = stack.newClient();
    }
    auto& next = stack.start();
    EXPECT_FALSE(next.state().isAuthenticated) << "shown signed in with no session";
    EXPECT_FALSE(next.state().isGuestMode);
    ASSERT_EQ(next.state().infoKey, std::optional<std::string>(AuthCubit::kNoSessionKey));
    const std::string host = (c.anotherBackend ? other : server).url().substr(std::string("http://").size());
    EXPECT_EQ(next.state().infoMessage, AppStrings::byKey(AuthCubit::kNoSessionKey, {host}));
    EXPECT_NE(next.state().infoMessage->find("Sign in again"), std::string::npos) << *next.state().infoMessage;
    EXPECT_EQ(stack.stored()["isAuthenticated"], false);
    if (c.anotherBackend) EXPECT_TRUE(std::filesystem::exists(kept)) << "the other backend's session was touched";
    EXPECT_EQ(server.liveSessions(), 1) << "the kept session was ended";
  }
}

// A sign-out the last run owed that goes through at the first try of this one is told as having
// reached the account, even when the holder starts before the owed sign-out is read.
TEST(AuthCubitSession, ASignOutOwedByTheLastRunThatGoesAtOnceIsToldAsReached) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1");
  AuthStack stack(&server, [](SupabaseClient::Options& options, testing::TempDir& folder) {
    options.signOutStore = cloud_test::signOutStore(folder, options.url);
    options.refreshRetryDelay = std::chrono::milliseconds(100);
  });
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), -1);
  stack.runDone([&](auto done) { auth.signOut(done); });
  ASSERT_TRUE(RunMainLoopUntil([&] { return auth.state().signOutNotice == AuthState::SignOutNotice::owed; }));
  stack.cubit->close();
  stack.client.reset();
  server.clearFaults();

  // The next run: the holder is there before the client reads what was owed (a keyring answers late).
  stack.client = stack.newClient();
  auto& next = stack.start(/*restore=*/false);
  stack.client->initialize({});
  EXPECT_TRUE(RunMainLoopUntil([&] { return next.state().signOutNotice == AuthState::SignOutNotice::reached; }))
      << "the sign-out reached the account at once and nobody was told";
  EXPECT_EQ(server.liveSessions(), 0);
}

// Signed in while the backend is away: the account says it is offline (with when it last synced)
// and says so no longer once the backend answers again.
TEST(AuthCubitSession, TheAccountSaysItIsOfflineUntilTheBackendAnswersAgain) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1", "Max");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  ASSERT_TRUE(RunMainLoopUntil([&] { return auth.state().lastSyncAt.has_value(); }));
  EXPECT_FALSE(auth.state().accountOffline);
  // The backend's last answer: the sign-in's profile write may have come a second after the token
  // the account last showed.
  const auto synced = stack.client->lastSyncUnix();
  ASSERT_TRUE(synced);
  EXPECT_GE(*synced, *auth.state().lastSyncAt);

  server.failNext("/auth/v1/token", StandInBackend::page(503, "<html>Service Unavailable</html>"), -1);
  stack.client->refreshSession(nullptr);
  ASSERT_TRUE(RunMainLoopUntil([&] { return auth.state().accountOffline; }));
  EXPECT_TRUE(auth.state().isAuthenticated);
  EXPECT_EQ(auth.state().lastSyncAt, synced);

  server.clearFaults();
  stack.client->refreshSession(nullptr);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !auth.state().accountOffline; }));
  EXPECT_TRUE(auth.state().isAuthenticated);
}

TEST(AuthCubitProfile, DeletionFallsBackToTheRpcThenSignsOutAndNeedsASession) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1");
  AuthStack stack(&server);
  auto& auth = stack.start();
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("max@x.io", "secret-1", r); }));
  server.failNext("/functions/v1/account-webhook", StandInBackend::serverError());
  std::optional<AccountDeletion> deleted;
  stack.runDone([&](auto done) { auth.deleteCurrentAccount([&, done](AccountDeletion ok) { deleted = ok; done(); }); });
  EXPECT_EQ(deleted, AccountDeletion::deleted) << "the fallback deleted it";
  ASSERT_EQ(server.requestsTo("/functions/v1/account-webhook").size(), 1u);
  EXPECT_EQ(server.requestsTo("/functions/v1/account-webhook")[0].json(), (Json{{"action", "delete_my_account"}}));
  const auto rpc = server.requestsTo("/rest/v1/rpc/rpc_delete_my_account");
  ASSERT_EQ(rpc.size(), 1u);
  EXPECT_EQ(rpc[0].header("authorization").rfind("Bearer access-", 0), 0u) << "sent with the user's own token";
  EXPECT_EQ(auth.state(), AuthState{});
  EXPECT_FALSE(server.userByEmail("max@x.io"));

  // Signed out, deletion sends nothing at all, and says so.
  server.requests.clear();
  stack.runDone([&](auto done) { auth.deleteCurrentAccount([&, done](AccountDeletion ok) { deleted = ok; done(); }); });
  EXPECT_TRUE(server.requests.empty());
  EXPECT_EQ(deleted, AccountDeletion::failed);

  // Both calls failing is not a deletion.
  server.addUser("eve@x.io", "secret-2");
  ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword("eve@x.io", "secret-2", r); }));
  server.failNext("/functions/v1/account-webhook", StandInBackend::serverError());
  server.failNext("/rest/v1/rpc/rpc_delete_my_account", StandInBackend::serverError());
  stack.runDone([&](auto done) { auth.deleteCurrentAccount([&, done](AccountDeletion ok) { deleted = ok; done(); }); });
  EXPECT_EQ(deleted, AccountDeletion::failed);
  EXPECT_EQ(auth.state(), AuthState{}) << "signed out all the same";

  // A function that answers 2xx and leaves the account standing is no deletion: sent, not confirmed.
  for (const char* how : {"kept", "unanswered check"}) {
    SCOPED_TRACE(how);
    server.addUser(std::string(how) + "@x.io", "secret-3");
    ASSERT_TRUE(stack.run([&](auto r) { auth.signInWithPassword(std::string(how) + "@x.io", "secret-3", r); }));
    server.failNext("/functions/v1/account-webhook", StandInBackend::wrongShape({{"deleted", true}}));
    if (std::string(how) == "unanswered check") server.failNext("/auth/v1/user", StandInBackend::page(503, ""));
    stack.runDone([&](auto done) { auth.deleteCurrentAccount([&, done](AccountDeletion ok) { deleted = ok; done(); }); });
    EXPECT_EQ(deleted, AccountDeletion::unconfirmed);
    EXPECT_TRUE(server.userByEmail(std::string(how) + "@x.io"));
  }
}

TEST(AuthServices, RegistersTheHolderOverTheInstalledClient) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1");
  AuthStack stack(&server);  // for its state store
  SupabaseClient::install(stack.client);
  ServiceRegistry registry;
  registerAuthServices(registry);
  auto auth = registry.get<AuthCubit>();
  EXPECT_EQ(registry.get<AuthRepository>(), registry.get<AuthRepository>());
  EXPECT_TRUE(stack.run([&](auto r) { auth->signInWithPassword("max@x.io", "secret-1", r); }));
  EXPECT_EQ(stack.client->currentUser()->email, "max@x.io");
  auth->close();
  registry.reset();
  SupabaseClient::install(nullptr);
}

}  // namespace
}  // namespace kestrune
