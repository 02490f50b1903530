#!/usr/bin/env bash
# Inside the journeys' display and session bus: starts openbox, waits until it manages the
# screen, runs the journey program, and stops openbox again.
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
# Unbuffered, so a CI log shows each journey as it runs.
"$program" "$@" 2>&1 | grep --line-buffered -v "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
