#pragma once
// The one way in for what strangers send: devices on the LAN and on the relay, other accounts'
// public rows (profile backgrounds, cockpit themes, layout templates), theme packages and the card
// backgrounds devices name. Whatever did not come from this user or from the backend's own
// official rows passes here, and each door takes the same rules: texts valid UTF-8 without control
// or format characters (bidirectional overrides, zero-width characters) and cut to a bound,
// counters not negative, at most so many rows from one answer. Picture addresses are held to the
// connected-address rule of the LAN path (app/core/util/stranger_pictures.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::intake {

// Where strangers' bytes come in.
enum class Door {
  lanDevice,             // a phone heard on one of this machine's networks
  relayDevice,           // a device heard through the relay: its address is only what it claims
  profileBackgroundRow,  // another account's public profile background
  cockpitThemeRow,       // another account's public cockpit_themes row
  layoutTemplateRow,     // another account's public layout template
  themePackage,          // a .kttheme file: its remote background and preview
  deviceCardBackground,  // the card background a device names for its slot or its radar pill
};

inline constexpr std::array<Door, 7> kAllDoors{Door::lanDevice,         Door::relayDevice,  Door::profileBackgroundRow,
                                               Door::cockpitThemeRow,   Door::layoutTemplateRow,
                                               Door::themePackage,      Door::deviceCardBackground};

// A door's name, for logs and test messages.
std::string_view doorName(Door door);

// Bounds on what one row (or one device's announcement) brings.
struct Limits {
  static constexpr std::size_t kMaxRows = 200;           // rows taken from one answer
  static constexpr std::size_t kTitleBytes = 96;         // about 32 characters of any script
  static constexpr std::size_t kDescriptionBytes = 240;
  static constexpr std::size_t kWordBytes = 64;          // an id, a slug, a category, a tag
  static constexpr std::size_t kMaxTags = 12;
  static constexpr std::size_t kAddressBytes = 2048;     // a picture address
  // A device's player name or model: shown on the radar and the slot cards, stored, and handed on
  // to the kernel as the virtual controller's name.
  static constexpr std::size_t kDeviceNameBytes = 64;
};

// A shown title, cleaned (trimmed, no control or format characters, valid UTF-8) and cut to
// Limits::kTitleBytes on a character boundary. May be empty.
std::string title(std::string_view text);
// An identifier-like word (id, slug, category, tag), cleaned and cut to Limits::kWordBytes.
std::string word(std::string_view text);
// A description, cleaned and cut to Limits::kDescriptionBytes; none when nothing is left.
std::optional<std::string> description(const std::optional<std::string>& text);
// At most Limits::kMaxTags tags, each a cleaned word; empty ones left out.
std::vector<std::string> tags(const std::vector<std::string>& given);
// A player name or model a device (LAN or relay) gives itself, cleaned and cut to
// Limits::kDeviceNameBytes. May be empty.
std::string deviceName(std::string_view text);
// The same, none when nothing is left (or nothing was given).
std::optional<std::string> deviceNameOrNone(const std::optional<std::string>& text);
// A picture address, cleaned; empty when it is longer than Limits::kAddressBytes (a cut address
// would name another picture).
std::string address(std::string_view text);
// A counter (downloads, likes): never negative.
std::int64_t counter(std::int64_t value);
// A number kept within [low, high]; `fallback` for one that is not a number.
double clamped(double value, double low, double high, double fallback);
// Whether a door that has taken `taken` rows of one answer takes another.
bool takesAnotherRow(std::size_t taken);

}  // namespace kestrune::intake
