#include <glibmm/init.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include "app/core/cloud/kestrune_cloud_bootstrap.h"
#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

using testing::RunMainLoopUntil;
using testing::StandInBackend;

// The lines the cloud start-up logs.
class CloudLog {
 public:
  CloudLog() {
    // GLib picks a handler only if its mask covers all of a message's flags, so the fatal flag is
    // included beside the levels. The handler keeps the address of `lines`, so this object must
    // not be copied or moved while registered.
    id_ = g_log_set_handler("kestrune-cloud", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer lines) {
                              static_cast<std::vector<std::string>*>(lines)->push_back(message);
                            },
                            &lines);
  }
  ~CloudLog() { g_log_remove_handler("kestrune-cloud", id_); }
  int count(const std::string& text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  std::vector<std::string> lines;

 private:
  guint id_ = 0;
};

// Keeps reports in memory so a test can read back what the crash service passed on; the second
// argument is dropped.
class RecordingCrashClient : public CrashReportClient {
 public:
  void initialize() override {}
  void recordError(const std::string& error, const std::string&, const std::optional<std::string>& reason,
                   bool fatal) override {
    records.push_back({error, reason, fatal});
  }
  struct Record {
    std::string error;
    std::optional<std::string> reason;
    bool fatal;
  };
  std::vector<Record> records;
};

// The callbacks capture `this`, so a run must stay in place for as long as start-up may still call
// them.
struct BootstrapRun {
  bool done = false;
  bool ready = false;
  void start(const std::string& url, const std::string& key, std::shared_ptr<SessionTokenStore> store = nullptr) {
    KestruneCloudBootstrap::Options options;
    options.tokenStore = std::move(store);
    options.onBackendReady = [this] { ready = true; };
    // Keeps these runs from hooking main-loop exceptions; the last test leaves the options out to
    // get the hook.
    options.installUiErrorHook = false;
    KestruneCloudBootstrap::initialize([] { return nullptr; }, url, key, [this] { done = true; }, options);
  }
};

class CloudBootstrap : public ::testing::Test {
 protected:
  void TearDown() override { SupabaseClient::install(nullptr); }
};

TEST_F(CloudBootstrap, WithoutAnAddressOrKeyThereIsNoClientAndNoWord) {
  for (const auto& [url, key] : std::vector<std::pair<std::string, std::string>>{{"", ""}, {"https://b.example", ""}, {"", "k"}}) {
    CloudLog log;
    BootstrapRun run;
    run.start(url, key);
    // The loop has not been turned, so completion must have been reported inside the call itself.
    EXPECT_TRUE(run.done) << "nothing to wait for";
    EXPECT_FALSE(run.ready);
    EXPECT_FALSE(HostedBackend::client());
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST_F(CloudBootstrap, AnAddressThatIsNotSafeIsRefusedWithOneLine) {
  CloudLog log;
  BootstrapRun run;
  // Both values are present here, so unlike the missing-value cases the refusal must leave a line
  // in the log.
  run.start("http://backend.example.com", "k");
  EXPECT_TRUE(run.done);
  EXPECT_FALSE(HostedBackend::client());
  EXPECT_EQ(log.count("Supabase.initialize skipped or failed: "), 1);
}

TEST_F(CloudBootstrap, AWorkingBackendIsInstalledWithItsKeptSession) {
  StandInBackend server;
  testing::TempDir dir;
  server.addUser("max@x.io", "secret-1");
  // The first client is gone when this returns; only the file under `dir` carries the session over
  // to the new store below.
  ASSERT_TRUE(cloud_test::signInAndQuit(server, dir, "max@x.io", "secret-1"));
  CloudLog log;
  BootstrapRun run;
  run.start(server.url(), StandInBackend::kKey, cloud_test::fileStore(dir, server.url()));
  ASSERT_TRUE(RunMainLoopUntil([&] { return run.done; }));
  EXPECT_TRUE(run.ready);
  ASSERT_TRUE(SupabaseClient::installed());
  EXPECT_EQ(HostedBackend::client(), SupabaseClient::installed());
  // This run never signs in, so a current user can only come from the kept session.
  EXPECT_TRUE(SupabaseClient::installed()->currentUser());
  EXPECT_EQ(log.count("skipped or failed"), 0);
}

TEST_F(CloudBootstrap, ABackendThatNeverAnswersDelaysStartUpOnlyUpToTheBound) {
  StandInBackend server;
  testing::TempDir dir;
  auto store = cloud_test::fileStore(dir, server.url());
  store->save("kept-refresh-token");
  // The count of -1 keeps every token request hanging, so a retry cannot restore the session
  // either.
  server.failNext("/auth/v1/token", StandInBackend::hang(), -1);
  CloudLog log;
  BootstrapRun run;
  run.start(server.url(), StandInBackend::kKey, store);
  EXPECT_FALSE(run.done) << "the kept session is being restored";
  // The 4000 ms limit leaves about two seconds of slack over the expected wait for a slow machine.
  ASSERT_TRUE(RunMainLoopUntil([&] { return run.done; }, 4000)) << "start-up goes on after the 2 s wait";
  EXPECT_FALSE(run.ready) << "the first background load is left to the screens";
  EXPECT_EQ(log.count("Supabase.initialize skipped or failed: "), 1);
  EXPECT_TRUE(SupabaseClient::installed()) << "the late client is not cancelled";
}

TEST_F(CloudBootstrap, UiErrorsAreLoggedAndRecordedAsFatalWithTheirContext) {
  auto crash = std::make_shared<RecordingCrashClient>();
  auto service = std::make_shared<CrashlyticsService>(crash);
  KestruneCloudBootstrap::reportUiError("layout overflow", std::string("building the settings view"),
                                        [service] { return service; });
  ASSERT_EQ(crash->records.size(), 1u);
  EXPECT_EQ(crash->records[0].error, "layout overflow");
  EXPECT_EQ(crash->records[0].reason, "building the settings view");
  EXPECT_TRUE(crash->records[0].fatal);
  // Before the registry holds the service, the error is only presented and logged.
  KestruneCloudBootstrap::reportUiError("early", std::nullopt, [] { return nullptr; });
  EXPECT_EQ(crash->records.size(), 1u);

  // The installed hook catches what a main-loop callback throws.
  Glib::init();
  // With an empty address and key no client is made, which leaves the error hook as the only
  // effect needed here.
  KestruneCloudBootstrap::initialize([service] { return service; }, "", "", [] {});
  Glib::signal_idle().connect_once([] { throw std::runtime_error("thrown in a callback"); });
  // The direct report above left one record, so the thrown error arrives as the second, at index
  // 1.
  ASSERT_TRUE(RunMainLoopUntil([&] { return crash->records.size() == 2; }));
  EXPECT_EQ(crash->records[1].error, "thrown in a callback");
  EXPECT_TRUE(crash->records[1].fatal);
}

}  // namespace
}  // namespace kestrune
