#!/usr/bin/env bash
# Fetches the pinned Debian kernel for the uinput VM test (kernel.pin) into the test cache folder
# (from Debian's archive while it offers that version, else from a snapshot archive of Debian that
# keeps every version, when KESTRUNE_DEBIAN_SNAPSHOT names one), checks the package against its
# pinned checksum, and keeps what the test boots beside it: the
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
# Debian's archive keeps only the newest kernel of a release; a snapshot archive of Debian keeps
# every package ever published. It is asked only when KESTRUNE_DEBIAN_SNAPSHOT names one (its base
# address): a build machine may reach Debian's package mirrors and nothing else. The package is
# looked up there by name and version and fetched by its content hash; either way only a file with
# the pinned checksum is used.
snapshot="${KESTRUNE_DEBIAN_SNAPSHOT:-}"
from_snapshot() {
  python3 - "$snapshot" "$pkg" "$kernel_version" "$1" <<'PY'
import json, sys, urllib.request
base, pkg, version, out = sys.argv[1:]
def get(url):
    with urllib.request.urlopen(url, timeout=60) as answer:
        return answer.read()
try:
    found = json.loads(get("%s/mr/binary/%s/%s/binfiles" % (base, pkg, version)))
    hashes = [f["hash"] for f in found.get("result", []) if f.get("architecture") == "amd64"]
    if not hashes:
        sys.exit("uinput VM: %s holds no amd64 file of %s %s" % (base, pkg, version))
    with open(out, "wb") as f:
        f.write(get("%s/file/%s" % (base, hashes[0])))
except (OSError, ValueError) as error:
    sys.exit("uinput VM: %s: %s" % (base, error))
PY
}
if ! matches "$deb"; then
  rm -f "$deb"
  got=
  echo "uinput VM: downloading $pkg $kernel_version from Debian's archive"
  if (cd "$work" && apt-get download -q "$pkg=$kernel_version") && got="$(ls "$work"/*.deb)" && matches "$got"; then
    :
  else
    [ -z "$got" ] || echo "uinput VM: $(basename "$got") from the archive does not match the pinned checksum; not used" >&2
    got="$work/${pkg}_${kernel_version}_amd64.deb"
    if [ -z "$snapshot" ]; then
      echo "uinput VM: Debian's archive does not offer $pkg $kernel_version (any more). Set" \
           "KESTRUNE_DEBIAN_SNAPSHOT to a snapshot archive of Debian that keeps it, put the .deb with SHA256" \
           "$kernel_sha256 at $deb, or pin a version Debian offers now in $here/kernel.pin" \
           "(apt-cache show linux-image-amd64)" >&2
      exit 1
    fi
    echo "uinput VM: Debian's archive does not offer $pkg $kernel_version (any more); trying $snapshot" >&2
    if ! from_snapshot "$got"; then
      echo "uinput VM: $pkg $kernel_version could not be fetched from $snapshot either (unreachable, or it" \
           "does not hold that version). Put the .deb with SHA256 $kernel_sha256 at $deb, or pin a version" \
           "Debian offers now in $here/kernel.pin (apt-cache show linux-image-amd64)" >&2
      exit 1
    fi
    if ! matches "$got"; then
      echo "uinput VM: the file $snapshot gave for $pkg $kernel_version does not match the pinned checksum" \
           "$kernel_sha256; not used" >&2
      exit 1
    fi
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
