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
# The run itself (ctest, the scripts, the suites' tools) gets a home of its own in its private /tmp,
# as every test program does: what another program on the machine writes into the runner's home
# (a browser's cache, the desktop's accessibility bus) is none of the run's business, and what the
# run writes into a home is judged with /tmp below. The test cache (the uinput VM's kernel, filled
# before) stays the runner's.
export KESTRUNE_TEST_CACHE="${KESTRUNE_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-test}"
run_home="$(mktemp -d /tmp/kestrune-run-home.XXXXXX)"
mkdir -p "$run_home"/{home,config,data,cache,state}
mkdir -m 700 "$run_home/runtime"
export HOME="$run_home/home" XDG_CONFIG_HOME="$run_home/config" XDG_DATA_HOME="$run_home/data" \
  XDG_CACHE_HOME="$run_home/cache" XDG_STATE_HOME="$run_home/state" XDG_RUNTIME_DIR="$run_home/runtime"

# What the run's own /tmp, /var/tmp and /dev/shm (private_tmp.sh; the run's home among them) hold
# before the tests, at every depth (the end of the run compares): every test program, fuzz target
# and suite runs in a home and temporary folder of its own, so anything new there was left behind
# by a test. Left out: the checkout and the build (the reports and logs of this run) and the test
# cache, which private_tmp.sh keeps visible at their own paths when they are under /tmp or /var/tmp.
leftover_roots=(/tmp /var/tmp /dev/shm)
leftover_skip=("$(realpath -m "$root")" "$(realpath -m "$build")" "$(realpath -m "$KESTRUNE_TEST_CACHE")")
list_leftovers() {
  local skip=() path
  for path in "${leftover_skip[@]}"; do skip+=(-path "$path" -prune -o); done
  find "${leftover_roots[@]}" -mindepth 1 "${skip[@]}" -print 2>/dev/null
}
list_leftovers | sort >"$results/leftovers.before"

# Half as many programs again as cores: GUI and network tests spend part of their time waiting
# (measured on two cores: 259 s with 2 at a time, 217 s with 4).
ctest_jobs=$(( $(nproc) * 3 / 2 )); [ "$ctest_jobs" -ge 2 ] || ctest_jobs=2
# One CTest pass: PHASE, the name its files take in $results (NAME.declared.json, NAME.junit.xml,
# the reports in NAME/), a suffix for the names of its failed programs, then CTest's selection
# (none: every program). The programs it selects are what it must run.
run_ctest_pass() {
  local phase="$1" name="$2" suffix="$3"
  shift 3
  ctest --test-dir "$build" --show-only=json-v1 "$@" >"$results/$name.declared.json"
  GTEST_OUTPUT="xml:$results/$name/" ctest --test-dir "$build" --output-on-failure --no-tests=error \
    -j "$ctest_jobs" --timeout 600 --output-junit "$results/$name.junit.xml" "$@"
  echo "== $phase: what ran against what the build declares"
  python3 "$root/scripts/check_test_results.py" ctest "$results/$name.declared.json" "$results/$name.junit.xml" \
    "$results/$name" "$phase" | tee "$results/$name.check"
  local verdict program
  verdict="$(tail -n 1 "$results/$name.check")"
  if [[ "$verdict" =~ ^[^:]+:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ (.*))?$ ]]; then
    passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
    for program in ${BASH_REMATCH[4]}; do failures+=("$program$suffix"); done
  else
    failed=$((failed + 1)); failures+=("$phase")
  fi
}

echo "== ctest"
run_ctest_pass ctest ctest ""

# Each fuzz target for a few seconds (scripts/run_fuzz.sh); a crash, a time-out or a slow input fails it.
bash "$root/scripts/run_fuzz.sh" "$build" "$results/fuzz" | tee "$results/fuzz.check"
verdict="$(tail -n 1 "$results/fuzz.check")"
if [[ "$verdict" =~ ^fuzz:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ (.*))?$ ]]; then
  passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  [ -z "${BASH_REMATCH[4]}" ] || failures+=(${BASH_REMATCH[4]})
else
  failed=$((failed + 1)); failures+=("fuzz")
fi

# One suite: REPORTS (its GoogleTest reports' folder), the name its check reports under, the name a
# failure is listed by, then its command. It passes when it does and its reports show every case it
# declares run (none skipped under CI).
run_reported_suite() {
  local reports="$1" label="$2" failure="$3"
  shift 3
  mkdir -p "$reports"
  if GTEST_OUTPUT="xml:$reports/" "$@" && python3 "$root/scripts/check_test_results.py" reports "$reports" "$label"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$failure")
  fi
}
# The extra suites: every script in tests/extra/. The GoogleTest programs they run report to a
# folder of the suite's own, read for skipped cases afterwards.
extra_ran=0
for suite in "$root"/tests/extra/*.sh; do
  [ -f "$suite" ] || continue
  name="$(basename "$suite" .sh)"
  echo "== extra suite $name"
  extra_ran=$((extra_ran + 1))
  run_reported_suite "$results/extra/$name" "$name" "$name" bash "$suite" "$build"
done
echo "== extra suites: $extra_ran ran"
if [ "$extra_ran" -eq 0 ]; then
  failed=$((failed + 1)); failures+=("extra (no suite in tests/extra)")
fi

# The locales users have. gtk_init puts the user's locale in force, and the C library then writes
# "10,5" for 10.5 (German, Turkish) and leaves 'I' as it is when asked for its lower case (Turkish):
# a pass in C alone cannot see machine text that follows it. Under German: every test program but
# the core's, and the journeys on the release bundle; under Turkish: the core's programs (the
# protocols, codecs and stored files). Each program adopts the locale (tests/support/locale_main.cpp,
# gtk_init); one that is not generated here fails the pass.
locale_generated() {
  local norm="${1%%.*}.$(echo "${1#*.}" | tr -d '-' | tr '[:upper:]' '[:lower:]')"
  locale -a 2>/dev/null | grep -qxF "$norm"
}
locale_pass() {
  local loc="$1"
  shift
  if ! locale_generated "$loc"; then
    echo "== $loc: not generated here (scripts/install_deps.sh generates it); its pass cannot run"
    failed=$((failed + 1)); failures+=("locale-$loc")
    return
  fi
  local start=$SECONDS
  LANG="$loc" LC_ALL="$loc" LANGUAGE= "$@"
  echo "== $loc pass: $((SECONDS - start)) s"
}
ctest_in_locale() {
  local loc="$1"
  shift
  echo "== ctest under $loc"
  run_ctest_pass "ctest-$loc" "ctest-$loc" "@$loc" "$@"
}
journeys_in_locale() {
  local loc="$1"
  echo "== extra suite journeys under $loc"
  run_reported_suite "$results/extra/journeys-$loc" "journeys-$loc" "journeys@$loc" bash "$root/tests/extra/journeys.sh" "$build"
}
locale_pass de_DE.UTF-8 ctest_in_locale de_DE.UTF-8 -LE '^core$'
locale_pass de_DE.UTF-8 journeys_in_locale de_DE.UTF-8
locale_pass tr_TR.UTF-8 ctest_in_locale tr_TR.UTF-8 -L '^core$'

echo "== leftovers: what the tests left in /tmp (the run's home among it), /var/tmp and /dev/shm"
list_leftovers | sort >"$results/leftovers.after"
left="$(comm -13 "$results/leftovers.before" "$results/leftovers.after")"
if [ -n "$left" ]; then
  echo "$left" | sed 's/^/left behind: /'
  failed=$((failed + 1)); failures+=("leftovers")
else
  echo "== leftovers: none"
fi

if [ "${#failures[@]}" -gt 0 ]; then
  # Each failed case once more, with where and why it failed: a log cut to its tail still says.
  python3 "$root/scripts/check_test_results.py" failures "$results"
  echo "failed: ${failures[*]}"
fi
[ "$ci_on" -eq 0 ] || echo "(CI=true: a skipped test case counts as a failure)"
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
