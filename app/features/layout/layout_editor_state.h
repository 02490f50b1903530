#pragma once
// What the layout studio shows: the layout being edited, the selection, the studio's switches,
// the template lists, the undo history, the snap guides of the running drag and a one-shot status
// text. Immutable; the studio's holder emits a new one for every change.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/common/shared_list.h"
#include "core/src/layout/controller_layout_model.h"
#include "core/src/layout/layout_edit_history.h"

namespace kestrune {

enum class LayoutStudioLeftTab : std::uint8_t { layers, templates, inspector };

struct LayoutEditorState {
  CockpitLayoutConfig workingConfig = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
  CockpitElementId selectedElement = CockpitElementId::leftStick;
  // Which canvas is shown and edited: the one with the touchpad, or the one without.
  bool withTouchpad = true;
  FaceButtonStyle buttonStyle = FaceButtonStyle::xbox;
  LayoutStudioLeftTab leftTab = LayoutStudioLeftTab::layers;
  bool snapToGrid = true;
  bool mirrorSymmetric = false;
  bool isLivePreviewEnabled = true;
  int targetPlayerNumber = 1;  // 1..8
  std::string activeTemplateSlug = "asymmetric-modern";
  std::string activeTemplateTitle;
  SharedList<ControllerLayoutModel> templates;
  SharedList<ControllerLayoutModel> customTemplates;  // newest first
  // Other accounts' public templates, cleaned (LayoutCatalogCubit); never among `templates`.
  SharedList<ControllerLayoutModel> communityTemplates;
  SharedList<CockpitLayoutConfig> undoStack;          // oldest first, at most LayoutEditHistory::kDepth
  SharedList<CockpitLayoutConfig> redoStack;          // most recently undone last
  std::optional<double> activeSnapX;                  // canvas fraction of the vertical guide
  std::optional<double> activeSnapY;                  // canvas fraction of the horizontal guide
  bool isSaving = false;
  std::optional<std::string> statusMessage;
  // With statusMessage, after a save meant to be shared that the backend did not take: its reason.
  // The template is saved on this computer all the same.
  std::optional<std::string> statusShareFailure;
  // One-shot as well: the name of a shared template whose deletion the backend did not take. It
  // stays public and stays in the list (a delete again tries again); the reason is
  // statusShareFailure.
  std::optional<std::string> statusStillShared;

  // The state a run starts with: the asymmetric layout, the built-in templates and the
  // "Modern Asymmetric" title in the current language.
  static LayoutEditorState initial();

  bool canUndo() const { return !undoStack.empty(); }
  bool canRedo() const { return !redoStack.empty(); }
  const CockpitCanvasLayout& activeCanvasLayout() const {
    return withTouchpad ? workingConfig.touchpadLayout : workingConfig.touchpadlessLayout;
  }
  CockpitElementPlacement selectedPlacement() const { return activeCanvasLayout().placementOf(selectedElement); }
  LayoutEditHistory history() const { return {undoStack, redoStack}; }

  bool operator==(const LayoutEditorState&) const = default;
};

}  // namespace kestrune
