/*
 * Turns text keys and theme ids into display text through one lookup function shared by the whole
 * process. A theme id is first matched against a fixed table that supplies its title and
 * description keys; the chosen key then goes through the lookup, with the caller's fallback
 * standing in when nothing usable comes back. The lookup is read and replaced without a lock, so
 * install it before other threads ask for texts.
 */
#include "core/src/cockpit_theme/theme_text_source.h"

#include <array>
#include <utility>

namespace kestrune {
namespace {

// The function-local static is built on first use, so even a call during static initialisation
// finds a constructed, empty lookup.
ThemeTextLookup& installedLookup() {
  static ThemeTextLookup lookup;
  return lookup;
}

struct ThemeTextKeys {
  std::string_view id;
  std::string_view titleKey;
  std::string_view descKey;
};

// Built-in themes and the older ids the phone app still sends for them.
constexpr std::array<ThemeTextKeys, 10> kThemeKeys{{
    {"default_telemetry", "cockpitThemes.defaultThemeTitle", "cockpitThemes.defaultThemeDesc"},
    {"kestrune_obsidian_default", "cockpitThemes.defaultThemeTitle", "cockpitThemes.defaultThemeDesc"},
    {"nintendo_3ds_shell", "cockpitThemes.nintendo3dsThemeTitle", "cockpitThemes.nintendo3dsThemeDesc"},
    {"nintendo_3ds_aqua", "cockpitThemes.nintendo3dsThemeTitle", "cockpitThemes.nintendo3dsThemeDesc"},
    {"dualsense_edge_pearl", "cockpitThemes.dualsenseThemeTitle", "cockpitThemes.dualsenseThemeDesc"},
    {"dualsense_astro_white", "cockpitThemes.dualsenseThemeTitle", "cockpitThemes.dualsenseThemeDesc"},
    {"cyberpunk_nightcity", "cockpitThemes.cyberpunkThemeTitle", "cockpitThemes.cyberpunkThemeDesc"},
    {"cyberpunk_night_city", "cockpitThemes.cyberpunkThemeTitle", "cockpitThemes.cyberpunkThemeDesc"},
    {"snes_classic_pal", "cockpitThemes.snesThemeTitle", "cockpitThemes.snesThemeDesc"},
    {"wii_remote_gloss_white", "cockpitThemes.wiiRemoteThemeTitle", "cockpitThemes.wiiRemoteThemeDesc"},
}};

// The match is exact and case-sensitive. The pointer refers to the constant table, so it stays
// valid for the whole run.
const ThemeTextKeys* keysFor(std::string_view id) {
  for (const auto& k : kThemeKeys) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

}  // namespace

void setThemeTextLookup(ThemeTextLookup lookup) { installedLookup() = std::move(lookup); }

std::string themeText(std::string_view key, std::string_view englishFallback) {
  const auto& lookup = installedLookup();
  if (lookup) {
    std::optional<std::string> text = lookup(key);
    // A lookup that echoes the key counts as a miss, which keeps a raw
    // "cockpitThemes.snesThemeTitle" from being returned as text.
    if (text && !text->empty() && *text != key) return *text;
  }
  return std::string(englishFallback);
}

std::string cockpitThemeTitle(std::string_view themeId, std::string_view fallback) {
  const ThemeTextKeys* keys = keysFor(themeId);
  if (keys == nullptr) return std::string(fallback);
  return themeText(keys->titleKey, fallback);
}

std::optional<std::string> cockpitThemeDescription(std::string_view themeId,
                                                   std::optional<std::string_view> fallback) {
  const ThemeTextKeys* keys = keysFor(themeId);
  if (keys == nullptr) {
    if (!fallback) return std::nullopt;
    return std::string(*fallback);
  }
  // For a known id the result always holds a string: without a translation or a fallback it is
  // empty, not nullopt.
  return themeText(keys->descKey, fallback.value_or(std::string_view{}));
}

}  // namespace kestrune
