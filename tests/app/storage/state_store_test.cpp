#include "app/core/storage/state_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/platform/app_paths.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/storage/json_file.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

using test::exists;
using test::modeOf;

class StateStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<StateStore> open(const std::string& directory) {
    std::string error;
    auto store = StateStore::open(directory, &error, scheduler);
    EXPECT_TRUE(store) << error;
    return store;
  }

  test::TempDir dir;
  ManualClock clock;
  std::shared_ptr<ManualTimerScheduler> scheduler = std::make_shared<ManualTimerScheduler>(clock);
};

TEST_F(StateStoreTest, WritesAreCoalescedOnTheLoopAndFlushWritesEverythingPending) {
  auto store = open(dir / "state");
  int callbacks = 0;
  std::optional<std::string> lastError = "unset";
  auto done = [&](const std::optional<std::string>& error) {
    ++callbacks;
    lastError = error;
  };
  store->write("SettingsCubit", {{"port", 1}}, done);
  store->write("SettingsCubit", {{"port", 2}}, done);
  EXPECT_EQ(store->read("SettingsCubit").value, (nlohmann::json{{"port", 2}})) << "reads see writes at once";
  EXPECT_FALSE(exists(store->pathForKey("SettingsCubit")));

  scheduler->advance(StateStore::kWriteDelay - std::chrono::milliseconds(1));
  EXPECT_FALSE(exists(store->pathForKey("SettingsCubit")));
  scheduler->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(readJsonFile(store->pathForKey("SettingsCubit")).value, (nlohmann::json{{"port", 2}}));
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(lastError, std::nullopt);

  // flush() does not wait for the timer.
  store->write("kestrune_desktop_custom_ports_v1", {{"roomPort", 26759}});
  store->remove("SettingsCubit");
  EXPECT_TRUE(store->flush());
  EXPECT_EQ(readJsonFile(store->pathForKey("kestrune_desktop_custom_ports_v1")).value,
            (nlohmann::json{{"roomPort", 26759}}));
  EXPECT_FALSE(exists(store->pathForKey("SettingsCubit")));
  // Nothing is left to write: a record taken away behind the store's back is not written again.
  ASSERT_EQ(::unlink(store->pathForKey("kestrune_desktop_custom_ports_v1").c_str()), 0);
  EXPECT_TRUE(store->flush());
  EXPECT_FALSE(exists(store->pathForKey("kestrune_desktop_custom_ports_v1")));
}

TEST_F(StateStoreTest, FolderAndRecordsArePrivateAndKeysStayInsideTheFolder) {
  const std::string folder = dir / "state";
  g_mkdir_with_parents(folder.c_str(), 0755);
  auto store = open(folder);
  EXPECT_EQ(modeOf(folder), 0700u) << "an existing folder must be tightened";

  const std::string hostile = "../../escape/\xff";
  store->write(hostile, 1);
  store->write("AuthCubit", {{"userId", "u"}});
  ASSERT_TRUE(store->flush());
  const std::string path = store->pathForKey(hostile);
  EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
  EXPECT_EQ(path.find('/', folder.size() + 1), std::string::npos) << path;
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(modeOf(store->pathForKey("AuthCubit")), 0600u);
}

TEST_F(StateStoreTest, FailedWritesAreReportedAndRetriedByTheNextFlush) {
  const std::string folder = dir / "state";
  auto store = open(folder);
  std::optional<std::string> reported;
  store->write("OnboardingCubit", {{"done", true}}, [&](const auto& error) { reported = error; });
  test::TempDir::removeTree(folder);  // the folder vanishes under the running program

  test::LogCapture log("kestrune-state");
  EXPECT_FALSE(store->flush());
  EXPECT_TRUE(reported.has_value());
  EXPECT_EQ(log.countContaining("Cannot save state \"OnboardingCubit\""), 1u);

  g_mkdir_with_parents(folder.c_str(), 0700);
  EXPECT_TRUE(store->flush());
  EXPECT_EQ(readJsonFile(store->pathForKey("OnboardingCubit")).value, (nlohmann::json{{"done", true}}));
}

TEST_F(StateStoreTest, UnreadableRecordReadsAsEmptyWithAnErrorAndIsSetAside) {
  auto store = open(dir / "state");
  const std::string path = store->pathForKey("AuthCubit");
  std::ofstream(path) << "\x01garbage";
  test::LogCapture log("kestrune-state");

  auto first = store->read("AuthCubit");
  EXPECT_FALSE(first.value.has_value());
  ASSERT_TRUE(first.error.has_value());
  EXPECT_EQ(log.countContaining("Stored state \"AuthCubit\" is unreadable"), 1u);
  EXPECT_TRUE(exists(path + ".corrupt"));
  EXPECT_FALSE(exists(path));

  auto second = store->read("AuthCubit");
  EXPECT_FALSE(second.value.has_value());
  EXPECT_FALSE(second.error.has_value()) << "the error is reported once";
}

TEST_F(StateStoreTest, SecondInstanceFallsBackToAPrivateTemporaryFolder) {
  test::IsolatedHome home;
  test::LogCapture log("kestrune-state");
  std::string error;
  auto first = StateStore::openDefault(&error, scheduler);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(first->isFallback());
  // A store's folder, as the path of any of its records shows it.
  auto folderOf = [](StateStore& store) { return std::filesystem::path(store.pathForKey("AuthCubit")).parent_path().string(); };
  EXPECT_EQ(folderOf(*first), applicationSupportDir() + "/hydrated_state");
  EXPECT_EQ(modeOf(folderOf(*first)), 0700u);
  EXPECT_TRUE(log.messages().empty());

  // Same folder, separate lock file description: exactly what a second process sees.
  auto second = StateStore::openDefault(&error, scheduler);
  ASSERT_TRUE(second) << error;
  EXPECT_TRUE(second->isFallback());
  EXPECT_TRUE(second->isBesideAnotherInstance()) << "the screens say it runs beside another window";
  EXPECT_FALSE(first->isBesideAnotherInstance());
  const std::string prefix = tempDir() + "/kestrune_hydrated_" + std::to_string(getpid()) + "_";
  EXPECT_EQ(folderOf(*second).rfind(prefix, 0), 0u) << folderOf(*second);
  EXPECT_GT(folderOf(*second).size(), prefix.size()) << "the fallback name must carry a random part";
  EXPECT_EQ(modeOf(folderOf(*second)), 0700u);
  EXPECT_EQ(log.countContaining("locked or unavailable"), 1u);

  // Each keeps its own records.
  second->write("SettingsCubit", {{"port", 30000}});
  ASSERT_TRUE(second->flush());
  EXPECT_FALSE(first->read("SettingsCubit").value.has_value());

  // Once the first instance is gone, the primary folder is free again.
  first.reset();
  auto third = StateStore::openDefault(&error, scheduler);
  ASSERT_TRUE(third) << error;
  EXPECT_FALSE(third->isFallback());
}

}  // namespace
}  // namespace kestrune
