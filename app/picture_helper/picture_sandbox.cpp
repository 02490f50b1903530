/*
 * Confines the current process in two stages: resource limits first, then a system call filter.
 * The order matters, because neither opening /proc/self/statm nor setrlimit is possible once the
 * filter is loaded. A failure at any step returns false without undoing the limits already set, so
 * the caller has to give up then.
 */
#include "app/picture_helper/picture_sandbox.h"

#include <seccomp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrune {
namespace {

// The address space taken now (the program, its libraries, and under AddressSanitizer its shadow
// memory): the limit is that plus the budget.
unsigned long long addressSpaceNow() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  // The first field of statm counts pages: 25000 pages of 4096 bytes give 102400000. Zero stands
  // for failure.
  return read ? pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) : 0;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  return setrlimit(resource, &value) == 0;
}

}  // namespace

bool shutInForDecoding(unsigned long long memoryBytes, unsigned long long cpuSeconds) {
  // Measured before the descriptor limit drops to 0, which would make the fopen fail. Descriptors
  // already open, such as standard input and output, keep working.
  const unsigned long long now = addressSpaceNow();
  if (now == 0) return false;
  const bool limited = limit(RLIMIT_AS, now + memoryBytes, now + memoryBytes) &&
                       limit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1) && limit(RLIMIT_NOFILE, 0, 0) &&
                       limit(RLIMIT_FSIZE, 0, 0) && limit(RLIMIT_CORE, 0, 0);
  if (!limited) return false;
  // A call that no rule allows fails with EPERM and the process goes on.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return false;
  // Reading the picture, writing the answer, memory, time, signals' return and the way out.
  const int allowed[] = {
      SCMP_SYS(read),         SCMP_SYS(write),      SCMP_SYS(readv),         SCMP_SYS(writev),
      SCMP_SYS(close),        SCMP_SYS(fstat),      SCMP_SYS(newfstatat),    SCMP_SYS(lseek),
      SCMP_SYS(brk),          SCMP_SYS(mmap),       SCMP_SYS(munmap),        SCMP_SYS(mremap),
      SCMP_SYS(mprotect),     SCMP_SYS(madvise),    SCMP_SYS(futex),         SCMP_SYS(clock_gettime),
      SCMP_SYS(getrandom),    SCMP_SYS(sched_yield), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
      SCMP_SYS(sigaltstack),  SCMP_SYS(getpid),     SCMP_SYS(gettid),        SCMP_SYS(exit),
      SCMP_SYS(exit_group),
  };
  bool ok = true;
  for (int call : allowed) ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
  ok = ok && seccomp_load(filter) == 0;
  // Frees only the library's copy; a loaded filter stays in force in the kernel.
  seccomp_release(filter);
  return ok;
}

}  // namespace kestrune
