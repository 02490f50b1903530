#!/usr/bin/env bash
# Runs a command with /tmp, /var/tmp and /dev/shm of its own: empty folders mounted over the
# machine's in a mount namespace of the command's own, removed again afterwards. What other
# programs on the machine create in the real folders is invisible inside, and whatever the command
# leaves in its own is what run_tests.sh judges (it refuses to run outside this script).
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  # The scratch folder lives in the real /var/tmp (on disk, like /var/tmp itself) and is removed
  # by this outer shell once the namespace is gone, whatever the command left in it.
  scratch="$(mktemp -d /var/tmp/kestrune-private-tmp.XXXXXX)"
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 1777 "$scratch/tmp" "$scratch/var-tmp"
  ns_args=(--mount --propagation private)
  if [ "$(id -u)" -ne 0 ]; then
    ns_args+=(--map-root-user)
  fi
  status=0
  unshare "${ns_args[@]}" -- bash "${BASH_SOURCE[0]}" --inside "$scratch" "$@" || status=$?
  exit "$status"
fi
scratch="$2"
shift 2
mount --bind "$scratch/tmp" /tmp ||
  { echo "private_tmp: cannot mount a private /tmp" >&2; exit 1; }
mount --bind "$scratch/var-tmp" /var/tmp ||
  { echo "private_tmp: cannot mount a private /var/tmp" >&2; exit 1; }
mount -t tmpfs -o mode=1777,size=256m kestrune-shm /dev/shm ||
  { echo "private_tmp: cannot mount a private /dev/shm" >&2; exit 1; }
export TMPDIR=/tmp KESTRUNE_PRIVATE_TMP=1
exec "$@"
