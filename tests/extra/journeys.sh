#!/usr/bin/env bash
# The journey suite: the release bundle (build/release/bundle, gcc) started as a user starts it and
# driven only from outside, under its own Xvfb with a window manager (openbox) and a desktop
# session bus (for the accessibility tree), in a loopback-only network namespace.
#   bash tests/extra/journeys.sh [build/test] [gtest arguments, e.g. --gtest_filter=*Qr*]
# Needs `bash scripts/build.sh release` and the test build's test_journeys program. Screenshots of
# failed journeys go to $KESTRUNE_JOURNEY_ARTIFACTS (default build/test/journeys).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/test}"
shift || true
bundle="${KESTRUNE_JOURNEY_BUNDLE:-$root/build/release/bundle}"
program="$build/test_journeys"
if [ ! -x "$bundle/kestrune_desktop" ]; then
  echo "journeys: no release bundle at $bundle (bash scripts/build.sh release)"
  exit 1
fi
if [ ! -x "$program" ]; then
  echo "journeys: $program is not built (bash scripts/build.sh test test_journeys)"
  exit 1
fi
artifacts="${KESTRUNE_JOURNEY_ARTIFACTS:-$build/journeys}"
rm -rf "$artifacts"
mkdir -p "$artifacts"
export KESTRUNE_JOURNEY_BUNDLE="$bundle" KESTRUNE_JOURNEY_ARTIFACTS="$artifacts"
# The driver is a test program (the product under test is the release bundle); the accessibility
# client library keeps a few bytes to the end of the process, which is not a fault to report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The whole session (the session bus and what it starts: the accessibility bus, dconf, a keyring
# daemon; openbox; the driver) runs in a home of its own, removed afterwards: nothing it writes
# lands in the home or the temporary folder of whoever runs the suite. Each journey's program gets a
# home of its own inside this one.
session_home="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-journeys-XXXXXX")"
trap 'rm -rf "$session_home"' EXIT
mkdir -p "$session_home"/{config,data,cache,state,tmp}
mkdir -m 700 "$session_home/runtime"
start=$(date +%s)
# A screen large enough for the journeys' largest window.
export KESTRUNE_XVFB_SCREEN="${KESTRUNE_XVFB_SCREEN:-2560x1440x24}"
HOME="$session_home" XDG_CONFIG_HOME="$session_home/config" XDG_DATA_HOME="$session_home/data" \
  XDG_CACHE_HOME="$session_home/cache" XDG_STATE_HOME="$session_home/state" \
  XDG_RUNTIME_DIR="$session_home/runtime" TMPDIR="$session_home/tmp" \
  bash "$root/scripts/in_netns.sh" bash "$root/scripts/with_xvfb.sh" \
  dbus-run-session -- bash "$root/tests/journeys/session.sh" "$program" "$@"
rc=$?
echo "journeys: done in $(( $(date +%s) - start ))s; screenshots of failures in $artifacts"
exit "$rc"
