#!/usr/bin/env bash
# The fuzz phase of the test run can fail: a build without fuzz targets, or one that declares
# them and lists none, fails it instead of passing with nothing fuzzed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rc=0
expect_failure() {
  local what="$1" build="$2"
  if bash "$root/scripts/run_fuzz.sh" "$build" "$work/results" >"$work/out" 2>&1; then
    echo "fuzz_without_targets: FAILED: the fuzz phase passed with $what"; cat "$work/out"; rc=1
  elif ! tail -n 1 "$work/out" | grep -Eq '^fuzz: 0 passed, [1-9][0-9]* failed'; then
    echo "fuzz_without_targets: FAILED: with $what the verdict line reads: $(tail -n 1 "$work/out")"; rc=1
  else
    echo "fuzz_without_targets: $what fails the phase: $(tail -n 1 "$work/out")"
  fi
}
mkdir -p "$work/off" "$work/none/fuzz"
echo "KESTRUNE_FUZZ:BOOL=OFF" >"$work/off/CMakeCache.txt"
expect_failure "fuzzing off in the build" "$work/off"
echo "KESTRUNE_FUZZ:BOOL=ON" >"$work/none/CMakeCache.txt"
: >"$work/none/fuzz/targets.txt"
expect_failure "no fuzz target listed" "$work/none"
exit "$rc"
