#!/usr/bin/env bash
# The fuzz gate's judgement (scripts/run_fuzz.sh) on stand-in targets that behave as libFuzzer does
# on a loaded machine: an input flagged slow, or a run cut short by a time-out once, when that input
# takes milliseconds alone, passes; an input that really takes seconds of CPU still fails, and so
# do a run cut short by a time-out every time (on an input quick alone) and a crash. The stand-ins are small scripts (no fuzzing is judged here, only the gate).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fuzz-gate-XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
build="$scratch/build"
mkdir -p "$build/fuzz" "$scratch/state"
echo "KESTRUNE_FUZZ:BOOL=ON" >"$build/CMakeCache.txt"

# One stand-in for every target; its name says how it behaves. Run on a corpus folder it "fuzzes";
# run on one file it runs that input alone: "slow" burns 2.5 s of CPU, anything else returns at once.
cat >"$scratch/stand_in_target" <<'EOF'
#!/usr/bin/env bash
kind="$(basename "$0")"; kind="${kind#fuzz_}"
artifacts=""; input=""
for arg in "$@"; do
  case "$arg" in
    -artifact_prefix=*) artifacts="${arg#-artifact_prefix=}" ;;
    -*) ;;
    *) input="$arg" ;;
  esac
done
if [ -f "$input" ]; then
  if [ "$(cat "$input")" = slow ]; then
    # CPU time, not wall time: a loaded machine stretches the one, not the other.
    ticks="$(getconf CLK_TCK)"
    while :; do
      read -r -a stat </proc/$$/stat
      [ "${stat[13]}" -ge $((5 * ticks / 2)) ] && break
      for _ in {1..2000}; do :; done
    done
  fi
  echo "Executed $input"
  exit 0
fi
case "$kind" in
  clean) ;;
  slow_under_load) echo quick >"${artifacts}slow-unit-1" ;;
  really_slow) echo slow >"${artifacts}slow-unit-2" ;;
  timeout_under_load)  # cut short the first time only
    if [ ! -f "$FUZZ_GATE_STATE/timed-out" ]; then
      touch "$FUZZ_GATE_STATE/timed-out"
      echo quick >"${artifacts}timeout-3"
      echo "==1== ERROR: libFuzzer: timeout after 5 seconds"
      exit 70
    fi ;;
  timeout_every_run)  # cut short every time, on the same quick input
    echo quick >"${artifacts}timeout-5"
    echo "==1== ERROR: libFuzzer: timeout after 5 seconds"
    exit 70 ;;
  crash)
    echo boom >"${artifacts}crash-4"
    echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow"
    exit 1 ;;
esac
echo "Done 12 runs in 1 second(s)"
EOF
chmod +x "$scratch/stand_in_target"
names=(clean slow_under_load really_slow timeout_under_load timeout_every_run crash)
printf '%s\n' "${names[@]}" >"$build/fuzz/targets.txt"
for name in "${names[@]}"; do cp "$scratch/stand_in_target" "$build/fuzz/fuzz_$name"; done

FUZZ_GATE_STATE="$scratch/state" KESTRUNE_FUZZ_SECONDS=1 bash "$root/scripts/run_fuzz.sh" "$build" "$scratch/results" \
  >"$scratch/gate.log" 2>&1
gate_rc=$?
verdict="$(tail -n 1 "$scratch/gate.log")"
expected="fuzz: 3 passed, 3 failed, fuzz_really_slow fuzz_timeout_every_run fuzz_crash"
if [ "$verdict" = "$expected" ] && [ "$gate_rc" -ne 0 ] && [ -f "$scratch/results/really_slow.slow/slow-unit-2" ] &&
   [ -f "$scratch/results/timeout_every_run.slow/timeout-5" ] &&
   [ -f "$scratch/results/timeout_every_run.slow/first-run-timeout-5" ]; then
  echo "fuzz_gate: $verdict"
  exit 0
fi
cat "$scratch/gate.log"
echo "fuzz_gate: expected '$expected' (and the slow and timed-out inputs kept), got '$verdict' (status $gate_rc)"
exit 1
