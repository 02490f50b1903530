#!/usr/bin/env bash
# Runs the built tests (ctest), each fuzz target for a few seconds, and the extra suites under
# tests/extra/*.sh. Expects to run inside in_netns.sh and with_xvfb.sh (scripts/test.sh does that).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
passed=0
failed=0
failures=()

# Each phase checks that it ran what the build declares, so a missing program, a program that ran
# fewer cases than it declares or (under CI=true) a skipped case fails the run instead of passing
# it unseen. Reports and logs of this run stay in $build/test_results.
ci_on=0; [ "${CI:-}" = "true" ] && ci_on=1
# A GoogleTest variable in the caller's environment (a filter, a shard, a repeat, disabled cases
# run, the test bridge's filter) would make every program below run part of its cases, or other
# ones: the run runs them all (the journeys deal out shards of their own).
source "$root/scripts/gtest_env.sh"
clear_gtest_environment
# What the tests leave in the temporary folders is judged in folders of the run's own
# (scripts/private_tmp.sh): in the machine's, other programs' files would turn the run red and a
# test's own could hide among them.
if [ "${KESTRUNE_PRIVATE_TMP:-}" != "1" ]; then
  echo "run_tests: run me through scripts/private_tmp.sh (scripts/test.sh does)" >&2
  exit 2
fi
results="$build/test_results"
rm -rf "$results"
mkdir -p "$results"

# What the run's own /tmp, /var/tmp and /dev/shm (private_tmp.sh) and the runner's home hold
# before the tests, at every depth (the end of the run compares): every test program, fuzz target
# and suite runs in a home and temporary folder of its own, so anything new there was left behind
# by a test. Left out of the home: the checkout and the build (the reports and logs of this run),
# the compiler cache and the uinput VM's kernel (filled before).
leftover_roots=(/tmp /var/tmp /dev/shm)
leftover_skip=("$root" "$(realpath -m "$build")" "${CCACHE_DIR:-$HOME/.cache/ccache}"
               "${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-test")
list_leftovers() {
  local skip=() path
  for path in "${leftover_skip[@]}"; do skip+=(-path "$path" -prune -o); done
  find "${leftover_roots[@]}" -mindepth 1 "${skip[@]}" -print 2>/dev/null
  find "$HOME" -mindepth 1 "${skip[@]}" -print 2>/dev/null
}
list_leftovers | sort >"$results/leftovers.before"

echo "== ctest"
# Half as many programs again as cores: GUI and network tests spend part of their time waiting
# (measured on two cores: 259 s with 2 at a time, 217 s with 4).
ctest_jobs=$(( $(nproc) * 3 / 2 )); [ "$ctest_jobs" -ge 2 ] || ctest_jobs=2
ctest --test-dir "$build" --show-only=json-v1 >"$results/declared.json"
GTEST_OUTPUT="xml:$results/ctest/" ctest --test-dir "$build" --output-on-failure --no-tests=error \
  -j "$ctest_jobs" --timeout 600 --output-junit "$results/ctest.junit.xml"
echo "== ctest: what ran against what the build declares"
python3 "$root/scripts/check_test_results.py" ctest "$results/declared.json" "$results/ctest.junit.xml" "$results/ctest" ctest \
  | tee "$results/ctest.check"
verdict="$(tail -n 1 "$results/ctest.check")"
if [[ "$verdict" =~ ^ctest:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ (.*))?$ ]]; then
  passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  [ -z "${BASH_REMATCH[4]}" ] || failures+=(${BASH_REMATCH[4]})
else
  failed=$((failed + 1)); failures+=("ctest")
fi

# Each fuzz target for a few seconds (scripts/run_fuzz.sh); a crash, a time-out or a slow input fails it.
bash "$root/scripts/run_fuzz.sh" "$build" "$results/fuzz" | tee "$results/fuzz.check"
verdict="$(tail -n 1 "$results/fuzz.check")"
if [[ "$verdict" =~ ^fuzz:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ (.*))?$ ]]; then
  passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  [ -z "${BASH_REMATCH[4]}" ] || failures+=(${BASH_REMATCH[4]})
else
  failed=$((failed + 1)); failures+=("fuzz")
fi

# The extra suites: every script in tests/extra/. The GoogleTest programs they run report to a
# folder of the suite's own, read for skipped cases afterwards.
extra_ran=0
for suite in "$root"/tests/extra/*.sh; do
  [ -f "$suite" ] || continue
  name="$(basename "$suite" .sh)"
  echo "== extra suite $name"
  extra_ran=$((extra_ran + 1))
  mkdir -p "$results/extra/$name"
  if GTEST_OUTPUT="xml:$results/extra/$name/" bash "$suite" "$build" &&
     python3 "$root/scripts/check_test_results.py" reports "$results/extra/$name" "$name"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
done
echo "== extra suites: $extra_ran ran"
if [ "$extra_ran" -eq 0 ]; then
  failed=$((failed + 1)); failures+=("extra (no suite in tests/extra)")
fi

echo "== leftovers: what the tests left in /tmp, /var/tmp, /dev/shm and the runner's home"
list_leftovers | sort >"$results/leftovers.after"
left="$(comm -13 "$results/leftovers.before" "$results/leftovers.after")"
if [ -n "$left" ]; then
  echo "$left" | sed 's/^/left behind: /'
  failed=$((failed + 1)); failures+=("leftovers")
else
  echo "== leftovers: none"
fi

if [ "${#failures[@]}" -gt 0 ]; then
  echo "failed: ${failures[*]}"
fi
[ "$ci_on" -eq 0 ] || echo "(CI=true: a skipped test case counts as a failure)"
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
