#pragma once
// How a child program of ours starts through posix_spawn: with no signal blocked (this process
// blocks some on its threads) and the given signals at their default action (SIGPIPE, which this
// process ignores, at least; a picture helper's SIGXCPU as well).

#include <signal.h>
#include <spawn.h>

#include <initializer_list>

namespace kestrune {

// Sets `attributes` (initialised by the caller) for such a start.
inline void setPlainChildSignals(posix_spawnattr_t& attributes, std::initializer_list<int> atDefault) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : atDefault) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace kestrune
