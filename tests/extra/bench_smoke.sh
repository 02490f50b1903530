#!/usr/bin/env bash
# A short run of the shipped program's benchmarks, as the release tree builds them
# (build/release/bench): the room under load (bench_room_load, its own room against the plain
# relay, one round of three seconds each, as the steady figures start after each phone's first
# second) and the second screen's delivered rate on the release bundle
# (bench/second_screen/real_program.sh, one small window at Smooth 60 for two seconds). It checks
# that both still build, start, pair and measure; the figures are printed but not judged here
# (--smoke): on a small, shared CI machine they say little, and a real run exits non-zero on a
# missed target. The room's smoke still fails when it measured no steady frame or lost over a tenth
# of its deliveries. Runs inside the test run's loopback-only namespace and display.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench_dir="$root/build/release/bench"
for program in bench_room_load bench_second_screen_rate bench_second_screen_source; do
  if [ ! -x "$bench_dir/$program" ]; then
    echo "bench_smoke: $bench_dir/$program is not built (bash scripts/build.sh release)"
    exit 1
  fi
done
rc=0
echo "bench_smoke: the room under load"
timeout 120 "$bench_dir/bench_room_load" --rounds 1 --seconds 3 --window none --smoke || rc=1
echo "bench_smoke: the second screen's rate"
KESTRUNE_BENCH_DIR="$bench_dir" timeout 180 bash "$root/bench/second_screen/real_program.sh" \
  --sizes 640x360 --seconds 2 --settle 1 --smooth-only --smoke || rc=1
exit "$rc"
