#!/usr/bin/env bash
# Fetches Debian's current kernel for the uinput VM test and keeps what the test boots (the kernel,
# unpacked to a plain ELF when possible, and the evdev and uinput modules) in the build folder.
# Needs the network, so scripts/test.sh runs it before entering the network namespace; reruns
# with an unchanged kernel version do nothing.
set -euo pipefail
build="${1:?usage: prepare_kernel.sh <build dir>}"
cache="$build/uinput_vm/kernel"

if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "uinput VM: qemu-system-x86_64 is not installed; the VM test will fail (run scripts/install_deps.sh)" >&2
  exit 1
fi
# The version moves with Debian's updates: ask every time, never pin it.
pkg="$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n1)"
if [ -z "$pkg" ]; then
  echo "uinput VM: cannot resolve the kernel package behind linux-image-amd64" >&2
  exit 1
fi
dir="$cache/$pkg"
if [ -f "$dir/ready" ]; then
  echo "uinput VM: kernel $pkg already prepared"
  exit 0
fi

echo "uinput VM: preparing kernel $pkg"
rm -rf "$cache"
mkdir -p "$dir/deb"
if ! (cd "$dir/deb" && apt-get download -q "$pkg" 2>/dev/null); then
  apt-get update -q >/dev/null
  (cd "$dir/deb" && apt-get download -q "$pkg")
fi
dpkg-deb --fsys-tarfile "$dir"/deb/*.deb |
  tar -x -C "$dir/deb" --wildcards './boot/vmlinuz-*' '*/drivers/input/misc/uinput.ko*' '*/drivers/input/evdev.ko*'
cp "$dir"/deb/boot/vmlinuz-* "$dir/vmlinuz"
for module in evdev uinput; do
  file="$(find "$dir/deb" -name "$module.ko*" | head -n1)"
  case "$file" in
    *.ko.xz) xz -dc "$file" >"$dir/$module.ko" ;;   # busybox insmod wants the plain module
    *.ko) cp "$file" "$dir/$module.ko" ;;
    *) echo "uinput VM: $module module not found in $pkg" >&2; exit 1 ;;
  esac
done
# The compressed kernel spends half the boot unpacking itself; an unpacked ELF boots about twice as fast.
offset="$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(b"\xfd7zXZ\x00"))' "$dir/vmlinuz")"
if [ "$offset" -ge 0 ]; then
  # xz stops after the first stream, so tail may die of a broken pipe: judge by the result.
  (tail -c +"$((offset + 1))" "$dir/vmlinuz" | xz -dc --single-stream >"$dir/vmlinux" 2>/dev/null) || true
fi
if [ ! -s "$dir/vmlinux" ] || [ "$(head -c 4 "$dir/vmlinux" | od -An -tx1 | tr -d ' ')" != "7f454c46" ]; then
  rm -f "$dir/vmlinux"
fi
rm -rf "$dir/deb"
echo "$pkg" >"$dir/ready"
echo "uinput VM: kernel $pkg ready in $dir"
