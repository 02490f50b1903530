#pragma once
// Real-time scheduling for one thread whose work is short and must start the moment its input
// arrives (the room's frame path), asked of RealtimeKit on the system bus the way desktop audio
// servers ask: the process first bounds the CPU time a real-time thread may take without sleeping
// (RLIMIT_RTTIME, within the service's RTTimeUSecMax), then the service gives that one thread a
// low SCHED_RR priority (within its MaxRealtimePriority) that children do not inherit. Where the
// service is missing or refuses, the thread keeps normal scheduling at a high nice level instead:
// asked of the same service (MakeThreadHighPriority, within its MinNiceLevel), or set by the
// process itself where its own limits allow it (RLIMIT_NICE, or the privilege to).
//
// Bounded twice: RealtimeKit's own watchdog demotes every real-time thread when the desktop
// starves, and a thread that runs past half its RLIMIT_RTTIME without sleeping (a runaway loop, a
// flood it cannot keep up with) gets SIGXCPU, on which it is put back under normal scheduling
// here, long before the hard limit would end the program.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace kestrune {

struct RealtimeRequest {
  pid_t threadId = 0;  // a thread of this process (gettid())
  int priority = 1;    // wanted SCHED_RR priority; lowered to the service's maximum
  std::chrono::milliseconds timeout{2000};  // for each call to the service
  GCancellable* cancellable = nullptr;      // ends the request early (the thread is going)
  // The nice level wanted when real-time scheduling is refused (0: none); raised to the service's
  // MinNiceLevel.
  int niceLevel = 0;
};

struct RealtimeOutcome {
  bool granted = false;
  int priority = 0;             // the SCHED_RR priority granted
  long long rtTimeLimitUs = 0;  // the RLIMIT_RTTIME hard limit set for the grant
  // Why not, in a few words, when not granted (no system bus, no RealtimeKit, its refusal).
  std::string reason;
  // Not granted: the nice level the thread got instead (0: none), and from whom.
  int niceLevel = 0;
  std::string niceFrom;
};

// Asks RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus, DBUS_SYSTEM_BUS_ADDRESS where
// set) for `request`. Blocks the calling thread for the calls to the service, so call it from a
// thread other than the one that is to run real-time when that one must not wait.
RealtimeOutcome requestRealtimeScheduling(const RealtimeRequest& request);

// The thread is going: SIGXCPU no longer looks after it.
void forgetRealtimeThread(pid_t threadId);

// For the calling thread under normal scheduling: asks the kernel's fair scheduler for a time slice
// of `slice` (sched_setattr's runtime; Linux 6.12 and later keep one per thread, clamped to
// 0.1-100 ms). A thread with a short slice that wakes takes the processor from a normal thread that
// has run its share (a redraw, a build, a game) instead of waiting out that thread's longer slice,
// and its own turn ends sooner in exchange. Needs no privilege; a real-time grant goes over it.
// Returns the slice the kernel reports for the thread afterwards: 0 where it keeps none (older
// kernels, which ignore the request).
std::chrono::microseconds requestFairSlice(std::chrono::microseconds slice);

// The log's line for `outcome` of the thread named `what`.
std::string describeRealtimeOutcome(const char* what, const RealtimeOutcome& outcome);

}  // namespace kestrune
