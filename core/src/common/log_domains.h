#pragma once
// The GLib log domains the program logs under, one per area, named once here so every file of an
// area logs under the same name (and a typo cannot start a domain of its own).

namespace kestrune::log_domain {

inline constexpr char kApp[] = "kestrune-app";
inline constexpr char kCloud[] = "kestrune-cloud";
inline constexpr char kCrash[] = "kestrune-crash";
inline constexpr char kKit[] = "kestrune-kit";
inline constexpr char kLayout[] = "kestrune-layout";
inline constexpr char kNet[] = "kestrune-net";
inline constexpr char kPrefs[] = "kestrune-prefs";
inline constexpr char kProfile[] = "kestrune-profile";
inline constexpr char kRoom[] = "kestrune-room";
inline constexpr char kState[] = "kestrune-state";
inline constexpr char kStrings[] = "kestrune-strings";
inline constexpr char kThemes[] = "kestrune-themes";

}  // namespace kestrune::log_domain
