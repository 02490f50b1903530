#pragma once
// What the layout studio needs of the settings record: the stored layout and face-button style
// to start from, and the writes that keep the record in step with the studio.

#include <functional>

#include "app/core/state/stream_subscription.h"
#include "core/src/layout/controller_layout_model.h"

namespace kestrune {

class LayoutEditorSettings {
 public:
  virtual ~LayoutEditorSettings() = default;
  // The effective stored layout (the asymmetric preset when none is stored).
  virtual CockpitLayoutConfig cockpitLayoutConfig() const = 0;
  virtual FaceButtonStyle faceButtonStyle() const = 0;

  virtual void setCockpitLayoutConfig(const CockpitLayoutConfig& config) = 0;
  // The template's layout and face-button style in one write.
  virtual void applyLayout(const ControllerLayoutModel& layout) = 0;
  virtual void setFaceButtonStyle(FaceButtonStyle style) = 0;
  virtual void setVirtualTouchpadEnabled(bool value) = 0;
  // Calls `changed` on the main loop after the record changed (through the studio or anything
  // else: a reset of the settings, its undo), until the subscription ends.
  virtual StreamSubscription listen(std::function<void()> changed) = 0;
};

}  // namespace kestrune
