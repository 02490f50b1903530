#pragma once
// The windows the second screen can share: the whole desktop first, then every shown window of a
// usable size, named from its title and class, with likely emulators marked.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune_bridge {

struct CapturableX11Window {
  uint64_t window_id = 0;
  std::string window_title;
  std::string owner_app_name;
  std::string bundle_or_exe_id;
  int64_t width = 0;
  int64_t height = 0;
  bool is_on_screen = false;
  bool is_emulator_candidate = false;
};

// Windows that belong to the host itself are left out of the list.
struct OwnWindows {
  std::vector<pid_t> process_ids;     // matched against _NET_WM_PID
  std::vector<uint64_t> window_ids;   // e.g. the host's top-level windows
};

inline constexpr int kMinListedWindowWidth = 120;
inline constexpr int kMinListedWindowHeight = 90;
// Longest title, owner or id text handed to the phone, in bytes.
inline constexpr size_t kMaxWindowTextBytes = 1024;

inline constexpr char kDesktopEntryTitle[] = "Linux Desktop (Full Screen)";
inline constexpr char kDesktopEntryOwner[] = "Desktop";
inline constexpr char kDesktopEntryId[] = "root_desktop";

// Empty when the display cannot be opened (no desktop entry either).
std::vector<CapturableX11Window> ListCapturableX11Windows(const OwnWindows& own,
                                                          const std::string& display_name = {});

// True when the lower-cased match text names a known emulator.
bool IsEmulatorMatchText(const std::string& lower_match_text);

}  // namespace kestrune_bridge
