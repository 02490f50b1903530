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

echo "== ctest"
ctest_log="$(mktemp)"
# Half as many programs again as cores: GUI and network tests spend part of their time waiting
# (measured on two cores: 259 s with 2 at a time, 217 s with 4).
ctest_jobs=$(( $(nproc) * 3 / 2 )); [ "$ctest_jobs" -ge 2 ] || ctest_jobs=2
ctest --test-dir "$build" --output-on-failure -j "$ctest_jobs" --timeout 600 2>&1 | tee "$ctest_log"
ctest_rc=${PIPESTATUS[0]}
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$ctest_log" | tail -n1)
bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -n1)
if [ -n "$total" ]; then
  passed=$((passed + total - bad)); failed=$((failed + bad))
fi
if [ "$ctest_rc" -ne 0 ]; then
  [ -n "$total" ] || failed=$((failed + 1))
  failures+=("ctest")
fi
rm -f "$ctest_log"

if [ -d "$build/fuzz" ]; then
  # Default sanitizer options (leak checking is on by default); only known library leaks are
  # suppressed.
  unset ASAN_OPTIONS
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  # One target per core at a time; each writes its own log, read back in order below.
  fuzz_dir="$(mktemp -d)"
  names=()
  for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name="$(basename "$target")"; name="${name#fuzz_}"
    names+=("$name")
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    (
      work="$fuzz_dir/$name.corpus"
      mkdir -p "$work"
      if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp -r "$root/tests/fuzz/corpus/$name/." "$work/"; fi
      "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work" \
        >"$fuzz_dir/$name.log" 2>&1
      echo $? >"$fuzz_dir/$name.rc"
    ) &
  done
  wait
  for name in "${names[@]}"; do
    echo "== fuzz $name (${fuzz_seconds}s)"
    if [ "$(cat "$fuzz_dir/$name.rc" 2>/dev/null)" = 0 ]; then
      passed=$((passed + 1))
      tail -n 1 "$fuzz_dir/$name.log"
    else
      failed=$((failed + 1)); failures+=("fuzz_$name")
      tail -n 60 "$fuzz_dir/$name.log"
    fi
  done
  rm -rf "$fuzz_dir"
fi

for suite in "$root"/tests/extra/*.sh; do
  [ -f "$suite" ] || continue
  name="$(basename "$suite" .sh)"
  echo "== extra suite $name"
  if bash "$suite" "$build"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
done

if [ "${#failures[@]}" -gt 0 ]; then
  echo "failed: ${failures[*]}"
fi
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
