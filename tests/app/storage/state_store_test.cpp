/*
 * Runs the state store against real files in a temporary directory, with a hand-driven scheduler
 * in place of real time. A write is visible to reads at once but reaches its record file only when
 * the scheduler is advanced far enough or flush() is called, so the tests look at the disk before
 * and after these two steps. The last test opens default stores under an isolated home: whichever
 * store is opened first holds the folder, and one opened while it lives works from memory, so the
 * order of opening and resetting stores there must be kept.
 */
#include "app/core/storage/state_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // here with its error text and the null store still goes back to the test.
    EXPECT_TRUE(store) << error;
    return store;
  }

  test::TempDir dir;
  ManualClock clock;
  // The initialiser uses clock, and members are initialised in the order of their declaration, so
  // clock has to stay above this line.
  std::shared_ptr<ManualTimerScheduler> scheduler = std::make_shared<ManualTimerScheduler>(clock);
};

TEST_F(StateStoreTest, WritesAreCoalescedOnTheLoopAndFlushWritesEverythingPending) {
  auto store = open(dir / "state");
  int callbacks = 0;
  // Starts with a value, so that finding nullopt at the end proves a callback ran and reported no
  // error.
  std::optional<std::string> lastError = "unset";
  auto done = [&](const std::optional<std::string>& error) {
    ++callbacks;
    lastError = error;
  };
  store->write("SettingsCubit", {{"port", 1}}, done);
  store->write("SettingsCubit", {{"port", 2}}, done);
  EXPECT_EQ(store->read("SettingsCubit").value, (nlohmann::json{{"port", 2}})) << "reads see writes at once";
  EXPECT_FALSE(exists(store->pathForKey("SettingsCubit")));

  // Stops one millisecond short of the delay, when the file must still be missing; the next
  // millisecond reaches the delay exactly and the record appears with the later value, port 2.
  scheduler->advance(StateStore::kWriteDelay - std::chrono::milliseconds(1));
  EXPECT_FALSE(exists(store->pathForKey("SettingsCubit")));
  scheduler->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(readJsonFile(store->pathForKey("SettingsCubit")).value, (nlohmann::json{{"port", 2}}));
  // Two writes to one key end in a single saved value, yet each caller's callback runs.
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(lastError, std::nullopt);

  // flush() does not wait for the timer.
  store->write("kestrune_desktop_custom_ports_v1", {{"roomPort", 26759}});
  store->remove("SettingsCubit");
  EXPECT_TRUE(store->flush());
  EXPECT_EQ(readJsonFile(store->pathForKey("kestrune_desktop_custom_ports_v1")).value,
            (nlohmann::json{{"roomPort", 26759}}));
  // The timer had already put this record on disk, so its absence shows that the flush carries out
  // removals as well as writes.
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

  // Holds parent steps, slashes and a byte that can never occur in valid UTF-8, none of which may
  // shape the path of the record.
  const std::string hostile = "../../escape/\xff";
  store->write(hostile, 1);
  store->write("AuthCubit", {{"userId", "u"}});
  ASSERT_TRUE(store->flush());
  const std::string path = store->pathForKey(hostile);
  // rfind with position 0 matches only at the start, so this is a prefix test; the search after it
  // finds no further slash, which makes the record a direct child of the folder.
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
  // No new write was made since the failure, so the value that lands on disk now must have stayed
  // pending after the first flush.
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

  // The first read moved the record to the .corrupt name, so this one finds no file, which counts
  // as an empty state and not as an error.
  auto second = store->read("AuthCubit");
  EXPECT_FALSE(second.value.has_value());
  EXPECT_FALSE(second.error.has_value()) << "the error is reported once";
}

// A second instance keeps its states in memory: it starts from the user's saved settings (and
// only those), never writes the user's records and leaves no folder behind.
TEST_F(StateStoreTest, SecondInstanceReadsTheSavedSettingsAndKeepsItsOwnInMemory) {
  test::IsolatedHome home;
  test::LogCapture log("kestrune-state");
  std::string error;
  auto first = StateStore::openDefault(&error, scheduler);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(first->isFallback());
  EXPECT_FALSE(first->isInMemory());
  const std::string primary = applicationSupportDir() + "/hydrated_state";
  EXPECT_EQ(std::filesystem::path(first->pathForKey("AuthCubit")).parent_path().string(), primary);
  EXPECT_EQ(modeOf(primary), 0700u);
  EXPECT_TRUE(log.messages().empty());
  first->write("SettingsCubit", {{"themeMode", 1}});
  first->write("OnboardingCubit", {{"hasCompletedOnboarding", true}});
  first->write("AuthCubit", {{"isGuestMode", true}});
  first->write("kestrune_desktop_custom_ports_v1", {{"roomPort", 26759}});
  ASSERT_TRUE(first->flush());
  // Lists only names that carry this process's id, because the temporary directory may be shared
  // with other programs and with other test runs going on at the same time.
  auto tempEntries = [] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tempDir())) {
      if (entry.path().filename().string().rfind("kestrune_hydrated_" + std::to_string(getpid()) + "_", 0) == 0) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  };

  // Same folder, separate lock file description: exactly what a second process sees.
  auto second = StateStore::openDefault(&error, scheduler);
  ASSERT_TRUE(second) << error;
  EXPECT_TRUE(second->isFallback());
  EXPECT_TRUE(second->isInMemory());
  EXPECT_TRUE(second->isBesideAnotherInstance()) << "the screens say it runs beside another window";
  EXPECT_FALSE(first->isBesideAnotherInstance());
  EXPECT_EQ(log.countContaining("locked or unavailable"), 1u);
  EXPECT_EQ(tempEntries(), std::vector<std::string>{}) << "no folder of its own";

  EXPECT_EQ(second->read("SettingsCubit").value, (nlohmann::json{{"themeMode", 1}})) << "the user's settings";
  EXPECT_EQ(second->read("OnboardingCubit").value, (nlohmann::json{{"hasCompletedOnboarding", true}}));
  EXPECT_EQ(second->read("AuthCubit").value, (nlohmann::json{{"isGuestMode", true}})) << "the account choice";
  EXPECT_FALSE(second->read("kestrune_desktop_custom_ports_v1").value.has_value()) << "the ports are the other's";

  // Its changes hold for it alone.
  second->write("SettingsCubit", {{"themeMode", 2}});
  second->write("kestrune_desktop_custom_ports_v1", {{"roomPort", 30000}});
  second->remove("AuthCubit");
  // Succeeds without touching the disk: the checks below find the first store's records unchanged,
  // including the one that was removed here.
  ASSERT_TRUE(second->flush());
  EXPECT_EQ(second->read("SettingsCubit").value, (nlohmann::json{{"themeMode", 2}}));
  EXPECT_EQ(readJsonFile(first->pathForKey("SettingsCubit")).value, (nlohmann::json{{"themeMode", 1}}));
  EXPECT_EQ(readJsonFile(first->pathForKey("kestrune_desktop_custom_ports_v1")).value,
            (nlohmann::json{{"roomPort", 26759}}));
  EXPECT_TRUE(exists(first->pathForKey("AuthCubit")));
  EXPECT_EQ(tempEntries(), std::vector<std::string>{});

  // An unreadable saved record is the other window's to repair: left where it is.
  std::ofstream(primary + "/WindowCubit.json") << "\x01garbage";
  // The file was created after the second store was opened, so the store looks at the saved
  // records when a key is read and not just once at opening.
  EXPECT_TRUE(second->read("WindowCubit").error.has_value());
  EXPECT_TRUE(exists(primary + "/WindowCubit.json"));
  EXPECT_FALSE(exists(primary + "/WindowCubit.json.corrupt"));

  // Once the first instance is gone, the primary folder is free again.
  first.reset();
  second.reset();
  auto third = StateStore::openDefault(&error, scheduler);
  ASSERT_TRUE(third) << error;
  EXPECT_FALSE(third->isFallback());
  // Gets the first store's value 1; the 2 written by the second store was gone with it.
  EXPECT_EQ(third->read("SettingsCubit").value, (nlohmann::json{{"themeMode", 1}}));
}

}  // namespace
}  // namespace kestrune
