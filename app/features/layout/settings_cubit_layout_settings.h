/*
 * Lets the layout studio read and change the settings through the LayoutEditorSettings interface,
 * with SettingsCubit behind it. Nothing is cached: each getter reads the cubit's current state and
 * each setter goes straight on to it, so a value read after a change comes from the cubit itself.
 */
#pragma once
// The layout studio's view of the settings record: SettingsCubit.

#include <memory>

#include "app/features/layout/layout_editor_settings.h"
#include "app/features/settings/settings_cubit.h"

namespace kestrune {

class SettingsCubitLayoutSettings final : public LayoutEditorSettings {
 public:
  explicit SettingsCubitLayoutSettings(std::shared_ptr<SettingsCubit> settings) : settings_(std::move(settings)) {}

  CockpitLayoutConfig cockpitLayoutConfig() const override { return settings_->state().cockpitLayoutConfig(); }
  FaceButtonStyle faceButtonStyle() const override { return settings_->state().faceButtonStyle; }
  void setCockpitLayoutConfig(const CockpitLayoutConfig& config) override { settings_->setCockpitLayoutConfig(config); }
  void applyLayout(const ControllerLayoutModel& layout) override { settings_->applyLayout(layout); }
  void setFaceButtonStyle(FaceButtonStyle style) override { settings_->setFaceButtonStyle(style); }
  void setVirtualTouchpadEnabled(bool value) override { settings_->setVirtualTouchpadEnabled(value); }
  // The new settings are dropped on the way: `changed` takes no argument, so the listener reads
  // what it needs again through the getters.
  StreamSubscription listen(std::function<void()> changed) override {
    return settings_->listen([changed = std::move(changed)](const DsuSettings&) { changed(); });
  }

 private:
  std::shared_ptr<SettingsCubit> settings_;
};

}  // namespace kestrune
