#!/usr/bin/env bash
# Runs a command with a home, XDG folders, runtime folder and temporary folder of its own, removed
# afterwards, and returns the command's status (a failure when it left a file in its TMPDIR):
#   private_home.sh cmd...
# CTest starts every test program so, and the test run every fuzz target: whatever a test or a
# tool it starts (a browser, an audio server, a window manager, GTK's recent files) writes into
# HOME, ~/.config, ~/.cache or TMPDIR lands here and goes with it, never in the home or the /tmp
# of whoever runs the tests.
set -uo pipefail
base="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-test-home-XXXXXX")" || exit 1
trap 'rm -rf "$base"' EXIT
mkdir -p "$base"/{home,config,data,cache,state,tmp}
mkdir -m 700 "$base/runtime"
status=0
HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_DATA_HOME="$base/data" XDG_CACHE_HOME="$base/cache" \
  XDG_STATE_HOME="$base/state" XDG_RUNTIME_DIR="$base/runtime" TMPDIR="$base/tmp" "$@" || status=$?
# A temporary file is the program's to remove: what it left in its own TMPDIR fails it (it would
# go unseen with the folder).
left="$(cd "$base/tmp" && find . -mindepth 1 -maxdepth 2 | sed 's|^\./||' | sort)"
if [ -n "$left" ]; then
  echo "private_home: left behind in its temporary folder (TMPDIR): $(echo "$left" | head -n 20 | paste -sd ' ')" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
