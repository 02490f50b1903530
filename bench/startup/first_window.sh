#!/usr/bin/env bash
# Measures how long the shipped program takes to put its window on the screen: the time from
# starting it to the window manager (openbox) mapping its window, seen as a MapNotify on the root
# window. A returning guest's home, a fresh one per start; bundles given side by side take turns
# (A, B, A, B ...), so each meets the same machine.
#
#   bash bench/startup/first_window.sh [--runs N] [--window W H] [--maximized] [--light]
#                                      [--shots DIR] BUNDLE...
#
# --window/--maximized/--light start from a remembered window (size, maximised) and theme;
# --shots DIR saves a screenshot of the screen 0.25 s and 3 s after each start of the first round
# (DIR/<bundle index>-0.25s.png, -3s.png). Prints one line per start and the median per bundle.
# Runs itself in a loopback-only namespace with its own display. Take the bench lock around it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "${KESTRUNE_IN_NETNS:-}" != 1 ]; then
  exec bash "$root/scripts/in_netns.sh" bash "$root/scripts/with_xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi

runs=7
width=""
height=""
maximized=false
light=false
shots=""
bundles=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --window) width="$2"; height="$3"; shift 3 ;;
    --maximized) maximized=true; shift ;;
    --light) light=true; shift ;;
    --shots) shots="$2"; shift 2 ;;
    *) bundles+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ "${#bundles[@]}" -gt 0 ] || { echo "first_window: name at least one bundle" >&2; exit 2; }
for tool in openbox xev import xprop stdbuf awk; do
  command -v "$tool" >/dev/null || { echo "first_window: $tool is missing" >&2; exit 2; }
done

work="$(mktemp -d /tmp/kestrune-first-window-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/wm"
HOME="$work/wm" XDG_CONFIG_HOME="$work/wm" XDG_CACHE_HOME="$work/wm" XDG_DATA_HOME="$work/wm" \
  openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "first_window: openbox did not start" >&2; exit 1; }

declare -A times
for round in $(seq 1 "$runs"); do
  for index in "${!bundles[@]}"; do
    bundle="${bundles[$index]}"
    home="$work/home"
    store="$home/data/io.kestrune.desktop/hydrated_state"
    rm -rf "$home"
    mkdir -p "$store" "$home/runtime"
    chmod 700 "$home/runtime"  # the sound server's client would make a /tmp/pulse-* folder without one
    echo '{"hasCompletedOnboarding":true,"currentStep":0}' > "$store/OnboardingCubit.json"
    echo '{"isAuthenticated":false,"isGuestMode":true}' > "$store/AuthCubit.json"
    if [ -n "$width" ]; then
      echo "{\"uiDensity\":\"compact\",\"windowWidth\":$width,\"windowHeight\":$height,\"isMaximized\":$maximized}" \
        > "$store/WindowCubit.json"
    fi
    if $light; then echo '{"themeMode":1}' > "$store/SettingsCubit.json"; fi
    # xev listens once it reports a property set on the root window for the purpose
    stdbuf -oL xev -root -event substructure -event property > "$work/xev.log" 2>/dev/null &
    xev_pid=$!
    for _ in $(seq 1 500); do
      xprop -root -f _KESTRUNE_BENCH_MARK 8s -set _KESTRUNE_BENCH_MARK "$round" 2>/dev/null || true
      grep -q "^PropertyNotify" "$work/xev.log" 2>/dev/null && break
      sleep 0.01
    done
    seen=$(wc -l < "$work/xev.log")
    load="$(cut -d' ' -f1 /proc/loadavg)"
    start=$(date +%s%N)
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
      XDG_RUNTIME_DIR="$home/runtime" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" "$bundle/kestrune_desktop" > "$work/program.log" 2>&1 &
    program=$!
    mapped=""
    for _ in $(seq 1 6000); do
      if tail -n +"$((seen + 1))" "$work/xev.log" | grep -q "^MapNotify"; then mapped=$(date +%s%N); break; fi
      kill -0 "$program" 2>/dev/null || break
      sleep 0.002
    done
    if [ -n "$shots" ] && [ "$round" = 1 ]; then
      mkdir -p "$shots"
      for at in 0.25 3; do
        while [ "$(( ($(date +%s%N) - start) / 1000000 ))" -lt "$(awk "BEGIN {print int($at * 1000)}")" ]; do sleep 0.005; done
        import -window root "$shots/$index-${at}s.png" 2>/dev/null || true
      done
    fi
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    kill "$xev_pid" 2>/dev/null || true
    wait "$xev_pid" 2>/dev/null || true
    if [ -z "$mapped" ]; then echo "first_window: ${bundle} mapped no window" >&2; cat "$work/program.log" >&2; exit 1; fi
    ms=$(( (mapped - start) / 1000000 ))
    times[$index]+="$ms "
    echo "round $round bundle $index ($bundle): ${ms} ms, load $load"
  done
done
for index in "${!bundles[@]}"; do
  median=$(echo ${times[$index]} | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "bundle $index (${bundles[$index]}): ${times[$index]}-> median ${median} ms"
done
