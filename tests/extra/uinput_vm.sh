#!/usr/bin/env bash
# The gamepad back end against the real kernel: boots Debian's kernel under qemu with an initramfs
# holding busybox, the evdev and uinput modules and the check program, and reads the verdict from
# the serial console. The kernel is the one pinned in uinput_vm/kernel.pin, prepared in the test
# cache folder by uinput_vm/prepare_kernel.sh (run by scripts/test.sh).
set -uo pipefail
build="${1:?usage: uinput_vm.sh <build dir>}"

fail() { echo "FAIL uinput VM test: $*"; exit 1; }
# A missing prerequisite fails the suite rather than passing it unrun: scripts/install_deps.sh
# installs qemu with the other packages.
command -v qemu-system-x86_64 >/dev/null ||
  fail "qemu-system-x86_64 is not installed (package qemu-system-x86; run scripts/install_deps.sh)"
check="$build/uinput_vm/kestrune_uinput_vm_check"
[ -x "$check" ] || fail "$check was not built"
# shellcheck source=uinput_vm/kernel.pin
source "$(dirname "${BASH_SOURCE[0]}")/uinput_vm/kernel.pin"
kdir="$kernel_dir"
[ -f "$kdir/SHA256SUMS" ] ||
  fail "kernel $kernel_package $kernel_version not prepared; run tests/extra/uinput_vm/prepare_kernel.sh (needs the network)"
# What was unpacked from the checked package, unchanged since.
(cd "$kdir" && sha256sum --quiet --strict -c SHA256SUMS) ||
  fail "the prepared kernel in $kdir does not match its checksums; remove the folder and prepare it again"
kernel="$kdir/vmlinux"
[ -f "$kernel" ] || kernel="$kdir/vmlinuz"
busybox="$(command -v busybox)" || fail "busybox is not installed (package busybox-static)"

work="$(mktemp -d)"
trap '[ -n "${KESTRUNE_KEEP_VM:-}" ] || rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys}
cp "$busybox" "$root/bin/busybox"
cp "$kdir/evdev.ko" "$kdir/uinput.ko" "$root/"
cp "$check" "$root/check"
# The check is linked dynamically: bring every library (and the loader) to the same path.
for lib in $(ldd "$check" | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
echo
/bin/busybox insmod /evdev.ko || echo "insmod evdev failed"
/bin/busybox insmod /uinput.ko || echo "insmod uinput failed"
/check
echo "KESTRUNE_UINPUT_VM_EXIT $?"
/bin/busybox poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio" || fail "cannot build the initramfs"

start=$(date +%s.%N)
# Software emulation only: the kvm device of these machines is one Debian's kernel cannot use.
timeout 180 qemu-system-x86_64 -m 512 -smp 1 -nographic -no-reboot -nic none \
  -kernel "$kernel" -initrd "$work/initrd.cpio" -append "console=ttyS0 panic=-1 quiet" \
  </dev/null >"$work/serial.log" 2>&1
qemu_rc=$?
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
# qemu exits 0 even after a guest panic: only the result lines count.
log="$(tr -d '\r' <"$work/serial.log" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')"
printf '%s\n' "$log" | grep -E '^(ok  |FAIL|KESTRUNE_|insmod|Kernel panic)' || true
echo "uinput VM: $(basename "$kdir"), $(basename "$kernel"), boot and checks took ${elapsed}s (qemu status $qemu_rc)"
if printf '%s\n' "$log" | grep -q '^KESTRUNE_UINPUT_VM_RESULT PASS' &&
   printf '%s\n' "$log" | grep -q '^KESTRUNE_UINPUT_VM_EXIT 0$'; then
  exit 0
fi
printf '%s\n' "$log" | tail -n 30
fail "the guest did not report a pass"
