/*
 * Exercises OnboardingCubit against a real StateStore in a temporary directory, checking emitted
 * states and the JSON record left on disk. The fixture installs a new store and a recording
 * observer for each test, and its helpers seed or read back the cubit's record. A record has to be
 * stored before the cubit is constructed, because construction is when it is restored. Two tests
 * walk case tables covering step operations and lenient restoring; the others cover a supplied
 * initial state and progress carried over to a second cubit.
 */
#include "app/features/onboarding/onboarding_cubit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/storage/json_file.h"
#include "app/core/storage/state_store.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

class OnboardingCubitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    Bloc::setObserver(observer);
    std::string error;
    auto store = StateStore::open(dir.path(), &error);
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without an
    // installed store.
    ASSERT_TRUE(store) << error;
    StateStore::install(store);
  }
  void TearDown() override { test::resetRuntime(); }

  // The file name is the storage key plus .json, so it must stay in step with the key used in
  // storeRecord.
  std::string recordPath() const { return dir / "OnboardingCubit.json"; }
  void storeRecord(const nlohmann::json& record) {
    StateStore::installed()->write("OnboardingCubit", record);
    StateStore::installed()->flush();
  }
  // Flushes first so that a pending write is on disk before the read. The status check is an
  // EXPECT because ASSERT macros cannot be used in a function that returns a value.
  nlohmann::json storedRecord() {
    StateStore::installed()->flush();
    auto stored = readJsonFile(recordPath());
    EXPECT_EQ(stored.status, JsonFileContent::Status::kOk);
    return stored.value;
  }

  test::TempDir dir;
  std::shared_ptr<test::RecordingObserver> observer = std::make_shared<test::RecordingObserver>();
};

// These wrappers bind an argument, giving setStep the same call shape as the parameterless member
// functions in the case table.
void setStepFive(OnboardingCubit& c) { c.setStep(5); }
void setStepMinusOne(OnboardingCubit& c) { c.setStep(-1); }
void setStepOne(OnboardingCubit& c) { c.setStep(1); }

TEST_F(OnboardingCubitTest, OperationsFromEachStartingState) {
  struct Case {
    const char* name;
    OnboardingState from;
    std::function<void(OnboardingCubit&)> operation;
    std::optional<OnboardingState> emitted;  // none: nothing is emitted
  };
  const Case cases[] = {
      {"next from 0", {false, 0}, &OnboardingCubit::nextStep, OnboardingState{false, 1}},
      {"next from 1", {false, 1}, &OnboardingCubit::nextStep, OnboardingState{false, 2}},
      {"next on the last step completes at step 0", {false, 2}, &OnboardingCubit::nextStep, OnboardingState{true, 0}},
      {"previous from 2", {false, 2}, &OnboardingCubit::previousStep, OnboardingState{false, 1}},
      {"previous on the first step", {false, 0}, &OnboardingCubit::previousStep, std::nullopt},
      {"set 5 clamps to 2", {false, 0}, setStepFive, OnboardingState{false, 2}},
      {"set -1 clamps to 0", {false, 1}, setStepMinusOne, OnboardingState{false, 0}},
      {"set the current step", {false, 1}, setStepOne, std::nullopt},
      {"set keeps the completion flag", {true, 0}, setStepOne, OnboardingState{true, 1}},
      {"complete from a later step", {true, 2}, &OnboardingCubit::completeOnboarding, OnboardingState{true, 0}},
      {"complete in progress", {false, 1}, &OnboardingCubit::completeOnboarding, OnboardingState{true, 0}},
      {"complete when completed", {true, 0}, &OnboardingCubit::completeOnboarding, std::nullopt},
      {"reset in progress", {false, 1}, &OnboardingCubit::resetOnboarding, OnboardingState{false, 0}},
      {"reset when completed", {true, 0}, &OnboardingCubit::resetOnboarding, OnboardingState{false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeRecord(c.from.toJson());
    OnboardingCubit cubit;
    // Confirms the starting state was restored exactly; otherwise the operation would be judged
    // from the wrong state.
    ASSERT_EQ(cubit.state(), c.from);
    std::vector<OnboardingState> heard;
    auto subscription = cubit.listen([&](const OnboardingState& s) { heard.push_back(s); });
    StateStore::installed()->flush();  // the write-back of the restored state
    // With the earlier write flushed and its file deleted, a file found later can only come from
    // the operation.
    std::filesystem::remove(recordPath());
    c.operation(cubit);
    test::drainMainLoop();
    if (c.emitted) {
      // Comparing the whole list also catches duplicates: next from {false, 2} must yield exactly
      // one {true, 0}, with no intermediate state.
      EXPECT_EQ(heard, std::vector<OnboardingState>{*c.emitted});
      EXPECT_EQ(storedRecord(), c.emitted->toJson()) << "every emitted state is written";
    } else {
      EXPECT_TRUE(heard.empty());
      EXPECT_EQ(cubit.state(), c.from);
      StateStore::installed()->flush();
      EXPECT_FALSE(std::filesystem::exists(recordPath())) << "no emission, no write";
    }
  }
  EXPECT_TRUE(observer->reports.empty());
}

TEST_F(OnboardingCubitTest, RestoresStoredRecordsLeniently) {
  struct Case {
    const char* name;
    nlohmann::json stored;
    OnboardingState restored;
    bool unreadable;
  };
  // Numeric steps are truncated and limited to 0 through 2, so 1.9 gives 1 and 1e300 gives 2. A
  // flag of the wrong type counts as false and leaves the step intact, whereas a text step
  // discards the whole record, including its valid true flag.
  const Case cases[] = {
      {"fraction cut toward zero", {{"currentStep", 1.9}}, {false, 1}, false},
      {"above the last step", {{"currentStep", 7}}, {false, 2}, false},
      {"negative", {{"currentStep", -3.5}}, {false, 0}, false},
      {"huge", {{"currentStep", 1e300}}, {false, 2}, false},
      {"null step", {{"currentStep", nullptr}, {"hasCompletedOnboarding", true}}, {true, 0}, false},
      {"empty record", nlohmann::json::object(), {false, 0}, false},
      {"flag as text", {{"hasCompletedOnboarding", "true"}, {"currentStep", 2}}, {false, 2}, false},
      {"flag as number", {{"hasCompletedOnboarding", 1}}, {false, 0}, false},
      {"other keys ignored", {{"hasCompletedOnboarding", true}, {"currentStep", 0}, {"extra", "x"}}, {true, 0}, false},
      {"step as text", {{"hasCompletedOnboarding", true}, {"currentStep", "1"}}, {false, 0}, true},
      {"not an object", nlohmann::json::array({1, 2}), {false, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The observer is shared by all cases, so old reports would spoil the count below.
    observer->reports.clear();
    storeRecord(c.stored);
    OnboardingCubit cubit;
    EXPECT_EQ(cubit.state(), c.restored);
    EXPECT_EQ(observer->reports.size(), c.unreadable ? 1u : 0u);
    EXPECT_EQ(storedRecord(), c.restored.toJson()) << "the restored (or initial) state is written back at once";
  }
}

TEST_F(OnboardingCubitTest, StartsFromTheGivenInitialStateWhenNothingIsStored) {
  OnboardingCubit cubit(OnboardingState{true, 1});
  EXPECT_EQ(cubit.storageKey(), "OnboardingCubit");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(cubit.state(), (OnboardingState{true, 1}));
  EXPECT_EQ(storedRecord(), (nlohmann::json{{"hasCompletedOnboarding", true}, {"currentStep", 1}}));
}

TEST_F(OnboardingCubitTest, ProgressSurvivesARestart) {
  {
    // The scope destroys the first cubit before the second is built, so the steps 0 to 1 to 2 can
    // only return through the store.
    OnboardingCubit cubit;
    cubit.nextStep();
    cubit.nextStep();
    test::drainMainLoop();
  }
  StateStore::installed()->flush();
  EXPECT_EQ(OnboardingCubit().state(), (OnboardingState{false, 2}));
}

}  // namespace
}  // namespace kestrune
