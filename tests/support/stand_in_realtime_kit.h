/*
 * Runs a small D-Bus service on its own thread and decides each request from a fixed Policy and
 * from what /proc says about the caller. The constructor blocks until serve() has connected,
 * registered the object and asked for the name, so ready() is settled when it returns. After that
 * the main loop hands property reads to onGet and method calls to onCall on the serving thread,
 * and onCall appends to the list that requests() copies under the mutex. The destructor stops the
 * loop and joins the thread.
 */
#pragma once
// A stand-in for RealtimeKit (org.freedesktop.RealtimeKit1) on a private bus, for machines without
// the service: it owns the service's name, shows its two limits and answers MakeThreadRealtime
// after the service's own checks (the thread belongs to the caller, whose RLIMIT_RTTIME is within
// RTTimeUSecMax). It keeps every request; with `apply` (a root process only) it also gives the
// thread SCHED_RR as the service would, otherwise it changes nothing. Serves on a thread of its own.

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

class StandInRealtimeKit {
 public:
  // The limits here are both shown as properties by onGet and enforced by onCall, so a client that
  // keeps to what it reads stays within them.
  struct Policy {
    int maxPriority = 20;
    // Microseconds, compared with the caller's hard RLIMIT_RTTIME: 200000 is 0.2 seconds.
    long long rtTimeUsMax = 200'000;
    bool refuse = false;  // answer every MakeThreadRealtime with AccessDenied
    bool apply = false;   // really make the thread real-time (or raise its nice level)
    int minNiceLevel = -15;
    bool refuseHighPriority = false;  // answer every MakeThreadHighPriority with AccessDenied
  };
  // One entry per decoded call, refused ones included.
  struct Request {
    std::string method;  // MakeThreadRealtime or MakeThreadHighPriority
    pid_t thread = 0;
    unsigned priority = 0;  // MakeThreadRealtime's
    int niceLevel = 0;      // MakeThreadHighPriority's
    // Empty when the thread is not found below the caller's process, which also makes onCall
    // refuse the request.
    std::string threadName;   // its name in /proc
    long long rtTimeSoftUs = -1;  // the caller's RLIMIT_RTTIME when it asked (-1: unlimited)
    long long rtTimeHardUs = -1;
    // With `apply` this is the result of the system call, otherwise just the policy's decision.
    bool granted = false;
  };

  // Serves on the bus at `address` once constructed; `ready()` tells whether the name is ours.
  StandInRealtimeKit(std::string address, Policy policy) : address_(std::move(address)), policy_(policy) {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    // Started in the body rather than the initializer list because mutex_ and requests_ are
    // declared after thread_ and must exist before a call can arrive.
    thread_ = std::thread([this, &owned] { serve(owned); });
    ready_ = ready.get();
  }
  // loop_ is null when the name was not obtained; serve() then returns by itself and only the join
  // is left. Otherwise the quit is queued on the serving context instead of being called directly,
  // so it still takes effect if the thread has signalled readiness but not yet entered
  // g_main_loop_run, which would discard an earlier quit.
  ~StandInRealtimeKit() {
    if (loop_) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  StandInRealtimeKit(const StandInRealtimeKit&) = delete;
  StandInRealtimeKit& operator=(const StandInRealtimeKit&) = delete;

  bool ready() const { return ready_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static constexpr const char* kName = "org.freedesktop.RealtimeKit1";
  // GDBus checks incoming calls against these types before onCall runs, so they must agree with
  // the "(tu)" and "(ti)" formats there and with the variant types onGet returns.
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.RealtimeKit1'>"
      "<method name='MakeThreadRealtime'><arg name='thread' type='t' direction='in'/>"
      "<arg name='priority' type='u' direction='in'/></method>"
      "<method name='MakeThreadHighPriority'><arg name='thread' type='t' direction='in'/>"
      "<arg name='priority' type='i' direction='in'/></method>"
      "<property name='MaxRealtimePriority' type='i' access='read'/>"
      "<property name='MinNiceLevel' type='i' access='read'/>"
      "<property name='RTTimeUSecMax' type='x' access='read'/>"
      "</interface></node>";

  // Whole life of the serving thread. Any failed step leaves `ok` false, and the promise is
  // fulfilled either way, since the constructor is waiting on it.
  void serve(std::promise<bool>& owned) {
    context_ = g_main_context_new();
    // Must come before the registration: GDBus delivers an object's calls to the context that was
    // the thread's default when the object was registered.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    guint registration = 0;
    bool ok = false;
    if (bus && node) {
      static const GDBusInterfaceVTable vtable = {&StandInRealtimeKit::onCall, &StandInRealtimeKit::onGet, nullptr, {}};
      // Registered before the name is requested, so a client that sees the name owned already
      // finds the object behind it.
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/RealtimeKit1", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", kName, 4u /* do not queue */),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                    nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        ok = registration != 0 && result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    // Created before the promise is set, because the destructor uses loop_ to tell whether there
    // is a loop to stop.
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    owned.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    if (loop_) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer self) {
    const Policy& policy = static_cast<StandInRealtimeKit*>(self)->policy_;
    if (g_strcmp0(property, "MaxRealtimePriority") == 0) return g_variant_new_int32(policy.maxPriority);
    if (g_strcmp0(property, "MinNiceLevel") == 0) return g_variant_new_int32(policy.minNiceLevel);
    // Only RTTimeUSecMax can remain here, as GDBus rejects properties that the introspection data
    // does not declare.
    return g_variant_new_int64(policy.rtTimeUsMax);
  }

  // "Max realtime timeout  <soft>  <hard>  us" of /proc/<pid>/limits; -1 for unlimited.
  static std::pair<long long, long long> rtTimeOf(pid_t process) {
    std::ifstream limits("/proc/" + std::to_string(process) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
      if (line.rfind("Max realtime timeout", 0) != 0) continue;
      // The label is 20 characters long, so the two values come next. A line with 200000 and
      // unlimited gives {200000, -1}.
      std::istringstream fields(line.substr(20));
      std::string soft, hard;
      fields >> soft >> hard;
      const auto value = [](const std::string& text) { return text == "unlimited" ? -1LL : std::atoll(text.c_str()); };
      return {value(soft), value(hard)};
    }
    // An unreadable file looks the same as no limit, and onCall refuses a real-time request in
    // both cases.
    return {-1, -1};
  }

  // Decodes the call, looks up the caller, decides, records and then answers. It runs on the
  // serving thread, so requests are handled one at a time.
  static void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInRealtimeKit*>(data);
    const bool realtime = g_strcmp0(method, "MakeThreadRealtime") == 0;
    if (!realtime && g_strcmp0(method, "MakeThreadHighPriority") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    Request request;
    request.method = method;
    guint64 thread = 0;
    if (realtime) {
      guint32 priority = 0;
      g_variant_get(parameters, "(tu)", &thread, &priority);
      request.priority = priority;
    } else {
      gint32 level = 0;
      g_variant_get(parameters, "(ti)", &thread, &level);
      request.niceLevel = level;
    }
    // Stays 0 if the bus cannot name the sender's process; no thread is found under /proc/0, so
    // the request is refused.
    guint32 caller = 0;
    if (GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                    g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)) {
      g_variant_get(pid, "(u)", &caller);
      g_variant_unref(pid);
    }
    request.thread = static_cast<pid_t>(thread);
    // Looking below the caller's own process is the ownership check. For caller 4100 and thread
    // 4107 it reads /proc/4100/task/4107/comm; a thread of another process has no entry there and
    // leaves the name empty.
    const std::string task = "/proc/" + std::to_string(caller) + "/task/" + std::to_string(thread);
    std::getline(std::ifstream(task + "/comm"), request.threadName);
    std::tie(request.rtTimeSoftUs, request.rtTimeHardUs) = rtTimeOf(static_cast<pid_t>(caller));
    const Policy& policy = self->policy_;
    // With the default policy, priority 20 and a hard limit of 200000 pass, while priority 21, a
    // hard limit of 200001 or an unlimited one (-1) are refused. The soft limit is recorded but
    // not tested. A nice level of -15 passes and -16 does not, with no RLIMIT_RTTIME condition.
    const bool allowed =
        realtime ? !policy.refuse && !request.threadName.empty() && request.priority >= 1 &&
                       int(request.priority) <= policy.maxPriority && request.rtTimeHardUs >= 0 &&
                       request.rtTimeHardUs <= policy.rtTimeUsMax
                 : !policy.refuseHighPriority && !request.threadName.empty() && request.niceLevel >= policy.minNiceLevel;
    if (allowed && policy.apply && realtime) {
      sched_param param{};
      param.sched_priority = static_cast<int>(request.priority);
      // SCHED_RESET_ON_FORK keeps children of the thread from inheriting real-time scheduling. If
      // the kernel refuses, the caller gets AccessDenied although the policy allowed it.
      request.granted = sched_setscheduler(request.thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
    } else if (allowed && policy.apply) {
      // On Linux a thread id given with PRIO_PROCESS changes that thread alone, not its whole
      // process.
      request.granted = setpriority(PRIO_PROCESS, static_cast<id_t>(request.thread), request.niceLevel) == 0;
    } else {
      request.granted = allowed;
    }
    {
      // Recorded before the answer goes out, so a client that has its reply already finds the
      // request in requests().
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back(request);
    }
    if (request.granted) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Operation not permitted");
    }
  }

  const std::string address_;
  // Constant after construction, so the serving thread reads it without the mutex.
  const Policy policy_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
  // Guards requests_, which the serving thread fills while a test may be reading it.
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace kestrune::testing
