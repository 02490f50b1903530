#!/usr/bin/env bash
# Runs a command inside a private network namespace in which only loopback is up, so nothing
# it sends (room beacons, invites) can leave 127.0.0.0/8.
set -euo pipefail
if [ "${KESTRUNE_IN_NETNS:-}" = "1" ]; then
  exec "$@"
fi
ns_args=(--net)
if [ "$(id -u)" -ne 0 ]; then
  ns_args+=(--map-root-user)
fi
exec unshare "${ns_args[@]}" -- env KESTRUNE_IN_NETNS=1 \
  bash -c 'ip link set lo up || { echo "in_netns: cannot bring loopback up" >&2; exit 1; }; exec "$@"' in_netns "$@"
