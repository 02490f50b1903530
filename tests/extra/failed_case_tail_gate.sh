#!/usr/bin/env bash
# The red run's last lines (scripts/check_test_results.py failures, which scripts/run_tests.sh
# prints last) on a stand-in run: they name a journey that did not finish in time, one whose program
# ended before it reported and (under CI=true) a skipped case; they show a program's leak by the
# sanitizer's own report, with its stack, and name a program that ended before it reported; and
# CTest's own JUnit file adds no line of its own. The journeys come from the journey suite
# (tests/extra/journeys.sh) run on a stand-in journey program; the CTest part is a stand-in of what
# a CTest run leaves (its JUnit file and the GoogleTest reports).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/failed-case-tail-gate-XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
check="$root/scripts/check_test_results.py"
results="$scratch/results"
mkdir -p "$scratch/bundle" "$scratch/build" "$results/ctest" "$results/extra/journeys"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bundle/kestrune_desktop"
chmod +x "$scratch/bundle/kestrune_desktop"

# The journeys: one never returns, one's program ends before it writes its report, one skips, one
# passes.
cat >"$scratch/build/test_journeys" <<'PROGRAM'
#!/usr/bin/env bash
filter=""
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) printf 'Journey.\n  Hangs\n  EndsEarly\n  Skips\n  Passes\n'; exit 0 ;;
    --gtest_filter=*) filter="${arg#--gtest_filter=}" ;;
  esac
done
name="${filter#Journey.}"
case "$name" in
  Hangs) sleep 600; exit 1 ;;
  EndsEarly) echo "a journey's program that dies before its report"; exit 3 ;;
  Skips) verdict='result="skipped"><skipped message="no uinput on this machine"/></testcase>' ;;
  *) verdict='result="completed"/>' ;;
esac
printf '<testsuites><testsuite name="Journey"><testcase name="%s" status="run" classname="Journey" %s</testsuite></testsuites>\n' \
  "$name" "$verdict" >"${GTEST_OUTPUT#xml:}$name.xml"
PROGRAM
chmod +x "$scratch/build/test_journeys"
GTEST_OUTPUT="xml:$results/extra/journeys/" KESTRUNE_JOURNEY_BUNDLE="$scratch/bundle" KESTRUNE_JOURNEY_SHARDS=1 \
  KESTRUNE_JOURNEY_DEADLINE=3 bash "$root/tests/extra/journeys.sh" "$scratch/build" >"$scratch/suite.log" 2>&1
suite_rc=$?

# CTest's part: a program red with a failed case, one that passed its cases and then leaked, one that
# ended before it reported, and one that skipped a case.
cat >"$results/declared.json" <<JSON
{"tests": [{"name": "test_red", "command": ["$scratch/build/test_red"]},
           {"name": "test_leaky", "command": ["bash", "$scratch/build/test_leaky"]},
           {"name": "test_gone", "command": ["$scratch/build/test_gone"]},
           {"name": "test_skips", "command": ["$scratch/build/test_skips"]}]}
JSON
cat >"$results/ctest.junit.xml" <<'JUNIT'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="3" disabled="0" skipped="0">
  <testcase name="test_red" classname="test_red" status="fail"><failure message=""/><system-out>[  FAILED  ] Suite.Fails</system-out></testcase>
  <testcase name="test_leaky" classname="test_leaky" status="fail"><failure message=""/><system-out>Running main() from gtest_main.cc
(test_leaky:4242): kestrune-WARNING **: the first log line of the program
[  PASSED  ] 3 tests.

=================================================================
==4242==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 64 byte(s) in 1 object(s) allocated from:
    #0 0x55d0 in operator new(unsigned long)
    #1 0x55d1 in kestrune::ThemeCache::load() app/core/theme/theme_cache.cpp:42:7
    #2 0x55d2 in main tests/app/kit/main.cpp:4:3

SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).
</system-out></testcase>
  <testcase name="test_gone" classname="test_gone" status="fail"><failure message=""/><system-out>Running main() from gtest_main.cc
[ RUN      ] Suite.Starts
Segmentation fault (core dumped)
</system-out></testcase>
  <testcase name="test_skips" classname="test_skips" status="run"><system-out></system-out></testcase>
</testsuite>
JUNIT
cat >"$results/ctest/test_red.xml" <<'REPORT'
<testsuites><testsuite name="Suite">
  <testcase name="Fails" status="run" result="completed" classname="Suite"><failure message="tests/app/red_test.cpp:12&#10;Expected equality of these values:&#10;  1&#10;  2"/></testcase>
</testsuite></testsuites>
REPORT
cat >"$results/ctest/test_leaky.xml" <<'REPORT'
<testsuites><testsuite name="Suite"><testcase name="Passes" status="run" result="completed" classname="Suite"/></testsuite></testsuites>
REPORT
cat >"$results/ctest/test_skips.xml" <<'REPORT'
<testsuites><testsuite name="Suite">
  <testcase name="Skips" status="run" result="skipped" classname="Suite"><skipped message="tests/app/x_test.cpp:3&#10;no browser here"/></testcase>
</testsuite></testsuites>
REPORT

problems=0
expect() {  # expect OUTPUT_FILE WHAT LINE: LINE (a fixed string) must be a line of the output
  if ! grep -qxF -- "$3" "$1"; then
    echo "failed_case_tail_gate: $2 is not told: no line \"$3\""
    problems=$((problems + 1))
  fi
}
CI=true python3 "$check" failures "$results" >"$scratch/tail" 2>&1
expect "$scratch/tail" "the hung journey" "failed case: journeys: Journey.Hangs: did not finish in 3 s (its shard ended it)"
expect "$scratch/tail" "the journey that ended before its report" \
  "failed case: journeys: Journey.EndsEarly: its program ended (exit status 3) before it reported"
expect "$scratch/tail" "the skipped journey" "failed case: journeys: Journey.Skips: skipped under CI: no uinput on this machine"
expect "$scratch/tail" "the skipped case" "failed case: test_skips: Suite.Skips: skipped under CI: no browser here"
expect "$scratch/tail" "the failed case" \
  "failed case: test_red: Suite.Fails: tests/app/red_test.cpp:12 Expected equality of these values: 1 2"
expect "$scratch/tail" "the leak" "failed program: test_leaky: ==4242==ERROR: LeakSanitizer: detected memory leaks"
expect "$scratch/tail" "the leak's stack" "      #1 0x55d1 in kestrune::ThemeCache::load() app/core/theme/theme_cache.cpp:42:7"
expect "$scratch/tail" "the leak's summary" "  SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."
expect "$scratch/tail" "the program that ended before it reported" "failed program: test_gone: ended before it reported; its last lines:"
expect "$scratch/tail" "the end of that program's output" "  Segmentation fault (core dumped)"
if grep -q "ctest.junit\|test_red: ended\|failed program: test_red\|first log line" "$scratch/tail"; then
  echo "failed_case_tail_gate: a line of its own for CTest's JUnit file, or for a program its failed case already tells:"
  grep "ctest.junit\|test_red: ended\|failed program: test_red\|first log line" "$scratch/tail"
  problems=$((problems + 1))
fi
# Outside CI a skipped case is no failure, and the tail does not name it.
CI= python3 "$check" failures "$results" >"$scratch/tail-local" 2>&1
if grep -q "skipped under CI" "$scratch/tail-local"; then
  echo "failed_case_tail_gate: outside CI the tail names a skipped case as a failure"
  problems=$((problems + 1))
fi
if [ "$suite_rc" -eq 0 ]; then
  echo "failed_case_tail_gate: the journey suite passed with a hung, an early-ending and a skipped journey"
  problems=$((problems + 1))
fi
grep -qxF "journeys: Journey.EndsEarly ended (exit status 3) before it reported (shard-0)" "$scratch/suite.log" || {
  echo "failed_case_tail_gate: the journey suite does not say that Journey.EndsEarly ended before it reported"
  problems=$((problems + 1))
}
if [ "$problems" -ne 0 ]; then
  echo "== the tail:"; cat "$scratch/tail"
  echo "== the journey suite:"; tail -n 30 "$scratch/suite.log"
  exit 1
fi
cat "$scratch/tail"
echo "failed_case_tail_gate: the tail names the hung, early-ending and skipped cases and shows the leak's own report"
