/*
 * Checks that a state holder saves its state to a JSON record and restores it when it is next
 * created. The fixture keeps one temporary folder per test and can reopen the store on it, which
 * plays the part of an app restart. Saving is delayed, so tests that read the record need a flush,
 * a store change or a process exit first. Records that cannot be used must end in the initial
 * state plus a report to the observer.
 */
#include "app/core/state/hydrated_cubit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/core/storage/json_file.h"
#include "app/core/storage/state_store.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

struct WindowRecord {
  int width = 1080;
  int height = 680;
  bool operator==(const WindowRecord&) const = default;
};

class WindowSizeCubit : public HydratedCubit<WindowRecord> {
 public:
  // hydrate() is called here and not left to a base constructor, because while a base is being
  // constructed virtual calls do not reach the fromJson() and toJson() overrides of this class.
  WindowSizeCubit() : HydratedCubit(WindowRecord{}) { hydrate(); }
  void resize(int width, int height) { emit(WindowRecord{width, height}); }

 protected:
  std::optional<WindowRecord> fromJson(const nlohmann::json& json) override {
    // Bad records fail in two ways: a value that is not an object returns nullopt, while a missing
    // key or a wrong type makes at() or get() throw. The tests expect both to be reported as
    // undecodable.
    if (!json.is_object()) return std::nullopt;
    return WindowRecord{json.at("w").get<int>(), json.at("h").get<int>()};
  }
  // The keys must match those read in fromJson(), or a saved size could not be restored.
  nlohmann::json toJson(const WindowRecord& state) override { return {{"w", state.width}, {"h", state.height}}; }
};

class HydratedCubitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    Bloc::setObserver(observer);
    openStore();
  }
  void TearDown() override { test::resetRuntime(); }

  // Each call drops the installed store and opens another on the same folder, so records carry
  // over while anything held in memory does not. A failed ASSERT_TRUE leaves this helper but does
  // not stop the calling test.
  void openStore() {
    StateStore::install(nullptr);  // releases the lock of the previous run first
    std::string error;
    auto store = StateStore::open(dir.path(), &error);
    ASSERT_TRUE(store) << error;
    StateStore::install(store);
  }
  std::string recordPath() const { return dir / "WindowSizeCubit.json"; }

  test::TempDir dir;
  std::shared_ptr<test::RecordingObserver> observer = std::make_shared<test::RecordingObserver>();
};

TEST_F(HydratedCubitTest, StateSurvivesARestartUnderTheClassName) {
  {
    WindowSizeCubit cubit;
    EXPECT_EQ(cubit.storageKey(), "WindowSizeCubit");
    cubit.resize(1600, 900);
  }
  openStore();  // a new run: the old store flushes as it goes, the new one reads the folder afresh

  WindowSizeCubit restored;
  EXPECT_EQ(restored.state(), (WindowRecord{1600, 900}));
  EXPECT_TRUE(observer->reports.empty());
}

TEST_F(HydratedCubitTest, InitialStateIsWrittenBackAtCreation) {
  { WindowSizeCubit cubit; }
  // The write is delayed, so without the flush the record might not be on disk when it is read.
  StateStore::installed()->flush();
  auto stored = readJsonFile(recordPath());
  ASSERT_EQ(stored.status, JsonFileContent::Status::kOk);
  EXPECT_EQ(stored.value, (nlohmann::json{{"w", 1080}, {"h", 680}}));
}

TEST_F(HydratedCubitTest, UnusableRecordsFallBackToTheInitialStateThroughTheErrorPath) {
  struct Case {
    const char* name;
    const char* content;
    const char* expectedError;
  };
  const Case cases[] = {
      {"corrupt file", "{\"w\": 16", "unreadable"},
      {"wrong shape", "[1, 2]", "could not be decoded"},
      {"wrong types", "{\"w\": \"wide\", \"h\": 2}", "could not be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer->reports.clear();
    // Reopening comes before the file is written, so that a pending save from the previous case
    // cannot land on top of the new content. The content must in turn be there before the cubit,
    // whose constructor reads it.
    openStore();
    std::ofstream(recordPath()) << c.content;
    test::LogCapture log("kestrune-state");

    WindowSizeCubit cubit;
    EXPECT_EQ(cubit.state(), WindowRecord{});
    ASSERT_EQ(observer->reports.size(), 1u);
    EXPECT_EQ(observer->reports[0].holder, "WindowSizeCubit");
    EXPECT_NE(observer->reports[0].error.find(c.expectedError), std::string::npos) << observer->reports[0].error;
    if (std::string(c.expectedError) == "unreadable") {
      EXPECT_EQ(log.countContaining("falling back to the initial state"), 1u);
      EXPECT_TRUE(test::exists(recordPath() + ".corrupt"))
          << "the unreadable file must be kept aside, not overwritten";
    }
  }
}

TEST_F(HydratedCubitTest, MissingStoreIsReportedAndTheHolderStillWorks) {
  // With no store, both the restore in the constructor and the save after resize() fail, yet the
  // new size must still take effect in memory.
  StateStore::install(nullptr);
  WindowSizeCubit cubit;
  cubit.resize(800, 600);
  EXPECT_EQ(cubit.state(), (WindowRecord{800, 600}));
  ASSERT_EQ(observer->reports.size(), 2u) << "one report at restore, one at the save";
  EXPECT_NE(observer->reports[0].error.find("not set up"), std::string::npos);
}

TEST_F(HydratedCubitTest, PendingStateIsWrittenWhenTheProcessExits) {
  // The child emits and exits at once, long before the delayed write would run on the loop.
  EXPECT_EXIT(
      {
        WindowSizeCubit cubit;
        cubit.resize(1920, 1080);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  auto stored = readJsonFile(recordPath());
  ASSERT_EQ(stored.status, JsonFileContent::Status::kOk);
  EXPECT_EQ(stored.value, (nlohmann::json{{"w", 1920}, {"h", 1080}}));
}

}  // namespace
}  // namespace kestrune
