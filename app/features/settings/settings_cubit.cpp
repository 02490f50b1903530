/*
 * Turns each edit of a setting into a sparse DsuSettingsChanges and sends it through change(),
 * where copyWith lays it over the current record and emit() takes the result. Plain setters fill
 * one field, applyLayout two, and the player appearance operations up to four, with a flag for
 * clearing. Only resetToDefaults and restore skip that path and emit a finished record. Stored
 * JSON is read by decode and written by encode, behind the fromJson and toJson overrides.
 */
#include "app/features/settings/settings_cubit.h"

namespace kestrune {

// The state starts as the defaults until hydrate() has run. The call belongs in this body: from
// the base constructor a virtual call would not yet reach this class's fromJson.
SettingsCubit::SettingsCubit() : HydratedCubit(DsuSettings::defaults(), kRecordKey) { hydrate(); }

std::optional<DsuSettings> SettingsCubit::decode(const nlohmann::json& json) {
  // Only a record that is not an object at all is refused; inside one, each key falls back alone.
  if (!json.is_object()) return std::nullopt;
  return DsuSettings::fromJson(nlohmann::ordered_json(json));
}

// nlohmann::json sorts object keys by name, so any key order toJson chose is not kept in the
// result.
nlohmann::json SettingsCubit::encode(const DsuSettings& settings) { return nlohmann::json(settings.toJson()); }

void SettingsCubit::change(const DsuSettingsChanges& changes, bool clearPlayerAppearance) {
  // emit() drops a record equal to the current one: nobody hears of it and nothing is written.
  emit(state().copyWith(changes, clearPlayerAppearance));
}

void SettingsCubit::setPort(int port) { change({.port = port}); }
void SettingsCubit::setBroadcastRateMode(DsuBroadcastRateMode mode) { change({.broadcastRateMode = mode}); }
void SettingsCubit::setLeftStickDeadzone(double value) { change({.leftStickDeadzone = value}); }
void SettingsCubit::setRightStickDeadzone(double value) { change({.rightStickDeadzone = value}); }
void SettingsCubit::setTriggerDeadzone(double value) { change({.triggerDeadzone = value}); }
void SettingsCubit::setRumbleEnabled(bool value) { change({.rumbleEnabled = value}); }
void SettingsCubit::setRumbleStrength(double value) { change({.rumbleStrength = value}); }
void SettingsCubit::setReportRealBattery(bool value) { change({.reportRealBattery = value}); }
void SettingsCubit::setGyroEnabled(bool value) { change({.gyroEnabled = value}); }
void SettingsCubit::setAccelEnabled(bool value) { change({.accelEnabled = value}); }
void SettingsCubit::setGyroSensitivity(double value) { change({.gyroSensitivity = value}); }
void SettingsCubit::setGyroDeadzone(double value) { change({.gyroDeadzone = value}); }
void SettingsCubit::setInvertGyroPitch(bool value) { change({.invertGyroPitch = value}); }
void SettingsCubit::setInvertGyroYaw(bool value) { change({.invertGyroYaw = value}); }
void SettingsCubit::setInvertGyroRoll(bool value) { change({.invertGyroRoll = value}); }
void SettingsCubit::setRotateGyroInPortrait(bool value) { change({.rotateGyroInPortrait = value}); }
void SettingsCubit::setThemeMode(ThemeMode mode) { change({.themeMode = mode}); }
void SettingsCubit::setReduceMotion(bool value) { change({.reduceMotion = value}); }
void SettingsCubit::setCockpitLayoutConfig(const CockpitLayoutConfig& config) { change({.cockpitLayoutConfig = config}); }
void SettingsCubit::applyLayout(const ControllerLayoutModel& layout) {
  // Designated initializers must follow the order in which DsuSettingsChanges declares its fields;
  // swapping these two, here or there, stops the build.
  change({.cockpitLayoutConfig = layout.layoutData, .faceButtonStyle = layout.buttonStyle});
}
void SettingsCubit::setFaceButtonStyle(FaceButtonStyle style) { change({.faceButtonStyle = style}); }
void SettingsCubit::setVirtualTouchpadEnabled(bool value) { change({.virtualTouchpadEnabled = value}); }

namespace {

// All four parameters share one type, so the compiler cannot catch swapped arguments; callers must
// keep the order name, avatar, banner, card.
DsuSettingsChanges appearanceChanges(std::optional<std::string> displayName, std::optional<std::string> avatarUrl,
                                     std::optional<std::string> bannerUrl,
                                     std::optional<std::string> cardBackgroundId) {
  DsuSettingsChanges changes;
  changes.playerAvatarUrl = std::move(avatarUrl);
  changes.playerBannerUrl = std::move(bannerUrl);
  changes.playerCardBackgroundId = std::move(cardBackgroundId);
  changes.playerDisplayName = std::move(displayName);
  return changes;
}

}  // namespace

void SettingsCubit::updatePlayerAppearance(std::optional<std::string> displayName, std::optional<std::string> avatarUrl,
                                           std::optional<std::string> bannerUrl,
                                           std::optional<std::string> cardBackgroundId) {
  change(appearanceChanges(std::move(displayName), std::move(avatarUrl), std::move(bannerUrl),
                           std::move(cardBackgroundId)));
}

void SettingsCubit::replacePlayerAppearance(std::optional<std::string> displayName,
                                            std::optional<std::string> avatarUrl, std::optional<std::string> bannerUrl,
                                            std::optional<std::string> cardBackgroundId) {
  // The flag empties the four fields and the given values fill them again, so this relies on
  // copyWith letting a present value win over the clearing. Without the flag an absent value would
  // keep the old one.
  change(appearanceChanges(std::move(displayName), std::move(avatarUrl), std::move(bannerUrl),
                           std::move(cardBackgroundId)),
         /*clearPlayerAppearance=*/true);
}

void SettingsCubit::clearPlayerAppearance() { change({}, /*clearPlayerAppearance=*/true); }

void SettingsCubit::resetToDefaults() { emit(DsuSettings::defaults()); }

// Goes round copyWith, so the record is emitted exactly as given, with no limits applied here.
void SettingsCubit::restore(const DsuSettings& record) { emit(record); }

}  // namespace kestrune
