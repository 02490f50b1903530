#!/usr/bin/env bash
# Makes a release package of the desktop program for the self-updater and for people installing it
# by hand:
#   kestrune-desktop-<version>-linux-x86_64.tar.gz          the release bundle in one top folder
#   kestrune-desktop-<version>-linux-x86_64.tar.gz.sha256   the signed text: one line "<hex>  <file name>"
#                                                           whose file name carries the version
#   kestrune-desktop-<version>-linux-x86_64.tar.gz.sig      Ed25519 signature of the .sha256 file
# The updater installs a package only when the signed text names a package of its kind whose
# version is the one the release offers and newer than the running one, and the unpacked
# data/version says the same; so the published file names must keep the version in them.
#
# usage: package.sh --key <secret-key-file> [--bundle <folder>] [--out <folder>] [--signer <program>]
#   --key     the release secret key (made with kestrune_release_sign keygen; never commit it)
#   --bundle  a built bundle; by default the release flavour is built and build/release/bundle used
#   --out     where the three files go (default build/packages)
#   --signer  the kestrune_release_sign program (default: the one of the release build)
# The version is the bundle's data/version, which the build writes from the project's version.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

die() { echo "package.sh: $*" >&2; exit 1; }

key="" bundle="" out="$root/build/packages" signer=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="${2:-}"; shift 2 ;;
    --bundle) bundle="${2:-}"; shift 2 ;;
    --out) out="${2:-}"; shift 2 ;;
    --signer) signer="${2:-}"; shift 2 ;;
    *) die "unknown argument: $1 (see the comment at the top of this script)" ;;
  esac
done
[ -n "$key" ] || die "--key <secret-key-file> is required"
[ -r "$key" ] || die "cannot read the secret key file $key"

if [ -z "$bundle" ]; then
  bash "$root/scripts/build.sh" release
  bundle="$root/build/release/bundle"
  [ -n "$signer" ] || signer="$root/build/release/tools/bin/kestrune_release_sign"
fi
[ -n "$signer" ] || die "--signer <program> is required with --bundle"
[ -x "$signer" ] || die "the signing tool $signer is missing (build the target kestrune_release_sign)"
[ -x "$bundle/kestrune_desktop" ] || die "$bundle holds no kestrune_desktop program"
[ -r "$bundle/data/version" ] || die "$bundle holds no data/version"
version="$(tr -d '[:space:]' < "$bundle/data/version")"
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*([-+][0-9A-Za-z.-]+)?$ ]] || die "the bundle's version \"$version\" is not a version"

# The updater unpacks only plain files and folders.
odd="$(find "$bundle" ! -type f ! -type d -print -quit)"
[ -z "$odd" ] || die "the bundle holds something that is neither a file nor a folder: $odd"

name="kestrune-desktop-$version-linux-x86_64"
package="$name.tar.gz"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R --preserve=mode,timestamps "$bundle" "$work/$name"
# The package lists its own top-level entries: the updater swaps an install folder whole only when
# it holds nothing else (a folder the program shares with other files is left alone).
(cd "$work/$name" && ls -A) > "$work/bundle_contents"
mv "$work/bundle_contents" "$work/$name/data/bundle_contents"
mkdir -p "$out"
tar --sort=name --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w' \
  -czf "$work/$package" -C "$work" "$name"
(cd "$work" && sha256sum "$package" > "$package.sha256")
[ "$(wc -l < "$work/$package.sha256")" -eq 1 ] || die "the checksum text is not one line"
"$signer" sign "$key" "$work/$package.sha256" "$work/$package.sig"
mv -f "$work/$package" "$work/$package.sha256" "$work/$package.sig" "$out/"
echo "$out/$package"
