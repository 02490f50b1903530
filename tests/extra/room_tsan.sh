#!/usr/bin/env bash
# The pairing room's suite built with ThreadSanitizer (build/tsan, made by scripts/build.sh tsan):
# the frame path's thread and the UI thread hand work over only in ways the sanitizer can check.
# Like the main test run, it fails when it finds no tests or runs fewer cases than the build
# declares (and, under CI=true, when a case skips).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tsan="$root/build/tsan"
if [ ! -d "$tsan" ]; then
  echo "room_tsan: $tsan is missing (scripts/build.sh tsan builds it)" >&2
  exit 1
fi
# Every case, whatever GoogleTest variable (a filter, a shard) the caller's environment holds.
source "$root/scripts/gtest_env.sh"
clear_gtest_environment
results="$tsan/test_results"
rm -rf "$results"
mkdir -p "$results"
ctest --test-dir "$tsan" --show-only=json-v1 >"$results/declared.json"
GTEST_OUTPUT="xml:$results/ctest/" ctest --test-dir "$tsan" --output-on-failure --no-tests=error --timeout 600 \
  --output-junit "$results/ctest.junit.xml"
rc=$?
python3 "$root/scripts/check_test_results.py" ctest "$results/declared.json" "$results/ctest.junit.xml" "$results/ctest" room_tsan ||
  rc=1
exit "$rc"
