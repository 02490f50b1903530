// The program pointed at a stand-in backend by its environment: it signs in, comes back signed in
// after a restart (a new process), and relays through the backend's realtime channel. Each run is
// this test binary started again as the program (the entry point with a stand-in host), driving the
// account holder the login screen drives; the stand-in backend and a phone on the channel live in
// the test process.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/core/cloud/supabase_client.h"
#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_service.h"
#include "app/core/platform/app_paths.h"
#include "app/core/storage/state_store.h"
#include "app/features/auth/auth_cubit.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/app/entry/fake_engine_host.h"

namespace kestrune::entry_test {

namespace {

constexpr const char kEmail[] = "max@example.com";
constexpr const char kPassword[] = "secret-1";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Waits for the kept session to come back.
bool RunMainLoopUntilSession(const std::shared_ptr<SupabaseClient>& backend) {
  return backend && testing::RunMainLoopUntil([&] { return backend->currentUser().has_value(); }, 30000);
}

}  // namespace

// One run of the program. "signin": signs in and ends. "offline": reports the account it came back
// with once the backend was tried (it is not there) and ends. "restart": reports the account it came
// back with, invites a phone through the relay once the channel is joined, and runs until stopped.
int runAccountChild(const std::string& phase) {
  // "edit:NAME": once the kept session is back, the profile's name becomes NAME; says how it was
  // saved and runs until stopped. A second window of the program beside a first one runs it too.
  const bool edit = phase.rfind("edit:", 0) == 0;
  const bool besideAnother = phase.rfind("edit-beside:", 0) == 0 || phase == "signout-beside";
  if (!besideAnother) {
    // Ports of its own, so that tests running beside it keep the room's default ones.
    auto store = StateStore::open(applicationSupportDir() + "/hydrated_state");
    if (!store) return 5;
    const int base = 40000 + static_cast<int>(getpid() % 10000) * 2;
    store->write(PairingRoomService::kSettingsKey, nlohmann::json{{"roomPort", base - 1}, {"baseRelayPort", base}});
    if (!store->flush()) return 5;
  }
  FakeHost host;
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  if (kestrune_app_main(&context) != 0) return 3;
  gtk_widget_show(host.window);
  auto auth = getIt().get<AuthCubit>();

  if (phase == "signin") {
    std::optional<bool> signedIn;
    auth->signInWithPassword(kEmail, kPassword, [&](bool ok) { signedIn = ok; });
    testing::RunMainLoopUntil([&] { return signedIn.has_value(); });
    say("signin " + std::to_string(signedIn.value_or(false)) + " " + auth->state().userId.value_or("-"));
    StateStore::installed()->flush();
    return 0;
  }

  const auto backend = SupabaseClient::installed();
  if (phase == "watch") {
    // A window left open: says when its kept session is back, and when it shows the user signed
    // out (or that it still shows them signed in after a while).
    if (!RunMainLoopUntilSession(backend)) return 7;
    say("in");
    const bool out = testing::RunMainLoopUntil([&] { return !auth->state().isAuthenticated; }, 60000);
    say(out ? "out" : "still in");
    StateStore::installed()->flush();
    return 0;
  }
  if (phase == "signout-beside") {
    // A second window: signs out once its kept session is back, and ends once the sign-out is
    // owed (the backend did not take it) or done.
    if (!RunMainLoopUntilSession(backend)) return 7;
    auth->signOut();
    testing::RunMainLoopUntil([&] { return !auth->state().isAuthenticated && !backend->currentUser(); });
    testing::RunMainLoopUntil(
        [&] { return !backend->signOutOwed() || auth->state().signOutNotice == AuthState::SignOutNotice::owed; }, 30000);
    say("signed out " + std::to_string(backend->signOutOwed()));
    return 0;
  }
  if (phase == "owed") {
    // A start after a sign-out the backend did not take: says whether it came back signed in once
    // the owed sign-out went through.
    const bool reached = testing::RunMainLoopUntil(
        [&] { return auth->state().signOutNotice == AuthState::SignOutNotice::reached; }, 60000);
    say("owed " + std::to_string(!reached) + " " + std::to_string(auth->state().isAuthenticated) + " " +
        std::to_string(backend->currentUser().has_value()));
    return 0;
  }
  if (edit || besideAnother) {
    const std::string name = phase.substr(phase.find(':') + 1);
    if (!RunMainLoopUntilSession(backend)) return 7;
    std::optional<AuthCubit::ProfileSave> saved;
    auth->updateProfileDisplayName(name, std::nullopt, std::nullopt, std::nullopt, [&](auto s) { saved = s; });
    testing::RunMainLoopUntil([&] { return saved.has_value(); });
    say("edit " + name + " " + std::to_string(saved ? static_cast<int>(*saved) : -1) + " " +
        std::to_string(StateStore::installed()->isInMemory()));
    // The window beside the first ends once it has said it; the first runs until stopped.
    if (besideAnother) return 0;
    gtk_main();
    return 4;  // the signal ends the program before this
  }
  if (phase == "resume") {
    gtk_main();
    return 4;
  }
  if (phase == "offline") {
    // The restore of the kept session found the backend away (then it has run to its end).
    testing::RunMainLoopUntil([&] { return backend && backend->isOffline(); });
    say("offline " + std::to_string(auth->state().isAuthenticated) + " " + auth->state().userId.value_or("-"));
    StateStore::installed()->flush();
    return 0;
  }
  say("restored " + std::to_string(auth->state().isAuthenticated) + " " + auth->state().userId.value_or("-") + " " +
      std::to_string(backend && backend->currentUser().has_value()));
  auto channel = backend->realtime()->channel(PairingRoomService::kRealtimeTopic);
  if (!testing::RunMainLoopUntil([&] { return channel->status() == RealtimeChannel::Status::joined; }, 60000)) {
    say("the relay channel was not joined");
    return 6;
  }
  LanDiscoveredDevice phone;
  phone.deviceId = "phone-relay";
  phone.playerName = "Rae";
  phone.localAddress = "192.168.50.7";  // never dialled: the room's sockets stay in this namespace
  phone.listeningPort = 27000;
  getIt().get<PairingRoomService>()->inviteDiscoveredDevice(phone, 2);
  say("invited");
  gtk_main();
  return 4;  // the signal ends the program before this
}

namespace {

using testing::RunMainLoopUntil;
using testing::StandInBackend;

class ProgramRun {
 public:
  // `url`: where the program looks for the backend, when not at the stand-in.
  ProgramRun(const std::string& phase, const StandInBackend& server, const std::filesystem::path& home,
             const std::string& url = {}) {
    std::string self(1024, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    self.resize(static_cast<size_t>(std::max<ssize_t>(length, 0)));
    gchar** envp = g_get_environ();
    envp = g_environ_unsetenv(envp, "UI_TEST");  // a normal run: the room ticks and joins the relay
    envp = g_environ_setenv(envp, "HOME", home.c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    envp = g_environ_setenv(envp, "KESTRUNE_BACKEND_URL", (url.empty() ? server.url() : url).c_str(), TRUE);
    envp = g_environ_setenv(envp, "KESTRUNE_BACKEND_KEY", StandInBackend::kKey, TRUE);
    // No desktop keyring here: the session goes to the private file, so the run never waits on a
    // keyring prompt.
    envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), TRUE);
    envp = g_environ_setenv(envp, "ASAN_OPTIONS", "detect_leaks=0:detect_odr_violation=0", TRUE);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_set_environ(launcher, envp);
    g_strfreev(envp);
    const gchar* args[] = {self.c_str(), "--account-child", phase.c_str(), nullptr};
    process_ = g_subprocess_launcher_spawnv(launcher, args, nullptr);
    g_object_unref(launcher);
    if (!process_) return;
    g_subprocess_wait_async(process_, nullptr,
                            [](GObject*, GAsyncResult*, gpointer ended) { *static_cast<bool*>(ended) = true; },
                            &ended_);
  }
  ~ProgramRun() {
    stop();
    if (process_) g_object_unref(process_);
  }

  // Serves the stand-in backend (it runs on this loop) until the program ends; a generous
  // deadline, as a sanitized program started on a loaded machine takes its time.
  bool waitForExit(int timeoutMs = 60000) { return RunMainLoopUntil([&] { return ended_; }, timeoutMs); }
  void stop() {
    if (!process_ || ended_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    waitForExit();
  }
  // Everything the program printed (read once it has ended).
  std::string output() {
    if (!process_ || !ended_) return {};
    std::string text(4096, '\0');
    gsize read = 0;
    g_input_stream_read_all(g_subprocess_get_stdout_pipe(process_), text.data(), text.size(), &read, nullptr, nullptr);
    text.resize(read);
    return text;
  }
  bool started() const { return process_ != nullptr; }

 private:
  GSubprocess* process_ = nullptr;
  bool ended_ = false;
};

TEST(ProgramWithBackend, SignsInStaysSignedInThroughARunWithoutBackendAndRelaysAfterARestart) {
  testing::TempDir home;
  StandInBackend server;
  const std::string id = server.addUser(kEmail, kPassword, "Max");

  // A phone on the relay channel, patient: this process is busy serving the program meanwhile.
  auto phoneClient = cloud_test::patientStandInClient(server);
  auto phone = phoneClient->channel(PairingRoomService::kRealtimeTopic);
  std::vector<nlohmann::ordered_json> heard;
  phone->onBroadcast(PairingRoomService::kRealtimeEvent, [&](const auto& payload) { heard.push_back(payload); });
  cloud_test::Awaited<BackendStatus> joined;
  phone->subscribe(joined.callback());
  ASSERT_FALSE(joined.wait());

  {
    ProgramRun first("signin", server, home.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.output(), "signin 1 " + id + "\n");
  }
  EXPECT_EQ(server.requestsTo("/rest/v1/rpc/rpc_list_profile_backgrounds").size(), 1u)
      << "the card-background list is fetched once the backend is up";
  const auto tokenFile = home.path() / "data" / kApplicationId / KeyringTokenStore::fallbackFileName(server.url());
  struct stat info {};
  ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0) << "the session is kept for the next run";
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const int refreshesBefore = server.refreshCount;

  // A run while the backend cannot be reached (connection refused) keeps the user signed in, and
  // keeps both the stored state and the session for the next run.
  {
    std::string deadUrl;
    {
      StandInBackend gone;
      deadUrl = gone.url();
    }
    // The session kept for that address (each address has its own): only the backend is away.
    const auto deadTokenFile = home.path() / "data" / kApplicationId / KeyringTokenStore::fallbackFileName(deadUrl);
    std::filesystem::copy_file(tokenFile, deadTokenFile);
    ProgramRun offline("offline", server, home.path(), deadUrl);
    ASSERT_TRUE(offline.started());
    ASSERT_TRUE(offline.waitForExit());
    EXPECT_EQ(offline.output(), "offline 1 " + id + "\n");
    ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0) << "the kept session survives the outage";
  }

  ProgramRun second("restart", server, home.path());
  ASSERT_TRUE(second.started());
  const auto inviteHeard = [&] {
    return std::any_of(heard.begin(), heard.end(), [](const auto& p) { return p.value("kind", "") == "lan_invite"; });
  };
  if (!RunMainLoopUntil(inviteHeard, 60000)) {
    second.stop();
    FAIL() << "the invite did not cross the realtime channel; the program said: " << second.output();
  }
  second.stop();
  EXPECT_EQ(second.output(), "restored 1 " + id + " 1\ninvited\n");
  EXPECT_EQ(server.refreshCount, refreshesBefore + 1) << "the kept session was renewed at start";
  const auto invite = *std::find_if(heard.begin(), heard.end(), [](const auto& p) { return p.value("kind", "") == "lan_invite"; });
  EXPECT_EQ(invite["targetDeviceId"], "phone-relay");
  EXPECT_EQ(invite["preferredSlot"], 2);

  // The program joined the channel as the signed-in user.
  const bool joinedAsUser = std::any_of(server.realtimeFrames.begin(), server.realtimeFrames.end(), [](const auto& f) {
    return f.value("event", "") == "phx_join" && f["payload"].value("access_token", "").rfind("access-", 0) == 0;
  });
  EXPECT_TRUE(joinedAsUser);
}

// Two windows of the program on one home, signed in to one account, each edit the profile's name
// while the backend's tables do not answer: both say the change is saved for later. Once both are
// closed, the next start writes the later edit (the second window's) to the account's row.
TEST(ProgramWithBackend, ASecondWindowsOwedProfileEditReachesTheRowAfterBothCloseAndARestart) {
  testing::TempDir home;
  StandInBackend server;
  const std::string id = server.addUser(kEmail, kPassword, "Max");
  {
    ProgramRun signin("signin", server, home.path());
    ASSERT_TRUE(signin.waitForExit());
    ASSERT_EQ(signin.output(), "signin 1 " + id + "\n");
  }
  auto rowName = [&] {
    const auto& row = server.profiles[id];
    return row.is_object() && row.contains("display_name") && row["display_name"].is_string()
               ? row["display_name"].get<std::string>()
               : std::string();
  };
  auto upsertTried = [&](const std::string& name) {
    for (const auto& request : server.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile")) {
      if (request.json().value("p_display_name", "") == name) return true;
    }
    return false;
  };
  server.failNext("/rest/v1/rpc/rpc_upsert_user_profile", StandInBackend::page(503, "<html>down</html>"), -1);
  const int pending = static_cast<int>(AuthCubit::ProfileSave::accountUpdatePending);
  ProgramRun first("edit:First", server, home.path());
  ASSERT_TRUE(RunMainLoopUntil([&] { return upsertTried("First"); }, 60000)) << "the first window's edit";
  {
    ProgramRun second("edit-beside:Second", server, home.path());
    ASSERT_TRUE(second.waitForExit()) << "the second window's edit";
    EXPECT_TRUE(upsertTried("Second"));
    EXPECT_EQ(second.output(), "edit Second " + std::to_string(pending) + " 1\n")
        << "the second window (its store in memory) did not promise the change for later";
  }
  first.stop();
  EXPECT_EQ(first.output(), "edit First " + std::to_string(pending) + " 0\n");
  EXPECT_EQ(server.userByEmail(kEmail)->metadata["display_name"], "Second");
  EXPECT_NE(rowName(), "Second");

  server.clearFaults();
  ProgramRun next("resume", server, home.path());
  EXPECT_TRUE(RunMainLoopUntil([&] { return rowName() == "Second"; }, 60000))
      << "after both windows closed and a restart the row says \"" << rowName() << "\"";
  next.stop();
  EXPECT_EQ(rowName(), "Second");
}

// Two windows of the program on one home, signed in, and a backend that does not take the logout.
// A sign-out in the second window signs the computer out: the first window shows the user signed
// out by its next renewal and keeps nothing, the next start is signed out, and the owed sign-out,
// once the backend answers, ends the session this computer had.
TEST(ProgramWithBackend, ASignOutInOneWindowSignsEveryWindowOutAndItsOwedLogoutEndsTheSession) {
  testing::TempDir home;
  StandInBackend server;
  server.accessTokenLifetime = 20;  // each window renews every ten seconds
  const std::string id = server.addUser(kEmail, kPassword, "Max");
  {
    ProgramRun signin("signin", server, home.path());
    ASSERT_TRUE(signin.waitForExit());
    ASSERT_EQ(signin.output(), "signin 1 " + id + "\n");
  }
  const auto tokenFile = home.path() / "data" / kApplicationId / KeyringTokenStore::fallbackFileName(server.url());
  ASSERT_TRUE(std::filesystem::exists(tokenFile));
  server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), -1);

  auto kept = [&] {
    gchar* text = nullptr;
    gsize length = 0;
    std::string contents;
    if (g_file_get_contents(tokenFile.c_str(), &text, &length, nullptr)) contents.assign(text, length);
    g_free(text);
    return contents;
  };
  const std::string keptAtStart = kept();
  ProgramRun first("watch", server, home.path());
  const int refreshesBefore = server.refreshCount;
  // The first window has renewed and kept the new session before the second starts: the second
  // then starts from the token kept, not from the one the first used up on its way.
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.refreshCount > refreshesBefore && kept() != keptAtStart; }, 60000))
      << "the first window";
  {
    ProgramRun second("signout-beside", server, home.path());
    ASSERT_TRUE(second.waitForExit()) << "the second window's sign-out";
    EXPECT_EQ(second.output(), "signed out 1\n");
  }
  EXPECT_FALSE(std::filesystem::exists(tokenFile)) << "the sign-out kept the session";
  ASSERT_TRUE(first.waitForExit(90000));
  EXPECT_EQ(first.output(), "in\nout\n") << "the first window still shows the user signed in";
  EXPECT_FALSE(std::filesystem::exists(tokenFile)) << "the first window kept its session again";
  EXPECT_EQ(server.liveSessions(), 1) << "the logout was not taken, so the session still stands";

  server.clearFaults();
  ProgramRun next("owed", server, home.path());
  ASSERT_TRUE(next.waitForExit());
  EXPECT_EQ(next.output(), "owed 0 0 0\n") << "the next start came back signed in, or still owes the sign-out";
  EXPECT_EQ(server.liveSessions(), 0) << "the owed sign-out spared this computer's session";
  EXPECT_FALSE(std::filesystem::exists(tokenFile));
}

}  // namespace
}  // namespace kestrune::entry_test
