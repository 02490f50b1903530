/*
 * Loads, saves, copies and compares the settings record, and derives the display name, avatar
 * address and initials shown for a player. fromJson starts from the defaults and reads each key by
 * itself, so one bad value does not spoil the others; toJson writes the same keys back. copyWith
 * lays a set of optional changes over an existing record and keeps numbers in range with the same
 * limits as fromJson. An unset cockpit layout stands for the asymmetric preset, and
 * cockpitLayoutConfig is where saving, copying and comparing resolve it.
 */
#include "core/src/dsu/dsu_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>

#include <glib.h>

#include "core/src/common/ascii_number.h"
#include "core/src/layout/json_values.h"
#include "core/src/pairing/text_util.h"

namespace kestrune {

namespace {

using Json = nlohmann::ordered_json;

// Builds "Type.name", so value 1 with kRateNames gives "DsuBroadcastRateMode.hz250".
template <class Enum, std::size_t N>
std::string enumText(const char* type, const std::array<const char*, N>& names, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  // Appended in place: gcc 12 misreads `std::string(...) + "..."` at -O2 as an out-of-bounds copy.
  std::string text(type);
  text += '.';
  // A value without a name gives "?" instead of reading past the table; a negative one turns into
  // a huge index and ends up here too.
  text += index < N ? names[index] : "?";
  return text;
}

// Each table is indexed by the enumeration's number, so its order must follow the enumeration. The
// table sizes are also the limits fromJson gives to readEnum: a new value without a name here
// would be read back as the default.
constexpr std::array<const char*, 4> kRateNames{"eventDriven", "hz250", "hz125", "hz60"};
constexpr std::array<const char*, 3> kConnectionNames{"auto", "usb", "bluetooth"};
constexpr std::array<const char*, 3> kLayoutModeNames{"auto", "telescopicPad", "virtualController"};
constexpr std::array<const char*, 3> kActivationNames{"alwaysOn", "touchToEnable", "l2ToEnable"};
constexpr std::array<const char*, 3> kThemeModeNames{"system", "light", "dark"};

// ---- reading: each key on its own, a bad value gives that key's default ----

int readInt(const Json& object, const char* key, int fallback, int lo, int hi) {
  const Json* value = jsonv::member(object, key);
  std::int64_t v = fallback;
  if (value && value->is_number()) v = jsonv::truncatedInt(*value);
  // An out-of-range number moves to the nearer bound, not to the fallback: in a range of 0..3 a
  // stored 9 gives 3. Clamping is done in 64 bits, before the narrowing to int, so a large number
  // cannot wrap into the range.
  return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
}

double readDouble(const Json& object, const char* key, double fallback, double lo, double hi) {
  const Json* value = jsonv::member(object, key);
  double v = fallback;
  if (value && value->is_number()) {
    const double read = value->get<double>();
    // NaN has to be stopped here because std::clamp would return it unchanged: it compares false
    // with both bounds. An infinity may pass, as the clamp turns it into a bound.
    if (!std::isnan(read)) v = read;
  }
  return std::clamp(v, lo, hi);
}

bool readBool(const Json& object, const char* key, bool fallback) {
  const Json* value = jsonv::member(object, key);
  // Only a real JSON boolean counts; a 0 or 1 gives the fallback.
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// An index into the enumeration's values; out of range gives the default (no clamping).
template <class Enum>
Enum readEnum(const Json& object, const char* key, Enum fallback, std::size_t count) {
  // `count` assumes that the values run from 0 without gaps. With a count of 4, index 3 is taken,
  // while 4 and -1 give the fallback.
  const Json* value = jsonv::member(object, key);
  if (!value || !value->is_number()) return fallback;
  const std::int64_t index = jsonv::truncatedInt(*value);
  // The sign is tested before the cast to unsigned, which would turn -1 into a huge number.
  if (index < 0 || static_cast<std::uint64_t>(index) >= count) return fallback;
  return static_cast<Enum>(index);
}

// A text or null is taken as it stands; any other kind of value falls back for this key only.
std::optional<std::string> readText(const Json& object, const char* key) {
  const Json* value = jsonv::member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// An unset text is written as null, which readText turns back into an unset one, so the state
// survives saving and loading.
Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// ---- copying ----

double clampedOr(const std::optional<double>& given, double current, double lo, double hi) {
  // A missing or NaN change keeps the current value exactly as it is, without clamping it; only a
  // given number is forced into lo..hi.
  if (!given || std::isnan(*given)) return current;
  return std::clamp(*given, lo, hi);
}

template <class T>
T orCurrent(const std::optional<T>& given, const T& current) {
  return given ? *given : current;
}

// Compares ASCII letters without regard to case, so the prefixes must be written in lower case.
// The length test keeps the loop inside a text shorter than the prefix.
bool startsWithWebScheme(std::string_view text) {
  auto startsWith = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (ascii::toLower(text[i]) != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

template <class T>
void hashInto(std::size_t& seed, const T& value) {
  // The old seed is shifted into each step, so the order of the calls matters: the same two values
  // swapped between two fields will normally give another hash.
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::string toString(DsuBroadcastRateMode mode) { return enumText("DsuBroadcastRateMode", kRateNames, mode); }
std::string toString(DsuConnectionTypeMode mode) { return enumText("DsuConnectionTypeMode", kConnectionNames, mode); }
std::string toString(CockpitLayoutMode mode) { return enumText("CockpitLayoutMode", kLayoutModeNames, mode); }
std::string toString(GyroActivationMode mode) { return enumText("GyroActivationMode", kActivationNames, mode); }
std::string toString(ThemeMode mode) { return enumText("ThemeMode", kThemeModeNames, mode); }

const DsuSettings& DsuSettings::defaults() {
  // Built once, on the first call, from the member initialisers, and then shared; C++ makes this
  // initialisation thread-safe. fromJson takes its fallbacks from here.
  static const DsuSettings record;
  return record;
}

// Returns a layout by value and stores nothing: with none stored the preset is built again at each
// call, and the record remains without a layout of its own.
CockpitLayoutConfig DsuSettings::cockpitLayoutConfig() const {
  return storedCockpitLayoutConfig ? *storedCockpitLayoutConfig
                                   : CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
}

DsuSettings DsuSettings::fromJson(const Json& json) {
  const DsuSettings& d = defaults();
  DsuSettings s;
  // Anything but an object, such as null or an array, gives the plain defaults.
  if (!json.is_object()) return s;
  s.port = readInt(json, "port", d.port, kMinPort, kMaxPort);
  s.slot = readInt(json, "slot", d.slot, kMinSlot, kMaxSlot);
  s.broadcastRateMode = readEnum(json, "broadcastRateMode", d.broadcastRateMode, kRateNames.size());
  s.deviceModel = readInt(json, "deviceModel", d.deviceModel, kMinDeviceModel, kMaxDeviceModel);
  s.connectionTypeMode = readEnum(json, "connectionTypeMode", d.connectionTypeMode, kConnectionNames.size());
  s.reportRealBattery = readBool(json, "reportRealBattery", d.reportRealBattery);
  s.leftStickDeadzone = readDouble(json, "leftStickDeadzone", d.leftStickDeadzone, 0.0, kMaxStickDeadzone);
  s.rightStickDeadzone = readDouble(json, "rightStickDeadzone", d.rightStickDeadzone, 0.0, kMaxStickDeadzone);
  s.triggerDeadzone = readDouble(json, "triggerDeadzone", d.triggerDeadzone, 0.0, kMaxTriggerDeadzone);
  s.gyroEnabled = readBool(json, "gyroEnabled", d.gyroEnabled);
  s.accelEnabled = readBool(json, "accelEnabled", d.accelEnabled);
  s.gyroSensitivity =
      readDouble(json, "gyroSensitivity", d.gyroSensitivity, kMinGyroSensitivity, kMaxGyroSensitivity);
  s.gyroDeadzone = readDouble(json, "gyroDeadzone", d.gyroDeadzone, 0.0, kMaxGyroDeadzone);
  s.invertGyroPitch = readBool(json, "invertGyroPitch", d.invertGyroPitch);
  s.invertGyroYaw = readBool(json, "invertGyroYaw", d.invertGyroYaw);
  s.invertGyroRoll = readBool(json, "invertGyroRoll", d.invertGyroRoll);
  s.rotateGyroInPortrait = readBool(json, "rotateGyroInPortrait", d.rotateGyroInPortrait);
  s.rumbleEnabled = readBool(json, "rumbleEnabled", d.rumbleEnabled);
  s.rumbleStrength = readDouble(json, "rumbleStrength", d.rumbleStrength, kMinRumbleStrength, kMaxRumbleStrength);
  s.motorCount = readInt(json, "motorCount", d.motorCount, kMinMotorCount, kMaxMotorCount);
  s.buttonHapticsEnabled = readBool(json, "buttonHapticsEnabled", d.buttonHapticsEnabled);
  s.buttonHapticIntensity = readDouble(json, "buttonHapticIntensity", d.buttonHapticIntensity, kMinHapticIntensity,
                                       kMaxHapticIntensity);
  s.cockpitLayoutMode = readEnum(json, "cockpitLayoutMode", d.cockpitLayoutMode, kLayoutModeNames.size());
  s.gyroActivationMode = readEnum(json, "gyroActivationMode", d.gyroActivationMode, kActivationNames.size());
  s.virtualTouchpadEnabled = readBool(json, "virtualTouchpadEnabled", d.virtualTouchpadEnabled);
  s.keepScreenOn = readBool(json, "keepScreenOn", d.keepScreenOn);
  // There is no name table for this enumeration here, so its count is written out and must be kept
  // in step with the enumeration by hand.
  s.faceButtonStyle = readEnum(json, "faceButtonStyle", d.faceButtonStyle, 4);
  // Without an object under this key the layout stays unset, and cockpitLayoutConfig supplies the
  // preset.
  if (const Json* layout = jsonv::member(json, "cockpitLayoutConfig"); layout && layout->is_object()) {
    s.storedCockpitLayoutConfig = CockpitLayoutConfig::fromJson(*layout);
  }
  if (const Json* theme = jsonv::member(json, "cockpitTheme"); theme && theme->is_object()) {
    // A theme that cannot be read leaves the default theme in place.
    if (auto read = CockpitThemeModel::fromJson(*theme)) s.cockpitTheme = std::move(*read);
  }
  s.themeMode = readEnum(json, "themeMode", d.themeMode, kThemeModeNames.size());
  s.reduceMotion = readBool(json, "reduceMotion", d.reduceMotion);
  // For these three texts a missing key, a null and a value of another kind all end as unset. The
  // card background below cannot be unset and takes its default instead.
  s.playerDisplayName = readText(json, "playerDisplayName");
  s.playerAvatarUrl = readText(json, "playerAvatarUrl");
  s.playerBannerUrl = readText(json, "playerBannerUrl");
  s.playerCardBackgroundId = readText(json, "playerCardBackgroundId").value_or(kDefaultCardBackgroundId);
  return s;
}

// Every key here must match the one fromJson reads, or the setting falls back to its default at
// the next load. Enumerations are saved as numbers, so reordering their values would change the
// meaning of settings already saved.
Json DsuSettings::toJson() const {
  Json j = Json::object();
  j["port"] = port;
  j["slot"] = slot;
  j["broadcastRateMode"] = static_cast<int>(broadcastRateMode);
  j["deviceModel"] = deviceModel;
  j["connectionTypeMode"] = static_cast<int>(connectionTypeMode);
  j["reportRealBattery"] = reportRealBattery;
  j["leftStickDeadzone"] = leftStickDeadzone;
  j["rightStickDeadzone"] = rightStickDeadzone;
  j["triggerDeadzone"] = triggerDeadzone;
  j["gyroEnabled"] = gyroEnabled;
  j["accelEnabled"] = accelEnabled;
  j["gyroSensitivity"] = gyroSensitivity;
  j["gyroDeadzone"] = gyroDeadzone;
  j["invertGyroPitch"] = invertGyroPitch;
  j["invertGyroYaw"] = invertGyroYaw;
  j["invertGyroRoll"] = invertGyroRoll;
  j["rotateGyroInPortrait"] = rotateGyroInPortrait;
  j["rumbleEnabled"] = rumbleEnabled;
  j["rumbleStrength"] = rumbleStrength;
  j["motorCount"] = motorCount;
  j["buttonHapticsEnabled"] = buttonHapticsEnabled;
  j["buttonHapticIntensity"] = buttonHapticIntensity;
  j["cockpitLayoutMode"] = static_cast<int>(cockpitLayoutMode);
  j["gyroActivationMode"] = static_cast<int>(gyroActivationMode);
  j["virtualTouchpadEnabled"] = virtualTouchpadEnabled;
  j["keepScreenOn"] = keepScreenOn;
  j["faceButtonStyle"] = static_cast<int>(faceButtonStyle);
  // Writes the resolved layout, never a null: a record without a stored layout saves the preset,
  // and after loading it holds that layout as its own. Equality compares resolved layouts, so this
  // alone does not make the two differ.
  j["cockpitLayoutConfig"] = cockpitLayoutConfig().toJson();
  j["cockpitTheme"] = cockpitTheme.toManifestJson();
  j["themeMode"] = static_cast<int>(themeMode);
  j["reduceMotion"] = reduceMotion;
  j["playerDisplayName"] = textOrNull(playerDisplayName);
  j["playerAvatarUrl"] = textOrNull(playerAvatarUrl);
  j["playerBannerUrl"] = textOrNull(playerBannerUrl);
  j["playerCardBackgroundId"] = playerCardBackgroundId;
  return j;
}

// Starts from a full copy, so a field not assigned below, such as keepScreenOn or cockpitTheme,
// carries over unchanged. This record itself is not modified.
DsuSettings DsuSettings::copyWith(const DsuSettingsChanges& c, bool clearPlayerAppearance) const {
  DsuSettings s = *this;
  s.port = std::clamp(c.port.value_or(port), kMinPort, kMaxPort);
  // Slot, device model and motor count take no change here; clamping the current values brings a
  // record that was filled with out-of-range numbers back into its limits.
  s.slot = std::clamp(slot, kMinSlot, kMaxSlot);
  s.deviceModel = std::clamp(deviceModel, kMinDeviceModel, kMaxDeviceModel);
  s.motorCount = std::clamp(motorCount, kMinMotorCount, kMaxMotorCount);
  s.leftStickDeadzone = clampedOr(c.leftStickDeadzone, leftStickDeadzone, 0.0, kMaxStickDeadzone);
  s.rightStickDeadzone = clampedOr(c.rightStickDeadzone, rightStickDeadzone, 0.0, kMaxStickDeadzone);
  s.triggerDeadzone = clampedOr(c.triggerDeadzone, triggerDeadzone, 0.0, kMaxTriggerDeadzone);
  s.gyroSensitivity = clampedOr(c.gyroSensitivity, gyroSensitivity, kMinGyroSensitivity, kMaxGyroSensitivity);
  s.gyroDeadzone = clampedOr(c.gyroDeadzone, gyroDeadzone, 0.0, kMaxGyroDeadzone);
  s.rumbleStrength = clampedOr(c.rumbleStrength, rumbleStrength, kMinRumbleStrength, kMaxRumbleStrength);
  s.accelEnabled = orCurrent(c.accelEnabled, accelEnabled);
  s.broadcastRateMode = orCurrent(c.broadcastRateMode, broadcastRateMode);
  s.faceButtonStyle = orCurrent(c.faceButtonStyle, faceButtonStyle);
  s.gyroEnabled = orCurrent(c.gyroEnabled, gyroEnabled);
  s.invertGyroPitch = orCurrent(c.invertGyroPitch, invertGyroPitch);
  s.invertGyroRoll = orCurrent(c.invertGyroRoll, invertGyroRoll);
  s.invertGyroYaw = orCurrent(c.invertGyroYaw, invertGyroYaw);
  s.reduceMotion = orCurrent(c.reduceMotion, reduceMotion);
  s.reportRealBattery = orCurrent(c.reportRealBattery, reportRealBattery);
  s.rotateGyroInPortrait = orCurrent(c.rotateGyroInPortrait, rotateGyroInPortrait);
  s.rumbleEnabled = orCurrent(c.rumbleEnabled, rumbleEnabled);
  s.themeMode = orCurrent(c.themeMode, themeMode);
  s.virtualTouchpadEnabled = orCurrent(c.virtualTouchpadEnabled, virtualTouchpadEnabled);
  // The copy always gets a stored layout, even when neither the change nor this record has one;
  // from then on it no longer depends on the preset.
  s.storedCockpitLayoutConfig = c.cockpitLayoutConfig ? *c.cockpitLayoutConfig : cockpitLayoutConfig();
  // With the flag set, the four appearance fields come from the changes alone, and an absent one
  // is erased. Changes that hold only a display name thus remove avatar and banner and reset the
  // card background.
  if (clearPlayerAppearance) {
    s.playerDisplayName = c.playerDisplayName;
    s.playerAvatarUrl = c.playerAvatarUrl;
    s.playerBannerUrl = c.playerBannerUrl;
    s.playerCardBackgroundId = c.playerCardBackgroundId.value_or(kDefaultCardBackgroundId);
  } else {
    // Without the flag an absent text means "keep", so unsetting one of these texts takes the
    // branch above.
    if (c.playerDisplayName) s.playerDisplayName = c.playerDisplayName;
    if (c.playerAvatarUrl) s.playerAvatarUrl = c.playerAvatarUrl;
    if (c.playerBannerUrl) s.playerBannerUrl = c.playerBannerUrl;
    if (c.playerCardBackgroundId) s.playerCardBackgroundId = *c.playerCardBackgroundId;
  }
  return s;
}

// Tries the player's own name, then the account's name, then the part of the e-mail before the
// "@", and last the fallback. Each candidate is trimmed first, so one made of blanks counts as
// missing and the next is tried.
std::string DsuSettings::resolveDisplayName(const DsuSettings& settings,
                                            const std::optional<std::string>& accountEmail, std::string_view fallback,
                                            const std::optional<std::string>& accountDisplayName) {
  if (settings.playerDisplayName) {
    const auto name = text::trim(*settings.playerDisplayName);
    if (!name.empty()) return std::string(name);
  }
  if (accountDisplayName) {
    const auto name = text::trim(*accountDisplayName);
    if (!name.empty()) return std::string(name);
  }
  if (accountEmail) {
    const auto email = text::trim(*accountEmail);
    // Without an "@" find gives npos and substr keeps the whole text; with the "@" in first place
    // nothing is left and the fallback is used. The second trim removes blanks that stood just
    // before the "@".
    const auto local = text::trim(email.substr(0, email.find('@')));
    if (!local.empty()) return std::string(local);
  }
  return std::string(fallback);
}

// Gives the address only if it starts with a web scheme once trimmed; otherwise the result is
// unset, while the stored setting stays as it is. The letter case of the address is kept.
std::optional<std::string> DsuSettings::resolveAvatarUrl(const DsuSettings& settings) {
  if (!settings.playerAvatarUrl) return std::nullopt;
  const auto url = text::trim(*settings.playerAvatarUrl);
  if (!startsWithWebScheme(url)) return std::nullopt;
  return std::string(url);
}

std::string DsuSettings::initialsOf(std::string_view displayName) {
  // Words are split at white space as the profile card shows them; each initial is one whole
  // character, upper-cased by its Unicode case (so "élan" gives "É").
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::string initials;
  std::size_t at = 0;
  // At most two words count, so "ana maria lopez" gives "AM" and "ana" gives "A".
  for (int words = 0; words < 2; ++words) {
    at = displayName.find_first_not_of(kSpace, at);
    if (at == std::string_view::npos) break;
    // The last word has no space behind it; find_first_of then gives npos, which min turns into
    // the end of the text.
    const std::size_t end = std::min(displayName.find_first_of(kSpace, at), displayName.size());
    const std::string word(displayName.substr(at, end - at));
    // g_utf8_get_char has no defined result for malformed input, so the word is validated first.
    if (g_utf8_validate(word.c_str(), static_cast<gssize>(word.size()), nullptr)) {
      const gunichar first = g_unichar_toupper(g_utf8_get_char(word.c_str()));
      char buffer[8] = {};
      // g_unichar_to_utf8 writes at most six bytes without a terminator and returns their number,
      // so that length has to be passed to append.
      initials.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(first, buffer)));
    } else {
      // word[0] exists, since a word starts at a character that is not a space and so has at least
      // one byte.
      initials += ascii::toUpper(word[0]);
    }
    at = end;
  }
  // Reached with no initials when the name is empty or only white space.
  return initials.empty() ? "KT" : initials;
}

// Layouts are compared as resolved, so an unset layout equals a stored copy of the asymmetric
// preset. Numbers are compared exactly, without tolerance. A new setting must be added here as
// well, or two records that differ only in it count as equal.
bool operator==(const DsuSettings& a, const DsuSettings& b) {
  return a.port == b.port && a.slot == b.slot && a.broadcastRateMode == b.broadcastRateMode &&
         a.deviceModel == b.deviceModel && a.connectionTypeMode == b.connectionTypeMode &&
         a.reportRealBattery == b.reportRealBattery && a.leftStickDeadzone == b.leftStickDeadzone &&
         a.rightStickDeadzone == b.rightStickDeadzone && a.triggerDeadzone == b.triggerDeadzone &&
         a.gyroEnabled == b.gyroEnabled && a.accelEnabled == b.accelEnabled &&
         a.gyroSensitivity == b.gyroSensitivity && a.gyroDeadzone == b.gyroDeadzone &&
         a.invertGyroPitch == b.invertGyroPitch && a.invertGyroYaw == b.invertGyroYaw &&
         a.invertGyroRoll == b.invertGyroRoll && a.rotateGyroInPortrait == b.rotateGyroInPortrait &&
         a.rumbleEnabled == b.rumbleEnabled && a.rumbleStrength == b.rumbleStrength &&
         a.motorCount == b.motorCount && a.buttonHapticsEnabled == b.buttonHapticsEnabled &&
         a.buttonHapticIntensity == b.buttonHapticIntensity && a.cockpitLayoutMode == b.cockpitLayoutMode &&
         a.gyroActivationMode == b.gyroActivationMode && a.virtualTouchpadEnabled == b.virtualTouchpadEnabled &&
         a.keepScreenOn == b.keepScreenOn && a.faceButtonStyle == b.faceButtonStyle &&
         a.cockpitLayoutConfig() == b.cockpitLayoutConfig() && a.cockpitTheme == b.cockpitTheme &&
         a.themeMode == b.themeMode && a.reduceMotion == b.reduceMotion &&
         a.playerDisplayName == b.playerDisplayName && a.playerAvatarUrl == b.playerAvatarUrl &&
         a.playerBannerUrl == b.playerBannerUrl && a.playerCardBackgroundId == b.playerCardBackgroundId;
}

}  // namespace kestrune

// Over the plain fields only: equal records hash alike however their layouts are stored, since the
// layout and the theme are left out.
std::size_t std::hash<kestrune::DsuSettings>::operator()(const kestrune::DsuSettings& s) const noexcept {
  using kestrune::hashInto;
  // Equal records must give equal hashes, so a field may be mixed in only if operator== compares
  // it too. Leaving one out is allowed and costs only collisions.
  std::size_t seed = 0;
  hashInto(seed, s.port);
  hashInto(seed, s.slot);
  hashInto(seed, static_cast<int>(s.broadcastRateMode));
  hashInto(seed, s.deviceModel);
  hashInto(seed, static_cast<int>(s.connectionTypeMode));
  hashInto(seed, s.reportRealBattery);
  hashInto(seed, s.leftStickDeadzone);
  hashInto(seed, s.rightStickDeadzone);
  hashInto(seed, s.triggerDeadzone);
  hashInto(seed, s.gyroEnabled);
  hashInto(seed, s.accelEnabled);
  hashInto(seed, s.gyroSensitivity);
  hashInto(seed, s.gyroDeadzone);
  hashInto(seed, s.invertGyroPitch);
  hashInto(seed, s.invertGyroYaw);
  hashInto(seed, s.invertGyroRoll);
  hashInto(seed, s.rotateGyroInPortrait);
  hashInto(seed, s.rumbleEnabled);
  hashInto(seed, s.rumbleStrength);
  hashInto(seed, s.motorCount);
  hashInto(seed, s.buttonHapticsEnabled);
  hashInto(seed, s.buttonHapticIntensity);
  hashInto(seed, static_cast<int>(s.cockpitLayoutMode));
  hashInto(seed, static_cast<int>(s.gyroActivationMode));
  hashInto(seed, s.virtualTouchpadEnabled);
  hashInto(seed, s.keepScreenOn);
  hashInto(seed, static_cast<int>(s.faceButtonStyle));
  // Of the theme only the id goes in; records whose themes differ elsewhere may collide, and
  // operator== tells them apart.
  hashInto(seed, s.cockpitTheme.id);
  hashInto(seed, static_cast<int>(s.themeMode));
  hashInto(seed, s.reduceMotion);
  hashInto(seed, s.playerDisplayName.value_or(""));
  hashInto(seed, s.playerAvatarUrl.value_or(""));
  hashInto(seed, s.playerBannerUrl.value_or(""));
  hashInto(seed, s.playerCardBackgroundId);
  return seed;
}
