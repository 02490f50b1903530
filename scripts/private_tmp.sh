#!/usr/bin/env bash
# Runs a command with /tmp, /var/tmp and /dev/shm of its own: empty folders mounted over the
# machine's in a mount namespace of the command's own, removed again afterwards. What other
# programs on the machine create in the real folders is invisible inside, and whatever the command
# leaves in its own is what run_tests.sh judges (it refuses to run outside this script).
#   private_tmp.sh cmd...
# A checkout under /tmp or /var/tmp (a fresh clone in a temporary folder) stays visible at its own
# path inside, and so does the test cache (the uinput VM's kernel), wherever they are. The command
# runs in a process namespace of its own too: when it is stopped (SIGTERM, SIGINT, SIGHUP) every
# process it started ends before its folders are removed, none runs on in a deleted /tmp.
set -euo pipefail
say() { echo "private_tmp: $*" >&2; }
if [ "${1:-}" != "--inside" ]; then
  [ "$#" -gt 0 ] || { say "usage: private_tmp.sh cmd..."; exit 2; }
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
  # The folders kept visible inside: the checkout and the test cache (real paths).
  cache="${KESTRUNE_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-test}"
  keep=("$root")
  if [ -d "$cache" ]; then keep+=("$(cd "$cache" && pwd -P)"); fi
  for path in "${keep[@]}"; do
    case "$path" in
      /tmp|/var/tmp|/dev/shm)
        say "$path itself cannot be kept visible over its private copy: move or clone the checkout into a folder below it (e.g. $path/kestrune)"
        exit 2 ;;
      /dev/shm/*)
        say "$path is under /dev/shm, which the run replaces with a memory file system of its own: clone the checkout into another folder (/tmp and the home work)"
        exit 2 ;;
    esac
  done
  if [ ! -d /var/tmp ] || [ ! -w /var/tmp ]; then
    say "/var/tmp is missing or not writable: the run keeps its private /tmp there (as root: mkdir -m 1777 /var/tmp)"
    exit 2
  fi
  # The folders of runs killed before they could remove theirs (SIGKILL, a power cut): a run holds
  # the lock in its folder while any of its processes lives, so a folder whose lock is free is left
  # over. A folder without a lock is a run's that is still setting up (or an older script's): left.
  for old in /var/tmp/kestrune-private-tmp.*; do
    [ -f "$old/lock" ] || continue
    if flock -n "$old/lock" true 2>/dev/null; then
      flock -n "$old/lock" rm -rf "$old" 2>/dev/null || true
    fi
  done
  # The scratch folder lives in the real /var/tmp (on disk, like /var/tmp itself) and is removed
  # by this outer shell once the namespace is gone, whatever the command left in it.
  scratch="$(mktemp -d /var/tmp/kestrune-private-tmp.XXXXXX)" ||
    { say "cannot make a folder in /var/tmp (full? read-only?)"; exit 2; }
  trap 'rm -rf "$scratch"' EXIT
  # The lock is taken before its file gets the name other runs look for, and every process of the
  # run inherits it.
  exec {lock_fd}>"$scratch/lock.new"
  flock -n "$lock_fd"
  mv "$scratch/lock.new" "$scratch/lock"
  mkdir -m 1777 "$scratch/tmp" "$scratch/var-tmp"
  ns_args=(--mount --propagation private --pid --fork --kill-child --mount-proc)
  if [ "$(id -u)" -ne 0 ]; then
    ns_args+=(--map-root-user)
  fi
  if ! refusal="$(unshare "${ns_args[@]}" -- true 2>&1)"; then
    say "cannot make the run's own mount and process namespaces (unshare: ${refusal:-refused})."
    say "Run as root, or allow user namespaces (sysctl kernel.unprivileged_userns_clone=1 and user.max_user_namespaces > 0; in a container, start it with user namespaces allowed)."
    exit 2
  fi
  unshare "${ns_args[@]}" -- bash "${BASH_SOURCE[0]}" --inside "$scratch" "${keep[@]}" -- "$@" &
  child=$!
  signal=
  # Stopping the command: unshare ends its child (the namespace's first process) when it dies
  # (--kill-child), and with it every process of the namespace.
  init=
  stop() {
    signal="$1"
    init="$(cat "/proc/$child/task/$child/children" 2>/dev/null || true)"
    init="${init%% *}"
    kill -KILL "$child" 2>/dev/null || true
  }
  trap 'stop TERM' TERM
  trap 'stop INT' INT
  trap 'stop HUP' HUP
  status=0
  while :; do
    { wait "$child"; } 2>/dev/null && status=0 || status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  if [ -n "$signal" ]; then
    # The namespace's first process ends last, once every other one has: wait for it (a few
    # seconds at most) before its folders go.
    for _ in $(seq 1 200); do
      [ -n "$init" ] && [ -r "/proc/$init/stat" ] || break
      [[ "$(cat "/proc/$init/stat" 2>/dev/null)" =~ ^[0-9]+\ \(.*\)\ [ZX]\  ]] && break
      sleep 0.05
    done
    say "stopped by SIG$signal; every process of the command ended"
    case "$signal" in TERM) status=143 ;; INT) status=130 ;; HUP) status=129 ;; esac
  fi
  exit "$status"
fi
scratch="$2"
shift 2
keep=()
while [ "$1" != "--" ]; do keep+=("$1"); shift; done
shift
# Each kept folder under /tmp or /var/tmp is mounted at its own path inside the private copy
# before the copy covers the real folder (the path is then out of reach). /tmp goes first: its
# copy lives in the real /var/tmp.
for place in /tmp:tmp /var/tmp:var-tmp; do
  real="${place%%:*}" copy="$scratch/${place#*:}"
  kept=
  for path in "${keep[@]}"; do
    case "$path" in "$real"/*) ;; *) continue ;; esac
    case "$path/" in "$kept"/*) [ -n "$kept" ] && continue ;; esac
    mkdir -p "$copy/${path#"$real"/}"
    mount --bind "$path" "$copy/${path#"$real"/}" ||
      { echo "private_tmp: cannot keep $path visible inside the private $real" >&2; exit 1; }
    kept="$path"
  done
  mount --rbind "$copy" "$real" ||
    { echo "private_tmp: cannot mount a private $real" >&2; exit 1; }
done
mount -t tmpfs -o mode=1777,size=256m kestrune-shm /dev/shm ||
  { echo "private_tmp: cannot mount a private /dev/shm" >&2; exit 1; }
export TMPDIR=/tmp KESTRUNE_PRIVATE_TMP=1
# This shell stays the namespace's first process (which reaps what its children leave orphaned):
# the command runs as its child.
status=0
"$@" || status=$?
exit "$status"
