#!/usr/bin/env bash
# Runs a command with a private Xvfb display (24-bit, MIT-SHM on), stopped again afterwards.
set -euo pipefail
fdfile="$(mktemp)"
xvfb_pid=
trap 'if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; rm -f "$fdfile"' EXIT
# Servers started side by side can race for the same display number and one of them gives up:
# start again then. A loaded machine can take seconds to start one: wait up to 60 s each time.
for _attempt in 1 2 3 4 5; do
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 1200); do
    [ -s "$fdfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$fdfile" ] && break
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
[ -s "$fdfile" ] || { echo "with_xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
"$@"
