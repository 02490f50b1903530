#include "app/features/layout/layout_studio_page.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/src/common/ascii_number.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/root_navigator.h"
#include "app/core/views/wrap_box.h"
#include "app/features/layout/layout_studio_panels.h"
#include "app/features/layout/phone_cockpit_canvas.h"
#include "core/src/layout/layout_edit_geometry.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {
namespace {

namespace page_icons {
constexpr IconGlyph gamepad = MaterialIcons::g(0xE30F);
constexpr IconGlyph undo = MaterialIcons::g(0xE166);
constexpr IconGlyph redo = MaterialIcons::g(0xE15A);
constexpr IconGlyph grid = MaterialIcons::g(0xE3EC);
constexpr IconGlyph flip = MaterialIcons::g(0xE3E8);
constexpr IconGlyph palette = MaterialIcons::g(0xE40A);
constexpr IconGlyph sendToMobile = MaterialIcons::g(0xF05C);
constexpr IconGlyph save = MaterialIcons::g(0xE161);
constexpr IconGlyph antenna = MaterialIcons::g(0xE8BF);
}  // namespace page_icons

constexpr int kMediumToolbar = 640;
constexpr int kWideToolbar = 1420;
constexpr int kStudioCanvasMinHeightStacked = 220;
constexpr int kStudioPanelMinHeightStacked = 260;

// Takes out what a panel showed. Built widgets are destroyed (once the loop is free: the change may
// come from one of them); a managed widget that is only removed stays alive and keeps following
// every theme change. The grid's own members are only taken out.
void clearPanel(Gtk::Container& box) { discardChildrenLater(box); }

void makeCard(Gtk::Widget& widget) { widget.get_style_context()->add_class("kit-surface-card"); }

Gtk::Label* label(const std::string& text, const std::string& css) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  if (!css.empty()) overrideWidgetCss(*l, css);
  return l;
}

// A toggle button of the toolbar: an icon (accent-coloured while on) and a label.
Gtk::Widget* toggleButton(const std::string& name, const std::string& text, IconGlyph icon, bool on,
                          std::function<void()> onPressed) {
  const AppColors& c = ThemeController::instance().colors();
  auto* hover = Gtk::make_managed<CustomHover>(HoverOptions{.onTap = std::move(onPressed)});
  hover->set_name(name);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->pack_start(*Gtk::make_managed<AppIcon>(icon, Len::px(16), on ? c.accent : c.textSecondary), Gtk::PACK_SHRINK);
  row->pack_start(*label(text, "font-size: 12px; font-weight: 600; color: " + c.textPrimary.css() + ";"),
                 Gtk::PACK_SHRINK);
  overrideWidgetCss(*row, "padding: 6px 10px; border-radius: 10px; border: 1px solid " +
                              (on ? c.accent.withOpacity(0.6) : c.border).css() + "; background-color: " +
                              c.surfaceRaised.css() + ";");
  hover->add(*row);
  return hover;
}

Gtk::Widget* iconButton(const std::string& name, IconGlyph icon, const std::string& tooltip, bool enabled,
                        std::function<void()> onPressed) {
  auto* button = Gtk::make_managed<CustomIconButtonTonal>(IconButtonOptions{
      .icon = icon, .onPressed = enabled ? std::move(onPressed) : std::function<void()>{}, .tooltip = tooltip});
  button->set_name(name);
  button->set_opacity(enabled ? 1.0 : kDisabledOpacity);
  return button;
}

}  // namespace

std::vector<CockpitElementId> LayoutStudioPage::elementsForMode(bool withTouchpad) {
  std::vector<CockpitElementId> ids;
  for (CockpitElementId id : cockpit_element::all()) {
    if (LayoutEditGeometry::isOnCanvas(id, withTouchpad)) ids.push_back(id);
  }
  return ids;
}

std::string LayoutStudioPage::labelFor(CockpitElementId id) {
  return AppStrings::cockpitElementLabel(cockpit_element::name(id));
}

std::string LayoutStudioPage::shortCodeFor(CockpitElementId id) {
  switch (id) {
    case CockpitElementId::leftStick: return "LS";
    case CockpitElementId::rightStick: return "RS";
    case CockpitElementId::dpad: return "D-PAD";
    case CockpitElementId::faceButtons: return "ABXY";
    case CockpitElementId::l2: return "L2";
    case CockpitElementId::l1: return "L1";
    case CockpitElementId::r1: return "R1";
    case CockpitElementId::r2: return "R2";
    case CockpitElementId::l3: return "L3";
    case CockpitElementId::r3: return "R3";
    case CockpitElementId::back: return "BACK";
    case CockpitElementId::home: return "HOME";
    case CockpitElementId::start: return "START";
    case CockpitElementId::menuButton: return "MENU";
    case CockpitElementId::touchpad: return "TPAD";
    case CockpitElementId::touchClick: return "TP CLK";
  }
  std::string name(cockpit_element::name(id));
  return ascii::upper(name);
}

LayoutStudioPage::LayoutStudioPage(LayoutStudioDeps deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), editor_(deps_.editor) {
  set_name("layout_studio_page");
  add_events(Gdk::KEY_PRESS_MASK);
  signal_key_press_event().connect(sigc::mem_fun(*this, &LayoutStudioPage::onKey), false);

  content_.set_spacing(8);
  content_.set_border_width(8);
  content_.pack_start(toolbarSlot_, Gtk::PACK_SHRINK);
  body_.set_column_homogeneous(true);
  body_.set_column_spacing(8);
  body_.set_row_spacing(8);
  content_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  scroll_.set_name("layout_studio_scroll");
  // Sideways the page neither scrolls nor asks for its content's least width (see
  // get_preferred_width_vfunc): a window shrunk below the arrangement shown shows it cut for the
  // moment until the narrower one takes its place.
  scroll_.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_width(true);
  scroll_.set_shadow_type(Gtk::SHADOW_NONE);
  scroll_.add(content_);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll_.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);

  makeCard(canvasCard_);
  canvasCard_.set_name("layout_studio_canvas_card");
  canvasCard_.set_spacing(6);
  canvas_ = Gtk::make_managed<PhoneCockpitCanvas>(editor_);
  canvasCard_.pack_start(statusRow_, Gtk::PACK_SHRINK);
  canvasCard_.pack_start(*canvas_, Gtk::PACK_EXPAND_WIDGET);
  followLanguage(hint_, [] { return AppStrings::layoutStudioCanvasDragHint(); });
  hint_.set_name("layout_studio_canvas_hint");
  // Whole, in as many lines as the card's width asks for.
  wrapInsteadOfEllipsis(hint_, Gtk::JUSTIFY_LEFT);
  hint_.set_max_width_chars(30);  // asks for no width of its own: the card decides
  canvasCard_.pack_start(hint_, Gtk::PACK_SHRINK);
  // The preset buttons keep their whole names and wrap to a second line when the card is narrow
  // (equal cells cut the longest name while the others had room to spare).
  presetRow_.set_name("layout_studio_presets");
  presetRow_.setLineAlign(Gtk::ALIGN_CENTER);
  canvasCard_.pack_start(presetRow_, Gtk::PACK_SHRINK);
  canvas_->signal_gesture_changed().connect([this](bool active) {
    if (!active && deferred_) render(editor_->state());
  });

  makeCard(sideSlot_);
  sideSlot_.set_name("layout_studio_side_panel");
  makeCard(inspectorSlot_);
  inspectorSlot_.set_name("layout_studio_inspector");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&sideSlot_, &inspectorSlot_, &canvasCard_}) {
    w->set_hexpand(true);
    w->set_vexpand(true);
  }

  arrange(arrangement_);
  render(editor_->state());
  editorSubscription_ = editor_->listen([this](const LayoutEditorState& state) {
    if (state.statusMessage && !state.statusMessage->empty()) {
      if (state.statusShareFailure) {
        // Saved here, but the account did not take the shared copy: said so, with the reason.
        showWarningSnackbar(AppStrings::layoutStudioTemplateNotSharedToast(*state.statusMessage,
                                                                           *state.statusShareFailure),
                            AppStrings::layoutStudioTemplateNotSharedTitle());
      } else {
        showSuccessSnackbar(AppStrings::layoutStudioTemplateSavedToast(*state.statusMessage),
                            AppStrings::layoutStudioTitle());
      }
      editor_->clearStatusMessage();
    } else if (state.statusStillShared) {
      showWarningSnackbar(AppStrings::layoutStudioTemplateStillSharedToast(*state.statusStillShared,
                                                                           state.statusShareFailure.value_or("")),
                          AppStrings::layoutStudioTemplateStillSharedTitle());
      editor_->clearStatusMessage();
    }
    render(state);
  });
  if (deps_.room) {
    // The toolbar's key holds the target's connection, so only a change of it rebuilds the bar.
    roomSubscription_ = deps_.room->listen([this](const PairingRoomState&) { render(editor_->state()); });
  }
  // The panels paint with the palette's colours and show the catalogue's texts: a theme or
  // language change builds them again.
  auto rebuildAll = [this] {
    toolbarKey_.clear();
    sideKey_.clear();
    inspectorKey_.clear();
    canvasCardKey_.clear();
    render(editor_->state());
  };
  themeChanged_ = ThemeController::instance().signal_changed().connect(rebuildAll);
  languageChanged_ = signalLanguageChanged().connect(rebuildAll);
  show_all();
}

LayoutStudioPage::~LayoutStudioPage() {
  editorSubscription_.cancel();
  roomSubscription_.cancel();
  arrangeIdle_.disconnect();
  themeChanged_.disconnect();
  languageChanged_.disconnect();
  // The grid holds unmanaged members; take them out before they go.
  clearPanel(body_);
}

void LayoutStudioPage::on_map() {
  Gtk::Box::on_map();
  // Undo and redo reach the page from any control inside it; the canvas holds the keyboard when
  // the page opens with the focus nowhere (the page itself is a container, no focus stop of its
  // own). A focus on a control that shows (the navigation item Space or Enter opened the page from)
  // stays where the user put it.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (canvas_ && (!focus || !focus->get_mapped())) canvas_->grab_focus();
}

void LayoutStudioPage::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const quick_deck_editor::PanelArrangement next = quick_deck_editor::arrangementFor(allocation.get_width());
  const bool toolbarChanged = (allocation.get_width() >= kWideToolbar) != (toolbarWidth_ >= kWideToolbar) ||
                              (allocation.get_width() >= kMediumToolbar) != (toolbarWidth_ >= kMediumToolbar);
  toolbarWidth_ = allocation.get_width();
  if ((next != arrangement_ || toolbarChanged) && !arrangeIdle_.connected()) {
    // Re-arranging inside an allocation would allocate again; do it once the loop is free.
    arrangeIdle_ = Glib::signal_idle().connect([this] {
      // The panels are taken out and put back (the canvas, which holds the keyboard once the page
      // opens, among them): the control that had the focus keeps it.
      auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
      GtkWidget* held = window && window->get_focus() ? GTK_WIDGET(window->get_focus()->gobj()) : nullptr;
      if (held) g_object_add_weak_pointer(G_OBJECT(held), reinterpret_cast<gpointer*>(&held));
      const quick_deck_editor::PanelArrangement now = quick_deck_editor::arrangementFor(toolbarWidth_);
      if (now != arrangement_) arrange(now);
      toolbarKey_.clear();
      sideKey_.clear();
      render(editor_->state());
      if (held) {
        g_object_remove_weak_pointer(G_OBJECT(held), reinterpret_cast<gpointer*>(&held));
        Gtk::Widget* focus = window->get_focus();
        if ((!focus || !focus->get_mapped()) && gtk_widget_get_mapped(held) && gtk_widget_get_can_focus(held)) {
          gtk_widget_grab_focus(held);
        }
      }
      return false;
    });
  }
}

void LayoutStudioPage::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // Stacked, each part takes the whole width: the least width is the widest part's least one.
  int widest = 0;
  for (const Gtk::Widget* part : std::initializer_list<const Gtk::Widget*>{&toolbarSlot_, &canvasCard_, &sideSlot_,
                                                                            &inspectorSlot_}) {
    if (!part->get_parent() || !part->get_visible()) continue;
    int least = 0, wanted = 0;
    part->get_preferred_width(least, wanted);
    widest = std::max(widest, least);
  }
  minimum = std::max(minimum, widest + 2 * static_cast<int>(content_.get_border_width()));
  natural = std::max(natural, minimum);
}

void LayoutStudioPage::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void LayoutStudioPage::arrange(quick_deck_editor::PanelArrangement arrangement) {
  arrangement_ = arrangement;
  clearPanel(body_);
  // Stacked under a toolbar of several lines, the canvas and the panel below it keep a height one
  // can work in (a low window scrolls the page instead of squeezing the canvas to a strip).
  const bool stacked = arrangement == quick_deck_editor::PanelArrangement::stacked;
  canvas_->set_size_request(-1, stacked ? kStudioCanvasMinHeightStacked : -1);
  sideSlot_.set_size_request(-1, stacked ? kStudioPanelMinHeightStacked : -1);
  switch (arrangement) {
    case quick_deck_editor::PanelArrangement::threePanels:
      body_.attach(sideSlot_, 0, 0, 3, 1);
      body_.attach(canvasCard_, 3, 0, 6, 1);
      body_.attach(inspectorSlot_, 9, 0, 3, 1);
      break;
    case quick_deck_editor::PanelArrangement::sideBySide:
      body_.attach(sideSlot_, 0, 0, 5, 1);
      body_.attach(canvasCard_, 5, 0, 7, 1);
      break;
    case quick_deck_editor::PanelArrangement::stacked:
      body_.attach(canvasCard_, 0, 0, 1, 5);
      body_.attach(sideSlot_, 0, 5, 1, 6);
      break;
  }
  sideKey_.clear();
  inspectorKey_.clear();
  body_.show_all();
}

bool LayoutStudioPage::targetConnected(const LayoutEditorState& state) const {
  if (!deps_.room) return false;
  for (const auto& slot : deps_.room->state().players) {
    if (slot.playerNumber == state.targetPlayerNumber && slot.isConnected) return true;
  }
  return false;
}

bool LayoutStudioPage::onKey(GdkEventKey* event) {
  const guint key = gdk_keyval_to_lower(event->keyval);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool command = (mods & GDK_CONTROL_MASK) || (mods & GDK_META_MASK) || (mods & GDK_SUPER_MASK);
  if (!command) return false;
  const bool shift = mods & GDK_SHIFT_MASK;
  if (key == GDK_KEY_z && !shift) {
    editor_->undo();
    return true;
  }
  if ((key == GDK_KEY_z && shift) || (key == GDK_KEY_y && (mods & GDK_CONTROL_MASK) && !shift)) {
    editor_->redo();
    return true;
  }
  return false;
}

void LayoutStudioPage::render(const LayoutEditorState& state) {
  // A choice made from the keyboard (a layer, a tab, a toolbar toggle) rebuilds the panel it sits
  // in: the focus stays on the same control of the new one.
  FocusKeeper keep(*this);
  rebuildCanvasCard(state);
  if (canvas_->gestureActive() || sliderActive_) {
    // Panels follow once the gesture ends; rebuilding them on every pointer step would only cost.
    deferred_ = true;
    return;
  }
  deferred_ = false;
  rebuildToolbar(state);
  rebuildSidePanel(state);
  if (arrangement_ == quick_deck_editor::PanelArrangement::threePanels) rebuildInspector(state);
}

void LayoutStudioPage::rebuildCanvasCard(const LayoutEditorState& state) {
  const AppColors& c = ThemeController::instance().colors();
  const auto placement = state.selectedPlacement();
  const std::string status = AppStrings::layoutStudioCanvasSelectedStatus(
      labelFor(state.selectedElement), oneDecimalPercent(placement.x), oneDecimalPercent(placement.y),
      static_cast<std::int64_t>(std::llround(placement.scale * 100)));
  const auto& config = state.workingConfig;
  const bool wii = config.orientation == CockpitOrientation::portrait && state.buttonStyle == FaceButtonStyle::wiiRemote;
  const bool asym = config.orientation == CockpitOrientation::landscape &&
                    config.preset == ControllerStickLayoutPreset::asymmetric;
  const std::string key = status + "|" + (state.isLivePreviewEnabled ? "1" : "0") + (wii ? "1" : "0") +
                          (asym ? "1" : "0") + std::to_string(static_cast<int>(config.preset));
  if (key == canvasCardKey_) return;
  canvasCardKey_ = key;

  const Argb tint = state.isLivePreviewEnabled ? c.green : c.textSecondary;
  clearPanel(statusRow_);
  statusRow_.set_spacing(8);
  auto* statusLabel = label(status, "font-size: 12px; font-weight: 600; color: " + tint.css() + ";");
  statusLabel->set_name("layout_studio_status");
  // The element and its place whole, in a second line beside the live toggle when need be.
  wrapInsteadOfEllipsis(*statusLabel, Gtk::JUSTIFY_LEFT);
  statusRow_.pack_start(*statusLabel, Gtk::PACK_EXPAND_WIDGET);
  // The canvas is read by what it shows selected: the element and its place.
  captionControl(*statusLabel, *canvas_);
  statusRow_.pack_start(*toggleButton("layout_studio_live_toggle",
                                      state.isLivePreviewEnabled ? AppStrings::layoutStudioLivePreviewOn()
                                                                 : AppStrings::layoutStudioLivePreviewOff(),
                                      page_icons::antenna, state.isLivePreviewEnabled,
                                      [this] { editor_->setLivePreviewEnabled(!editor_->state().isLivePreviewEnabled); }),
                        Gtk::PACK_SHRINK);

  clearPanel(presetRow_);
  struct Preset {
    const char* name;
    std::string text;
    bool highlighted;
    std::function<void()> action;
  };
  const Preset presets[] = {
      {"preset_vertical_remote", AppStrings::layoutStudioPresetVerticalRemote(), wii,
       [this] { editor_->applyWiiRemotePreset(); }},
      {"preset_asymmetric", AppStrings::layoutStudioPresetAsymmetric(), asym,
       [this] { editor_->resetToDefaultPreset(ControllerStickLayoutPreset::asymmetric); }},
      {"preset_symmetric_bottom", AppStrings::layoutStudioPresetSymmetricBottom(),
       config.preset == ControllerStickLayoutPreset::symmetricBottom,
       [this] { editor_->resetToDefaultPreset(ControllerStickLayoutPreset::symmetricBottom); }},
      {"preset_symmetric_top", AppStrings::layoutStudioPresetSymmetricTop(),
       config.preset == ControllerStickLayoutPreset::symmetricTop,
       [this] { editor_->resetToDefaultPreset(ControllerStickLayoutPreset::symmetricTop); }},
  };
  for (const auto& p : presets) {
    auto* button = Gtk::make_managed<CustomElevatedButtonOutlined>(
        ElevatedButtonOptions{.label = p.text, .onPressed = p.action, .highlighted = p.highlighted});
    button->set_name(p.name);
    presetRow_.append(*button);
  }
  statusRow_.show_all();
  presetRow_.show_all();
}

void LayoutStudioPage::rebuildToolbar(const LayoutEditorState& state) {
  const bool connected = targetConnected(state);
  const int arrangement = toolbarWidth_ >= kWideToolbar ? 2 : toolbarWidth_ >= kMediumToolbar ? 1 : 0;
  const std::string key = std::to_string(arrangement) + "|" + state.activeTemplateTitle + "|" +
                          std::to_string(static_cast<int>(state.workingConfig.orientation)) +
                          std::to_string(state.withTouchpad) + std::to_string(state.canUndo()) +
                          std::to_string(state.canRedo()) + std::to_string(state.snapToGrid) +
                          std::to_string(state.mirrorSymmetric) + "|" + std::to_string(state.targetPlayerNumber) +
                          std::to_string(connected);
  if (key == toolbarKey_) return;
  toolbarKey_ = key;
  const AppColors& c = ThemeController::instance().colors();
  clearPanel(toolbarSlot_);
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  makeCard(*card);
  card->set_name("layout_studio_toolbar");

  // Header: icon, title, the active template's pill, the subtitle.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  header->pack_start(*Gtk::make_managed<AppIcon>(page_icons::gamepad, Len::px(26), c.accent), Gtk::PACK_SHRINK);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* titleLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The title, the template's name and the subtitle take more lines in a narrow page, never cut.
  auto* title = label(AppStrings::layoutStudioTitle(), "font-size: 16px; font-weight: 700; color: " + c.textPrimary.css() + ";");
  wrapInsteadOfEllipsis(*title, Gtk::JUSTIFY_LEFT);
  titleLine->pack_start(*title, Gtk::PACK_SHRINK);
  // The accent on its own tint falls short of 4.5:1 in both themes: the text takes a shade that reads.
  const Argb pillFill = c.accent.withOpacity(0.14);
  auto* pill = label(ControllerLayoutCatalog::titleFor(state.activeTemplateSlug, state.activeTemplateTitle),
                     "font-size: 11px; font-weight: 600; padding: 2px 8px; border-radius: 999px; color: " +
                         readableShade(c.accent, compositeOver(pillFill, c.surface)).css() +
                         "; background-color: " + pillFill.css() + ";");
  pill->set_name("layout_studio_template_pill");
  wrapInsteadOfEllipsis(*pill, Gtk::JUSTIFY_LEFT);
  pill->set_valign(Gtk::ALIGN_CENTER);
  titleLine->pack_start(*pill, Gtk::PACK_SHRINK);
  titles->pack_start(*titleLine, Gtk::PACK_SHRINK);
  auto* subtitle = label(AppStrings::layoutStudioSubtitle(), "font-size: 12px; color: " + c.textSecondary.css() + ";");
  wrapInsteadOfEllipsis(*subtitle, Gtk::JUSTIFY_LEFT);
  titles->pack_start(*subtitle, Gtk::PACK_SHRINK);
  header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);

  // The switches, history and theme buttons, wrapping when short of room.
  auto* group = Gtk::make_managed<WrapBox>(6, 6);
  group->set_name("layout_studio_toolbar_group");
  auto* orientation = Gtk::make_managed<CustomSegmentedControl<CockpitOrientation>>(
      std::vector<CustomSegmentOption<CockpitOrientation>>{
          {CockpitOrientation::landscape, AppStrings::cockpitOrientationLandscapeShort()},
          {CockpitOrientation::portrait, AppStrings::cockpitOrientationPortraitShort()}},
      state.workingConfig.orientation, [this](const CockpitOrientation& o) { editor_->setOrientation(o); });
  orientation->set_name("layout_studio_orientation");
  group->add(*orientation);
  auto* touchpad = Gtk::make_managed<CustomSegmentedControl<bool>>(
      std::vector<CustomSegmentOption<bool>>{{true, AppStrings::layoutStudioTouchpadOn()},
                                             {false, AppStrings::layoutStudioTouchpadOff()}},
      state.withTouchpad, [this](const bool& on) { editor_->setWithTouchpad(on); });
  touchpad->set_name("layout_studio_touchpad");
  group->add(*touchpad);
  auto* history = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  history->pack_start(*iconButton("layout_studio_undo", page_icons::undo, AppStrings::layoutStudioUndoTooltip(),
                                  state.canUndo(), [this] { editor_->undo(); }),
                      Gtk::PACK_SHRINK);
  history->pack_start(*iconButton("layout_studio_redo", page_icons::redo, AppStrings::layoutStudioRedoTooltip(),
                                  state.canRedo(), [this] { editor_->redo(); }),
                      Gtk::PACK_SHRINK);
  group->add(*history);
  group->add(*toggleButton("layout_studio_snap",
                           state.snapToGrid ? AppStrings::layoutStudioSnapOn() : AppStrings::layoutStudioSnapOff(),
                           page_icons::grid, state.snapToGrid,
                           [this] { editor_->setSnapToGrid(!editor_->state().snapToGrid); }));
  group->add(*toggleButton("layout_studio_symmetry",
                           state.mirrorSymmetric ? AppStrings::layoutStudioSymmetryOn()
                                                 : AppStrings::layoutStudioSymmetryOff(),
                           page_icons::flip, state.mirrorSymmetric,
                           [this] { editor_->setMirrorSymmetric(!editor_->state().mirrorSymmetric); }));
  std::function<void()> openTheme;
  if (deps_.openThemeStudio) {
    openTheme = [this] {
      const auto& s = editor_->state();
      deps_.openThemeStudio(s.targetPlayerNumber, s.workingConfig);
    };
  }
  auto* theme = toggleButton("layout_studio_theme", AppStrings::layoutStudioThemeAndShellBtn(), page_icons::palette, false,
                             openTheme);
  theme->set_opacity(openTheme ? 1.0 : kDisabledOpacity);
  group->add(*theme);

  // The live push bar: the room's eight players (the one the studio was opened for is highlighted,
  // P6 too) and the push button.
  auto* pushBar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  std::vector<CustomSegmentOption<int>> players;
  for (int n = LayoutEditorCubit::kMinPlayer; n <= LayoutEditorCubit::kMaxPlayer; ++n) {
    players.push_back({n, "P" + std::to_string(n)});
  }
  auto* playerSwitch = Gtk::make_managed<CustomSegmentedControl<int>>(
      players, std::clamp(state.targetPlayerNumber, LayoutEditorCubit::kMinPlayer, LayoutEditorCubit::kMaxPlayer),
      [this](const int& n) { editor_->setTargetPlayerNumber(n); });
  playerSwitch->set_name("layout_studio_target_player");
  pushBar->pack_start(*playerSwitch, Gtk::PACK_SHRINK);
  const int n = state.targetPlayerNumber;
  ElevatedButtonOptions pushOptions{
      .label = connected ? AppStrings::layoutStudioPushConnectedBtn(n) : AppStrings::layoutStudioPushOfflineBtn(n),
      .leadingIcon = connected ? page_icons::sendToMobile : page_icons::save,
      .onPressed =
          [this, connected, n] {
            editor_->pushToTargetPlayer();
            if (connected) {
              showSuccessSnackbar(AppStrings::layoutStudioPushSuccessToast(n), AppStrings::layoutStudioLiveSyncTitle());
            } else {
              showInfoSnackbar(AppStrings::layoutStudioPushOfflineToast(n), AppStrings::layoutStudioLiveSyncTitle());
            }
          },
      .tooltip = connected ? AppStrings::layoutStudioPushConnectedTooltip(n)
                           : AppStrings::layoutStudioPushOfflineTooltip(n)};
  Gtk::Widget* push = connected ? static_cast<Gtk::Widget*>(Gtk::make_managed<CustomElevatedButtonFilled>(pushOptions))
                                : Gtk::make_managed<CustomElevatedButtonTonal>(pushOptions);
  push->set_name("layout_studio_push");
  pushBar->pack_start(*push, Gtk::PACK_SHRINK);

  // The arrangement follows the width the page has; the width it asks for must not (the window
  // would keep the width that chose it): the parts stand side by side where they fit and wrap onto
  // lines of their own where they do not, in every arrangement.
  header->set_hexpand(true);
  pushBar->set_valign(Gtk::ALIGN_START);
  auto* top = Gtk::make_managed<WrapBox>(12, 8);
  // the header shares its line only where it shows whole, not squeezed to a word a line
  top->setExpandingNeedNaturalWidth(true);
  top->add(*header);
  if (arrangement == 2) {
    group->add(*pushBar);
    // The group takes what the header leaves and wraps its lines against the right edge.
    group->setLineAlign(Gtk::ALIGN_END);
    group->set_hexpand(true);
    top->add(*group);
    card->pack_start(*top, Gtk::PACK_SHRINK);
  } else {
    top->add(*pushBar);
    card->pack_start(*top, Gtk::PACK_SHRINK);
    card->pack_start(*group, Gtk::PACK_SHRINK);
  }
  toolbarSlot_.pack_start(*card, Gtk::PACK_SHRINK);
  toolbarSlot_.show_all();
}

void LayoutStudioPage::rebuildSidePanel(const LayoutEditorState& state) {
  const bool compact = arrangement_ != quick_deck_editor::PanelArrangement::threePanels;
  LayoutStudioLeftTab tab = state.leftTab;
  if (!compact && tab == LayoutStudioLeftTab::inspector) tab = LayoutStudioLeftTab::layers;
  std::string key = std::to_string(compact) + std::to_string(static_cast<int>(tab)) + "|";
  switch (tab) {
    case LayoutStudioLeftTab::layers: key += layersKey(state); break;
    case LayoutStudioLeftTab::templates: key += templatesKey(state); break;
    case LayoutStudioLeftTab::inspector: key += inspectorKey(state); break;
  }
  if (key == sideKey_) return;
  sideKey_ = key;
  clearPanel(sideSlot_);
  sideSlot_.set_spacing(8);

  std::vector<CustomSegmentOption<LayoutStudioLeftTab>> tabs{
      {LayoutStudioLeftTab::layers, AppStrings::layoutStudioTabLayers()},
      {LayoutStudioLeftTab::templates, AppStrings::layoutStudioTabTemplates()}};
  if (compact) tabs.push_back({LayoutStudioLeftTab::inspector, AppStrings::layoutStudioInspectorTitle()});
  auto* switcher = Gtk::make_managed<CustomSegmentedControl<LayoutStudioLeftTab>>(
      tabs, tab, [this](const LayoutStudioLeftTab& t) { editor_->setLeftTab(t); }, /*wrap=*/true, true);
  // Wrapping, the tabs keep their whole names ("Selected Element Inspector") in a narrow panel.
  switcher->set_name("layout_studio_tabs");
  sideSlot_.pack_start(*switcher, Gtk::PACK_SHRINK);

  Gtk::Widget* content = nullptr;
  switch (tab) {
    case LayoutStudioLeftTab::layers: content = buildLayersView(state, *editor_, elementsForMode(state.withTouchpad)); break;
    case LayoutStudioLeftTab::templates: content = buildTemplatesView(state, *editor_); break;
    case LayoutStudioLeftTab::inspector: content = inspectorContent(state); break;
  }
  sideSlot_.pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  sideSlot_.show_all();
}

void LayoutStudioPage::rebuildInspector(const LayoutEditorState& state) {
  const std::string key = inspectorKey(state);
  if (key == inspectorKey_) return;
  inspectorKey_ = key;
  clearPanel(inspectorSlot_);
  inspectorSlot_.pack_start(*inspectorContent(state), Gtk::PACK_EXPAND_WIDGET);
  inspectorSlot_.show_all();
}

Gtk::Widget* LayoutStudioPage::inspectorContent(const LayoutEditorState& state) {
  InspectorActions actions;
  actions.sliderActive = [this](bool active) {
    sliderActive_ = active;
    // Not from inside the slider's own release handler: the rebuild replaces that slider. The
    // slot is the page's own, so it is dropped with the page.
    if (!active && deferred_) Glib::signal_idle().connect_once(sigc::mem_fun(*this, &LayoutStudioPage::renderCurrent));
  };
  actions.saveAsTemplate = [this] { showSaveTemplateDialog(); };
  return buildInspectorContent(state, *editor_, std::move(actions));
}

void LayoutStudioPage::showSaveTemplateDialog() {
  CustomDialogHost* host = deps_.dialogs ? deps_.dialogs() : RootNavigator::dialogs();
  if (!host) return;
  const bool isPublic = deps_.isAuthenticated ? deps_.isAuthenticated() : false;
  showSaveTemplateDialogOn(*host, editor_, isPublic);
}

}  // namespace kestrune
