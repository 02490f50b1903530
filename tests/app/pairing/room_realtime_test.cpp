// The room's network thread asks RealtimeKit for real-time scheduling, within the service's limits,
// and serves under normal scheduling where it is refused; a real-time thread that runs too long
// without sleeping is put back under normal scheduling. RealtimeKit is a stand-in on a private bus
// that the program finds as its system bus.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/platform/realtime_scheduling.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/stand_in_realtime_kit.h"

namespace kestrune::room_test {
namespace {

using kestrune::testing::StandInRealtimeKit;

// The policy and fair time slice of one thread, as the kernel reports them (sched_getattr).
struct ThreadSchedulingOfRoom {
  std::uint32_t policy = 0;
  std::chrono::microseconds slice{0};
};
ThreadSchedulingOfRoom schedulingOfThread(pid_t thread) {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attributes{};
  if (syscall(SYS_sched_getattr, thread, &attributes, sizeof attributes, 0) != 0) return {};
  return {attributes.policy, std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::nanoseconds(attributes.runtime))};
}

// The thread of this process named `name`, or 0.
pid_t threadOfThisProcessNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return static_cast<pid_t>(std::stoi(entry.path().filename()));
  }
  return 0;
}

// A private message bus that this process takes for the system bus while it lives; the process's
// real-time limit is put back afterwards.
class PrivateSystemBus {
 public:
  PrivateSystemBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    if (const char* previous = g_getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = previous;
    getrlimit(RLIMIT_RTTIME, &savedLimit_);
    g_test_dbus_up(bus_);
    address = g_test_dbus_get_bus_address(bus_);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), TRUE);
  }
  ~PrivateSystemBus() {
    if (previous_) {
      g_setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), TRUE);
    } else {
      g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    setrlimit(RLIMIT_RTTIME, &savedLimit_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  std::string address;

 private:
  GTestDBus* bus_;
  std::optional<std::string> previous_;
  rlimit savedLimit_{};
};

// The nice level of a thread of this process.
int niceLevelOfThread(pid_t thread) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

TEST(RoomRealtime, TheNetworkThreadAsksRealtimeKitWithinItsLimitsAndServesEitherWay) {
  struct Case {
    const char* name;
    StandInRealtimeKit::Policy policy;
    unsigned askedPriority;
    int askedNiceLevel;  // 0: no MakeThreadHighPriority expected
  } cases[] = {
      {"granted", {20, 200'000, false, false}, RoomNetworkThread::kRealtimePriority, 0},
      {"the service's lower limits", {3, 50'000, false, false}, 3, 0},
      {"refused, a nice level instead", {20, 200'000, true, false}, RoomNetworkThread::kRealtimePriority,
       RoomNetworkThread::kNiceLevel},
      {"refused, the service's higher nice floor", {20, 200'000, true, false, -5}, RoomNetworkThread::kRealtimePriority,
       -5},
      {"refused both", {20, 200'000, true, false, -15, true}, RoomNetworkThread::kRealtimePriority,
       RoomNetworkThread::kNiceLevel},
  };
  for (const auto& c : cases) {
    PrivateSystemBus bus;
    StandInRealtimeKit kit(bus.address, c.policy);
    ASSERT_TRUE(kit.ready()) << c.name;
    RoomHarness h;
    const std::size_t expected = c.askedNiceLevel != 0 ? 2 : 1;
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return kit.requests().size() >= expected; }))
        << c.name;
    const auto requests = kit.requests();
    ASSERT_EQ(requests.size(), expected) << c.name;
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "MakeThreadRealtime") << c.name;
    EXPECT_EQ(request.threadName, RoomNetworkThread::kThreadName) << c.name << ": only the frame path's thread";
    EXPECT_EQ(request.priority, c.askedPriority) << c.name;
    EXPECT_GE(request.rtTimeHardUs, 0) << c.name << ": a real-time thread's time without sleeping is bounded";
    EXPECT_LE(request.rtTimeHardUs, c.policy.rtTimeUsMax) << c.name;
    EXPECT_LT(request.rtTimeSoftUs, request.rtTimeHardUs) << c.name << ": SIGXCPU comes before the hard limit";
    EXPECT_EQ(request.granted, !c.policy.refuse) << c.name;
    if (expected == 2) {
      const auto& high = requests[1];
      EXPECT_EQ(high.method, "MakeThreadHighPriority") << c.name;
      EXPECT_EQ(high.thread, request.thread) << c.name << ": the same thread";
      EXPECT_EQ(high.niceLevel, c.askedNiceLevel) << c.name;
      EXPECT_EQ(high.granted, !c.policy.refuseHighPriority) << c.name;
    }
    if (c.policy.refuse) {
      // Refused, the thread keeps normal scheduling with a short time slice, where the kernel keeps
      // one per thread (it reports this test thread's own default slice then).
      const pid_t roomThread = threadOfThisProcessNamed(RoomNetworkThread::kThreadName);
      const ThreadSchedulingOfRoom room = schedulingOfThread(roomThread);
      EXPECT_EQ(room.policy & ~std::uint32_t(SCHED_RESET_ON_FORK), std::uint32_t(SCHED_OTHER)) << c.name;
      if (schedulingOfThread(gettid()).slice.count() > 0) {
        EXPECT_EQ(room.slice, RoomNetworkThread::kFairSlice) << c.name << ": the room's thread's time slice";
      }
      // Refused by the service too, a process allowed to (here: root) raises the level itself.
      if (c.policy.refuseHighPriority && geteuid() == 0) {
        EXPECT_TRUE(kestrune::testing::RunMainLoopUntil(
            [&] { return niceLevelOfThread(roomThread) == RoomNetworkThread::kNiceLevel; }))
            << c.name << ": nice level " << niceLevelOfThread(roomThread);
      }
    }

    PhoneSimulator phone(0x7C01);
    EmulatorClient emulator;
    h.pair(phone, 0);
    emulator.subscribe(h.base);
    ASSERT_EQ(emulator.waitFor(1, isPadData).size(), 1u) << c.name;
    emulator.received.clear();
    phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
    EXPECT_EQ(emulator.waitFor(1, isPadData).size(), 1u) << c.name << ": the room serves";
  }
}

// The calling thread's fair slice as the kernel reports it (sched_getattr's runtime; 0 where it
// keeps none).
std::chrono::microseconds currentFairSlice() {
  struct {
    uint32_t size = 48, policy = 0;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtimeNs = 0, deadlineNs = 0, periodNs = 0;
  } attributes;
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return {};
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attributes.runtimeNs));
}

// Only a privileged process can be given real-time scheduling by the stand-in, as by the service.
TEST(RoomRealtime, AThreadThatRunsTooLongWithoutSleepingGoesBackToNormalScheduling) {
  if (geteuid() != 0) GTEST_SKIP() << "the stand-in can grant real-time scheduling only as root";
  PrivateSystemBus bus;
  StandInRealtimeKit kit(bus.address, {20, 40'000, false, true});
  ASSERT_TRUE(kit.ready());
  std::atomic<int> policyAfter{-1};
  std::chrono::microseconds sliceBefore{0}, sliceAfter{0};
  RealtimeOutcome outcome;
  std::thread spinner([&] {
    // As the room's thread: a short fair slice first, then the grant.
    sliceBefore = requestFairSlice(std::chrono::microseconds(300));
    outcome = requestRealtimeScheduling({gettid(), 1, std::chrono::seconds(5), nullptr});
    if (!outcome.granted) return;
    // Never sleeps: past half the allowance (20 ms of CPU) SIGXCPU puts it back.
    const gint64 deadline = g_get_monotonic_time() + 3'000'000;
    const auto policy = [] { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; };
    while (policy() != SCHED_OTHER && g_get_monotonic_time() < deadline) {
    }
    policyAfter = policy();
    sliceAfter = currentFairSlice();
    forgetRealtimeThread(gettid());
  });
  spinner.join();
  ASSERT_TRUE(outcome.granted) << outcome.reason;
  EXPECT_EQ(outcome.rtTimeLimitUs, 40'000);
  EXPECT_EQ(policyAfter.load(), SCHED_OTHER) << "still real-time after 3 s of spinning";
  // Where the kernel keeps a slice per thread, the one it had before the grant is back.
  EXPECT_EQ(sliceAfter.count(), sliceBefore.count()) << "the short slice was lost with the grant";
}

}  // namespace
}  // namespace kestrune::room_test
