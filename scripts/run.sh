#!/usr/bin/env bash
# The run command: installs what is missing, builds the release bundle and starts kestrune_desktop
# on this computer's own network, so phones on the same Wi-Fi or Ethernet can join its room.
#   --loopback  a trial on this computer only: the program runs in a private network namespace with
#               only loopback up, so its room beacons never leave the machine (and no phone can join)
#   --lan       accepted for older instructions; the computer's network is the default
# Without a display it runs under Xvfb (and says so). Other arguments go to the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
isolated=0
args=()
for a in "$@"; do
  case "$a" in
    --loopback) isolated=1 ;;
    --lan) ;;
    *) args+=("$a") ;;
  esac
done
bash scripts/install_deps.sh
bash scripts/build.sh release
program="$root/build/release/bundle/kestrune_desktop"
cmd=("$program" "${args[@]}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found, starting kestrune_desktop under Xvfb (nothing will be visible)"
  cmd=(bash "$root/scripts/with_xvfb.sh" "${cmd[@]}")
fi
if [ "$isolated" -eq 1 ]; then
  echo "run: isolated from the network (loopback only, --loopback); phones cannot reach the room"
  exec bash "$root/scripts/in_netns.sh" "${cmd[@]}"
fi
exec "${cmd[@]}"
