#pragma once
// The window's notice strip: what this window runs without, said on every page (the wizard and the
// console alike), so nobody takes a window beside another one for the whole program.

#include <string>
#include <vector>

namespace kestrune {

struct WindowNoticeFacts {
  bool besideAnotherInstance = false;  // another window of the program holds the settings
  bool temporarySettings = false;      // the settings are kept in memory for this run only
  std::vector<int> blockedDsuPorts;    // DSU ports the room could not open
  bool labNotStarted = false;          // the telemetry lab has no port

  bool operator==(const WindowNoticeFacts&) const = default;
};

// One line per thing missing, in the current language; none for a window that has what it needs.
std::vector<std::string> presentWindowNotices(const WindowNoticeFacts& facts);

}  // namespace kestrune
