// RealtimeKit for the benchmark on a machine without the service (or without the session a
// polkit policy wants): serves org.freedesktop.RealtimeKit1 on the bus given as its argument with
// the service's default limits (priority 20, 200 ms) and really grants SCHED_RR, which needs root.
// Prints "ready" once it owns the name, serves until its input closes, then lists what it granted.
//
//   bench_realtime_kit_stand_in BUS-ADDRESS
#include <unistd.h>

#include <cstdio>

#include "tests/support/stand_in_realtime_kit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_realtime_kit_stand_in BUS-ADDRESS\n");
    return 2;
  }
  kestrune::testing::StandInRealtimeKit kit(argv[1], {20, 200'000, false, true});
  if (!kit.ready()) {
    std::fprintf(stderr, "bench_realtime_kit_stand_in: cannot own org.freedesktop.RealtimeKit1 on %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  for (const auto& request : kit.requests()) {
    if (request.method == "MakeThreadHighPriority") {
      std::fprintf(stderr, "realtime stand-in: thread %d (%s) asked for nice level %d: %s\n", int(request.thread),
                   request.threadName.c_str(), request.niceLevel, request.granted ? "granted" : "refused");
      continue;
    }
    std::fprintf(stderr, "realtime stand-in: thread %d (%s) asked for priority %u with RLIMIT_RTTIME %lld/%lld us: %s\n",
                 int(request.thread), request.threadName.c_str(), request.priority, request.rtTimeSoftUs,
                 request.rtTimeHardUs, request.granted ? "granted" : "refused");
  }
  return 0;
}
