#!/usr/bin/env bash
# Installs, for the current user only, a desktop entry for Kestrune Desktop that also handles the
# program's own links (kestrune://…), with the program's icon, into the user's XDG folders.
#   bash scripts/install_desktop_entry.sh [path/to/kestrune_desktop]
# Without an argument the release bundle's program is used. Nothing is written outside
# $XDG_DATA_HOME (~/.local/share by default) and the default-handler list in $XDG_CONFIG_HOME;
# remove the files named at the end to undo it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build/release/bundle/kestrune_desktop}"
if [ ! -x "$program" ]; then
  echo "install_desktop_entry: $program is not a program; build it first (bash scripts/build.sh release)" >&2
  exit 1
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
# A desktop entry value is one line: a path with a line break or another control character cannot
# be written into it faithfully.
if [[ "$program" == *[[:cntrl:]]* ]]; then
  echo "install_desktop_entry: the program path holds a line break or another control character; move the program elsewhere" >&2
  exit 1
fi
icon_source="$(dirname "$program")/data/ui_assets/assets/icons/app_icon.png"
[ -f "$icon_source" ] || icon_source="$root/assets/icons/app_icon.png"

data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor/64x64/apps"
launcher_dir="$data/kestrune-desktop"
# GLib looks the program up by Exec's first word before it turns "%%" back into "%", so a program
# whose path holds "%" is never found there. Such a program is started through a link in the
# user's data folder instead (the program finds its bundle through the link's target).
exec_program="$program"
if [[ "$program" == *%* ]]; then
  if [[ "$launcher_dir" == *%* || "$launcher_dir" == *[[:cntrl:]]* ]]; then
    echo "install_desktop_entry: both the program's path and $launcher_dir hold a \"%\", which desktop entries cannot start; move the program to a folder without one" >&2
    exit 1
  fi
  mkdir -p "$launcher_dir"
  ln -sfn "$program" "$launcher_dir/kestrune_desktop"
  exec_program="$launcher_dir/kestrune_desktop"
else
  rm -f "$launcher_dir/kestrune_desktop"
  rmdir "$launcher_dir" 2>/dev/null || true
fi
mkdir -p "$apps" "$icons"
install -m 0644 "$icon_source" "$icons/kestrune-desktop.png"

# A path with spaces or quotes must stay one argument in Exec: quote it as the desktop entry
# format asks (backslash, double quote, backtick and dollar escaped inside double quotes), then
# apply the format's string escape, which is read first (every backslash doubled), and write a
# literal "%" as "%%" so that it is not taken for a field code.
quoted=$(printf '%s' "$exec_program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
entry="$apps/kestrune-desktop.desktop"
cat >"$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Kestrune Desktop
Comment=Turn phones into game controllers, macro pads and second screens
Exec="$quoted" %u
Icon=kestrune-desktop
Terminal=false
Categories=Game;Utility;
MimeType=x-scheme-handler/kestrune;
ENTRY
chmod 0644 "$entry"

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default kestrune-desktop.desktop x-scheme-handler/kestrune || true
else
  # the same association xdg-mime would write
  config="${XDG_CONFIG_HOME:-$HOME/.config}"
  mkdir -p "$config"
  list="$config/mimeapps.list"
  touch "$list"
  if ! grep -q '^x-scheme-handler/kestrune=' "$list"; then
    if grep -q '^\[Default Applications\]' "$list"; then
      sed -i '/^\[Default Applications\]/a x-scheme-handler/kestrune=kestrune-desktop.desktop' "$list"
    else
      printf '[Default Applications]\nx-scheme-handler/kestrune=kestrune-desktop.desktop\n' >>"$list"
    fi
  fi
fi
if [ "$exec_program" != "$program" ]; then
  echo "installed $entry, $icons/kestrune-desktop.png and the link $exec_program"
else
  echo "installed $entry and $icons/kestrune-desktop.png"
fi
