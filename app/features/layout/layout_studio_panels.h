#pragma once
// The layout studio's side panels, built from one editor state: the layers list, the official
// and custom templates, the inspector of the selected element, and the save-as-template dialog.
// Rows carry widget names made of their keys ("layer_item_<element>", "official_tpl_<id>",
// "custom_tpl_<id>"). Each panel's key tells whether a new state changes what it shows.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/features/layout/layout_editor_cubit.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

class CustomDialogHost;

// A canvas fraction as a percentage with one decimal ("80.5" for 0.805).
std::string oneDecimalPercent(double fraction);
// The subtitle and icon of an official template, by the first slug test that holds.
std::string officialTemplateSubtitle(const std::string& slug);
IconGlyph officialTemplateIcon(const std::string& slug);
// "X: 50%   Y: 81%   Size: 100%", with "   Hidden" after it for a hidden element.
std::string layerSubtitle(const CockpitElementPlacement& placement);
// The inspector's identity line: the element's code and its partner's, or "Independent Element".
std::string inspectorIdentitySubtitle(CockpitElementId id);
// Where "Reset Selected Element" puts the selected element.
CockpitElementPlacement basePlacementOf(const LayoutEditorState& state);

std::string layersKey(const LayoutEditorState& state);
std::string templatesKey(const LayoutEditorState& state);
std::string inspectorKey(const LayoutEditorState& state);

Gtk::Widget* buildLayersView(const LayoutEditorState& state, LayoutEditorCubit& editor,
                             const std::vector<CockpitElementId>& elements);
Gtk::Widget* buildTemplatesView(const LayoutEditorState& state, LayoutEditorCubit& editor);

struct InspectorActions {
  std::function<void(bool active)> sliderActive;  // a slider drag starts or ends
  std::function<void()> saveAsTemplate;
};
Gtk::Widget* buildInspectorContent(const LayoutEditorState& state, LayoutEditorCubit& editor, InspectorActions actions);

// The save dialog: a name field holding "My Custom Layout <style>"; confirm saves under the
// trimmed name, shared only when `isPublic` (decided when the dialog opened).
void showSaveTemplateDialogOn(CustomDialogHost& host, std::shared_ptr<LayoutEditorCubit> editor, bool isPublic);

}  // namespace kestrune
