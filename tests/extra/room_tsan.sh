#!/usr/bin/env bash
# The pairing room's suite built with ThreadSanitizer (build/tsan, made by scripts/build.sh tsan):
# the frame path's thread and the UI thread hand work over only in ways the sanitizer can check.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tsan="$root/build/tsan"
if [ ! -d "$tsan" ]; then
  echo "room_tsan: $tsan is missing (scripts/build.sh tsan builds it)" >&2
  exit 1
fi
ctest --test-dir "$tsan" --output-on-failure --timeout 600
