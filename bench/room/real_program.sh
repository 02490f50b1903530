#!/usr/bin/env bash
# Measures the room of the shipped program as phones meet it: starts the release bundle (a
# returning guest's home, on its command center, under a window manager), reads the pairing code
# off the screen as a phone's camera would, and lets bench_room_load's phones and emulators stream
# through that program's room, taking turns with the bench's plain relay.
#
#   bash bench/room/real_program.sh [--busy N] [--realtime] [--location PATH] [bench_room_load options...]
#
# --busy N keeps N spinning processes beside it (default: half the cores, as a game would) and
# works the program's window meanwhile as a user does: resizes it twice a second and moves the
# pointer over it twenty times a second (with 0 neither, and the quiet machine's target applies);
# --realtime gives the program a RealtimeKit on its system
# bus (the bench's stand-in on a private bus, granting as the service would; needs root), without
# it the program finds no system bus and its room runs under normal scheduling; --location opens
# the program on another page (e.g. /layout-studio). Everything else goes to the
# bench (by default 5 rounds of 10 s each side, taking turns, so both meet the same machine;
# e.g. --rounds 9 --seconds 20 for steadier figures; --peers realtime runs the bench's phones and
# emulators real-time; --smoke only checks that it runs). Exits with the bench's status:
# 1 when the room misses its targets. Runs itself in a loopback-only namespace with its own home and
# display. Needs build/release (scripts/build.sh release, which builds the benchmarks too; those of
# build/bench, from scripts/build.sh bench, are used when there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "${KESTRUNE_IN_NETNS:-}" != 1 ]; then
  exec bash "$root/scripts/in_netns.sh" bash "$root/scripts/with_xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
# Everything started from here (openbox, the program and the sound server's client it runs) keeps
# its files in a home of its own, runtime folder included, removed at the end.
if [ -z "${KESTRUNE_ROOM_BENCH_HOME:-}" ]; then
  KESTRUNE_ROOM_BENCH_HOME=1 exec bash "$root/scripts/private_home.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

busy=$(( $(nproc) / 2 ))
realtime=""
location=""
bench_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy="$2"; shift 2 ;;
    --location) location="$2"; shift 2 ;;
    --realtime) realtime=1; shift ;;
    *) bench_args+=("$1"); shift ;;
  esac
done

program="$root/build/release/bundle/kestrune_desktop"
# The benchmarks of build/bench (scripts/build.sh bench), else those the release tree builds.
bench_dir="${KESTRUNE_BENCH_DIR:-$root/build/bench/bench}"
[ -x "$bench_dir/bench_room_load" ] || bench_dir="$root/build/release/bench"
bench="$bench_dir/bench_room_load"
stand_in="$bench_dir/bench_realtime_kit_stand_in"
for f in "$program" "$bench" ${realtime:+"$stand_in"}; do
  [ -x "$f" ] || { echo "real_program: $f is missing (build it first)" >&2; exit 2; }
done
for tool in xdotool zbarimg import openbox; do
  command -v "$tool" >/dev/null || { echo "real_program: $tool is missing (scripts/install_deps.sh)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/kestrune-real-room-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "real_program: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A returning guest: the wizard done and the account choice made, so the command center opens.
store="$XDG_DATA_HOME/io.kestrune.desktop/hydrated_state"
mkdir -p "$store"
echo '{"hasCompletedOnboarding":true,"currentStep":0}' > "$store/OnboardingCubit.json"
echo '{"isAuthenticated":false,"isGuestMode":true}' > "$store/AuthCubit.json"

openbox >/dev/null 2>&1 &
pids+=($!)

# The program's system bus: a private one with RealtimeKit's stand-in, or none at all.
system_bus="unix:path=$work/no-system-bus"
if [ -n "$realtime" ]; then
  dbus-daemon --session --nofork --print-address=1 > "$work/bus-address" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/bus-address" ] && break; sleep 0.05; done
  system_bus="$(head -n1 "$work/bus-address")"
  mkfifo "$work/stand-in-input"
  "$stand_in" "$system_bus" < "$work/stand-in-input" > "$work/stand-in.out" 2> "$work/stand-in.log" &
  pids+=($!)
  exec {stand_in_input}> "$work/stand-in-input"
  for _ in $(seq 1 100); do grep -q ready "$work/stand-in.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$work/stand-in.out" || { echo "real_program: RealtimeKit's stand-in did not start" >&2; cat "$work/stand-in.log" >&2; exit 1; }
fi
args=()
[ -n "$location" ] && args+=(--location "$location")
DBUS_SYSTEM_BUS_ADDRESS="$system_bus" "$program" "${args[@]}" > "$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

# The pairing code as the screen shows it (the command center's dock), read at native size.
uri=""
for _ in $(seq 1 120); do
  kill -0 "$program_pid" 2>/dev/null || { echo "real_program: the program ended" >&2; cat "$work/program.log" >&2; exit 1; }
  if xdotool search --pid "$program_pid" --name '^Kestrune Desktop$' >/dev/null 2>&1; then
    import -window root "$work/screen.png" 2>/dev/null || true
    uri="$(zbarimg --quiet --raw -Sdisable -Sqrcode.enable "$work/screen.png" 2>/dev/null | grep -m1 '^kestrune://pair?p=' || true)"
    [ -n "$uri" ] && break
  fi
  sleep 0.5
done
[ -n "$uri" ] || { echo "real_program: no pairing code on the screen" >&2; exit 1; }

for _ in $(seq 1 "$busy"); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
# The user at the window: it changes size now and then and the pointer moves over it, so the UI
# thread lays out, redraws and follows the pointer while the room serves (and while the floor does:
# both sides meet the same machine).
if [ "$busy" -gt 0 ]; then
  window="$(xdotool search --pid "$program_pid" --name '^Kestrune Desktop$' | head -n1)"
  [ -n "$window" ] || { echo "real_program: the program's window is not found" >&2; exit 1; }
  (
    step=0
    while :; do
      step=$((step + 1))
      if [ $((step % 10)) -eq 0 ]; then
        if [ $((step % 20)) -eq 0 ]; then size=(1280 800); else size=(1080 680); fi
        xdotool windowsize "$window" "${size[@]}" >/dev/null 2>&1 || true
      fi
      xdotool mousemove --window "$window" $((60 + step * 37 % 900)) $((60 + step * 53 % 560)) >/dev/null 2>&1 || true
      sleep 0.05
    done
  ) &
  pids+=($!)
fi
echo "real_program: program $program_pid, $busy busy processes beside it${location:+, on $location}$([ "$busy" -gt 0 ] && echo ", its window resized and the pointer moving over it")"
grep -h "network thread runs" "$work/program.log" | sed 's/^/real_program: /' || true
for task in /proc/"$program_pid"/task/*; do
  if [ "$(cat "$task/comm")" = kestrune-room ]; then
    echo "real_program: the room's thread: $(chrt -p "${task##*/}" | tr '\n' ' ')"
  fi
done
"$bench" --program "$program_pid" --pairing-uri "$uri" --window none --rounds 5 --seconds 10 --busy-cores "$busy" \
  "${bench_args[@]}"
