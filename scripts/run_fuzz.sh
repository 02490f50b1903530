#!/usr/bin/env bash
# Runs each fuzz target the build declares for a few seconds, from its regression corpus
# (tests/fuzz/corpus/<target>/), one target per core at a time. A target fails when it crashes,
# or when one input is slow or runs past the time-out and, run again alone, still takes over the
# slow limit in CPU time (libFuzzer's own flags go by the wall clock, which a loaded machine
# stretches); a target cut short by a time-out that clears so is run once more, alone, and fails
# when that run is cut short by a time-out again. The slow inputs, and the inputs of a time-out
# that came back, are kept in <results>/<target>.slow/ to be added to the corpus once fixed. The
# last line reads "fuzz: P passed, F failed[, names]".
#   run_fuzz.sh <build dir> <results dir>
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
fuzz_dir="$2"
fuzz_seconds="${KESTRUNE_FUZZ_SECONDS:-5}"
# One input may take this long (seconds) before it counts as slow, and this long before libFuzzer
# stops the target with a time-out. Every input of every corpus takes milliseconds.
fuzz_slow_unit=2
fuzz_timeout=5
passed=0
failed=0
failures=()

# Runs one target from its corpus; its log, status and artifacts stay in $fuzz_dir.
run_target() {
  local name="$1" work="$fuzz_dir/$1.corpus" artifacts="$fuzz_dir/$1.artifacts"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp -r "$root/tests/fuzz/corpus/$name/." "$work/"; fi
  bash "$root/scripts/private_home.sh" "$build/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout="$fuzz_timeout" \
    -report_slow_units="$fuzz_slow_unit" -print_final_stats=0 -artifact_prefix="$artifacts/" "$work" \
    >"$fuzz_dir/$name.log" 2>&1
  echo $? >"$fuzz_dir/$name.rc"
}

# Runs one input of a target alone; prints the CPU seconds it took (user and system, start-up
# included) and returns the target's status.
cpu_alone() {
  local target="$1" unit="$2" timing="$fuzz_dir/cpu_alone.time" status="$fuzz_dir/cpu_alone.rc"
  local TIMEFORMAT='%3U %3S'
  { time { bash "$root/scripts/private_home.sh" "$target" -timeout="$fuzz_timeout" "$unit" >/dev/null 2>&1
           echo $? >"$status"; }; } 2>"$timing"
  awk '{ printf "%.3f", $1 + $2 }' "$timing"
  return "$(cat "$status")"
}

# Judges a target's run: 0 passed, 1 failed, 2 cut short by a time-out whose input is quick alone.
# libFuzzer flags an input slow or timed out by the wall clock, which a loaded machine stretches (a
# 1 ms input was flagged at a load of 15): each flagged input is run again alone and judged by the
# CPU time it takes. One that takes over the slow limit alone, or fails alone, is in `slow`; the
# others are in `cleared`.
judge_target() {
  local name="$1" artifacts="$fuzz_dir/$1.artifacts" unit cpu rc
  slow=(); cleared=()
  for unit in "$artifacts"/slow-unit-* "$artifacts"/timeout-*; do
    [ -f "$unit" ] || continue
    cpu="$(cpu_alone "$build/fuzz/fuzz_$name" "$unit")"
    rc=$?
    if [ "$rc" -eq 0 ] && awk -v cpu="$cpu" -v limit="$fuzz_slow_unit" 'BEGIN { exit !(cpu < limit) }'; then
      cleared+=("$(basename "$unit") ${cpu}s")
    else
      echo "fuzz_$name: $(basename "$unit") took ${cpu}s of CPU alone (status $rc)"
      slow+=("$unit")
    fi
  done
  [ "${#slow[@]}" -eq 0 ] || return 1
  rc="$(cat "$fuzz_dir/$name.rc" 2>/dev/null)"
  # libFuzzer closes with "Done N runs in S second(s)": the target really ran inputs.
  if [ "$rc" = 0 ] && grep -Eq '^Done [1-9][0-9]* runs' "$fuzz_dir/$name.log"; then return 0; fi
  # Ended on a time-out and on nothing else (no crash, leak or memory artifact).
  if [ "$rc" != 0 ] && grep -q 'ERROR: libFuzzer: timeout' "$fuzz_dir/$name.log" && [ "${#cleared[@]}" -gt 0 ] &&
     ! ls "$artifacts" | grep -Evq '^(slow-unit|timeout)-'; then
    return 2
  fi
  return 1
}

# The fuzz targets the build declares (CMake lists them in fuzz/targets.txt when KESTRUNE_FUZZ is on).
fuzz_declared="$(sed -n 's/^KESTRUNE_FUZZ:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null)"
if [ "$fuzz_declared" = "ON" ] && [ ! -f "$build/fuzz/targets.txt" ]; then
  echo "== fuzz: the build declares fuzz targets but $build/fuzz/targets.txt is missing (configure again)"
  failed=$((failed + 1)); failures+=("fuzz")
elif [ "$fuzz_declared" = "ON" ]; then
  # Default sanitizer options (leak checking is on by default) and no leak suppressions: a leak a
  # fuzz target finds is ours.
  unset ASAN_OPTIONS LSAN_OPTIONS
  # One target per core at a time; each writes its own log, read back in order below.
  mkdir -p "$fuzz_dir"
  mapfile -t names < <(grep -v '^$' "$build/fuzz/targets.txt")
  [ "${#names[@]}" -gt 0 ] || { echo "== fuzz: the build declares no fuzz target"; failed=$((failed + 1)); failures+=("fuzz"); }
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    run_target "$name" &
  done
  wait
  fuzz_ran=0
  for name in "${names[@]}"; do
    echo "== fuzz $name (${fuzz_seconds}s)"
    judge_target "$name"
    verdict=$?
    timed_out=()
    if [ "$verdict" -eq 2 ]; then
      # Cut short by a time-out on an input that is quick alone: run again, alone now, once. A
      # second time-out (on the same input or another) is no passing load: the target fails.
      echo "fuzz_$name: ended on a time-out whose input is quick alone (${cleared[*]}); running it again"
      first="$fuzz_dir/$name.first.artifacts"
      rm -rf "$first"
      mv "$fuzz_dir/$name.artifacts" "$first"
      run_target "$name"
      judge_target "$name"
      verdict=$?
      if [ "$verdict" -eq 2 ]; then
        echo "fuzz_$name: ended on a time-out again when run alone (${cleared[*]}; the first run's: $(cd "$first" && echo timeout-*))"
        timed_out=("$fuzz_dir/$name.artifacts"/timeout-*)
        for unit in "$first"/timeout-*; do mv "$unit" "$fuzz_dir/$name.artifacts/first-run-$(basename "$unit")"; done
        timed_out+=("$fuzz_dir/$name.artifacts"/first-run-timeout-*)
        verdict=1
      fi
    fi
    if [ "$verdict" -ne 1 ]; then
      passed=$((passed + 1)); fuzz_ran=$((fuzz_ran + 1))
      tail -n 1 "$fuzz_dir/$name.log"
      [ "${#cleared[@]}" -eq 0 ] ||
        echo "fuzz_$name: ${#cleared[@]} input(s) flagged on a loaded machine take little CPU alone: ${cleared[*]}"
    else
      failed=$((failed + 1)); failures+=("fuzz_$name")
      tail -n 60 "$fuzz_dir/$name.log" 2>/dev/null || echo "fuzz_$name: not built"
      if [ "${#slow[@]}" -gt 0 ]; then
        mkdir -p "$fuzz_dir/$name.slow"
        mv "${slow[@]}" "$fuzz_dir/$name.slow/"
        echo "fuzz_$name: ${#slow[@]} input(s) took over ${fuzz_slow_unit}s of CPU alone, or failed alone (kept in $fuzz_dir/$name.slow/)"
      elif [ "${#timed_out[@]}" -gt 0 ]; then
        mkdir -p "$fuzz_dir/$name.slow"
        mv "${timed_out[@]}" "$fuzz_dir/$name.slow/"
        echo "fuzz_$name: the input(s) of its two time-outs are kept in $fuzz_dir/$name.slow/"
      fi
    fi
  done
  echo "== fuzz: $fuzz_ran of ${#names[@]} declared targets ran"
  rm -rf "$fuzz_dir"/*.corpus "$fuzz_dir"/*.artifacts
else
  # The test build always builds the fuzz targets (scripts/build.sh test): a build without them
  # would let this phase pass having fuzzed nothing.
  echo "== fuzz: $build builds no fuzz targets (KESTRUNE_FUZZ is off; scripts/build.sh test turns it on)"
  failed=$((failed + 1)); failures+=("fuzz (KESTRUNE_FUZZ off)")
fi
echo "fuzz: $passed passed, $failed failed${failures[*]:+, ${failures[*]}}"
[ "$failed" -eq 0 ]
