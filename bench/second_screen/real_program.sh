#!/usr/bin/env bash
# Measures the second screen's delivered frame rate in the shipped program: starts the release
# bundle (a returning guest's home, on its command center, under a window manager, with an
# accessibility bus), and lets bench_second_screen_rate pair a phone with the code on the screen,
# share a window that changes about 110 times a second (1280x720, then 1920x1080) through the
# "2nd Screen" dialog with "Smooth 60 FPS", and count the whole frames the phone receives each
# second; then the phone asks for Balanced 30 FPS and that is measured too.
#
#   bash bench/second_screen/real_program.sh [--bundle DIR] [--load spin|build] [bench options...]
#
# --bundle measures another bundle (e.g. a copy built before a change, to compare). Options for the
# bench are e.g. --seconds 20, --sizes 1920x1080, --dialog open (the dialog and its preview stay open while
# it measures), --rate 110 (the source's changes per second). Runs itself in a loopback-only
# namespace with its own display (3840x1200, so the largest source fits beside the program).
# Needs build/release (scripts/build.sh release, which builds the benchmarks too; those of
# build/bench, from scripts/build.sh bench, are used when there). Exits with the bench's status: 1
# when Smooth 60 misses its targets (every second >= 58 frames, the UI thread < 2 ms per frame).
#
# --load starts a load of three tasks per core this script may run on (its CPU affinity, so
# `taskset -c 0-5 bash ...` loads cores 0-5) before the program, in a session of its own, as a
# build started from a terminal is on a desktop (the kernel's autogroups share the CPU between
# sessions, not between tasks), and stops it at the end:
#   spin   busy loops: a steady load, the same from run to run;
#   build  a compile of this tree with gcc, ccache off, `-j` three per core, in a scratch folder
#          under build/ that is removed afterwards; the measuring starts once the compilers run.
#          Bursty (compilers start, read, write and end), like the real thing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
while [ $# -ge 2 ]; do
  case "$1" in
    --bundle) export KESTRUNE_SECOND_SCREEN_BUNDLE="$(cd "$2" && pwd)" ;;
    --load)
      case "$2" in
        spin|build) export KESTRUNE_SECOND_SCREEN_LOAD="$2" ;;
        *) echo "second_screen_rate: --load takes spin or build" >&2; exit 2 ;;
      esac ;;
    *) break ;;
  esac
  shift 2
done
if [ "${KESTRUNE_IN_NETNS:-}" != 1 ]; then
  export KESTRUNE_XVFB_SCREEN=3840x1200x24
  exec bash "$root/scripts/in_netns.sh" bash "$root/scripts/with_xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

bundle="${KESTRUNE_SECOND_SCREEN_BUNDLE:-$root/build/release/bundle}"
program="$bundle/kestrune_desktop"
# The benchmarks of build/bench (scripts/build.sh bench), else those the release tree builds.
bench_dir="${KESTRUNE_BENCH_DIR:-$root/build/bench/bench}"
[ -x "$bench_dir/bench_second_screen_rate" ] || bench_dir="$root/build/release/bench"
bench="$bench_dir/bench_second_screen_rate"
source_program="$bench_dir/bench_second_screen_source"
for f in "$program" "$bench" "$source_program"; do
  [ -x "$f" ] || { echo "second_screen_rate: $f is missing (build it first)" >&2; exit 2; }
done
for tool in xdotool xwininfo zbarimg import openbox dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "second_screen_rate: $tool is missing (scripts/install_deps.sh)" >&2; exit 2; }
done

# A session bus of its own (the accessibility tree the bench reads the screen's controls from).
if [ -z "${KESTRUNE_SECOND_SCREEN_SESSION:-}" ]; then
  work="$(mktemp -d /tmp/kestrune-second-screen-rate-XXXXXX)"
  mkdir -p "$work"/{config,data,cache,runtime}
  chmod 700 "$work/runtime"
  rc=0
  HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" KESTRUNE_SECOND_SCREEN_SESSION="$work" \
    dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" || rc=$?
  if [ -n "${KEEP_WORK:-}" ]; then echo "second_screen_rate: kept $work"; else rm -rf "$work"; fi
  exit "$rc"
fi
work="$KESTRUNE_SECOND_SCREEN_SESSION"

pids=()
load_session=
load_dir=
# The load's session: every process in it, listed by the session's id (that of the leader started
# below), asked to end, then killed if still there after a while.
stop_load() {
  [ -n "$load_session" ] || return 0
  local left
  kill -TERM -- "-$load_session" 2>/dev/null || true
  for _ in $(seq 1 100); do
    left="$(ps -o pid= -s "$load_session" 2>/dev/null || true)"
    [ -z "$left" ] && break
    sleep 0.1
  done
  left="$(ps -o pid= -s "$load_session" 2>/dev/null || true)"
  for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
  load_session=
  if [ -n "$load_dir" ]; then rm -rf "$load_dir"; fi
}
cleanup() {
  stop_load
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

load_tasks=$((3 * $(nproc)))
case "${KESTRUNE_SECOND_SCREEN_LOAD:-}" in
  spin)
    setsid bash -c 'for _ in $(seq 1 "$1"); do (while :; do :; done) & done; wait' load "$load_tasks" \
      </dev/null >/dev/null 2>&1 &
    load_session=$!
    echo "second_screen_rate: load: $load_tasks busy loops in session $load_session" ;;
  build)
    load_dir="$(mktemp -d "$root/build/second-screen-load-XXXXXX")"
    setsid env CCACHE_DISABLE=1 bash -c 'cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DKESTRUNE_TESTS=ON -DKESTRUNE_BENCH=OFF \
        -DKESTRUNE_PCH=OFF -DKESTRUNE_UNITY=OFF && exec ninja -C "$2" -j "$3" -k 0' \
      load "$root" "$load_dir" "$load_tasks" </dev/null >"$load_dir/load.log" 2>&1 &
    load_session=$!
    echo "second_screen_rate: load: a compile with -j $load_tasks in session $load_session ($load_dir)"
    # Measured once the compilers run, not while the build is still being configured.
    for _ in $(seq 1 1200); do
      compilers="$(pgrep -c -s "$load_session" -x 'cc1plus|cc1' 2>/dev/null)" || true
      [ "${compilers:-0}" -ge "$load_tasks" ] && break
      sleep 0.1
    done ;;
esac

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done

# A returning guest: the wizard done and the account choice made, so the command center opens.
store="$work/data/io.kestrune.desktop/hydrated_state"
mkdir -p "$store"
echo '{"hasCompletedOnboarding":true,"currentStep":0}' > "$store/OnboardingCubit.json"
echo '{"isAuthenticated":false,"isGuestMode":true}' > "$store/AuthCubit.json"

# The program finds no system bus here, as in bench/room/real_program.sh.
env -u NO_AT_BRIDGE DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" "$program" > "$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
echo "second_screen_rate: program $program_pid ($bundle) on a $(nproc)-core machine, load average $(cut -d' ' -f1-3 /proc/loadavg)"

KESTRUNE_JOURNEY_BUNDLE="$bundle" \
  "$bench" --program "$program_pid" --source "$source_program" --log "$work/program.log" --work "$work" "$@"
