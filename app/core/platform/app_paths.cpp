/*
 * Builds the user's data, configuration and temporary folder paths from the environment, with
 * conventional places as fallbacks; it only joins strings and creates no folder.
 */
#include "app/core/platform/app_paths.h"

#include <glib.h>

#include <cstdlib>

namespace kestrune {
namespace {

// The XDG base-directory rules: a variable counts only when it holds an absolute path.
std::string absoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all give an empty string, which the callers take as the sign
  // to use their fallback.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string homeDir() {
  std::string home = absoluteFromEnv("HOME");
  if (!home.empty()) return home;
  // Reached when HOME is no absolute path; GLib's own lookup then decides.
  return g_get_home_dir();
}

}  // namespace

std::string userDataDir() {
  std::string dir = absoluteFromEnv("XDG_DATA_HOME");
  return dir.empty() ? homeDir() + "/.local/share" : dir;
}

std::string userConfigDir() {
  std::string dir = absoluteFromEnv("XDG_CONFIG_HOME");
  return dir.empty() ? homeDir() + "/.config" : dir;
}

std::string tempDir() {
  std::string dir = absoluteFromEnv("TMPDIR");
  return dir.empty() ? std::string("/tmp") : dir;
}

std::string applicationSupportDir() { return userDataDir() + "/" + kApplicationId; }

std::string applicationConfigDir() { return userConfigDir() + "/" + kApplicationId; }

}  // namespace kestrune
