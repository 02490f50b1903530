/*
 * Checks how a state holder publishes its states and reports its errors. Emitting changes the
 * state at once but queues delivery to listeners, so the tests emit, drain the main loop and then
 * compare what arrived. The observer is shared by all holders, which is why the fixture installs a
 * recording one before each test and resets the runtime on both sides. The last test swaps in the
 * app's own observer and follows an error into the logs and the crash service.
 */
#include "app/core/state/cubit.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/di/service_registry.h"
#include "app/core/state/app_bloc_observer.h"
#include "core/src/cloud/crashlytics_service.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

using test::drainMainLoop;

// The defaulted comparison makes two states with the same value equal, which is what lets a
// repeated emit be recognised and dropped.
struct Counter {
  int value = 0;
  bool operator==(const Counter&) const = default;
};

// Opens emit to the tests through set(). The class name matters as well, because error reports and
// log lines are expected to contain it as the holder.
class CounterCubit : public Cubit<Counter> {
 public:
  CounterCubit() : Cubit(Counter{}) {}
  void set(int value) { emit(Counter{value}); }
};

class CubitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    Bloc::setObserver(observer);
  }
  void TearDown() override { test::resetRuntime(); }

  std::shared_ptr<test::RecordingObserver> observer = std::make_shared<test::RecordingObserver>();
};

TEST_F(CubitTest, EqualStatesArePublishedOnceAndOnTheMainLoop) {
  CounterCubit cubit;
  std::vector<int> seen;
  auto subscription = cubit.listen([&](const Counter& state) { seen.push_back(state.value); });

  // Five calls yield two deliveries: 0 equals the starting state, and the second 1 and second 2
  // equal the state just before them.
  cubit.set(0);  // equal to the initial state
  cubit.set(1);
  cubit.set(1);
  cubit.set(2);
  cubit.set(2);
  EXPECT_EQ(cubit.state().value, 2) << "the state changes at once";
  EXPECT_TRUE(seen.empty()) << "listeners hear of it on the main loop, not inside emit";

  drainMainLoop();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(CubitTest, ListenersGetOnlyLaterStatesAndStopWhenCancelled) {
  CounterCubit cubit;
  std::vector<int> early, late, selfCancelling;
  auto first = cubit.listen([&](const Counter& state) { early.push_back(state.value); });
  cubit.set(1);
  // State 1 is still waiting for the main loop when this listener joins. Delivery must therefore
  // depend on when a state was emitted, not on who is subscribed when the loop runs.
  auto second = cubit.listen([&](const Counter& state) { late.push_back(state.value); });
  // Declared before it is assigned so that the callback can capture it by reference and cancel
  // itself. The callback first runs in drainMainLoop(), when the assignment is complete.
  StreamSubscription third;
  third = cubit.listen([&](const Counter& state) {
    selfCancelling.push_back(state.value);
    third.cancel();
  });
  cubit.set(2);
  drainMainLoop();
  first.cancel();
  cubit.set(3);
  drainMainLoop();

  EXPECT_EQ(early, (std::vector<int>{1, 2}));
  EXPECT_EQ(late, (std::vector<int>{2, 3})) << "a listener must not receive states emitted before it subscribed";
  EXPECT_EQ(selfCancelling, (std::vector<int>{2}));
}

TEST_F(CubitTest, EmitAfterCloseIsAnErrorAndChangesNothing) {
  CounterCubit cubit;
  std::vector<int> seen;
  auto subscription = cubit.listen([&](const Counter& state) { seen.push_back(state.value); });
  cubit.set(1);
  // Closing happens with state 1 still undelivered, so the test covers both sides: 1 must still
  // arrive, while 2 must leave the state alone and produce one report.
  cubit.close();
  cubit.set(2);
  drainMainLoop();

  EXPECT_EQ(cubit.state().value, 1);
  EXPECT_EQ(seen, (std::vector<int>{1})) << "states emitted before close are still delivered";
  ASSERT_EQ(observer->reports.size(), 1u);
  EXPECT_EQ(observer->reports[0].holder, "CounterCubit");
  EXPECT_NE(observer->reports[0].error.find("after calling close"), std::string::npos);
}

TEST_F(CubitTest, HolderDestroyedBeforeDeliveryCallsNobody) {
  bool called = false;
  // Lives outside the inner block so that it outlasts the cubit, whose queued state 5 is still
  // undelivered when the block ends.
  StreamSubscription subscription;
  {
    CounterCubit cubit;
    subscription = cubit.listen([&](const Counter&) { called = true; });
    cubit.set(5);
  }
  drainMainLoop();
  EXPECT_FALSE(called);
  subscription.cancel();  // cancelling after the holder is gone is harmless
}

// Flattens each report into one string, error|reason|fatality, so a test can compare the whole
// list at once. The second argument is left out of the record.
class RecordingCrashClient : public CrashReportClient {
 public:
  void initialize() override {}
  void recordError(const std::string& error, const std::string&, const std::optional<std::string>& reason,
                   bool fatal) override {
    records.push_back(error + "|" + reason.value_or("") + "|" + (fatal ? "fatal" : "not fatal"));
  }
  std::vector<std::string> records;
};

TEST_F(CubitTest, AppObserverLogsAlwaysAndReportsToTheCrashServiceOnlyWhenRegistered) {
  Bloc::setObserver(std::make_shared<AppBlocObserver>());
  test::LogCapture appLog("kestrune-app");
  test::LogCapture crashLog("kestrune-crash");
  CounterCubit cubit;

  // No crash service is registered yet, so this error must reach the app log and leave the crash
  // log empty.
  cubit.addError("disk on fire", "frame #0");
  EXPECT_EQ(appLog.countContaining("onError(CounterCubit, disk on fire, frame #0)"), 1u);
  EXPECT_TRUE(crashLog.messages().empty());

  auto client = std::make_shared<RecordingCrashClient>();
  // The factory holds a shared pointer to the client, so the test can still read the records after
  // the service has used it.
  getIt().registerLazySingleton<CrashlyticsService>([client] { return std::make_shared<CrashlyticsService>(client); });
  cubit.addError("disk on fire", "frame #0");
  // The capture spans both calls, so the count is two here, while the crash log and the client
  // have seen just the second error.
  EXPECT_EQ(appLog.countContaining("onError(CounterCubit"), 2u);
  EXPECT_EQ(crashLog.countContaining("Error (BlocError in CounterCubit): disk on fire"), 1u);
  EXPECT_EQ(client->records, (std::vector<std::string>{"disk on fire|BlocError in CounterCubit|not fatal"}));
}

}  // namespace
}  // namespace kestrune
