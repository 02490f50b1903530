#!/usr/bin/env bash
# The journey suite: the release bundle (build/release/bundle, gcc) started as a user starts it and
# driven only from outside, under its own Xvfb with a window manager (openbox) and a desktop
# session bus (for the accessibility tree), in a loopback-only network namespace.
#   bash tests/extra/journeys.sh [build/test] [gtest arguments, e.g. --gtest_filter=*Qr*]
# Needs `bash scripts/build.sh release` and the test build's test_journeys program. Screenshots of
# failed journeys go to $KESTRUNE_JOURNEY_ARTIFACTS (default build/test/journeys), a folder per shard.
#
# The journeys run in shards side by side (KESTRUNE_JOURNEY_SHARDS, default one per core, never
# more than there are journeys to run), each shard taking the next journey from one queue, longest
# first (tests/journeys/shards.py order), as soon as it is free; each shard is a whole session of
# its own (home, network namespace, Xvfb, session bus, openbox), so two programs never share a
# display, a port or a file. Each journey's GoogleTest report goes to its shard's folder under the
# folder GTEST_OUTPUT names (xml:DIR/); the suite fails when a shard fails or when the reports do not show every selected
# journey run exactly once, passed and not skipped.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/test}"
shift || true
bundle="${KESTRUNE_JOURNEY_BUNDLE:-$root/build/release/bundle}"
program="$build/test_journeys"
if [ ! -x "$bundle/kestrune_desktop" ]; then
  echo "journeys: no release bundle at $bundle (bash scripts/build.sh release)"
  exit 1
fi
if [ ! -x "$program" ]; then
  echo "journeys: $program is not built (bash scripts/build.sh test test_journeys)"
  exit 1
fi
artifacts="${KESTRUNE_JOURNEY_ARTIFACTS:-$build/journeys}"
rm -rf "$artifacts"
mkdir -p "$artifacts"
export KESTRUNE_JOURNEY_BUNDLE="$bundle"
# The driver is a test program (the product under test is the release bundle); the accessibility
# client library keeps a few bytes to the end of the process, which is not a fault to report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Everything the suite makes (the shards' sessions, logs and, unless the caller names a folder,
# reports) lives in one folder, removed afterwards.
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-journeys-XXXXXX")"
shard_pids=()
stop_shards() {
  for pid in "${shard_pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap 'stop_shards; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Where the reports go: a folder of each shard's own under the caller's (GTEST_OUTPUT=xml:DIR/ or
# xml:DIR/FILE.xml), or under the work folder.
reports="$work/reports"
if [[ "${GTEST_OUTPUT:-}" == xml:* ]]; then
  target="${GTEST_OUTPUT#xml:}"
  if [[ "$target" == */ ]]; then reports="${target%/}"; else reports="$(dirname "$target")"; fi
fi
# The journeys are selected by this suite's arguments only, and sharded by it: no GoogleTest
# variable of the caller's (a filter, a shard, a repeat) reaches the driver.
source "$root/scripts/gtest_env.sh"
clear_gtest_environment
mkdir -p "$reports"
rm -rf "$reports"/shard-*

# The journeys this run selects (all of them, or those the gtest arguments filter), "Suite.Name".
# A journey marked DISABLED_ is listed but not run (unless the arguments ask for disabled ones):
# it is named here and left out of what must have run; under CI=true it fails the suite unless
# tests/disabled_cases.txt names it with its reason (scripts/check_test_results.py disabled).
also_disabled=0
for arg in "$@"; do [ "$arg" = "--gtest_also_run_disabled_tests" ] && also_disabled=1; done
mapfile -t listed < <("$program" --gtest_list_tests "$@" 2>/dev/null | awk '
  /^[^ ].*\.$/ { suite = $1; next }
  /^  [^ ]/ { print suite $1 }')
selected=()
disabled=()
for journey in "${listed[@]}"; do
  if [ "$also_disabled" -eq 0 ] && [[ "$journey" == DISABLED_* || "$journey" == *.DISABLED_* ]]; then
    disabled+=("$journey")
  else
    selected+=("$journey")
  fi
done
disabled_rc=0
if [ "${#disabled[@]}" -ne 0 ]; then
  echo "journeys: ${#disabled[@]} disabled journey(s) not run: ${disabled[*]}"
  python3 "$root/scripts/check_test_results.py" disabled journeys "$(basename "$program")" "${disabled[@]}" || disabled_rc=1
fi
if [ "${#selected[@]}" -eq 0 ]; then
  echo "journeys: no journey selected (${*:-no arguments}); $program --gtest_list_tests lists them"
  exit 1
fi
shards="${KESTRUNE_JOURNEY_SHARDS:-$(nproc)}"
[[ "$shards" =~ ^[1-9][0-9]*$ ]] || shards=1
[ "$shards" -le "${#selected[@]}" ] || shards="${#selected[@]}"
# The journeys wait in one queue, longest first; each shard takes the next one whenever it is free
# (tests/journeys/session.sh), so the shards end close together however the machine's load
# stretches one journey or another. Each is given to its program as a filter after the caller's
# arguments, so it is the one that counts (it names only journeys the caller's arguments selected).
queue="$work/queue"
python3 "$root/tests/journeys/shards.py" order "${selected[@]}" >"$queue"
if [ "$(grep -c . "$queue")" -ne "${#selected[@]}" ]; then
  echo "journeys: cannot order the ${#selected[@]} selected journeys"
  exit 1
fi
export KESTRUNE_JOURNEY_QUEUE="$queue"

start=$(date +%s)
# A screen large enough for the journeys' largest window.
export KESTRUNE_XVFB_SCREEN="${KESTRUNE_XVFB_SCREEN:-2560x1440x24}"
echo "journeys: ${#selected[@]} journeys in $shards shard(s)"
for ((k = 0; k < shards; k++)); do
  # The whole session (the session bus and what it starts: the accessibility bus, dconf, a keyring
  # daemon; openbox; the driver) runs in a home of its own: nothing it writes lands in the home or
  # the temporary folder of whoever runs the suite. Each journey's program gets a home of its own
  # inside this one.
  home="$work/shard-$k"
  mkdir -p "$home"/{config,data,cache,state,tmp} "$artifacts/shard-$k" "$reports/shard-$k"
  mkdir -m 700 "$home/runtime"
  # Its own process group, so that an interrupted suite ends each shard whole.
  setsid env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    TMPDIR="$home/tmp" KESTRUNE_JOURNEY_ARTIFACTS="$artifacts/shard-$k" \
    GTEST_OUTPUT="xml:$reports/shard-$k/" \
    bash "$root/scripts/in_netns.sh" --fresh bash "$root/scripts/with_xvfb.sh" \
    dbus-run-session -- bash "$root/tests/journeys/session.sh" "$program" "$@" \
    >"$work/shard-$k.log" 2>&1 &
  shard_pids+=($!)
done

# While the shards run, each journey's start and verdict as it comes (the whole logs follow at the
# end, one shard after the other).
progress_pids=()
for ((k = 0; k < shards; k++)); do
  tail -n +1 -F --pid="${shard_pids[$k]}" "$work/shard-$k.log" 2>/dev/null |
    grep --line-buffered -E '^\[ +RUN +\] [^ ]+\.[^ ]+$|^\[ +(OK|FAILED|SKIPPED) +\] [^ ]+\.[^ ]+ \([0-9]+ ms\)$|^journeys: [^ ]+ did not finish in ' |
    sed -u "s/^/journeys[$((k + 1))\/$shards] /" &
  progress_pids+=($!)
done
rc=0
failed_shards=()
shard_status=()
for ((k = 0; k < shards; k++)); do
  wait "${shard_pids[$k]}"
  status=$?
  shard_status[$k]=$status
  if [ "$status" -ne 0 ]; then rc=1; failed_shards+=("$((k + 1)) (exit $status)"); fi
done
shard_pids=()
wait "${progress_pids[@]}" 2>/dev/null
for ((k = 0; k < shards; k++)); do
  echo "== journeys shard $((k + 1))/$shards"
  cat "$work/shard-$k.log"
done

# Every selected journey ran exactly once over all shards, and passed.
if ! python3 "$root/tests/journeys/shards.py" check "$reports" "${selected[@]}"; then rc=1; fi
if [ "$disabled_rc" -ne 0 ]; then
  echo "journeys: a disabled journey that tests/disabled_cases.txt does not name fails under CI=true"
  rc=1
fi
if [ "${#failed_shards[@]}" -ne 0 ]; then
  echo "journeys: failed shard(s): ${failed_shards[*]}"
  # The end of each failed shard's log once more, last: a CI log cut to its tail still shows why.
  for ((k = 0; k < shards; k++)); do
    [ "${shard_status[$k]}" -eq 0 ] && continue
    echo "== journeys: the last lines of shard $((k + 1)) (exit ${shard_status[$k]})"
    grep -v -E "dbus-daemon|Failed to set fd limit" "$work/shard-$k.log" | tail -n 20
  done
fi
echo "journeys: done in $(( $(date +%s) - start ))s; screenshots of failures in $artifacts"
exit "$rc"
