#!/usr/bin/env bash
# Runs the built tests (ctest), each fuzz target for a few seconds, and the extra suites under
# tests/extra/*.sh. Expects to run inside in_netns.sh and with_xvfb.sh (scripts/test.sh does that).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
fuzz_seconds="${KESTRUNE_FUZZ_SECONDS:-5}"
passed=0
failed=0
failures=()

# Each phase checks that it ran what the build declares, so a missing program, a program that ran
# fewer cases than it declares or (under CI=true) a skipped case fails the run instead of passing
# it unseen. Reports and logs of this run stay in $build/test_results.
ci_on=0; [ "${CI:-}" = "true" ] && ci_on=1
# A GoogleTest variable in the caller's environment (a filter, a shard, a repeat, disabled cases
# run) would make every program below run part of its cases, or other ones: the run runs them all
# (the journeys deal out shards of their own).
while read -r gtest_var; do unset "$gtest_var"; done < <(compgen -e | grep '^GTEST_')
results="$build/test_results"
rm -rf "$results"
mkdir -p "$results"

# What /tmp, the temporary folder and the runner's home hold before the tests (the end of the run
# compares): every test program, fuzz target and suite runs in a home and temporary folder of its
# own, so anything new there was left behind by a test. Left out: the checkout and the build (the
# reports and logs of this run), the compiler cache and the uinput VM's kernel (filled before).
leftover_roots=(/tmp)
[ -z "${TMPDIR:-}" ] || [ "$(realpath -m "$TMPDIR")" = /tmp ] || leftover_roots+=("$TMPDIR")
leftover_skip=("$root" "$(realpath -m "$build")" "${CCACHE_DIR:-$HOME/.cache/ccache}"
               "${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-test")
list_leftovers() {
  local skip=() path
  for path in "${leftover_skip[@]}"; do skip+=(-path "$path" -prune -o); done
  find "${leftover_roots[@]}" -mindepth 1 -maxdepth 1 2>/dev/null
  find "$HOME" -mindepth 1 "${skip[@]}" -print 2>/dev/null
}
list_leftovers | sort >"$results/leftovers.before"

echo "== ctest"
# Half as many programs again as cores: GUI and network tests spend part of their time waiting
# (measured on two cores: 259 s with 2 at a time, 217 s with 4).
ctest_jobs=$(( $(nproc) * 3 / 2 )); [ "$ctest_jobs" -ge 2 ] || ctest_jobs=2
ctest --test-dir "$build" --show-only=json-v1 >"$results/declared.json"
GTEST_OUTPUT="xml:$results/ctest/" ctest --test-dir "$build" --output-on-failure --no-tests=error \
  -j "$ctest_jobs" --timeout 600 --output-junit "$results/ctest.junit.xml"
echo "== ctest: what ran against what the build declares"
python3 "$root/scripts/check_test_results.py" ctest "$results/declared.json" "$results/ctest.junit.xml" "$results/ctest" ctest \
  | tee "$results/ctest.check"
verdict="$(tail -n 1 "$results/ctest.check")"
if [[ "$verdict" =~ ^ctest:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed(,\ (.*))?$ ]]; then
  passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2]))
  [ -z "${BASH_REMATCH[4]}" ] || failures+=(${BASH_REMATCH[4]})
else
  failed=$((failed + 1)); failures+=("ctest")
fi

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
  fuzz_dir="$results/fuzz"
  mkdir -p "$fuzz_dir"
  mapfile -t names < <(grep -v '^$' "$build/fuzz/targets.txt")
  [ "${#names[@]}" -gt 0 ] || { echo "== fuzz: the build declares no fuzz target"; failed=$((failed + 1)); failures+=("fuzz"); }
  for name in "${names[@]}"; do
    target="$build/fuzz/fuzz_$name"
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    (
      work="$fuzz_dir/$name.corpus"
      mkdir -p "$work"
      if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp -r "$root/tests/fuzz/corpus/$name/." "$work/"; fi
      bash "$root/scripts/private_home.sh" "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work" \
        >"$fuzz_dir/$name.log" 2>&1
      echo $? >"$fuzz_dir/$name.rc"
    ) &
  done
  wait
  fuzz_ran=0
  for name in "${names[@]}"; do
    echo "== fuzz $name (${fuzz_seconds}s)"
    # libFuzzer closes with "Done N runs in S second(s)": the target really ran inputs.
    if [ "$(cat "$fuzz_dir/$name.rc" 2>/dev/null)" = 0 ] && grep -Eq '^Done [1-9][0-9]* runs' "$fuzz_dir/$name.log"; then
      passed=$((passed + 1)); fuzz_ran=$((fuzz_ran + 1))
      tail -n 1 "$fuzz_dir/$name.log"
    else
      failed=$((failed + 1)); failures+=("fuzz_$name")
      tail -n 60 "$fuzz_dir/$name.log" 2>/dev/null || echo "fuzz_$name: not built"
    fi
  done
  echo "== fuzz: $fuzz_ran of ${#names[@]} declared targets ran"
  rm -rf "$fuzz_dir"/*.corpus
else
  echo "== fuzz: the build declares no fuzz targets (KESTRUNE_FUZZ is off)"
fi

# The extra suites: every script in tests/extra/. The GoogleTest programs they run report to a
# folder of the suite's own, read for skipped cases afterwards.
extra_ran=0
for suite in "$root"/tests/extra/*.sh; do
  [ -f "$suite" ] || continue
  name="$(basename "$suite" .sh)"
  echo "== extra suite $name"
  extra_ran=$((extra_ran + 1))
  mkdir -p "$results/extra/$name"
  if GTEST_OUTPUT="xml:$results/extra/$name/" bash "$suite" "$build" &&
     python3 "$root/scripts/check_test_results.py" reports "$results/extra/$name" "$name"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
done
echo "== extra suites: $extra_ran ran"
if [ "$extra_ran" -eq 0 ]; then
  failed=$((failed + 1)); failures+=("extra (no suite in tests/extra)")
fi

echo "== leftovers: what the tests left in /tmp and the runner's home"
list_leftovers | sort >"$results/leftovers.after"
left="$(comm -13 "$results/leftovers.before" "$results/leftovers.after")"
if [ -n "$left" ]; then
  echo "$left" | sed 's/^/left behind: /'
  failed=$((failed + 1)); failures+=("leftovers")
else
  echo "== leftovers: none"
fi

if [ "${#failures[@]}" -gt 0 ]; then
  echo "failed: ${failures[*]}"
fi
[ "$ci_on" -eq 0 ] || echo "(CI=true: a skipped test case counts as a failure)"
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
