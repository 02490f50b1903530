// The session token in a real desktop keyring: a private D-Bus session bus with gnome-keyring-daemon
// on it, started and stopped by the test (its own binary, because the keyring library keeps its
// connection to the first bus it used).
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/core/cloud/session_token_store.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

using testing::RunMainLoopUntil;

// The helpers end with the test process, even when it dies without running its destructors.
void dieWithParent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& root) {
    const std::string data = (root / "data").string();
    const std::string control = (root / "control").string();
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(control);
    g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", control.c_str(), TRUE);

    // The bus, on a socket in the private folder.
    const std::string socket = (root / "bus").string();
    const std::string addressArg = "--address=unix:path=" + socket;
    const gchar* busArgv[] = {"dbus-daemon", "--session", "--nofork", addressArg.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(busArgv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                       dieWithParent, nullptr, &busPid_, &error)) {
      why = error->message;
      g_clear_error(&error);
      return;
    }
    if (!RunMainLoopUntil(
            [&] {
              if (std::filesystem::exists(socket)) return true;
              g_usleep(5000);
              return false;
            })) {
      why = "the session bus did not start";
      return;
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), TRUE);

    // The keyring, unlocked (and its login keyring made) with a password on its input.
    const std::string controlArg = "--control-directory=" + control;
    const gchar* keyringArgv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                                  controlArg.c_str(), nullptr};
    gint keyringIn = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(keyringArgv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                           G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                                  dieWithParent, nullptr, &keyringPid_, &keyringIn, nullptr, nullptr, &error)) {
      why = error->message;
      g_clear_error(&error);
      return;
    }
    // A keyring that ended at once must not take the test down with SIGPIPE; it is reported below.
    ::signal(SIGPIPE, SIG_IGN);
    const char password[] = "private-test-keyring";
    [[maybe_unused]] auto written = ::write(keyringIn, password, sizeof(password) - 1);
    ::close(keyringIn);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      why = error->message;
      g_clear_error(&error);
      return;
    }
    ready = RunMainLoopUntil(
        [&] {
          GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner",
                                                        g_variant_new("(s)", "org.freedesktop.secrets"),
                                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                        nullptr);
          gboolean owned = FALSE;
          if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
          }
          if (!owned) g_usleep(20000);
          return owned == TRUE;
        },
        10000);
    g_object_unref(bus);
    if (!ready) why = "the keyring never appeared on the bus";
  }
  ~PrivateKeyring() {
    for (GPid pid : {keyringPid_, busPid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
  }

  bool ready = false;
  std::string why;

 private:
  GPid busPid_ = 0;
  GPid keyringPid_ = 0;
};

// One bus and keyring for the whole binary: the keyring library and GLib keep their first session
// bus connection for the life of the process.
class KeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    keyring_ = new PrivateKeyring(dir_->path());
  }
  static void TearDownTestSuite() {
    delete keyring_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(keyring_->ready) << keyring_->why; }
  static const std::filesystem::path& folder() { return dir_->path(); }

 private:
  static inline testing::TempDir* dir_ = nullptr;
  static inline PrivateKeyring* keyring_ = nullptr;
};

std::optional<std::string> loadNow(KeyringTokenStore& store) {
  std::optional<std::optional<std::string>> answer;
  store.load([&](std::optional<std::string> token) { answer = std::move(token); });
  RunMainLoopUntil([&] { return answer.has_value(); });
  return answer.value_or(std::nullopt);
}

TEST_F(KeyringTest, KeepsTheTokenInTheDesktopKeyringNotInAFile) {
  const std::string url = "https://backend.example.com";
  const auto fallback = folder() / "app" / "backend_session";
  auto store = KeyringTokenStore::create(url, fallback.string(), true);
  store->save("refresh-token-1");
  auto second = KeyringTokenStore::create(url, fallback.string(), true);
  ASSERT_TRUE(RunMainLoopUntil([&] { return loadNow(*second) == "refresh-token-1"; }));
  EXPECT_FALSE(std::filesystem::exists(fallback)) << "nothing in the clear beside the keyring";

  // Another backend's entry is a different one.
  auto other = KeyringTokenStore::create("https://other.example.com", (folder() / "other").string(), true);
  EXPECT_EQ(loadNow(*other), std::nullopt);

  store->clear();
  ASSERT_TRUE(RunMainLoopUntil([&] { return !loadNow(*second).has_value(); }));
}

// A token an earlier run without a keyring left in the file is older than any being saved now: it
// is gone as the keyring save starts, not when it ends (a save can wait on its prompt for ever, and
// the next run would otherwise renew with a used-up token).
TEST_F(KeyringTest, ASaveStillWaitingOnTheKeyringLeavesNoOlderTokenInTheFile) {
  const std::string url = "https://backend.example.com/waiting";
  const auto fallback = folder() / "app3" / "backend_session";
  KeyringTokenStore::create(url, fallback.string(), false)->save("refresh-token-old");
  ASSERT_TRUE(std::filesystem::exists(fallback));
  auto store = KeyringTokenStore::create(url, fallback.string(), true);
  store->save("refresh-token-new");
  EXPECT_FALSE(std::filesystem::exists(fallback)) << "the older token outlives the save that replaces it";
  ASSERT_TRUE(RunMainLoopUntil([&] { return loadNow(*store) == "refresh-token-new"; }));
}

TEST_F(KeyringTest, ASignedInSessionComesBackFromTheKeyringAfterARestart) {
  testing::StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1", "Max");
  const auto fallback = (folder() / "app2" / "backend_session").string();
  const auto run = [&] {
    return cloud_test::standInClient(server, KeyringTokenStore::create(server.url(), fallback, true));
  };
  {
    auto first = run();
    cloud_test::Awaited<BackendOutcome<BackendSession>> signedIn;
    first->signInWithPassword("max@x.io", "secret-1", signedIn.callback());
    ASSERT_TRUE(signedIn.wait().ok());
    // The keyring write is asynchronous: wait until the entry is there.
    auto probe = KeyringTokenStore::create(server.url(), fallback, true);
    ASSERT_TRUE(RunMainLoopUntil([&] { return loadNow(*probe).has_value(); }));
  }
  auto second = run();
  bool ready = false;
  second->initialize([&] { ready = true; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return ready; }));
  ASSERT_TRUE(second->currentUser());
  EXPECT_EQ(second->currentUser()->id, id);
  EXPECT_FALSE(std::filesystem::exists(fallback));
}

}  // namespace
}  // namespace kestrune
