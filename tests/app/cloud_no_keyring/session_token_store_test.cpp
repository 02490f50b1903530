// Its own binary: the keyring library keeps the first session bus it reached for the whole process,
// so the missing bus must be the first one it ever sees.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/core/cloud/kestrune_cloud_bootstrap.h"
#include "app/core/cloud/session_token_store.h"
#include "app/core/platform/app_paths.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

TEST(KeyringTokenStoreFallback, WithoutAKeyringTheTokenGoesToAPrivateFileAndTheLogSaysSoOnce) {
  testing::TempDir dir;
  // No session bus at all: the keyring cannot be reached.
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), TRUE);
  std::vector<std::string> lines;
  const guint handler = g_log_set_handler(
      "kestrune-cloud", G_LOG_LEVEL_MASK,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->push_back(message);
      },
      &lines);

  const auto file = dir.path() / "app" / "backend_session";
  auto store = KeyringTokenStore::create("https://backend.example.com", file.string(), true);
  store->save("refresh-token-1");
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return std::filesystem::exists(file); })) << "the token went to the file";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the folder is private too";

  store->save("refresh-token-2");
  std::optional<std::string> loaded;
  store->load([&](std::optional<std::string> token) { loaded = token; });
  EXPECT_EQ(loaded, "refresh-token-2");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("refresh-token"), std::string::npos) << "the token never reaches the log";

  store->clear();
  EXPECT_FALSE(std::filesystem::exists(file));
  g_log_remove_handler("kestrune-cloud", handler);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(KeyringTokenStoreFallback, AnExistingFolderOpenToOthersIsMadePrivateBeforeTheTokenGoesIn) {
  testing::TempDir dir;
  const auto folder = dir.path() / "app";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto store = KeyringTokenStore::create("https://backend.example.com", (folder / "backend_session").string(), false);
  store->save("refresh-token-1");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "backend_session").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The stores the program makes for a backend address (keyring unreachable, so its private files),
// in a data folder of the test's own.
class StartAgainst {
 public:
  explicit StartAgainst(const std::string& url) {
    KestruneCloudBootstrap::Options options;
    options.installUiErrorHook = false;
    bool done = false;
    KestruneCloudBootstrap::initialize([] { return nullptr; }, url, testing::StandInBackend::kKey, [&] { done = true; },
                                       options);
    testing::RunMainLoopUntil([&] { return done; });
    client = SupabaseClient::installed();
  }
  ~StartAgainst() { SupabaseClient::install(nullptr); }
  std::shared_ptr<SupabaseClient> client;
};

// The saved sign-in and the owed sign-out belong to the backend they came from: a start against
// another address sends that one none of them and deletes none; the next start against the first
// backend restores the session and finishes the sign-out.
TEST(SavedSignInPerBackend, AStartAgainstAnotherBackendSendsItNothingAndDeletesNothing) {
  testing::TempDir dir;
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), TRUE);
  testing::StandInBackend first, other;
  const std::string max = first.addUser("max@example.com", "secret-1");
  first.addUser("eve@example.com", "secret-2");
  other.addUser("max@example.com", "secret-1");
  {
    StartAgainst run(first.url());
    ASSERT_TRUE(run.client);
    cloud_test::Awaited<BackendOutcome<BackendSession>> eve, maxIn;
    run.client->signInWithPassword("eve@example.com", "secret-2", eve.callback());
    ASSERT_TRUE(eve.wait().ok());
    first.failNext("/auth/v1/logout", testing::StandInBackend::page(503, "<html>down</html>"), -1);
    run.client->signOut(nullptr);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !first.requestsTo("/auth/v1/logout").empty(); }));
    ASSERT_TRUE(run.client->signOutOwed());
    run.client->signInWithPassword("max@example.com", "secret-1", maxIn.callback());
    ASSERT_TRUE(maxIn.wait().ok());
  }
  // What is kept for the first backend (its session, its owed sign-out), and what it holds.
  const std::string prefix = KeyringTokenStore::fallbackFileName(first.url());
  auto kept = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(applicationSupportDir())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0 || name.ends_with(".lock")) continue;
      std::ifstream in(entry.path());
      names.push_back(name + ": " + std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = kept();
  ASSERT_GE(before.size(), 2u);
  const std::size_t firstRequests = first.requests.size();
  {
    StartAgainst run(other.url());
    ASSERT_TRUE(run.client);
    // Once an answer of the other backend is in, everything the start sends has gone out.
    cloud_test::Awaited<BackendOutcome<nlohmann::json>> answered;
    run.client->rpc("rpc_nothing", nlohmann::json::object(), answered.callback());
    answered.wait();
    EXPECT_TRUE(other.requestsTo("/auth/").empty()) << "the other backend was sent " << other.requestsTo("/auth/")[0].path
                                                   << " " << other.requestsTo("/auth/")[0].body;
    EXPECT_FALSE(run.client->currentUser());
    EXPECT_FALSE(run.client->signOutOwed());
  }
  EXPECT_EQ(first.requests.size(), firstRequests);
  EXPECT_EQ(kept(), before) << "the start against the other backend deleted what was kept for the first";

  first.clearFaults();
  {
    StartAgainst run(first.url());
    ASSERT_TRUE(run.client);
    ASSERT_TRUE(run.client->currentUser()) << "the first backend's session did not come back";
    EXPECT_EQ(run.client->currentUser()->id, max);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !run.client->signOutOwed(); }, 15000))
        << "the owed sign-out was not finished";
  }
  g_unsetenv("XDG_DATA_HOME");
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The last version kept the session and the owed sign-outs in files named without the address.
// A start against the address they were written for (the build's own) takes them over once: the
// session comes back and the owed sign-out is finished. Against another address nothing is touched.
TEST(SavedSignInPerBackend, TheLastVersionsFilesAreTakenOverForTheBuildsAddressOnly) {
  testing::TempDir dir;
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), TRUE);
  testing::StandInBackend first, other;
  const std::string max = first.addUser("max@example.com", "secret-1");
  first.addUser("eve@example.com", "secret-2");
  const std::string folder = applicationSupportDir();
  const std::string oldSession = folder + "/backend_session";
  const std::string oldSignOut = folder + "/backend_session_sign_out";
  {
    // The last version: Eve's sign-out did not reach the backend, then Max signed in.
    auto options = cloud_test::standInOptions(first, KeyringTokenStore::create(first.url(), oldSession, false));
    options.signOutStore = KeyringTokenStore::create(first.url() + "#sign-out", oldSignOut, false);
    auto client = SupabaseClient::create(std::move(options));
    ASSERT_TRUE(client);
    cloud_test::Awaited<BackendOutcome<BackendSession>> eve, maxIn;
    client->signInWithPassword("eve@example.com", "secret-2", eve.callback());
    ASSERT_TRUE(eve.wait().ok());
    first.failNext("/auth/v1/logout", testing::StandInBackend::page(503, "<html>down</html>"), -1);
    client->signOut(nullptr);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !first.requestsTo("/auth/v1/logout").empty(); }));
    client->signInWithPassword("max@example.com", "secret-1", maxIn.callback());
    ASSERT_TRUE(maxIn.wait().ok());
  }
  ASSERT_TRUE(std::filesystem::exists(oldSession));
  ASSERT_TRUE(std::filesystem::exists(oldSignOut));
  first.clearFaults();
  ASSERT_EQ(first.liveSessions(), 2);

  // A build for another address: the files are not this address's to take, nor to delete.
  KeyringTokenStore::adoptUnscopedFiles(folder, other.url(), first.url());
  KeyringTokenStore::adoptUnscopedFiles(folder, first.url(), "");
  EXPECT_TRUE(std::filesystem::exists(oldSession));
  EXPECT_TRUE(std::filesystem::exists(oldSignOut));

  // The build's own address.
  KeyringTokenStore::adoptUnscopedFiles(folder, first.url() + "/", first.url());
  EXPECT_FALSE(std::filesystem::exists(oldSession));
  EXPECT_FALSE(std::filesystem::exists(oldSignOut));
  {
    StartAgainst run(first.url());
    ASSERT_TRUE(run.client);
    ASSERT_TRUE(run.client->currentUser()) << "the last version's session did not come back";
    EXPECT_EQ(run.client->currentUser()->id, max);
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return first.liveSessions() == 1 && !run.client->signOutOwed(); }, 15000))
        << "the sign-out the last version owed was not finished";
  }
  g_unsetenv("XDG_DATA_HOME");
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace kestrune
