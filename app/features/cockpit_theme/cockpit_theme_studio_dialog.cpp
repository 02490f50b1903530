#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "core/src/common/ascii_number.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/accessible_states.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/common/text_sanitize.h"
#include "app/core/di/service_registry.h"
#include "app/core/desktop/desktop_services.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/root_navigator.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/cockpit_theme/theme_inspector_edits.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

int units(Len len) { return static_cast<int>(std::lround(len.resolve())); }

// A rebuild may start from a tap inside one of the children: they leave at once and are destroyed
// once that handler has returned.
void clearSection(Gtk::Container& box) { discardChildrenLater(box); }


Argb argbOf(CockpitColor c) { return Argb(c.argb); }

// The catalogue row's leading tile: the theme's background colours, bordered in its accent, with
// a screen or gamepad glyph.
class ThemeTile : public Gtk::DrawingArea {
 public:
  explicit ThemeTile(const CockpitThemeModel& theme) : theme_(theme) {
    set_size_request(units(Len::w(30)), units(Len::h(28)));
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, CornerRadii::all(Len::r(7).resolve()));
    auto gradient = Cairo::LinearGradient::create(0, 0, w, 0);
    const CockpitColor a = theme_.background.primaryColor(), b = theme_.background.secondaryColor();
    gradient->add_color_stop_rgba(0, a.red(), a.green(), a.blue(), a.alpha());
    gradient->add_color_stop_rgba(1, b.red(), b.green(), b.blue(), b.alpha());
    cr->set_source(gradient);
    cr->fill_preserve();
    const CockpitColor accent = theme_.primaryAccentColor();
    cr->set_source_rgba(accent.red(), accent.green(), accent.blue(), accent.alpha());
    cr->set_line_width(1);
    cr->stroke();
    const IconGlyph glyph = theme_.background.shellScreenFrame ? MaterialIcons::tv : MaterialIcons::sportsEsports;
    const double box = std::min(w, h) * 0.6;
    paintGlyph(cr, *this, glyph, (w - box) / 2, (h - box) / 2, box, argbOf(theme_.labelColor()));
    return true;
  }

 private:
  CockpitThemeModel theme_;
};

// The top bar's title block: the palette icon, the title and the subtitle, each taking a second
// line before it is cut. It asks for no more than its least width (200 design units), so a form
// of the top bar counts as fitting when its actions fit beside that; it takes what they leave.
class StudioTitleBlock : public Gtk::Box {
 public:
  StudioTitleBlock() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, units(Len::w(8))) {
    set_name("theme_studio_head");
    auto* palette = Gtk::make_managed<AppIcon>(AppIcons::palette, Len::r(20), ThemeController::instance().colors().accent);
    palette->set_valign(Gtk::ALIGN_CENTER);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    titles->set_valign(Gtk::ALIGN_CENTER);
    auto* title = Gtk::make_managed<Gtk::Label>(AppStrings::desktopThemeStudioTitle());
    title->set_name("theme_studio_title");
    auto* subtitle = Gtk::make_managed<Gtk::Label>(AppStrings::themeStudioHeaderSubtitle());
    subtitle->set_name("theme_studio_subtitle");
    for (auto* label : {title, subtitle}) {
      wrapInsteadOfEllipsis(*label, Gtk::JUSTIFY_LEFT);
      label->set_lines(2);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      titles->pack_start(*label, Gtk::PACK_SHRINK);
    }
    addClasses(*title, {"kit-row-title"});
    overrideWidgetCss(*title, "font-weight: 900;");
    addClasses(*subtitle, {"kit-row-subtitle"});
    pack_start(*palette, Gtk::PACK_SHRINK);
    pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
    set_size_request(units(Len::w(200)), -1);
    set_hexpand(true);
  }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    natural = minimum;
  }
};

}  // namespace

std::optional<CockpitLayoutConfig> RoomStudioLayoutSource::currentLayout(int targetPlayerNumber) const {
  if (!room_) return std::nullopt;
  for (const auto& slot : room_->state().players) {
    if (slot.playerNumber == targetPlayerNumber && slot.isConnected) return slot.activeLayout.toCockpitLayoutConfig();
  }
  return std::nullopt;
}

CockpitThemeStudioDialog::CockpitThemeStudioDialog(std::shared_ptr<CockpitThemeStudioCubit> cubit,
                                                   std::shared_ptr<PairingRoomCubit> room,
                                                   std::optional<CockpitLayoutConfig> currentStudioLayout,
                                                   std::function<void()> onClose)
    : cubit_(std::move(cubit)),
      room_(std::move(room)),
      currentStudioLayout_(std::move(currentStudioLayout)),
      onClose_(std::move(onClose)) {
  set_name("cockpit_theme_studio");
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // Assistive technologies see the studio as the dialog it is (as the kit's dialog cards are).
  announceAsDialog(*this, AppStrings::desktopThemeStudioTitle());

  // The view starts from the theme the holder starts with.
  syncControllersFromTheme(cubit_->state().editingTheme);

  frame_.set_name("cockpit_theme_studio_frame");
  addClasses(frame_, {"kit-dialog"});
  overrideWidgetCss(frame_, "border-radius: " + ascii::fixed(Len::r(18).resolve(), 6) +
                                "px; border-width: 1.2px; border-style: solid; padding: " +
                                ascii::fixed(Len::r(14).resolve(), 6) + "px;");
  frame_.set_spacing(units(Len::h(5)));

  // Top bar: its forms are built with its actions.
  topBar_.set_name("theme_studio_top_bar");
  frame_.pack_start(*Gtk::make_managed<CustomSurfaceCard>(topBar_), Gtk::PACK_SHRINK);
  // Toasts never cover its title and actions (the close button among them), as a dialog's header.
  CustomTopSnackbarHost::keepClearOf(topBar_);

  // Catalogue column.
  auto* catalogHeader = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* catalogTitle = Gtk::make_managed<Gtk::Label>(AppStrings::themeStudioPresetCatalogTitle());
  wrapInsteadOfEllipsis(*catalogTitle, Gtk::JUSTIFY_LEFT);
  addClasses(*catalogTitle, {"kit-row-title"});
  overrideWidgetCss(*catalogTitle, "font-weight: 900;");
  catalogHeader->pack_start(*catalogTitle, Gtk::PACK_EXPAND_WIDGET);
  catalogHeader->pack_end(*Gtk::make_managed<CustomIconButtonTonal>(IconButtonOptions{
                              .icon = MaterialIcons::refresh,
                              .onPressed = [this] { cubit_->loadCatalog(); },
                              .tooltip = AppStrings::desktopRefreshBtn()}),
                          Gtk::PACK_SHRINK);
  catalogColumn_.set_spacing(8);
  catalogColumn_.pack_start(*catalogHeader, Gtk::PACK_SHRINK);
  catalogScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  catalogScroll_.add(catalogList_);
  catalogColumn_.pack_start(catalogScroll_, Gtk::PACK_EXPAND_WIDGET);

  inspector_ = Gtk::make_managed<ThemeInspectorColumn>(cubit_, nameController_, backgroundController_);

  // Three columns, 3 : 6 : 4.
  auto* grid = columnsGrid_ = Gtk::make_managed<Gtk::Grid>();
  grid->set_column_homogeneous(true);
  grid->set_column_spacing(units(Len::w(5)));
  // Each column keeps its share of the fitted width: its content's minimum does not widen the
  // dialog past the window (in the smallest window a column's far edge may be cut instead).
  auto share = [](Gtk::Widget& content) {
    auto* view = Gtk::make_managed<Gtk::ScrolledWindow>();
    view->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
    view->set_shadow_type(Gtk::SHADOW_NONE);
    // Only a frame the column is cut to, never scrolled by the user: no Tab stop of its own where
    // its column holds no control (the preview).
    view->set_can_focus(false);
    view->add(*Gtk::make_managed<CustomSurfaceCard>(content));
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(view->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
    return view;
  };
  columnShares_ = {share(catalogColumn_), share(preview_), share(*inspector_)};
  grid->attach(*columnShares_[0], 0, 0, 3, 1);
  grid->attach(*columnShares_[1], 3, 0, 6, 1);
  grid->attach(*columnShares_[2], 9, 0, 4, 1);
  grid->set_vexpand(true);
  for (auto* child : grid->get_children()) child->set_vexpand(true);
  frame_.pack_start(*grid, Gtk::PACK_EXPAND_WIDGET);
  add(frame_);

  render(cubit_->state());
  states_ = cubit_->listen([this](const CockpitThemeStudioState& state) { render(state); });
  if (room_) roomStates_ = room_->listen([this](const PairingRoomState&) { rebuildTopBarActions(); });
  show_all();
}

CockpitThemeStudioDialog::~CockpitThemeStudioDialog() {
  *alive_ = false;
  keys_.disconnect();
  resizes_.disconnect();
  states_.cancel();
  roomStates_.cancel();
  cubit_->close();
}

void CockpitThemeStudioDialog::fitToWindow() {
  // 1180 x 740 design units, kept 24 from the window's sides and 18 from its top and bottom.
  int width = units(Len::w(1180)), height = units(Len::h(740));
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && window->get_realized()) {
    width = std::min(width, window->get_allocated_width() - 2 * 24 - 48);
    height = std::min(height, window->get_allocated_height() - 2 * 18 - 48);
  }
  if (width != fitWidth_) {
    fitWidth_ = width;
    // A narrow studio gives the catalogue and the inspector more of its width, so their names and
    // switches read whole; the preview's canvas scales down instead.
    const bool narrow = width < kNarrowStudioWidth;
    const int spans[3] = {narrow ? 4 : 3, narrow ? 4 : 6, narrow ? 5 : 4};
    for (int i = 0, left = 0; i < 3; left += spans[i], ++i) {
      gtk_container_child_set(GTK_CONTAINER(columnsGrid_->gobj()), columnShares_[i]->gobj(), "left-attach", left,
                              "width", spans[i], nullptr);
    }
    queue_resize();
  }
  int currentWidth = 0, currentHeight = 0;
  get_size_request(currentWidth, currentHeight);
  if (currentWidth != width || currentHeight != height) set_size_request(std::max(width, 200), std::max(height, 200));
}

void CockpitThemeStudioDialog::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Overlay::get_preferred_width_vfunc(minimum, natural);
  // The size request (the fitted width) raises both to it; the content's own wish is not asked.
  natural = minimum;
}

void CockpitThemeStudioDialog::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void CockpitThemeStudioDialog::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Overlay::on_hierarchy_changed(previous);
  keys_.disconnect();
  resizes_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    keys_ = window->signal_key_press_event().connect([this](GdkEventKey* event) { return handleKey(event); }, false);
    resizes_ = window->signal_size_allocate().connect([this](Gtk::Allocation&) {
      Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) fitToWindow();
      });
    });
    fitToWindow();
  }
}

bool CockpitThemeStudioDialog::handleKey(GdkEventKey* event) {
  if (closed_ || event->keyval != GDK_KEY_Escape) return false;
  if (prompt_.isShowing()) {
    prompt_.close();
  } else {
    close();
  }
  return true;
}

void CockpitThemeStudioDialog::close() {
  if (closed_) return;
  if (cubit_->hasUnkeptEdits()) {
    showUnkeptEditsPrompt();
    return;
  }
  closeNow();
}

void CockpitThemeStudioDialog::showUnkeptEditsPrompt() {
  const std::string title = cubit_->state().editingTheme.localizedTitle();
  auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{
      .title = AppStrings::layoutStudioUnkeptEditsTitle(),
      .message = AppStrings::layoutStudioUnkeptEditsBody(title),
      .icon = AppIcons::palette,
      .confirmLabel = AppStrings::layoutStudioKeepThemeButton(),
      .cancelLabel = AppStrings::layoutStudioDiscardChangesButton(),
      // Keeping loses nothing: it is what Enter does.
      .onConfirm =
          [this] {
            const std::string kept = cubit_->exportedTheme(currentStudioLayout_).localizedTitle();
            const std::optional<std::string> error = cubit_->keepInCatalogue(currentStudioLayout_);
            prompt_.close();
            if (error) {
              // Nothing is lost: the studio stays open with the edits.
              showErrorSnackbar(AppStrings::layoutStudioThemeNotKeptToast(kept, *error), AppStrings::desktopThemeStudioTitle());
              return;
            }
            showSuccessSnackbar(AppStrings::layoutStudioThemeKeptToast(kept), AppStrings::desktopThemeStudioTitle());
            closeLater();
          },
      .onCancel =
          [this] {
            prompt_.close();
            closeLater();
          },
      .width = 460});
  // Its close button and Escape go back to the studio, edits and all.
  dialog->set_name("theme_unkept_prompt");
  prompt_.show(*dialog);
}

void CockpitThemeStudioDialog::closeLater() {
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) closeNow();
  });
}

void CockpitThemeStudioDialog::closeNow() {
  if (closed_) return;
  closed_ = true;
  keys_.disconnect();
  cubit_->close();
  if (onClose_) onClose_();
}

bool CockpitThemeStudioDialog::targetConnected() const {
  if (!room_) return false;
  const int target = cubit_->state().targetPlayerNumber;
  const auto& players = room_->state().players;
  return std::any_of(players.begin(), players.end(),
                     [target](const RoomPlayerSlot& s) { return s.playerNumber == target && s.isConnected; });
}

void CockpitThemeStudioDialog::syncControllersFromTheme(const CockpitThemeModel& theme) {
  if (nameController_->get_text() != theme.title) nameController_->set_text(theme.title);
  const std::string background = theme_inspector::backgroundFieldText(theme);
  if (backgroundController_->get_text() != background) backgroundController_->set_text(background);
}

void CockpitThemeStudioDialog::render(const CockpitThemeStudioState& state) {
  if (closed_) return;
  onMessages(state);
  rebuildTopBarActions();
  rebuildCatalog(state);
  preview_.update(state.editingTheme, currentStudioLayout_);
  inspector_->update(state);
}

void CockpitThemeStudioDialog::onMessages(const CockpitThemeStudioState& state) {
  const bool changed = !previous_ || previous_->statusMessage != state.statusMessage ||
                       previous_->errorMessage != state.errorMessage || previous_->editingTheme.id != state.editingTheme.id;
  previous_ = state;
  if (!changed) return;
  syncControllersFromTheme(state.editingTheme);
  const std::string title = AppStrings::desktopThemeStudioTitle();
  if (state.statusMessage && !state.statusMessage->empty()) {
    std::optional<SnackbarAction> action;
    if (auto open = state.statusFolder ? cubit_->folderOpener(*state.statusFolder) : nullptr) {
      action = SnackbarAction{AppStrings::layoutStudioOpenFolderAction(), std::move(open)};
    }
    showSnackbar(*state.statusMessage, title, SnackbarType::success, std::move(action));
  } else if (state.errorMessage && !state.errorMessage->empty()) {
    showErrorSnackbar(*state.errorMessage, title);
  } else {
    return;
  }
  cubit_->clearNotifications();
}

void CockpitThemeStudioDialog::rebuildTopBarActions() {
  if (closed_) return;
  const auto& state = cubit_->state();
  const bool connected = targetConnected();
  const std::string key = std::to_string(state.isBusy) + "/" + std::to_string(state.targetPlayerNumber) + "/" +
                          std::to_string(connected);
  if (key == actionsKey_) return;
  actionsKey_ = key;
  clearSection(topBar_);
  const bool idle = !state.isBusy;
  const std::function<void()> importAction = idle ? std::function<void()>([this] { openImportPrompt(); }) : nullptr;
  const std::function<void()> exportAction = idle ? std::function<void()>([this] { exportTheme(); }) : nullptr;
  const std::function<void()> publishAction =
      idle ? std::function<void()>([this] { cubit_->publishToCommunity(currentStudioLayout_); }) : nullptr;
  struct Action {
    std::string label;
    IconGlyph icon;
    std::function<void()> run;
    const char* name;
  };
  const std::vector<Action> fileActions = {
      {AppStrings::desktopThemeStudioImportBtn(), MaterialIcons::fileOpen, importAction, "theme_import_button"},
      {AppStrings::desktopThemeStudioExportBtn(), MaterialIcons::archive, exportAction, "theme_export_button"},
      {AppStrings::desktopThemeStudioPublishBtn(), MaterialIcons::cloudUpload, publishAction, "theme_publish_button"}};

  // The player selector, the push button and the close button, the same in every form.
  const auto& colors = ThemeController::instance().colors();
  auto addPlayerControls = [&](Gtk::Container& row) {
    std::vector<CustomSegmentOption<int>> players;
    for (int n = CockpitThemeStudioCubit::kMinPlayer; n <= CockpitThemeStudioCubit::kMaxPlayer; ++n) {
      players.push_back({n, "P" + std::to_string(n)});
    }
    auto* selector = Gtk::make_managed<CustomSegmentedControl<int>>(
        players, state.targetPlayerNumber, [this](const int& n) { cubit_->setTargetPlayerNumber(n); });
    selector->set_name("theme_player_selector");
    selector->set_valign(Gtk::ALIGN_CENTER);
    row.add(*selector);
    auto* push = Gtk::make_managed<CustomElevatedButtonFilled>(
        ElevatedButtonOptions{
            .label = "P" + std::to_string(state.targetPlayerNumber) + " " + AppStrings::desktopThemeStudioPushPhoneBtn(),
            .leadingIcon = connected ? MaterialIcons::sendToMobile : MaterialIcons::phonelinkRing,
            .onPressed = [this] { pushTheme(); }},
        connected ? colors.statusGreen : colors.accent);
    push->set_name("theme_push_button");
    push->set_valign(Gtk::ALIGN_CENTER);
    row.add(*push);
    auto* closeButton = Gtk::make_managed<CustomIconButtonTonal>(
        IconButtonOptions{.icon = MaterialIcons::close, .onPressed = [this] { close(); }, .tooltip = AppStrings::commonClose()});
    closeButton->set_name("theme_close_button");
    closeButton->set_valign(Gtk::ALIGN_CENTER);
    row.add(*closeButton);
  };

  // The file actions with their labels, then the player controls.
  auto actionsRow = [&](Gtk::Container& row) {
    row.set_name("theme_studio_actions");
    for (const Action& action : fileActions) {
      auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(
          ElevatedButtonOptions{.label = action.label, .leadingIcon = action.icon, .onPressed = action.run});
      button->set_name(action.name);
      button->set_valign(Gtk::ALIGN_CENTER);
      row.add(*button);
    }
    addPlayerControls(row);
  };
  // The two forms, the first that fits shows: the title and all actions on one line as the studio
  // is designed; else the title on a line of its own with the actions below it, taking as many
  // lines as the width needs, so every action keeps its words.
  auto beside = [&] {
    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, units(Len::w(8)));
    form->pack_start(*Gtk::make_managed<StudioTitleBlock>(), Gtk::PACK_EXPAND_WIDGET);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, units(Len::w(6)));
    actionsRow(*row);
    form->pack_start(*row, Gtk::PACK_SHRINK);
    return form;
  };
  auto below = [&] {
    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, units(Len::h(6)));
    form->pack_start(*Gtk::make_managed<StudioTitleBlock>(), Gtk::PACK_SHRINK);
    auto* wrap = Gtk::make_managed<WrapBox>(units(Len::w(6)), units(Len::h(6)));
    wrap->setLineAlign(Gtk::ALIGN_END);
    actionsRow(*wrap);
    form->pack_start(*wrap, Gtk::PACK_SHRINK);
    return form;
  };
  topBar_.add(*beside());
  topBar_.add(*below());
  topBar_.show_all();
}

void CockpitThemeStudioDialog::rebuildCatalog(const CockpitThemeStudioState& state) {
  const std::string shownKey = state.editingTheme.id + '\n' + state.editingTheme.slug;
  if (shownCatalog_ && shownCatalog_->first == shownKey && shownCatalog_->second == state.catalogThemes) return;
  shownCatalog_.emplace(shownKey, state.catalogThemes);
  clearSection(catalogList_);
  const auto& colors = ThemeController::instance().colors();
  // The row of the edited theme's id; where several rows share it (a package an older version
  // exported from a built-in kept the built-in's id), the one of its name.
  const auto sameId = std::count_if(state.catalogThemes.begin(), state.catalogThemes.end(),
                                    [&](const CockpitThemeModel& theme) { return theme.id == state.editingTheme.id; });
  std::vector<Gtk::Widget*> rows;
  for (const auto& theme : state.catalogThemes) {
    const bool selected =
        theme.id == state.editingTheme.id && (sameId < 2 || theme.slug == state.editingTheme.slug);
    Gtk::Widget* trailing = nullptr;
    if (theme.background.shellScreenFrame) {
      auto* chip = Gtk::make_managed<Gtk::Label>(AppStrings::themeStudioBezelChipLabel());
      chip->set_name("theme_framed_chip");
      const CockpitColor accent = theme.primaryAccentColor();
      char css[160];
      std::snprintf(css, sizeof css,
                    "color: rgba(%d,%d,%d,1); font-size: 11px; font-weight: 800; padding: 2px 6px; border-radius: 8px; "
                    "border: 1px solid rgba(%d,%d,%d,0.5);",
                    int(accent.red() * 255), int(accent.green() * 255), int(accent.blue() * 255),
                    int(accent.red() * 255), int(accent.green() * 255), int(accent.blue() * 255));
      overrideWidgetCss(*chip, css);
      // Where the column is too narrow for the chip, a screen mark that says the same in its tooltip.
      auto* mark = Gtk::make_managed<AppIcon>(MaterialIcons::tv, Len::r(16), argbOf(accent));
      mark->set_name("theme_framed_mark");
      mark->set_tooltip_text(AppStrings::themeStudioBezelChipLabel());
      if (auto accessible = mark->get_accessible()) accessible->set_name(AppStrings::themeStudioBezelChipLabel());
      auto* choice = Gtk::make_managed<AdaptiveChoice>();
      choice->add(*chip);
      choice->add(*mark);
      trailing = choice;
    } else if (selected) {
      trailing = Gtk::make_managed<AppIcon>(MaterialIcons::checkCircle, Len::r(18), argbOf(theme.primaryAccentColor()));
    } else {
      trailing = Gtk::make_managed<AppIcon>(MaterialIcons::chevronRight, Len::r(18), colors.textSecondary);
    }
    auto* row = CustomGroupedListItem::standard(
        {.title = theme.localizedTitle(),
         // Another account's theme says so: it is not one of the built-ins or the user's own.
         .subtitle = theme.sharedByAnotherAccount
                         ? AppStrings::layoutStudioCommunityTemplateSubtitle()
                         : themeStyleName(theme.faceButtonShape) + "   " + themeStyleName(theme.dpadStyle),
         .leading = {.view = Gtk::make_managed<ThemeTile>(theme)}},
        selected, trailing, [this, theme] { cubit_->chooseTheme(theme); });
    row->set_name("theme_catalog_row_" + theme.slug);
    showRowTextsWhole(*row);
    rows.push_back(row);
  }
  catalogList_.pack_start(*Gtk::make_managed<CustomGroupedList>(rows), Gtk::PACK_SHRINK);
  catalogList_.show_all();
}

void CockpitThemeStudioDialog::exportTheme() {
  // The manifest goes to the clipboard first, whatever becomes of the file.
  const CockpitThemeModel outgoing = cubit_->exportedTheme(currentStudioLayout_);
  Gtk::Clipboard::get()->set_text(outgoing.toManifestJson().dump(2));
  cubit_->exportKtThemeFile(currentStudioLayout_);
}

void CockpitThemeStudioDialog::pushTheme() {
  const CockpitThemeModel outgoing = cubit_->outgoingTheme(currentStudioLayout_);
  const int target = cubit_->state().targetPlayerNumber;
  const bool connected = targetConnected();
  if (room_) room_->pushCockpitThemeToPlayer(target, outgoing, cubit_->state().embedCurrentLayout);
  if (!connected) {
    // Nothing reaches a phone that is not there: say so instead of claiming it was sent.
    showWarningSnackbar(AppStrings::layoutStudioThemeNotSentToast(target), AppStrings::desktopThemeStudioPushPhoneBtn());
    return;
  }
  showSuccessSnackbar(AppStrings::themeStudioPushedToPlayerToast(outgoing.localizedTitle(), target),
                      AppStrings::desktopThemeStudioPushPhoneBtn());
}

void CockpitThemeStudioDialog::openImportPrompt() {
  // The prompt shows once the clipboard has answered, after the click that asked for it is over:
  // the control clicked holds the focus meanwhile, so that the prompt gives it back there.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    if (Gtk::Widget* opener = openingControl(*window); opener && opener->is_ancestor(*this)) opener->grab_focus();
  }
  Gtk::Clipboard::get()->request_text([this, alive = std::weak_ptr<bool>(alive_)](const Glib::ustring& text) {
    if (alive.expired() || closed_) return;
    const std::string clip = text::trimmed(text.raw());
    if (!clip.empty()) importController_->set_text(clip);
    showImportPrompt();
  });
}

void CockpitThemeStudioDialog::showImportPrompt() {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  content->set_spacing(8);
  auto* prompt = Gtk::make_managed<Gtk::Label>(AppStrings::themeStudioImportDialogPrompt());
  prompt->set_xalign(0);
  prompt->set_line_wrap(true);
  keepPhrasesWhole(*prompt);
  content->pack_start(*prompt, Gtk::PACK_SHRINK);
  promptField_ = Gtk::make_managed<Gtk::TextView>(importController_);
  promptField_->set_name("theme_import_field");
  promptField_->set_wrap_mode(Gtk::WRAP_CHAR);
  // Tab leaves the field (a pasted theme needs no typed tab): it would keep the keyboard in it.
  promptField_->set_accepts_tab(false);
  promptField_->set_tooltip_text(AppStrings::themeStudioImportDialogHint());
  addClasses(*promptField_, {"kit-entry"});
  // Read by the prompt above it; framed as the kit's text fields are, the frame lit while it has
  // the focus, and ringed as every other control while the focus came from the keyboard.
  captionControl(*prompt, *promptField_);
  auto* fieldScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  fieldScroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  fieldScroll->set_size_request(-1, units(Len::h(4 * 20)));
  fieldScroll->add(*promptField_);
  auto* fieldFrame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  fieldFrame->set_name("theme_import_field_frame");
  addClasses(*fieldFrame, {"kit-text-field"});
  fieldFrame->pack_start(*fieldScroll, Gtk::PACK_EXPAND_WIDGET);
  promptField_->signal_focus_in_event().connect([fieldFrame](GdkEventFocus*) {
    setClass(*fieldFrame, "focused", true);
    return false;
  });
  promptField_->signal_focus_out_event().connect([fieldFrame](GdkEventFocus*) {
    setClass(*fieldFrame, "focused", false);
    return false;
  });
  Gtk::TextView* field = promptField_;
  fieldFrame->signal_draw().connect(
      [fieldFrame, field](const Cairo::RefPtr<Cairo::Context>& cr) {
        paintFocusRing(*field, cr, 0, 0, fieldFrame->get_allocated_width(), fieldFrame->get_allocated_height(),
                       CornerRadii::all(8), 0);
        return false;
      },
      /*after=*/true);
  // The ring shows once a key is pressed in the window (GTK's visible focus), not only when the
  // focus moves.
  fieldFrame->signal_map().connect([fieldFrame] {
    if (auto* window = dynamic_cast<Gtk::Window*>(fieldFrame->get_toplevel())) {
      window->property_focus_visible().signal_changed().connect(
          sigc::track_obj([fieldFrame] { fieldFrame->queue_draw(); }, *fieldFrame));
    }
  });
  content->pack_start(*fieldFrame, Gtk::PACK_SHRINK);
  auto* hint = Gtk::make_managed<Gtk::Label>(AppStrings::themeStudioImportDialogHint());
  hint->set_xalign(0);
  addClasses(*hint, {"kit-row-subtitle"});
  content->pack_start(*hint, Gtk::PACK_SHRINK);

  auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{
      .title = AppStrings::desktopThemeStudioImportBtn(),
      .icon = MaterialIcons::fileOpen,
      .content = content,
      .confirmLabel = AppStrings::desktopThemeStudioImportBtn(),
      .cancelLabel = AppStrings::commonCancel(),
      .confirmIcon = MaterialIcons::fileOpen,
      .onConfirm = [this] { confirmImportPrompt(); },
      .width = 460});
  dialog->set_name("theme_import_prompt");
  prompt_.show(*dialog);
  promptField_->grab_focus();
}

void CockpitThemeStudioDialog::confirmImportPrompt() {
  const std::string text = importController_->get_text();
  prompt_.close();
  promptField_ = nullptr;
  // Started once the prompt is down, without waiting for it.
  Glib::signal_idle().connect_once([cubit = cubit_, text] {
    if (!cubit->isClosed()) cubit->importFromPathOrJson(text);
  });
}

// ---- opening --------------------------------------------------------------------------------------

CockpitThemeStudioDialog* showCockpitThemeStudioOn(CustomDialogHost& host, int targetPlayerNumber,
                                                   std::optional<CockpitLayoutConfig> currentStudioLayout,
                                                   std::shared_ptr<PairingRoomCubit> room,
                                                   CockpitThemeStudioEnvironment environment) {
  auto cubit = std::make_shared<CockpitThemeStudioCubit>(targetPlayerNumber, std::move(environment));
  auto* dialog = Gtk::make_managed<CockpitThemeStudioDialog>(cubit, std::move(room), std::move(currentStudioLayout),
                                                             [&host] { host.close(); });
  host.showContent(*dialog);
  cubit->loadCatalog();
  return dialog;
}

CockpitThemeStudioDialog* showCockpitThemeStudio(int targetPlayerNumber,
                                                 std::optional<CockpitLayoutConfig> currentStudioLayout) {
  CustomDialogHost* host = RootNavigator::dialogs();
  if (!host) return nullptr;
  auto& registry = getIt();
  std::shared_ptr<PairingRoomCubit> room =
      registry.isRegistered<PairingRoomCubit>() ? registry.get<PairingRoomCubit>() : nullptr;
  const int target = std::clamp(targetPlayerNumber, CockpitThemeStudioCubit::kMinPlayer, CockpitThemeStudioCubit::kMaxPlayer);
  if (!currentStudioLayout && registry.isRegistered<StudioLayoutSource>()) {
    currentStudioLayout = registry.get<StudioLayoutSource>()->currentLayout(target);
  }
  CockpitThemeStudioEnvironment environment;
  if (registry.isRegistered<AuthCubit>()) {
    // A theme the user publishes or exports names the signed-in user; a guest, the computer's user.
    environment.authorName = [auth = std::weak_ptr<AuthCubit>(registry.get<AuthCubit>())] {
      const auto cubit = auth.lock();
      if (!cubit || !cubit->state().isAuthenticated) return std::string();
      return cubit->state().displayName.value_or("");
    };
  }
  if (registry.isRegistered<UrlOpener>()) {
    environment.openFolder = [opener = registry.get<UrlOpener>()](const std::filesystem::path& folder) {
      opener->openFolder(folder.string(), [folder = folder.string()](bool opened) {
        if (!opened) showWarningSnackbar(AppStrings::layoutStudioOpenFolderFailedToast(folder));
      });
    };
  }
  return showCockpitThemeStudioOn(*host, target, std::move(currentStudioLayout), std::move(room),
                                  std::move(environment));
}

}  // namespace kestrune
