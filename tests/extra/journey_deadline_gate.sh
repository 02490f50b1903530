#!/usr/bin/env bash
# The journey suite's deadline (tests/extra/journeys.sh, tests/journeys/session.sh) on a stand-in
# journey program: a journey that never returns is ended at its deadline together with what it
# started, named ("... did not finish in N s"), and the suite goes on with the other journeys and
# fails. The stand-in is a script that lists its journeys as GoogleTest does and writes a report for
# each one that passes; no program is driven here, only the suite.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/journey-deadline-gate-XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bundle" "$scratch/build"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bundle/kestrune_desktop"
chmod +x "$scratch/bundle/kestrune_desktop"

# "Hangs" starts a program of its own (as a journey starts the product) and never returns (it gives
# up after 10 minutes, reporting nothing); the journey after it in the same shard fails when that
# program is still there. The others pass at once.
cat >"$scratch/build/test_journeys" <<'PROGRAM'
#!/usr/bin/env bash
filter=""
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) printf 'Journey.\n  Hangs\n  Passes\n  AlsoPasses\n'; exit 0 ;;
    --gtest_filter=*) filter="${arg#--gtest_filter=}" ;;
  esac
done
name="${filter#Journey.}"
pid_file="$TMPDIR/../hung-program.pid"
if [ "$name" = Hangs ]; then
  sleep 600 &
  echo $! >"$pid_file"
  sleep 600
  exit 1
fi
# Whether the hung journey's program still runs: a process that was ended stays a zombie until its
# parent (or the namespace's first process) reaps it, which a loaded machine does late, and `kill -0`
# still finds a zombie. Its state tells: gone or "Z" (or "X") is ended. A signal just sent takes a
# moment to end it: it is looked at for a second (well within the deadline) before it counts as
# running.
# (A process of that number that is no `sleep` is another one, which took the number once the
# ended one was reaped.)
running() {
  local stat
  read -r stat <"/proc/$1/stat" 2>/dev/null || return 1
  [[ "$stat" =~ ^[0-9]+\ \((.*)\)\ ([A-Za-z]) ]] || return 1
  [ "${BASH_REMATCH[1]}" = sleep ] && [[ "${BASH_REMATCH[2]}" != [ZXx] ]]
}
if [ -f "$pid_file" ]; then
  hung="$(cat "$pid_file")"
  until=$(( ${EPOCHREALTIME/./} + 1000000 ))
  while running "$hung" && [ "${EPOCHREALTIME/./}" -lt "$until" ]; do sleep 0.05; done
  if running "$hung"; then
    echo "the hung journey's program is still running"
    exit 1
  fi
fi
printf '<testsuites><testsuite name="Journey"><testcase name="%s" status="run" result="completed" classname="Journey"/></testsuite></testsuites>\n' \
  "$name" >"${GTEST_OUTPUT#xml:}$name.xml"
PROGRAM
chmod +x "$scratch/build/test_journeys"

env -u GTEST_OUTPUT KESTRUNE_JOURNEY_BUNDLE="$scratch/bundle" KESTRUNE_JOURNEY_SHARDS=1 KESTRUNE_JOURNEY_DEADLINE=3 \
  bash "$root/tests/extra/journeys.sh" "$scratch/build" >"$scratch/suite.log" 2>&1
suite_rc=$?
if [ "$suite_rc" -ne 0 ] &&
   grep -q '^journeys: Journey.Hangs did not finish in 3 s (shard-0 ended it)$' "$scratch/suite.log" &&
   grep -q '^journeys: 2 of 3 selected journeys passed' "$scratch/suite.log"; then
  echo "journey_deadline_gate: $(grep 'did not finish in 3 s (' "$scratch/suite.log")"
  exit 0
fi
cat "$scratch/suite.log"
echo "journey_deadline_gate: expected the suite to fail, naming Journey.Hangs as not finished in 3 s with the other two passed (status $suite_rc)"
exit 1
