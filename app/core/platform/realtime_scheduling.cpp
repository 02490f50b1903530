#include "app/core/platform/realtime_scheduling.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace kestrune {
namespace {

constexpr char kRealtimeKitName[] = "org.freedesktop.RealtimeKit1";
constexpr char kRealtimeKitPath[] = "/org/freedesktop/RealtimeKit1";

// The threads SIGXCPU puts back under normal scheduling (a few: one per room thread).
std::array<std::atomic<pid_t>, 8> watchedThreads{};

void onRealtimeAllowanceUsed(int) {
  const int saved = errno;
  for (auto& slot : watchedThreads) {
    const pid_t thread = slot.load(std::memory_order_relaxed);
    if (thread <= 0) continue;
    // Lowering needs no privilege; the grant's reset-on-fork flag may not be dropped by us.
    sched_param normal{};
    sched_setscheduler(thread, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
  }
  static constexpr char kNote[] =
      "kestrune: a real-time thread ran too long without sleeping; it runs under normal scheduling now\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  errno = saved;
}

void watchThread(pid_t thread) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction current {};
    // Someone else's handler stays; the hard limit still bounds the thread then.
    if (sigaction(SIGXCPU, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = onRealtimeAllowanceUsed;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
  });
  for (auto& slot : watchedThreads) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, thread)) return;
  }
}

// The first fields of the kernel's struct sched_attr (its first published size, 48 bytes), which
// the C library does not declare; sched_setattr and sched_getattr take it by size.
struct FairSliceAttributes {
  std::uint32_t size = sizeof(FairSliceAttributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtimeNs = 0;  // for a normal thread: its time slice
  std::uint64_t deadlineNs = 0;
  std::uint64_t periodNs = 0;
};
static_assert(sizeof(FairSliceAttributes) == 48);

std::string messageOf(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// One property of RealtimeKit's object, or a failure.
GVariant* realtimeKitProperty(GDBusConnection* bus, const char* name, const RealtimeRequest& request,
                              std::string& failure) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kRealtimeKitName, kRealtimeKitPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRealtimeKitName, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(request.timeout.count()), request.cancellable, &error);
  if (!reply) {
    failure = "RealtimeKit does not answer (" + messageOf(error) + ")";
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool integerOf(GVariant* value, long long& out) {
  if (!value) return false;
  bool ok = true;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    out = g_variant_get_int32(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
    out = g_variant_get_int64(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    out = g_variant_get_uint32(value);
  } else {
    ok = false;
  }
  g_variant_unref(value);
  return ok;
}

RealtimeOutcome askOn(GDBusConnection* bus, const RealtimeRequest& request) {
  RealtimeOutcome outcome;
  long long maxPriority = 0, maxRtTimeUs = 0;
  if (!integerOf(realtimeKitProperty(bus, "MaxRealtimePriority", request, outcome.reason), maxPriority) ||
      !integerOf(realtimeKitProperty(bus, "RTTimeUSecMax", request, outcome.reason), maxRtTimeUs)) {
    if (outcome.reason.empty()) outcome.reason = "RealtimeKit's limits are unreadable";
    return outcome;
  }
  if (maxPriority < 1 || maxRtTimeUs < 1) {
    outcome.reason = "RealtimeKit grants no real-time priority";
    return outcome;
  }
  // RealtimeKit serves only processes whose real-time threads cannot run unbounded; a lower
  // limit set before stays.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
    outcome.reason = "the real-time limit is unreadable";
    return outcome;
  }
  const rlim_t hard = limit.rlim_max == RLIM_INFINITY ? rlim_t(maxRtTimeUs) : std::min(limit.rlim_max, rlim_t(maxRtTimeUs));
  // SIGXCPU at half the allowance: the thread is put back under normal scheduling then.
  const rlimit bounded{std::min(limit.rlim_cur, std::max<rlim_t>(hard / 2, 1)), hard};
  if (setrlimit(RLIMIT_RTTIME, &bounded) != 0) {
    outcome.reason = std::string("the real-time limit cannot be set (") + g_strerror(errno) + ")";
    return outcome;
  }
  watchThread(request.threadId);

  const int priority = static_cast<int>(std::clamp<long long>(request.priority, 1, maxPriority));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kRealtimeKitName, kRealtimeKitPath, kRealtimeKitName, "MakeThreadRealtime",
      g_variant_new("(tu)", static_cast<guint64>(request.threadId), static_cast<guint32>(priority)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(request.timeout.count()), request.cancellable, &error);
  if (!reply) {
    outcome.reason = "RealtimeKit refused (" + messageOf(error) + ")";
    return outcome;
  }
  g_variant_unref(reply);
  outcome.granted = true;
  outcome.priority = priority;
  outcome.rtTimeLimitUs = static_cast<long long>(hard);
  return outcome;
}

// Not real-time: a high nice level for the thread instead, from RealtimeKit (no lower than its
// MinNiceLevel) or, where it is missing or refuses, set here within the process's own limits.
void raiseNiceLevel(GDBusConnection* bus, const RealtimeRequest& request, RealtimeOutcome& outcome) {
  if (request.niceLevel >= 0 || g_cancellable_is_cancelled(request.cancellable)) return;
  if (bus) {
    std::string unanswered;
    long long minNiceLevel = 0;
    if (integerOf(realtimeKitProperty(bus, "MinNiceLevel", request, unanswered), minNiceLevel)) {
      const int level = static_cast<int>(std::max<long long>(request.niceLevel, minNiceLevel));
      if (level < 0) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kRealtimeKitName, kRealtimeKitPath, kRealtimeKitName, "MakeThreadHighPriority",
            g_variant_new("(ti)", static_cast<guint64>(request.threadId), static_cast<gint32>(level)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(request.timeout.count()), request.cancellable,
            &error);
        if (reply) {
          g_variant_unref(reply);
          outcome.niceLevel = level;
          outcome.niceFrom = "RealtimeKit";
          return;
        }
        g_clear_error(&error);
      }
    }
  }
  if (g_cancellable_is_cancelled(request.cancellable)) return;
  // RLIMIT_NICE lets an unprivileged process go down to 20 - its soft limit (none by default).
  int level = request.niceLevel;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(request.threadId), level) != 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur <= 20) return;
    level = std::max(level, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(request.threadId), level) != 0) return;
  }
  outcome.niceLevel = level;
  outcome.niceFrom = "the process's own limits";
}

}  // namespace

RealtimeOutcome requestRealtimeScheduling(const RealtimeRequest& request) {
  RealtimeOutcome outcome;
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, request.cancellable, &error);
  if (address) {
    // A connection of our own, closed after the request: the shared system bus connection would
    // end the program if the bus went away.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, request.cancellable, &error);
    g_free(address);
  }
  if (bus) {
    outcome = askOn(bus, request);
  } else {
    outcome.reason = "no system bus (" + messageOf(error) + ")";
  }
  if (!outcome.granted) {
    forgetRealtimeThread(request.threadId);
    raiseNiceLevel(bus, request, outcome);
  }
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return outcome;
}

void forgetRealtimeThread(pid_t threadId) {
  for (auto& slot : watchedThreads) {
    pid_t expected = threadId;
    slot.compare_exchange_strong(expected, 0);
  }
}

std::chrono::microseconds requestFairSlice(std::chrono::microseconds slice) {
  FairSliceAttributes current;
  if (syscall(SYS_sched_getattr, 0, &current, sizeof current, 0) != 0) return {};
  if (current.policy == SCHED_OTHER) {
    FairSliceAttributes wanted;
    wanted.policy = SCHED_OTHER;
    wanted.nice = current.nice;  // only the slice changes
    wanted.runtimeNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(slice).count());
    syscall(SYS_sched_setattr, 0, &wanted, 0);
  }
  FairSliceAttributes after;
  if (syscall(SYS_sched_getattr, 0, &after, sizeof after, 0) != 0) return {};
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(after.runtimeNs));
}

std::string describeRealtimeOutcome(const char* what, const RealtimeOutcome& outcome) {
  if (outcome.granted) {
    return std::string(what) + " runs real-time (SCHED_RR priority " + std::to_string(outcome.priority) +
           " from RealtimeKit, at most " + std::to_string(outcome.rtTimeLimitUs / 1000) + " ms without sleeping)";
  }
  std::string line = std::string(what) + " runs under normal scheduling";
  if (outcome.niceLevel != 0) {
    line += " at nice level " + std::to_string(outcome.niceLevel) + " (from " + outcome.niceFrom + ")";
  }
  return line + ": " + outcome.reason;
}

}  // namespace kestrune
