#!/usr/bin/env bash
# Runs a command with a private Xvfb display (24-bit, MIT-SHM on), stopped again afterwards.
# KESTRUNE_XVFB_SCREEN sets the screen (default 1920x1080x24).
# The server's socket file lives in a /tmp/.X11-unix of its own (an empty folder mounted over the
# machine's in a mount namespace of this command's own), so a server started here never replaces
# or removes another one's socket there, a desktop's own display included. Clients reach it
# through that file (the namespace's children see it) or its abstract socket (same network
# namespace). A file the command leaves in that folder fails it (the folder goes with the namespace).
set -euo pipefail
if [ "${1:-}" != "--private-sockets" ]; then
  # An X server makes this folder itself when it is missing; the mount needs it first.
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || [ -d /tmp/.X11-unix ]
  ns_args=(--mount --propagation private)
  if [ "$(id -u)" -ne 0 ]; then
    ns_args+=(--map-root-user)
  fi
  exec unshare "${ns_args[@]}" -- bash "${BASH_SOURCE[0]}" --private-sockets "$@"
fi
shift
mount -t tmpfs -o mode=1777,size=1m kestrune-x11 /tmp/.X11-unix ||
  { echo "with_xvfb: cannot mount a private /tmp/.X11-unix" >&2; exit 1; }
fdfile="$(mktemp)"
xvfb_pid=
trap 'if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; rm -f "$fdfile"' EXIT
# Servers started side by side in one network namespace can race for the same display number and
# one of them gives up: start again then. A loaded machine can take seconds to start one: wait up
# to 60 s each time.
for _attempt in 1 2 3 4 5; do
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 "${KESTRUNE_XVFB_SCREEN:-1920x1080x24}" -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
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
status=0
"$@" || status=$?
# The server removes its own socket when it stops: whatever else is in this folder now, a program
# left behind (it would go unseen with the folder).
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
left="$(find /tmp/.X11-unix -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)"
if [ -n "$left" ]; then
  echo "with_xvfb: left behind in /tmp/.X11-unix: $(echo "$left" | paste -sd ' ')" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
