#pragma once
// The user's settings as one immutable record: DSU port and rate, stick, trigger and motion
// tuning, rumble and haptics, the cockpit layout, face-button style and theme, the application's
// look, and the local player's appearance. The desktop keeps the keys only a phone acts on and
// writes them back unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {

// Each enumeration is stored as its index, so the order of the values is the stored form.
enum class DsuBroadcastRateMode : std::uint8_t { eventDriven, hz250, hz125, hz60 };
// `auto_` is the value named "auto" (a keyword here).
enum class DsuConnectionTypeMode : std::uint8_t { auto_, usb, bluetooth };
enum class CockpitLayoutMode : std::uint8_t { auto_, telescopicPad, virtualController };
enum class GyroActivationMode : std::uint8_t { alwaysOn, touchToEnable, l2ToEnable };
enum class ThemeMode : std::uint8_t { system, light, dark };

// "DsuBroadcastRateMode.hz250" and the like.
std::string toString(DsuBroadcastRateMode mode);
std::string toString(DsuConnectionTypeMode mode);
std::string toString(CockpitLayoutMode mode);
std::string toString(GyroActivationMode mode);
std::string toString(ThemeMode mode);

// The arguments of DsuSettings::copyWith; an unset member keeps the record's value.
struct DsuSettingsChanges {
  std::optional<bool> accelEnabled = std::nullopt;
  std::optional<DsuBroadcastRateMode> broadcastRateMode = std::nullopt;
  std::optional<CockpitLayoutConfig> cockpitLayoutConfig = std::nullopt;
  std::optional<FaceButtonStyle> faceButtonStyle = std::nullopt;
  std::optional<double> gyroDeadzone = std::nullopt;
  std::optional<bool> gyroEnabled = std::nullopt;
  std::optional<double> gyroSensitivity = std::nullopt;
  std::optional<bool> invertGyroPitch = std::nullopt;
  std::optional<bool> invertGyroRoll = std::nullopt;
  std::optional<bool> invertGyroYaw = std::nullopt;
  std::optional<double> leftStickDeadzone = std::nullopt;
  std::optional<std::string> playerAvatarUrl = std::nullopt;
  std::optional<std::string> playerBannerUrl = std::nullopt;
  std::optional<std::string> playerCardBackgroundId = std::nullopt;
  std::optional<std::string> playerDisplayName = std::nullopt;
  std::optional<int> port = std::nullopt;
  std::optional<bool> reduceMotion = std::nullopt;
  std::optional<bool> reportRealBattery = std::nullopt;
  std::optional<double> rightStickDeadzone = std::nullopt;
  std::optional<bool> rotateGyroInPortrait = std::nullopt;
  std::optional<bool> rumbleEnabled = std::nullopt;
  std::optional<double> rumbleStrength = std::nullopt;
  std::optional<ThemeMode> themeMode = std::nullopt;
  std::optional<double> triggerDeadzone = std::nullopt;
  std::optional<bool> virtualTouchpadEnabled = std::nullopt;
};

struct DsuSettings {
  static constexpr int kKeyCount = 35;
  static constexpr const char* kDefaultCardBackgroundId = "cyber_nebula";

  // Value limits; every reader and every copy clamps into them.
  static constexpr int kMinPort = 1024, kMaxPort = 65535;
  static constexpr int kMinSlot = 0, kMaxSlot = 3;
  static constexpr int kMinDeviceModel = 1, kMaxDeviceModel = 3;
  static constexpr int kMinMotorCount = 0, kMaxMotorCount = 2;
  static constexpr double kMaxStickDeadzone = 0.4;
  static constexpr double kMaxTriggerDeadzone = 0.3;
  static constexpr double kMinGyroSensitivity = 0.25, kMaxGyroSensitivity = 3.0;
  static constexpr double kMaxGyroDeadzone = 5.0;
  static constexpr double kMinRumbleStrength = 0.1, kMaxRumbleStrength = 1.0;
  static constexpr double kMinHapticIntensity = 0.1, kMaxHapticIntensity = 1.0;

  // The 35 fields in their stored order.
  int port = 26760;
  int slot = 0;
  DsuBroadcastRateMode broadcastRateMode = DsuBroadcastRateMode::eventDriven;
  int deviceModel = 2;
  DsuConnectionTypeMode connectionTypeMode = DsuConnectionTypeMode::auto_;
  bool reportRealBattery = true;
  double leftStickDeadzone = 0.05;
  double rightStickDeadzone = 0.05;
  double triggerDeadzone = 0.02;
  bool gyroEnabled = true;
  bool accelEnabled = true;
  double gyroSensitivity = 1.0;
  double gyroDeadzone = 0.0;
  bool invertGyroPitch = false;
  bool invertGyroYaw = false;
  bool invertGyroRoll = false;
  bool rotateGyroInPortrait = false;
  bool rumbleEnabled = true;
  double rumbleStrength = 1.0;
  int motorCount = 2;
  bool buttonHapticsEnabled = true;
  double buttonHapticIntensity = 0.75;
  CockpitLayoutMode cockpitLayoutMode = CockpitLayoutMode::auto_;
  GyroActivationMode gyroActivationMode = GyroActivationMode::alwaysOn;
  bool virtualTouchpadEnabled = false;
  bool keepScreenOn = true;
  FaceButtonStyle faceButtonStyle = FaceButtonStyle::xbox;
  // None stored: readers see the asymmetric preset (cockpitLayoutConfig()).
  std::optional<CockpitLayoutConfig> storedCockpitLayoutConfig;
  CockpitThemeModel cockpitTheme;  // the built-in default theme
  ThemeMode themeMode = ThemeMode::system;
  bool reduceMotion = false;
  std::optional<std::string> playerDisplayName;
  std::optional<std::string> playerAvatarUrl;
  std::optional<std::string> playerBannerUrl;
  std::string playerCardBackgroundId = kDefaultCardBackgroundId;

  // The record every setting starts from and a reset returns to (no layout stored).
  static const DsuSettings& defaults();

  // The effective layout: the stored one, else the asymmetric preset.
  CockpitLayoutConfig cockpitLayoutConfig() const;

  // Never fails on an object: every missing or wrongly typed value falls back to its default on
  // its own, and every number is clamped into its range. A value that is not an object reads as
  // the default record.
  static DsuSettings fromJson(const nlohmann::ordered_json& json);
  // All 35 keys in the stored order; the layout written as the effective one (never null).
  nlohmann::ordered_json toJson() const;

  // A copy with the given changes, every limited value clamped again (a NaN argument keeps the
  // current value). The copy always stores a layout. With `clearPlayerAppearance` the player
  // texts become the given values or absent, and the card the given one or the default card.
  DsuSettings copyWith(const DsuSettingsChanges& changes, bool clearPlayerAppearance = false) const;

  // Profile card helpers.
  static std::string resolveDisplayName(const DsuSettings& settings, const std::optional<std::string>& accountEmail,
                                        std::string_view fallback,
                                        const std::optional<std::string>& accountDisplayName = std::nullopt);
  static std::optional<std::string> resolveAvatarUrl(const DsuSettings& settings);
  static std::string initialsOf(std::string_view displayName);

  // All 35 fields, the layout compared by its effective value.
  friend bool operator==(const DsuSettings& a, const DsuSettings& b);
};

}  // namespace kestrune

template <>
struct std::hash<kestrune::DsuSettings> {
  std::size_t operator()(const kestrune::DsuSettings& settings) const noexcept;
};
