/*
 * Turns one snapshot of the editor state into the GTK widget trees of the studio's side panels,
 * plus a string key per panel that changes when the shown data does. Data flows one way: a builder
 * reads the state while it runs, and user actions go back through callbacks that call the cubit,
 * which then publishes a new state. The panel callbacks hold the cubit by plain reference, so it
 * has to outlive the widgets; the save dialog holds a weak pointer instead. Widgets are managed,
 * so ownership passes to the container they are added to.
 */
#include "app/features/layout/layout_studio_panels.h"

#include <cmath>
#include <cstdio>

#include "core/src/common/ascii_number.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/features/layout/layout_studio_page.h"
#include "core/src/layout/layout_edit_geometry.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

namespace panel_icons {
using MaterialIcons::g;
constexpr IconGlyph menu = g(0xE5D2);
constexpr IconGlyph mouse = g(0xE323);
constexpr IconGlyph touch = g(0xE913);
constexpr IconGlyph circle = g(0xEF4A);
constexpr IconGlyph moreHoriz = g(0xE5D3);
constexpr IconGlyph smartButton = g(0xF1C1);
constexpr IconGlyph bubbles = g(0xE6DD);
constexpr IconGlyph gamepad = g(0xE30F);
constexpr IconGlyph camera = g(0xE3AF);
constexpr IconGlyph lock = g(0xE897);
constexpr IconGlyph verified = g(0xEF76);
constexpr IconGlyph cloudDone = g(0xE2BF);
constexpr IconGlyph refresh = g(0xE5D5);
constexpr IconGlyph bookmark = g(0xE866);
constexpr IconGlyph deleteIcon = g(0xE872);
constexpr IconGlyph check = g(0xE5CA);
constexpr IconGlyph downloadDone = g(0xF091);
constexpr IconGlyph videogame = g(0xE338);
constexpr IconGlyph album = g(0xE019);
constexpr IconGlyph sdCard = g(0xE623);
constexpr IconGlyph tablet = g(0xE32F);
constexpr IconGlyph save = g(0xE161);
constexpr IconGlyph edit = g(0xE3C9);
constexpr IconGlyph style = g(0xE41D);
}  // namespace panel_icons

// Matches anywhere in the text and is case-sensitive, so a short part also hits inside a longer
// word: "snes" contains "nes".
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Picks the glyph by the kind in the element's spec, so elements of one kind share it. The switch
// has no default, which lets a compiler with switch warnings point at a newly added kind; the
// return after it covers a value that matches no case.
IconGlyph elementIcon(CockpitElementId id) {
  switch (cockpit_element::spec(id).kind) {
    case CockpitElementSpecKind::hudMenu: return panel_icons::menu;
    case CockpitElementSpecKind::touchpadClick: return panel_icons::mouse;
    case CockpitElementSpecKind::touchpadSurface: return panel_icons::touch;
    case CockpitElementSpecKind::stickClick: return panel_icons::circle;
    case CockpitElementSpecKind::systemButton: return panel_icons::moreHoriz;
    case CockpitElementSpecKind::shoulderButton: return panel_icons::smartButton;
    case CockpitElementSpecKind::faceButtonCluster: return panel_icons::bubbles;
    case CockpitElementSpecKind::dpad: return panel_icons::gamepad;
    case CockpitElementSpecKind::thumbstick: return panel_icons::camera;
  }
  return panel_icons::gamepad;
}

// Writes the placement as text for the panel keys. Six decimals are far finer than the panels
// display, so a visible change alters the text. For x 0.5, y 0.805, scale 1 and visible the result
// is "0.500000,0.805000,1.000000,1".
std::string placementKey(const CockpitElementPlacement& p) {
  return ascii::fixed(p.x, 6) + "," + ascii::fixed(p.y, 6) + "," + ascii::fixed(p.scale, 6) + "," +
         (p.visible ? "1" : "0");
}

// Wraps the content so that a scroll bar appears only when the content outgrows its space. The
// vertical expand flag makes the scroller take the free height. Both scroller and content end up
// owned by the widget tree.
Gtk::Widget* scrolling(Gtk::Widget& content) {
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  scroll->set_vexpand(true);
  scroll->add(content);
  return scroll;
}

// The order here is the order of the segments. The number given to faceStyleLabel has to fit the
// style it stands beside, since nothing checks the pair; the Wii Remote entry takes a short label
// of its own instead.
std::vector<CustomSegmentOption<FaceButtonStyle>> styleOptions() {
  return {{FaceButtonStyle::xbox, AppStrings::faceStyleLabel(0)},
          {FaceButtonStyle::nintendo, AppStrings::faceStyleLabel(1)},
          {FaceButtonStyle::playstation, AppStrings::faceStyleLabel(2)},
          {FaceButtonStyle::wiiRemote, AppStrings::cockpitThemesWiiRemoteShortLabel()}};
}

}  // namespace

std::string oneDecimalPercent(double fraction) { return AppStrings::decimal(fraction * 100, 1); }

std::string officialTemplateSubtitle(const std::string& slug) {
  // This test has to stay ahead of the "nes" one: a slug with "snes" in it also contains "nes" and
  // would otherwise get the NES subtitle.
  if (contains(slug, "snes")) return AppStrings::layoutStudioTplSubSnes();
  if (contains(slug, "nes")) return AppStrings::layoutStudioTplSubNes();
  if (contains(slug, "gamecube")) return AppStrings::layoutStudioTplSubGamecube();
  if (contains(slug, "symmetric-bottom") || contains(slug, "playstation")) return AppStrings::layoutStudioTplSubPlaystation();
  if (contains(slug, "symmetric-top") || contains(slug, "steam")) return AppStrings::layoutStudioTplSubSteam();
  // A slug that none of the tests recognises, an empty one included, ends here with the Xbox
  // wording.
  return AppStrings::layoutStudioTplSubXbox();
}

// Sorts slugs into the same groups as officialTemplateSubtitle, so a new group needs a line in
// both. SNES and NES share one icon, which is why their order does not matter here. An unknown
// slug gets the gamepad.
IconGlyph officialTemplateIcon(const std::string& slug) {
  if (contains(slug, "snes") || contains(slug, "nes")) return panel_icons::sdCard;
  if (contains(slug, "gamecube")) return panel_icons::album;
  if (contains(slug, "playstation") || contains(slug, "symmetric-bottom")) return panel_icons::videogame;
  if (contains(slug, "steam") || contains(slug, "symmetric-top")) return panel_icons::tablet;
  return panel_icons::gamepad;
}

std::string layerSubtitle(const CockpitElementPlacement& p) {
  // Rounding to the nearest whole number matters because products of fractions can fall just
  // short: 0.29 * 100 gives 28.999999999999996, which a plain cast would show as 28 instead of 29.
  std::string text = AppStrings::layoutStudioLayerSubtitle(std::llround(p.x * 100), std::llround(p.y * 100),
                                                           std::llround(p.scale * 100));
  if (!p.visible) text += "   " + AppStrings::layoutStudioLayerHiddenSuffix();
  return text;
}

std::string inspectorIdentitySubtitle(CockpitElementId id) {
  // The optional returned by partnerOf chooses the wording: with a partner both short codes go
  // into the text, without one only the element's own code does.
  if (const auto partner = LayoutEditGeometry::partnerOf(id)) {
    return AppStrings::layoutStudioInspectorWithPartnerSub(LayoutStudioPage::shortCodeFor(id),
                                                           LayoutStudioPage::shortCodeFor(*partner));
  }
  return AppStrings::layoutStudioInspectorIndependentSub(LayoutStudioPage::shortCodeFor(id));
}

// Builds a fresh config from the working config's preset and reads the selected element from the
// canvas of the current touchpad mode. The user's moves and scalings live in the working config's
// canvases, not in the preset, so they do not affect the result.
CockpitElementPlacement basePlacementOf(const LayoutEditorState& state) {
  const auto base = CockpitLayoutConfig::fromPreset(state.workingConfig.preset);
  return LayoutEditGeometry::canvasOf(base, state.withTouchpad).placementOf(state.selectedElement);
}

// Joins the touchpad mode, the selection and each listed element's placement, which is what the
// rows of buildLayersView depend on. The elements come from elementsForMode, so the builder should
// be given the same list for the key to cover its rows. Theme colours and language are not part of
// the key; a change of those needs a rebuild of its own.
std::string layersKey(const LayoutEditorState& state) {
  // The bool prints as a single digit, so no separator is needed before the element number:
  // touchpad mode on with element 12 gives "112", and mode off gives "012".
  std::string key = std::to_string(state.withTouchpad) + std::to_string(static_cast<int>(state.selectedElement));
  for (CockpitElementId id : LayoutStudioPage::elementsForMode(state.withTouchpad)) {
    key += "|" + placementKey(state.activeCanvasLayout().placementOf(id));
  }
  return key;
}

// The active slug comes first because it decides which row is highlighted. The letters o, c and p
// mark the list a template belongs to, so a template moving from one list to another changes the
// key even if its id, slug and title stay the same.
std::string templatesKey(const LayoutEditorState& state) {
  std::string key = state.activeTemplateSlug;
  for (const auto& t : state.templates) key += "|o" + t.id + "," + t.slug + "," + t.title;
  // Custom templates add their button style, since it appears in the subtitle of their rows; the
  // other two lists show no style.
  for (const auto& t : state.customTemplates) key += "|c" + t.id + "," + t.slug + "," + t.title +
                                                     std::to_string(static_cast<int>(t.buttonStyle));
  for (const auto& t : state.communityTemplates) key += "|p" + t.id + "," + t.slug + "," + t.title;
  return key;
}

// Includes the base placement beside the current one because the sliders mark the base value. A
// change of preset can therefore change the key even when the selected element itself stays where
// it was.
std::string inspectorKey(const LayoutEditorState& state) {
  return std::to_string(static_cast<int>(state.selectedElement)) + std::to_string(state.withTouchpad) +
         std::to_string(static_cast<int>(state.buttonStyle)) + "|" + placementKey(state.selectedPlacement()) + "|" +
         placementKey(basePlacementOf(state));
}

// Makes one row per given element, in the given order. A press on the row selects the element, and
// the trailing widget handles visibility. The callbacks copy the id, since the loop variable is
// gone when they run, and refer to the editor directly.
Gtk::Widget* buildLayersView(const LayoutEditorState& state, LayoutEditorCubit& editor,
                             const std::vector<CockpitElementId>& elements) {
  const AppColors& c = ThemeController::instance().colors();
  std::vector<Gtk::Widget*> rows;
  for (CockpitElementId id : elements) {
    const auto placement = state.activeCanvasLayout().placementOf(id);
    const bool selected = state.selectedElement == id;
    Gtk::Widget* trailing = nullptr;
    // An element whose spec forbids hiding gets a plain lock icon in place of the button, so the
    // list offers no way to hide it.
    if (!cockpit_element::spec(id).canHide) {
      trailing = Gtk::make_managed<AppIcon>(panel_icons::lock, Len::px(16), c.textMuted);
    } else {
      // The icon shows the present state while the tooltip names what a press would do: a visible
      // element has the open eye and the "hide" text.
      auto* eye = Gtk::make_managed<CustomIconButtonGhost>(IconButtonOptions{
          .icon = placement.visible ? MaterialIcons::visibility : MaterialIcons::visibilityOff,
          .onPressed = [&editor, id] { editor.toggleElementVisibility(id); },
          .tooltip = placement.visible ? AppStrings::layoutStudioHideTooltip() : AppStrings::layoutStudioShowTooltip()});
      eye->set_name("layer_visibility_" + std::string(cockpit_element::name(id)));
      trailing = eye;
    }
    // Hidden is tested before selected, so a hidden element keeps its faded icon even while
    // selected; the row itself is still marked through the selected flag passed below.
    const Argb iconColor = !placement.visible ? c.textMuted.withOpacity(0.5) : selected ? c.accent : c.textSecondary;
    auto* row = CustomGroupedListItem::standard(
        {.title = LayoutStudioPage::labelFor(id),
         .subtitle = layerSubtitle(placement),
         .leading = {.glyph = elementIcon(id), .glyphColor = iconColor}},
        selected, trailing, [&editor, id] { editor.selectElement(id); });
    row->set_name("layer_item_" + std::string(cockpit_element::name(id)));
    rows.push_back(row);
  }
  auto* list = Gtk::make_managed<CustomGroupedList>(
      rows, GroupedListOptions{.title = state.withTouchpad ? AppStrings::layoutStudioLayersWithTouchpadTitle()
                                                           : AppStrings::layoutStudioLayersWithoutTouchpadTitle(),
                               .icon = MaterialIcons::tune});
  return scrolling(*list);
}

// Stacks the sections in one scrolling column: official, then community if there are some, then
// custom. The custom section is present even when empty, because it carries the refresh button.
// Rows compare their slug with the active slug to decide whether they are highlighted.
Gtk::Widget* buildTemplatesView(const LayoutEditorState& state, LayoutEditorCubit& editor) {
  const AppColors& c = ThemeController::instance().colors();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);

  std::vector<Gtk::Widget*> official;
  for (const auto& t : state.templates) {
    const bool active = state.activeTemplateSlug == t.slug;
    // The trailing icon is only a status mark: a check for the active template, a muted glyph for
    // the rest. Applying a template is done by pressing the row.
    auto* trailing = Gtk::make_managed<AppIcon>(active ? panel_icons::check : panel_icons::downloadDone, Len::px(16),
                                                active ? c.accent : c.textMuted);
    // The press handler copies the whole template. The loop's reference points into a state that
    // may have been replaced by the time the user presses the row.
    auto* row = CustomGroupedListItem::standard(
        {.title = ControllerLayoutCatalog::titleFor(t.slug, t.title),
         .subtitle = officialTemplateSubtitle(t.slug),
         .leading = {.glyph = officialTemplateIcon(t.slug), .glyphColor = active ? c.accent : c.textSecondary}},
        active, trailing, [&editor, t] { editor.applyTemplate(t); });
    row->set_name("official_tpl_" + t.id);
    official.push_back(row);
  }
  column->pack_start(*Gtk::make_managed<CustomGroupedList>(
                         official, GroupedListOptions{.title = AppStrings::layoutStudioOfficialTemplatesTitle(),
                                                      .icon = panel_icons::verified}),
                     Gtk::PACK_SHRINK);

  // Other accounts' templates: listed apart from the official ones, and said to be theirs.
  if (!state.communityTemplates.empty()) {
    std::vector<Gtk::Widget*> community;
    for (const auto& t : state.communityTemplates) {
      const bool active = state.activeTemplateSlug == t.slug;
      // A community template may come without a title, and then its slug names the row. There is
      // no trailing widget, so the active one is told apart by its icon colour and the row's
      // selected look.
      auto* row = CustomGroupedListItem::standard(
          {.title = t.title.empty() ? t.slug : t.title,
           .subtitle = AppStrings::layoutStudioCommunityTemplateSubtitle(),
           .leading = {.glyph = MaterialIcons::publicGlobe, .glyphColor = active ? c.accent : c.textSecondary}},
          active, nullptr, [&editor, t] { editor.applyTemplate(t); });
      row->set_name("community_tpl_" + t.id);
      community.push_back(row);
    }
    auto* communityList = Gtk::make_managed<CustomGroupedList>(
        community, GroupedListOptions{.title = AppStrings::layoutStudioCommunityTemplatesTitle(),
                                      .icon = MaterialIcons::publicGlobe});
    communityList->set_name("layout_studio_community_templates");
    column->pack_start(*communityList, Gtk::PACK_SHRINK);
  }

  std::vector<Gtk::Widget*> custom;
  // The placeholder row has no press handler and no widget name, so it is not mistaken for a
  // template row. The loop below adds nothing in this case.
  if (state.customTemplates.empty()) {
    custom.push_back(CustomGroupedListItem::standard({.title = AppStrings::layoutStudioEmptyCustomTemplatesTitle(),
                                                      .subtitle = AppStrings::layoutStudioEmptyCustomTemplatesSubtitle(),
                                                      .leading = {.glyph = MaterialIcons::infoOutline}}));
  }
  for (const auto& t : state.customTemplates) {
    const bool active = state.activeTemplateSlug == t.slug;
    const std::string styleLabel = AppStrings::faceStyleLabel(static_cast<int>(t.buttonStyle));
    // Deleting needs nothing but the id, so only that is copied into the handler, while the row's
    // own handler keeps the full template for applying it.
    auto* remove = Gtk::make_managed<CustomIconButtonGhost>(
        IconButtonOptions{.icon = panel_icons::deleteIcon,
                          .onPressed = [&editor, id = t.id] { editor.deleteCustomTemplate(id); },
                          .tooltip = AppStrings::layoutStudioDeleteTemplateTooltip()});
    remove->set_name("custom_tpl_delete_" + t.id);
    auto* row = CustomGroupedListItem::standard(
        {.title = t.title,
         .subtitle = AppStrings::layoutStudioCustomTemplateSubtitle(styleLabel),
         .leading = {.glyph = panel_icons::bookmark, .glyphColor = active ? c.accent : c.textSecondary}},
        active, remove, [&editor, t] { editor.applyTemplate(t); });
    row->set_name("custom_tpl_" + t.id);
    custom.push_back(row);
  }
  // Made outside the loop and handed to the list as its header action, so a refresh stays possible
  // while there are no custom templates.
  auto* refresh = Gtk::make_managed<CustomIconButtonGhost>(
      IconButtonOptions{.icon = panel_icons::refresh,
                        .onPressed = [&editor] { editor.refreshTemplates(); },
                        .tooltip = AppStrings::layoutStudioRefreshTemplatesTooltip()});
  refresh->set_name("custom_tpl_refresh");
  column->pack_start(*Gtk::make_managed<CustomGroupedList>(
                         custom, GroupedListOptions{.title = AppStrings::layoutStudioCustomTemplatesTitle(),
                                                    .icon = panel_icons::cloudDone,
                                                    .action = refresh}),
                     Gtk::PACK_SHRINK);
  return scrolling(*column);
}

// Builds two parts: a scrolling column with the selected element's rows, centring, reset and
// button style, and below it two buttons that stay in view. Values are read from the state once;
// the widgets are not bound to it, so a later state needs a new build, which inspectorKey signals.
Gtk::Widget* buildInspectorContent(const LayoutEditorState& state, LayoutEditorCubit& editor, InspectorActions actions) {
  const AppColors& c = ThemeController::instance().colors();
  const CockpitElementId id = state.selectedElement;
  const auto placement = state.selectedPlacement();
  // The base placement supplies the marked value of each slider, showing the user how far the
  // element is from its preset position and size.
  const auto base = basePlacementOf(state);
  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  panel->set_name("layout_studio_inspector_content");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);

  std::vector<Gtk::Widget*> rows;
  rows.push_back(CustomGroupedListItem::standard({.title = LayoutStudioPage::labelFor(id),
                                                  .subtitle = inspectorIdentitySubtitle(id),
                                                  .leading = {.glyph = panel_icons::gamepad, .glyphColor = c.accent}}));
  rows.back()->set_name("inspector_identity");
  // The visibility row is left out for an element that may not be hidden, by the same spec flag
  // that gives it a lock in the layers list.
  if (cockpit_element::spec(id).canHide) {
    // The handler ignores the switch's new value and asks for a toggle, so the switch must show
    // the current state when it is pressed. Visibility is part of inspectorKey, so a change made
    // elsewhere also calls for a rebuild.
    auto* visibility = CustomGroupedListItem::switchRow(
        {.title = AppStrings::layoutStudioVisibilityTitle(),
         .subtitle = placement.visible ? AppStrings::layoutStudioVisibilityVisibleSub()
                                       : AppStrings::layoutStudioVisibilityHiddenSub(),
         .leading = {.glyph = placement.visible ? MaterialIcons::visibility : MaterialIcons::visibilityOff}},
        placement.visible, [&editor, id](bool) { editor.toggleElementVisibility(id); });
    visibility->set_name("inspector_visibility");
    rows.push_back(visibility);
  }

  // One slider row: a drag is one interactive edit; a keyboard step is one of its own.
  auto sliderRow = [&](const std::string& name, const std::string& title, const std::string& valueText, double value,
                       double lo, double hi, double baseValue, std::function<void(double)> apply) {
    // The three callbacks below need one common flag that outlives this function. A shared pointer
    // gives them that, because each lambda copies the pointer and not the bool.
    auto dragging = std::make_shared<bool>(false);
    SliderOptions options;
    options.value = value;
    options.min = lo;
    options.max = hi;
    // Marks the preset's value on the track; it does not limit or move the slider.
    options.highlightValue = baseValue;
    // The active callback fires before the edit begins here and after it ends in onChangeEnd, so
    // its span encloses the whole edit with the state changes it causes. Each drag step alters
    // inspectorKey, and a rebuild then would replace the slider under the pointer; this callback
    // tells the caller when one is held.
    options.onChangeStart = [&editor, dragging, cb = actions.sliderActive](double) {
      *dragging = true;
      if (cb) cb(true);
      editor.beginInteractiveEdit();
    };
    options.onChanged = [&editor, dragging, apply](double v) {
      // Inside a drag the edit is already open, so the value is just applied. Opening another edit
      // here would split one drag into many.
      if (*dragging) {
        apply(v);
        return;
      }
      // A change without a drag, such as a keyboard step, has no start or end callback around it,
      // so it opens and closes an edit itself.
      editor.beginInteractiveEdit();
      apply(v);
      editor.endInteractiveEdit();
    };
    // Clears the flag before the edit is closed, so a change reported after this point counts as a
    // separate step again.
    options.onChangeEnd = [&editor, dragging, cb = actions.sliderActive](double) {
      *dragging = false;
      editor.endInteractiveEdit();
      if (cb) cb(false);
    };
    auto* row = CustomGroupedListItem::slider({.title = title}, valueText, std::move(options));
    row->set_name(name);
    rows.push_back(row);
  };
  // The scale is rounded to a whole percent before it is formatted, so 1.234 reads as 123, while
  // the two position rows below keep one decimal. The slider's own value is not rounded.
  sliderRow("inspector_scale", AppStrings::layoutStudioScaleSliderTitle(),
            AppStrings::percent(static_cast<double>(std::llround(placement.scale * 100))), placement.scale, LayoutEditGeometry::kMinScale,
            LayoutEditGeometry::kMaxScale, base.scale, [&editor, id](double v) { editor.setElementScale(id, v); });
  // Passes no value for Y, and the Y row below passes none for X, so each position slider speaks
  // for its own axis.
  sliderRow("inspector_x", AppStrings::layoutStudioPosXSliderTitle(), AppStrings::percent(placement.x * 100, 1), placement.x,
            LayoutEditGeometry::kMinPosition, LayoutEditGeometry::kMaxPosition, base.x,
            [&editor, id](double v) { editor.setElementCoordinates(id, v, std::nullopt, true); });
  sliderRow("inspector_y", AppStrings::layoutStudioPosYSliderTitle(), AppStrings::percent(placement.y * 100, 1), placement.y,
            LayoutEditGeometry::kMinPosition, LayoutEditGeometry::kMaxPosition, base.y,
            [&editor, id](double v) { editor.setElementCoordinates(id, std::nullopt, v, true); });
  // Has to come after the sliderRow calls, since that lambda appends to the rows handed over here.
  column->pack_start(*Gtk::make_managed<CustomGroupedList>(
                         rows, GroupedListOptions{.title = AppStrings::layoutStudioInspectorTitle(),
                                                  .icon = MaterialIcons::tune}),
                     Gtk::PACK_SHRINK);

  // Centring: side by side while there is room for both (260), else stacked.
  auto* centring = Gtk::make_managed<Gtk::FlowBox>();
  centring->set_name("inspector_centring");
  centring->set_selection_mode(Gtk::SELECTION_NONE);
  // Equal cell widths keep the two buttons the same size whichever label is longer; the limits of
  // one and two children per line allow just the stacked and the side by side form.
  centring->set_homogeneous(true);
  centring->set_min_children_per_line(1);
  centring->set_max_children_per_line(2);
  centring->set_column_spacing(6);
  centring->set_row_spacing(6);
  centring->set_margin_top(10);
  // The pair type is written out because the two lambdas have different types, and a braced list
  // in a loop needs a single element type. The function wrapper gives them one.
  for (auto [text, action] : {std::pair<std::string, std::function<void()>>{AppStrings::layoutStudioCenterHorizontallyBtn(),
                                                                             [&editor] { editor.centerSelectedHorizontally(); }},
                              std::pair<std::string, std::function<void()>>{AppStrings::layoutStudioCenterVerticallyBtn(),
                                                                             [&editor] { editor.centerSelectedVertically(); }}}) {
    auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{.label = text, .onPressed = action, .expand = true});
    // Two buttons of 127 plus the column gap of 6 make up the 260 named above; with less width the
    // flow box puts one on each line. Changing the gap or this width moves that limit.
    button->set_size_request(127, -1);
    // The flow box wraps the button in a cell of its own during this call, so the parent looked up
    // below exists only from here on.
    centring->add(*button);
    // The button is the Tab stop; its cell in the flow box is none of its own (a stop without a name).
    if (Gtk::Widget* cell = button->get_parent()) cell->set_can_focus(false);
  }
  column->pack_start(*centring, Gtk::PACK_SHRINK);
  // Concerns the selected element alone and scrolls with its rows, apart from the button at the
  // bottom that resets the whole layout.
  auto* reset = Gtk::make_managed<CustomElevatedButtonOutlined>(
      ElevatedButtonOptions{.label = AppStrings::layoutStudioResetElementBtn(),
                            .leadingIcon = MaterialIcons::restartAlt,
                            .onPressed = [&editor] { editor.resetSelectedElement(); },
                            .expand = true});
  reset->set_name("inspector_reset_element");
  reset->set_margin_top(6);
  column->pack_start(*reset, Gtk::PACK_SHRINK);

  // The style belongs to the whole layout and not to the selected element, which is why no element
  // id is passed and the row sits in a section of its own.
  auto* styleRow = CustomGroupedListItem::segmented<FaceButtonStyle>(
      {.title = AppStrings::layoutStudioButtonStyleItemTitle(), .subtitle = AppStrings::layoutStudioButtonStyleItemSub()},
      styleOptions(), state.buttonStyle, [&editor](const FaceButtonStyle& s) { editor.setButtonStyle(s); }, true);
  styleRow->set_name("inspector_button_style");
  auto* styleList = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{styleRow},
      GroupedListOptions{.title = AppStrings::layoutStudioButtonStyleSectionTitle(), .icon = panel_icons::style});
  styleList->set_margin_top(12);
  column->pack_start(*styleList, Gtk::PACK_SHRINK);
  // The scroller takes the spare height, and the buttons packed after it keep their natural size
  // at the bottom however long the column gets.
  panel->pack_start(*scrolling(*column), Gtk::PACK_EXPAND_WIDGET);

  auto* saveButton = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{
      .label = AppStrings::layoutStudioSaveAsTemplateBtn(), .leadingIcon = panel_icons::save, .onPressed = actions.saveAsTemplate,
      .expand = true});
  saveButton->set_name("inspector_save_template");
  saveButton->set_margin_top(10);
  panel->pack_start(*saveButton, Gtk::PACK_SHRINK);
  // Goes to the asymmetric preset whatever preset the working config has now. Resetting one
  // element, by contrast, keeps to the current preset.
  auto* resetAll = Gtk::make_managed<CustomElevatedButtonDestructive>(
      ElevatedButtonOptions{.label = AppStrings::layoutStudioResetAllLayoutBtn(),
                            .onPressed = [&editor] { editor.resetToDefaultPreset(ControllerStickLayoutPreset::asymmetric); },
                            .expand = true});
  resetAll->set_name("inspector_reset_layout");
  resetAll->set_margin_top(6);
  panel->pack_start(*resetAll, Gtk::PACK_SHRINK);
  return panel;
}

// Returns once the dialog is handed to the host; saving happens later in the confirm callback. The
// suggested name takes the button style in force when the dialog opens.
void showSaveTemplateDialogOn(CustomDialogHost& host, std::shared_ptr<LayoutEditorCubit> editor, bool isPublic) {
  // The buffer is reference counted and shared by the text field and the confirm callback, so the
  // callback can read the final text without touching the field widget.
  auto name = Gtk::EntryBuffer::create(
      AppStrings::layoutStudioSaveDialogDefaultName(face_button_style::shortLabel(editor->state().buttonStyle)));
  auto* field = Gtk::make_managed<CustomTextField>(TextFieldOptions{.controller = name,
                                                                    .label = AppStrings::layoutStudioSaveDialogNameLabel(),
                                                                    .hint = AppStrings::layoutStudioSaveDialogNameHint(),
                                                                    .prefixIcon = panel_icons::edit,
                                                                    .autofocus = true});
  field->set_name("save_template_name");
  auto* dialog = Gtk::make_managed<CustomDialog>(
      DialogOptions{.title = AppStrings::layoutStudioSaveDialogTitle(),
                    .subtitle = isPublic ? AppStrings::layoutStudioSaveDialogSubCloud()
                                         : AppStrings::layoutStudioSaveDialogSubLocal(),
                    .icon = panel_icons::bookmark,
                    .content = field,
                    .confirmLabel = AppStrings::layoutStudioSaveTemplateButton(),
                    .cancelLabel = AppStrings::commonCancel(),
                    .confirmIcon = panel_icons::check,
                    .width = 440});
  dialog->set_name("save_template_dialog");
  // An open dialog must not keep the editor alive after the page has let go of it, so the callback
  // holds a weak pointer.
  std::weak_ptr<LayoutEditorCubit> weak = editor;
  host.show(*dialog, [weak, name, isPublic](bool confirmed) {
    if (!confirmed) return;
    auto cubit = weak.lock();
    // Two separate cases end the save quietly: the editor is gone, or someone still holds it but
    // it has been closed.
    if (!cubit || cubit->isClosed()) return;
    std::string text = name->get_text();
    // Trims only space, tab, carriage return and line feed; other Unicode spaces remain part of
    // the name.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // With nothing but blanks first is npos, and substr would throw on it, hence the separate
    // empty result, which is still passed on to the save. For two spaces, "My pad" and one space,
    // first is 2 and last is 7, so 6 characters are kept.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    cubit->saveCustomTemplate(isPublic, text);
  });
}

}  // namespace kestrune
