#!/usr/bin/env bash
# The test results gate (scripts/check_test_results.py) on a stand-in test program with a case
# renamed DISABLED_: under CI=true the program fails unless the list of disabled cases names that
# case with a reason, in CTest's check, in the check of a suite's reports and in the journeys' check;
# outside CI it is only named. The stand-in is a script that lists its cases as GoogleTest does.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/disabled-gate-XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
check="$root/scripts/check_test_results.py"
case_name="Suite.DISABLED_WasRedSoIDisabledIt"

cat >"$scratch/test_fake" <<'PROGRAM'
#!/usr/bin/env bash
printf 'Suite.\n  Runs\n  DISABLED_WasRedSoIDisabledIt\n'
PROGRAM
chmod +x "$scratch/test_fake"
printf '{"tests": [{"name": "test_fake", "command": ["%s"], "properties": [{"name": "WORKING_DIRECTORY", "value": "%s"}]}]}\n' \
  "$scratch/test_fake" "$scratch" >"$scratch/declared.json"
echo '<testsuites><testsuite name="test_fake"><testcase name="test_fake" status="run"/></testsuite></testsuites>' \
  >"$scratch/ctest.junit.xml"
mkdir -p "$scratch/results"
cat >"$scratch/results/test_fake.xml" <<'REPORT'
<testsuites><testsuite name="Suite">
  <testcase name="Runs" status="run" result="completed" classname="Suite"/>
  <testcase name="DISABLED_WasRedSoIDisabledIt" status="notrun" result="suppressed" classname="Suite"/>
</testsuite></testsuites>
REPORT
: >"$scratch/empty.txt"
printf '# a comment\n%s: waits for the new picture cache\n' "$case_name" >"$scratch/listed.txt"
printf '%s:\n' "$case_name" >"$scratch/no_reason.txt"

problems=0
# expect STATUS CI LIST MODE: runs the gate's MODE (ctest, reports or disabled) and compares its status.
expect() {
  local want="$1" ci="$2" list="$3" mode="$4" got
  case "$mode" in
    ctest) set -- ctest "$scratch/declared.json" "$scratch/ctest.junit.xml" "$scratch/results" ctest ;;
    reports) set -- reports "$scratch/results" extra ;;
    disabled) set -- disabled journeys test_fake "$case_name" ;;
  esac
  CI="$ci" KESTRUNE_DISABLED_CASES="$scratch/$list" python3 "$check" "$@" >"$scratch/out" 2>&1
  got=$?
  if [ "$got" -ne "$want" ] || ! grep -q "disabled in its code, not run: test_fake: $case_name" "$scratch/out"; then
    echo "disabled_case_gate: $mode with CI='$ci' and $list: expected status $want, got $got:"
    cat "$scratch/out"
    problems=$((problems + 1))
  fi
}
for mode in ctest reports disabled; do
  expect 1 true empty.txt "$mode"
  expect 1 true no_reason.txt "$mode"
  expect 0 true listed.txt "$mode"
  expect 0 "" empty.txt "$mode"
done
[ "$problems" -eq 0 ] || exit 1
CI=true KESTRUNE_DISABLED_CASES="$scratch/empty.txt" python3 "$check" ctest "$scratch/declared.json" \
  "$scratch/ctest.junit.xml" "$scratch/results" ctest | tail -n 1
echo "disabled_case_gate: a case renamed DISABLED_ fails under CI=true unless the list names it with a reason"
