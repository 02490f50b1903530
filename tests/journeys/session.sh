#!/usr/bin/env bash
# Inside the journeys' display and session bus: starts openbox, waits until it manages the
# screen, runs the journey program on journeys taken from the suite's queue, and stops openbox again.
set -uo pipefail
program="$1"
shift
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "journeys: openbox did not start" >&2; exit 1; }
# The journeys come one at a time from the suite's queue (KESTRUNE_JOURNEY_QUEUE, a journey a line,
# shared by the shards): this shard takes the first one left, runs it, and takes the next, until the
# queue is empty. Each run of the program writes a report of its own (GoogleTest numbers the files
# in the shard's folder); a journey that fails does not stop the shard. At most as many takes as the
# queue held at the start: a queue that does not shrink cannot keep a shard running.
queue="${KESTRUNE_JOURNEY_QUEUE:?the journeys suite names its queue}"
take_next() {
  flock 9 || return 1
  head -n 1 "$queue"
  sed -i '1d' "$queue"
} 9>>"$queue.lock"
rc=0
most="$(grep -c . "$queue")"
for ((taken = 0; taken < most; taken++)); do
  journey="$(take_next)" || { echo "journeys: the queue $queue cannot be read" >&2; rc=1; break; }
  [ -n "$journey" ] || break
  # Unbuffered, so a CI log shows each journey as it runs.
  "$program" "$@" "--gtest_filter=$journey" 2>&1 | grep --line-buffered -v "Failed to set fd limit"
  [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
done
exit "$rc"
