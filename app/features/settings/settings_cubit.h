#pragma once
// The holder of the settings record for the whole run. Every change of a setting on the desktop
// goes through one of its operations; each builds the new record with DsuSettings::copyWith (so
// every limit applies) and, when the record really changed, publishes it and saves it under
// "SettingsCubit".

#include <optional>
#include <string>

#include "app/core/state/hydrated_cubit.h"
#include "core/src/dsu/dsu_settings.h"
#include "core/src/layout/controller_layout_model.h"

namespace kestrune {

class SettingsCubit : public HydratedCubit<DsuSettings> {
 public:
  // The key of the stored record.
  static constexpr const char* kRecordKey = "SettingsCubit";

  SettingsCubit();

  void setPort(int port);
  void setBroadcastRateMode(DsuBroadcastRateMode mode);
  void setLeftStickDeadzone(double value);
  void setRightStickDeadzone(double value);
  void setTriggerDeadzone(double value);
  void setRumbleEnabled(bool value);
  void setRumbleStrength(double value);
  void setReportRealBattery(bool value);
  void setGyroEnabled(bool value);
  void setAccelEnabled(bool value);
  void setGyroSensitivity(double value);
  void setGyroDeadzone(double value);
  void setInvertGyroPitch(bool value);
  void setInvertGyroYaw(bool value);
  void setInvertGyroRoll(bool value);
  void setRotateGyroInPortrait(bool value);
  void setThemeMode(ThemeMode mode);
  void setReduceMotion(bool value);
  void setCockpitLayoutConfig(const CockpitLayoutConfig& config);
  // The template's layout and face-button style in one record.
  void applyLayout(const ControllerLayoutModel& layout);
  void setFaceButtonStyle(FaceButtonStyle style);
  void setVirtualTouchpadEnabled(bool value);

  // An absent argument keeps the stored value: this never clears a field.
  void updatePlayerAppearance(std::optional<std::string> displayName = std::nullopt,
                              std::optional<std::string> avatarUrl = std::nullopt,
                              std::optional<std::string> bannerUrl = std::nullopt,
                              std::optional<std::string> cardBackgroundId = std::nullopt);
  // All four as given: an absent value clears its field (an absent card id is the default card).
  void replacePlayerAppearance(std::optional<std::string> displayName, std::optional<std::string> avatarUrl,
                               std::optional<std::string> bannerUrl, std::optional<std::string> cardBackgroundId);
  // No name, avatar or banner; the default card.
  void clearPlayerAppearance();
  // The default record itself: every key back to its default and no layout stored.
  void resetToDefaults();
  // A whole record as it was (the undo of a reset).
  void restore(const DsuSettings& record);

  static std::optional<DsuSettings> decode(const nlohmann::json& json);
  static nlohmann::json encode(const DsuSettings& settings);

 protected:
  std::optional<DsuSettings> fromJson(const nlohmann::json& json) override { return decode(json); }
  nlohmann::json toJson(const DsuSettings& state) override { return encode(state); }

 private:
  void change(const DsuSettingsChanges& changes, bool clearPlayerAppearance = false);
};

}  // namespace kestrune
