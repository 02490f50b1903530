#!/usr/bin/env bash
# Runs each fuzz target the build declares for a few seconds, from its regression corpus
# (tests/fuzz/corpus/<target>/), one target per core at a time. A target fails when it crashes,
# when one input runs past the time-out, or when one input is slow (libFuzzer saves it as a
# "slow unit"): the slow inputs are kept in <results>/<target>.slow/ to be added to the corpus
# once fixed. The last line reads "fuzz: P passed, F failed[, names]".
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
    target="$build/fuzz/fuzz_$name"
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    (
      work="$fuzz_dir/$name.corpus"
      artifacts="$fuzz_dir/$name.artifacts"
      rm -rf "$work" "$artifacts"
      mkdir -p "$work" "$artifacts"
      if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp -r "$root/tests/fuzz/corpus/$name/." "$work/"; fi
      bash "$root/scripts/private_home.sh" "$target" -max_total_time="$fuzz_seconds" -timeout="$fuzz_timeout" -report_slow_units="$fuzz_slow_unit" \
        -print_final_stats=0 -artifact_prefix="$artifacts/" "$work" >"$fuzz_dir/$name.log" 2>&1
      echo $? >"$fuzz_dir/$name.rc"
    ) &
  done
  wait
  fuzz_ran=0
  for name in "${names[@]}"; do
    echo "== fuzz $name (${fuzz_seconds}s)"
    slow=()
    for unit in "$fuzz_dir/$name.artifacts"/slow-unit-* "$fuzz_dir/$name.artifacts"/timeout-*; do
      [ -f "$unit" ] && slow+=("$unit")
    done
    # libFuzzer closes with "Done N runs in S second(s)": the target really ran inputs.
    if [ "$(cat "$fuzz_dir/$name.rc" 2>/dev/null)" = 0 ] && grep -Eq '^Done [1-9][0-9]* runs' "$fuzz_dir/$name.log" &&
       [ "${#slow[@]}" -eq 0 ]; then
      passed=$((passed + 1)); fuzz_ran=$((fuzz_ran + 1))
      tail -n 1 "$fuzz_dir/$name.log"
    else
      failed=$((failed + 1)); failures+=("fuzz_$name")
      tail -n 60 "$fuzz_dir/$name.log" 2>/dev/null || echo "fuzz_$name: not built"
      if [ "${#slow[@]}" -gt 0 ]; then
        mkdir -p "$fuzz_dir/$name.slow"
        mv "${slow[@]}" "$fuzz_dir/$name.slow/"
        echo "fuzz_$name: ${#slow[@]} input(s) took over ${fuzz_slow_unit}s or timed out (kept in $fuzz_dir/$name.slow/)"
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
