/*
 * Turns keys, counts and identifiers into text in the language of the active catalogue. A
 * dispatcher first maps its identifier to a key, by joining a prefix to a listed name or by
 * picking a table row, and then reads that key through byKey or tr; without a match it gives back
 * the input, an empty text or a default entry. The program's own entries, indexed by key, supply
 * the English text the catalogue falls back to and also decide which plural forms can be asked
 * for.
 */
#include "core/src/localization/app_strings.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "core/src/localization/app_locales.h"
#include "core/src/localization/plural_rules.h"
#include "core/src/localization/string_catalogue.h"

namespace kestrune {

namespace {

struct Choice {
  std::string_view id;
  std::string_view key;
};

// Each name stands for three catalogue keys, because titles, subtitles and short labels are built
// from it: "volumeUp" gives "quickDeck.titleVolumeUp", "quickDeck.subVolumeUp" and
// "quickDeck.shortVolumeUp". A name added here with neither an entry nor a translation for those
// keys would show the bare key.
constexpr std::array<std::string_view, 16> kQuickDeckActions = {
    "takeScreenshot", "saveInstantReplay", "toggleRecording", "mediaPlayPause", "mediaNextTrack",
    "mediaPreviousTrack", "volumeUp", "volumeDown", "volumeMute", "discordMicMute",
    "steamOverlay", "altTabWindow", "showDesktop", "quickSaveF5", "quickLoadF9", "customShortcut"};

constexpr std::array<std::string_view, 5> kPermissions = {"accessibility", "firewallUdp", "localNetwork",
                                                          "screenRecording", "automation"};

constexpr std::array<std::string_view, 16> kCockpitElements = {
    "leftStick", "rightStick", "dpad", "faceButtons", "l1", "l2", "r1", "r2",
    "l3", "r3", "back", "home", "start", "menuButton", "touchpad", "touchClick"};

constexpr std::array<Choice, 4> kQuickDeckCategories = {{
    {"liveWidgets", "quickDeck.catLiveWidgets"},
    {"mediaAudio", "quickDeck.catMediaAudio"},
    {"captureGame", "quickDeck.catCaptureGame"},
    {"all", "quickDeck.catAll"},
}};

// The keys are written out because they do not follow from the ids: "profiles" reads
// "navigation.tabQuickActions". An id that no longer matches its row gets the launchpad text.
constexpr std::array<Choice, 5> kHubTabs = {{
    {"layoutStudio", "navigation.tabLayoutStudio"},
    {"profiles", "navigation.tabQuickActions"},
    {"telemetryLab", "navigation.tabTelemetryLab"},
    {"settings", "navigation.tabSettings"},
    {"launchpad", "navigation.tabLaunchpad"},
}};

constexpr std::array<Choice, 7> kRemotePresets = {{
    {"standardGamepad", "layoutStudio.remoteStandardLabel"},
    {"trackpadGyro", "layoutStudio.remoteTrackpadLabel"},
    {"racingWheel", "layoutStudio.remoteRacingLabel"},
    {"arcadeStick", "layoutStudio.remoteArcadeLabel"},
    {"dualScreen4x3", "layoutStudio.remoteDual4x3Label"},
    {"wiiUGamePad16x9", "layoutStudio.remoteWide16x9Label"},
    {"wiiRemote", "layoutStudio.remoteVerticalLabel"},
}};

// Index order of the face-button styles and stick layout presets.
constexpr std::array<std::string_view, 4> kFaceStyles = {"settings.faceStyleXbox", "settings.faceStyleNintendo",
                                                         "settings.faceStylePlaystation",
                                                         "settings.faceStyleWiiRemote"};
// A preset's number is its position here, so a new one belongs at the end; the first entry also
// answers for numbers outside the list.
constexpr std::array<std::string_view, 4> kStickPresets = {"settings.presetAsymmetric",
                                                           "settings.presetSymmetricBottom",
                                                           "settings.presetSymmetricTop", "settings.presetCustom"};

// Stored card backgrounds use both spellings of their ids.
constexpr std::array<Choice, 10> kProfileBackgrounds = {{
    {"cyber_nebula", "profile.bgCyberNebula"},
    {"cyber-nebula", "profile.bgCyberNebula"},
    {"midnight_aurora", "profile.bgMidnightAurora"},
    {"midnight-aurora", "profile.bgMidnightAurora"},
    {"crimson_horizon", "profile.bgCrimsonHorizon"},
    {"crimson-horizon", "profile.bgCrimsonHorizon"},
    {"emerald_matrix", "profile.bgEmeraldMatrix"},
    {"emerald-matrix", "profile.bgEmeraldMatrix"},
    {"solar_flare", "profile.bgSolarFlare"},
    {"solar-flare", "profile.bgSolarFlare"},
}};

// The built-in catalogue passes theme ids, a theme's own title passes its slug.
struct ThemeKeys {
  std::string_view id;
  std::string_view title;
  std::string_view description;
};
constexpr std::array<ThemeKeys, 10> kThemes = {{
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

// Works for any table whose rows have an `id`. The result points into the table itself, so it
// stays valid only as long as the table does; the tables here are constants that live as long as
// the program.
template <typename Table>
const auto* findById(const Table& table, std::string_view id) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.id == id; });
  return it != table.end() ? &*it : nullptr;
}

// "<prefix><Name>" for a name of the list, else none.
std::optional<std::string> prefixedKey(std::span<const std::string_view> names, std::string_view prefix,
                                       std::string_view name) {
  // Only listed names become keys. This also keeps name[0] below in bounds, since no list holds an
  // empty name and an empty argument therefore returns here.
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  std::string key(prefix);
  // Raises the first letter by plain ASCII arithmetic, so the C library's locale has no say:
  // "dpad" with "layoutStudio.elem" gives "layoutStudio.elemDpad", and "l1" gives
  // "layoutStudio.elemL1".
  key += static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 'a' + 'A' : name[0]);
  key.append(name.substr(1));
  return key;
}

// `unknown` is returned as it stands, without a catalogue lookup, so an unlisted name appears
// untranslated in each language.
std::string byPrefix(std::span<const std::string_view> names, std::string_view prefix, std::string_view name,
                     std::string_view unknown) {
  if (auto key = prefixedKey(names, prefix, name)) return AppStrings::byKey(*key);
  return std::string(unknown);
}

}  // namespace

std::string AppStrings::decimal(double value, int decimals) {
  return decimalText(value, decimals, StringCatalogue::active().locale());
}

std::string AppStrings::tr(std::string_view key, std::string_view fallback, std::initializer_list<std::string> args) {
  return lookupText(key, fallback, args);
}

const AppStringEntry* AppStrings::entry(std::string_view key) {
  // Built on the first call and kept for the rest of the run. The map holds views of the entries'
  // keys and pointers to the entries, so the entries must stay where they are; if a key occurs
  // twice, emplace keeps the first.
  static const std::unordered_map<std::string_view, const AppStringEntry*> index = [] {
    std::unordered_map<std::string_view, const AppStringEntry*> map;
    for (const AppStringEntry& e : appStringEntries()) map.emplace(e.key, &e);
    return map;
  }();
  const auto it = index.find(key);
  return it != index.end() ? it->second : nullptr;
}

namespace {
// The key of the form `count` takes in the current language: "<key>One" or "<key>Other" where the
// catalogue has it, else the key itself.
std::string pluralFormKey(std::string_view key, std::int64_t count) {
  // The form is chosen by the language in use, not by English: a count of 0 takes "One" in French
  // but "Other" in German. Whether that form exists is asked of the program's entries rather than
  // the loaded table, so a form found only in a translation file is not used.
  const bool one = pluralCategory(StringCatalogue::active().locale(), count) == PluralCategory::one;
  std::string form = std::string(key) + (one ? "One" : "Other");
  return AppStrings::entry(form) != nullptr ? form : std::string(key);
}
}  // namespace

std::string AppStrings::counted(std::string_view key, std::int64_t count, std::initializer_list<std::string> args) {
  // The count goes first because placeholders are filled in order: a count of 2 with one extra
  // text yields the values "2" and that text, for the first and second "{}".
  std::vector<std::string> all{std::to_string(count)};
  all.insert(all.end(), args.begin(), args.end());
  return byKeyWith(pluralFormKey(key, count), all);
}

std::string AppStrings::countedAmong(std::string_view key, std::int64_t count, std::initializer_list<std::string> args) {
  // The count is not added to the values here. A caller that wants it shown must pass it in `args`
  // too, as secondScreenStreamingStatus does with the viewer count after the frame rate.
  return byKeyWith(pluralFormKey(key, count), std::vector<std::string>(args));
}

std::string AppStrings::byKeyWith(std::string_view key, std::span<const std::string> args) {
  const AppStringEntry* e = entry(key);
  // The key itself is the last resort when the program has no entry for it, so a missing text
  // shows up as its key instead of as a blank.
  return StringCatalogue::active().translate(key, e != nullptr ? e->english : key, args);
}

std::string AppStrings::byKey(std::string_view key, std::initializer_list<std::string> args) {
  const AppStringEntry* e = entry(key);
  return lookupText(key, e != nullptr ? e->english : key, args);
}

std::string AppStrings::quickDeckActionTitle(std::string_view actionName) {
  return byPrefix(kQuickDeckActions, "quickDeck.title", actionName, actionName);
}

std::string AppStrings::quickDeckActionSubtitle(std::string_view actionName) {
  return byPrefix(kQuickDeckActions, "quickDeck.sub", actionName, "");
}

std::string AppStrings::quickDeckActionShortLabel(std::string_view actionName) {
  return byPrefix(kQuickDeckActions, "quickDeck.short", actionName, actionName);
}

std::string AppStrings::quickDeckCategoryLabel(std::string_view categoryName) {
  const Choice* c = findById(kQuickDeckCategories, categoryName);
  // An unknown category is still looked up, under the key of "all", so its label is translated
  // like the others.
  return byKey(c != nullptr ? c->key : "quickDeck.catAll");
}

std::string AppStrings::permissionDisplayName(std::string_view permissionName) {
  return byPrefix(kPermissions, "permissions.name", permissionName, permissionName);
}

std::string AppStrings::permissionDescription(std::string_view permissionName) {
  return byPrefix(kPermissions, "permissions.desc", permissionName, "");
}

std::string AppStrings::hubTabLabel(std::string_view tabName) {
  const Choice* c = findById(kHubTabs, tabName);
  return byKey(c != nullptr ? c->key : "navigation.tabLaunchpad");
}

std::string AppStrings::remotePresetLabel(std::string_view presetId) {
  const Choice* c = findById(kRemotePresets, presetId);
  return c != nullptr ? byKey(c->key) : std::string(presetId);
}

std::string AppStrings::cockpitElementLabel(std::string_view elementId) {
  return byPrefix(kCockpitElements, "layoutStudio.elem", elementId, elementId);
}

std::string AppStrings::faceStyleLabel(int faceButtonStyleIndex) {
  const bool known = faceButtonStyleIndex >= 0 && faceButtonStyleIndex < static_cast<int>(kFaceStyles.size());
  // The range is checked before the array is read: -1 or 4 reads entry 0 instead of running
  // outside the four styles.
  return byKey(kFaceStyles[known ? faceButtonStyleIndex : 0]);
}

std::string AppStrings::stickPresetLabel(int stickLayoutPresetIndex) {
  const bool known = stickLayoutPresetIndex >= 0 && stickLayoutPresetIndex < static_cast<int>(kStickPresets.size());
  return byKey(kStickPresets[known ? stickLayoutPresetIndex : 0]);
}

std::string AppStrings::profileCardBgLabel(std::string_view backgroundId) {
  const Choice* c = findById(kProfileBackgrounds, backgroundId);
  return c != nullptr ? byKey(c->key) : std::string(backgroundId);
}

std::string AppStrings::cockpitThemeTitle(std::string_view themeId, std::string_view fallback) {
  const ThemeKeys* t = findById(kThemes, themeId);
  // Uses tr rather than byKey so that the caller's title, not the program's entry, is shown when
  // the current table has no text for the key.
  return t != nullptr ? tr(t->title, fallback) : std::string(fallback);
}

std::optional<std::string> AppStrings::cockpitThemeDescription(std::string_view themeId,
                                                               std::optional<std::string_view> fallback) {
  const ThemeKeys* t = findById(kThemes, themeId);
  // Only an unknown theme without a fallback gives no value. A known theme without a fallback and
  // without a translation gives an empty string, so callers must tell an empty description from a
  // missing one.
  if (t == nullptr) return fallback ? std::optional<std::string>(*fallback) : std::nullopt;
  return tr(t->description, fallback.value_or(""));
}

}  // namespace kestrune
