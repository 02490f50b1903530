#pragma once

#include <string>

namespace kestrune {

// Folder name of the application under the user's XDG directories: the application id, the same
// as the host program's GLib application id.
inline constexpr const char kApplicationId[] = "io.kestrune.desktop";

// The user's standard directories, read from the environment at each call (XDG_DATA_HOME,
// XDG_CONFIG_HOME, HOME, TMPDIR) so that a test can point them at a private folder. GLib's own
// lookups cache the first answer for the life of the process, which would tie every test in a
// binary to one folder.
std::string userDataDir();    // $XDG_DATA_HOME, else $HOME/.local/share
std::string userConfigDir();  // $XDG_CONFIG_HOME, else $HOME/.config
std::string tempDir();        // $TMPDIR, else /tmp

// Where the application keeps its data (the persisted-state store) and its preferences.
std::string applicationSupportDir();  // <userDataDir>/<kApplicationId>
std::string applicationConfigDir();   // <userConfigDir>/<kApplicationId>

}  // namespace kestrune
