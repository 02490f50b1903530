#!/usr/bin/env bash
# Inside the journeys' display and session bus: starts openbox, waits until it manages the
# screen, runs the journey program on journeys taken from the suite's queue, and stops openbox again.
set -uo pipefail
program="$1"
shift
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
journey_group=""
trap '[ -z "$journey_group" ] || kill -TERM -- "-$journey_group" 2>/dev/null; kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "journeys: openbox did not start" >&2; exit 1; }
# The journeys come one at a time from the suite's queue (KESTRUNE_JOURNEY_QUEUE, a journey a line,
# shared by the shards): this shard takes the first one left, runs it, and takes the next, until the
# queue is empty. Each run of the program writes a report of its own (GoogleTest numbers the files
# in the shard's folder); a journey that fails does not stop the shard. At most as many takes as the
# queue held at the start: a queue that does not shrink cannot keep a shard running. Each journey has
# a deadline of its own (tests/journeys/shards.py deadline): past it the journey's process group
# (the driver and the programs it started) is ended, the journey is named in `timed-out` in this
# shard's report folder (shards.py check fails it by name) and the shard goes on with the next one.
# A journey whose program ends with another status than 0 is named with it in `exits` there.
queue="${KESTRUNE_JOURNEY_QUEUE:?the journeys suite names its queue}"
take_next() {
  flock 9 || return 1
  head -n 1 "$queue"
  sed -i '1d' "$queue"
} 9>>"$queue.lock"
shards_py="$(dirname "${BASH_SOURCE[0]}")/shards.py"
report_dir=""
if [[ "${GTEST_OUTPUT:-}" == xml:*/ ]]; then report_dir="${GTEST_OUTPUT#xml:}"; fi
rc=0
most="$(grep -c . "$queue")"
for ((taken = 0; taken < most; taken++)); do
  journey="$(take_next)" || { echo "journeys: the queue $queue cannot be read" >&2; rc=1; break; }
  [ -n "$journey" ] || break
  deadline="$(python3 "$shards_py" deadline "$journey")" || { echo "journeys: no deadline for $journey" >&2; rc=1; break; }
  # Unbuffered, so a CI log shows each journey as it runs. timeout runs the driver in a process
  # group of its own and signals the whole group: SIGTERM at the deadline, SIGKILL 15 s later. That
  # group is out of the shard's, which the suite ends when it is stopped: the trap ends it then.
  timeout --kill-after=15 "$deadline" "$program" "$@" "--gtest_filter=$journey" \
    > >(grep --line-buffered -v "Failed to set fd limit") 2>&1 &
  journey_group=$!
  wait "$journey_group"
  status=$?
  journey_group=""
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "journeys: $journey did not finish in $deadline s; ended it"
    [ -z "$report_dir" ] || echo "$journey $deadline" >>"$report_dir/timed-out"
  fi
  # Every journey whose program did not end well, with its status: one that ended before it wrote
  # its report is named by that (scripts/check_test_results.py failures).
  if [ "$status" -ne 0 ] && [ -n "$report_dir" ]; then echo "$journey $status" >>"$report_dir/exits"; fi
  [ "$status" -eq 0 ] || rc=1
done
exit "$rc"
