#!/usr/bin/env bash
# Fetches the pinned Debian kernel for the uinput VM test (kernel.pin) into the test cache folder,
# checks the package against its pinned checksum, and keeps what the test boots beside it: the
# kernel (unpacked to a plain ELF when possible), the evdev and uinput modules, and their checksums
# (SHA256SUMS, checked by the test before each boot). Needs the network only when the package is
# not in the cache yet, so scripts/test.sh runs it before entering the network namespace; reruns
# do nothing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=kernel.pin
source "$here/kernel.pin"
pkg="$kernel_package"
deb="$kernel_cache/${pkg}_${kernel_version}_amd64.deb"

if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "uinput VM: qemu-system-x86_64 is not installed; the VM test will fail (run scripts/install_deps.sh)" >&2
  exit 1
fi
mkdir -p "$kernel_cache"
# Runs from other clones may prepare the same cache at the same time.
exec 9>"$kernel_cache/.lock"
flock 9
if [ -f "$kernel_dir/SHA256SUMS" ]; then
  echo "uinput VM: kernel $pkg $kernel_version already prepared in $kernel_dir"
  exit 0
fi

work="$(mktemp -d "$kernel_cache/.prepare-XXXXXX")"
trap 'rm -rf "$work"' EXIT
matches() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$kernel_sha256" ]; }
if ! matches "$deb"; then
  echo "uinput VM: downloading $pkg $kernel_version"
  rm -f "$deb"
  if ! (cd "$work" && apt-get download -q "$pkg=$kernel_version"); then
    echo "uinput VM: Debian's package lists do not offer $pkg $kernel_version (any more); run apt-get update," \
         "or pin the version they offer now in $here/kernel.pin" >&2
    exit 1
  fi
  got="$(ls "$work"/*.deb)"
  if ! matches "$got"; then
    echo "uinput VM: $(basename "$got") does not match the pinned checksum $kernel_sha256; not used" >&2
    exit 1
  fi
  mv "$got" "$deb"
fi

echo "uinput VM: preparing kernel $pkg $kernel_version"
out="$work/kernel"
mkdir -p "$out/deb"
dpkg-deb --fsys-tarfile "$deb" |
  tar -x -C "$out/deb" --wildcards './boot/vmlinuz-*' '*/drivers/input/misc/uinput.ko*' '*/drivers/input/evdev.ko*'
cp "$out"/deb/boot/vmlinuz-* "$out/vmlinuz"
for module in evdev uinput; do
  file="$(find "$out/deb" -name "$module.ko*" | head -n1)"
  case "$file" in
    *.ko.xz) xz -dc "$file" >"$out/$module.ko" ;;   # busybox insmod wants the plain module
    *.ko) cp "$file" "$out/$module.ko" ;;
    *) echo "uinput VM: $module module not found in $pkg" >&2; exit 1 ;;
  esac
done
# The compressed kernel spends half the boot unpacking itself; an unpacked ELF boots about twice as fast.
offset="$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(b"\xfd7zXZ\x00"))' "$out/vmlinuz")"
if [ "$offset" -ge 0 ]; then
  # xz stops after the first stream, so tail may die of a broken pipe: judge by the result.
  (tail -c +"$((offset + 1))" "$out/vmlinuz" | xz -dc --single-stream >"$out/vmlinux" 2>/dev/null) || true
fi
if [ ! -s "$out/vmlinux" ] || [ "$(head -c 4 "$out/vmlinux" | od -An -tx1 | tr -d ' ')" != "7f454c46" ]; then
  rm -f "$out/vmlinux"
fi
rm -rf "$out/deb"
(cd "$out" && sha256sum vmlinuz $([ -f vmlinux ] && echo vmlinux) evdev.ko uinput.ko >SHA256SUMS)
rm -rf "$kernel_dir"
mv "$out" "$kernel_dir"
echo "uinput VM: kernel $pkg $kernel_version ready in $kernel_dir"
