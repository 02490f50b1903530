#!/usr/bin/env bash
# Runs a command inside a private network namespace in which only loopback is up, so nothing
# it sends (room beacons, invites) can leave 127.0.0.0/8.
#   in_netns.sh cmd...          reuses the namespace it already runs in (KESTRUNE_IN_NETNS=1)
#   in_netns.sh --fresh cmd...  always a namespace of its own: ctest starts every test program so,
#                               and tests that bind the room's default ports run side by side
set -euo pipefail
fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
if [ "$fresh" -eq 0 ] && [ "${KESTRUNE_IN_NETNS:-}" = "1" ]; then
  exec "$@"
fi
# A display named ":N" is reached through an abstract socket, which belongs to the namespace the
# X server runs in; "unix:N" names the socket file under /tmp/.X11-unix, reachable from any.
if [[ "${DISPLAY:-}" =~ ^:[0-9]+(\.[0-9]+)?$ ]]; then
  export DISPLAY="unix$DISPLAY"
fi
ns_args=(--net)
if [ "$(id -u)" -ne 0 ]; then
  ns_args+=(--map-root-user)
fi
exec unshare "${ns_args[@]}" -- env KESTRUNE_IN_NETNS=1 \
  bash -c 'ip link set lo up || { echo "in_netns: cannot bring loopback up" >&2; exit 1; }; exec "$@"' in_netns "$@"
