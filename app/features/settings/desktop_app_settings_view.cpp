/*
 * Builds the desktop settings page, a sidebar of categories beside a scrolled pane, and keeps it
 * in step with the settings record, the room's ports, the updater, the permissions, the theme and
 * the language. A changed setting reaches the shown rows through binders_, small functions that
 * rows register while they are built. Changes to layout or wording go through scheduleRebuild,
 * after which rebuild discards the content and creates it anew. What must survive that, such as
 * typed ports, port feedback and the updater's last state, is kept in members and not in widgets.
 */
#include "app/features/settings/desktop_app_settings_view.h"

#include <cmath>
#include <utility>

#include "app/core/services/snackbar_service.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/update/app_update_cubit.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_navigation.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/small_views.h"
#include "app/core/views/wrap_box.h"
#include "core/src/common/build_info.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_strings.h"
#include "core/src/localization/string_catalogue.h"
#include "core/src/pairing/dsu_network_utils.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

namespace {

namespace mi = MaterialIcons;
// Glyphs of the rounded icon font the sections use beyond the kit's own set.
constexpr IconGlyph kRestart = mi::g(0xF053);
constexpr IconGlyph kEthernet = mi::g(0xE8BE);
constexpr IconGlyph kLan = mi::g(0xEB2F);
constexpr IconGlyph kCheckIcon = mi::g(0xE5CA);
constexpr IconGlyph kGamepad = mi::g(0xE30F);
constexpr IconGlyph kVibration = mi::g(0xE62D);
constexpr IconGlyph kBattery = mi::g(0xE1A4);
constexpr IconGlyph kSwapIcon = mi::g(0xE8D4);
constexpr IconGlyph kGyro = mi::g(0xE87A);
constexpr IconGlyph kRotate = mi::g(0xE41A);
constexpr IconGlyph kPaletteIcon = mi::g(0xE40A);
constexpr IconGlyph kContrast = mi::g(0xEB37);
constexpr IconGlyph kAspectRatioIcon = mi::g(0xE85B);
constexpr IconGlyph kMotionOff = mi::g(0xE9C0);
constexpr IconGlyph kSystemUpdate = mi::g(0xE62A);
constexpr IconGlyph kVerified = mi::g(0xEF76);
constexpr IconGlyph kBell = mi::g(0xE7F4);
constexpr IconGlyph kDownload = mi::g(0xF090);
constexpr IconGlyph kRefresh = mi::g(0xE5D5);
constexpr IconGlyph kSparkle = mi::g(0xE65F);
constexpr IconGlyph kReplay = mi::g(0xE042);
constexpr IconGlyph kSecurity = mi::g(0xE32A);
constexpr IconGlyph kWarningOutline = mi::g(0xF083);
// How long the reset's toast offers its undo: long enough to find it after seeing what changed.
constexpr std::chrono::milliseconds kResetUndoShownFor{15000};
constexpr IconGlyph kCompass = mi::g(0xE87A);
constexpr IconGlyph kSensors = mi::sensors;


// The label is managed, so the container it is packed into owns it. Wrapping is switched on
// because neither the sidebar nor the pane scrolls sideways, and a long translation would
// otherwise widen the page.
Gtk::Label* settingsLabel(const std::string& text, const char* cssClass) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->get_style_context()->add_class(cssClass);
  label->set_xalign(0.0);
  label->set_line_wrap(true);
  keepPhrasesWhole(*label);
  return label;
}

// Joins the parts into a widget name, so "request_permission" gives "settings_request_permission_"
// followed by the permission's own name. The prefix keeps a row and its two buttons apart, since
// they share that last part.
std::string permissionRowName(AppPermissionType permission, const char* what) {
  return std::string("settings_") + what + "_" + permissionTypeName(permission);
}

}  // namespace

// category_ is read from deps_, not from the parameter, which has been moved from by then; deps_
// must therefore stay declared before category_ in the class. The settings holder is required, as
// it is used unchecked, while the room, updater, permissions and localization may be absent.
// Members are filled before the subscriptions and the first build, because both read them.
DesktopAppSettingsView::DesktopAppSettingsView(SettingsScreenDeps deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), category_(deps_.initialCategory) {
  set_name("desktop_app_settings_view");
  if (deps_.room) roomPorts_ = deps_.room->ports();
  // The text buffers are created once here and handed to each new pair of port fields. A port that
  // is half typed when something rebuilds the page is therefore still there afterwards.
  relayPortController_ = Gtk::EntryBuffer::create(std::to_string(roomPorts_.baseRelayPort));
  roomPortController_ = Gtk::EntryBuffer::create(std::to_string(roomPorts_.roomPort));
  // Without the updater the group shows the idle texts for this build's version.
  updateState_ = deps_.update ? deps_.update->state() : AppUpdateState::initial(std::string(buildVersion()));

  // The subscriptions below capture this together with this weak token. A callback that runs after
  // the destructor has reset alive_ finds the token expired and returns before touching a member.
  std::weak_ptr<bool> alive = alive_;
  settingsSubscription_ = deps_.settings->listen([this, alive](const DsuSettings& s) {
    if (!alive.expired()) onSettings(s);
  });
  if (deps_.room) {
    roomSubscription_ = deps_.room->listenPorts([this, alive](const RoomPortsView& ports) {
      if (!alive.expired()) onRoomPorts(ports);
    });
  }
  if (deps_.update) {
    updateSubscription_ = deps_.update->listen([this, alive](const AppUpdateState& state) {
      // The token is tested first because the comparison already reads a member. An unchanged
      // state stops here, which spares a rebuild that would draw the same rows.
      if (alive.expired() || state == updateState_) return;
      updateState_ = state;
      // Only a check asked for with this page's button ends in a toast; background checks change
      // the row silently. The flag stays set while the status is checking and is cleared by the
      // first other status, so one press gives at most one toast.
      if (updateCheckAsked_ && state.status != AppUpdateStatus::checking) {
        updateCheckAsked_ = false;
        if (const auto notice = presentUpdateCheckEnd(state)) {
          const std::string title = AppStrings::desktopCheckForUpdatesBtn();
          switch (notice->kind) {
            case UpdateCheckNotice::Kind::success: showSuccessSnackbar(notice->message, title); break;
            case UpdateCheckNotice::Kind::info: showInfoSnackbar(notice->message, title); break;
            case UpdateCheckNotice::Kind::error: showErrorSnackbar(notice->message, title); break;
          }
        }
      }
      // Runs for each changed state, with or without a toast, because the update rows have no
      // binder and are drawn from updateState_ when they are built.
      scheduleRebuild();
    });
  }
  if (deps_.listenCategory) {
    // Lets the owner switch the section from outside. It takes the same way as a click in the
    // sidebar, except that onCategorySelected is not called, so the owner is not told of its own
    // change.
    categorySubscription_ = deps_.listenCategory([this, alive](SettingsCategory category) {
      if (!alive.expired()) showCategory(category);
    });
  }
  if (deps_.permissions) {
    // The notice carries no data: the permission rows ask for each status again when they are
    // rebuilt.
    permissionSubscription_ = deps_.permissions->listen([this, alive] {
      if (!alive.expired()) scheduleRebuild();
    });
  }
  // A brightness, motion or density change rebuilds the screen (its own colours and lengths); the
  // kit follows a window resize by itself.
  shownTheme_ = ThemeController::instance().theme();
  // The signal also comes when the theme value is the same as before. Comparing with shownTheme_
  // drops those notices, so a window resize does not throw the rows away.
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    if (ThemeController::instance().theme() == shownTheme_) return;
    shownTheme_ = ThemeController::instance().theme();
    scheduleRebuild();
  });
  if (deps_.localization) {
    // The texts are fixed when the rows are created, so a new language needs a rebuild. This
    // listener captures this without the token, which is why the destructor has to remove it by
    // its handle.
    localeListener_ = deps_.localization->addListener([this](std::string_view) { scheduleRebuild(); });
  }
  // The first build is made directly and not from the idle callback, so the page already has its
  // content when the constructor returns.
  rebuild();
}

// The token goes first, which turns late answers from the holders away. The theme signal, the idle
// callback, the scroll handler and the locale listener capture this without checking the token, so
// they are disconnected one by one.
DesktopAppSettingsView::~DesktopAppSettingsView() {
  alive_.reset();
  themeChanged_.disconnect();
  pendingRebuild_.disconnect();
  restoreScroll_.disconnect();
  if (deps_.localization && localeListener_) deps_.localization->removeListener(localeListener_);
}

// The category is stored at once and only the drawing waits, so several calls in one turn of the
// loop end on the last one. Asking for the shown category does nothing and keeps its scroll
// position.
void DesktopAppSettingsView::showCategory(SettingsCategory category) {
  if (category == category_) return;
  category_ = category;
  scheduleRebuild();
}

// Rebuilds wait for the loop: the change may come from a control inside what is rebuilt.
void DesktopAppSettingsView::scheduleRebuild() {
  // One queued rebuild serves all changes that come before it runs, since it reads the current
  // state at that moment. A theme and a language changed together cost one rebuild, not two.
  if (pendingRebuild_.connected()) return;
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    // False removes the idle source after one run; true would rebuild the page on every idle turn.
    return false;
  });
}

void DesktopAppSettingsView::rebuild() {
  // A choice made from the keyboard (a theme, a density, a language) keeps the focus on its
  // control, built anew.
  FocusKeeper keep(*this);
  // Clears the queued rebuild so that a later change can queue a new one, and drops a scroll
  // restore that is still waiting on the adjustment of the old pane.
  pendingRebuild_.disconnect();
  restoreScroll_.disconnect();
  // A change made on the shown section (a switch, a check, a language) rebuilds it: it comes back
  // scrolled where it was. Another section starts at its top.
  double keptScroll = 0;
  // paneCategory_ is the category that was last built, while category_ may already be the next
  // one. They are equal when the same section is refreshed and differ after a sidebar choice, in
  // which case the position stays 0. On the first build there is no scroller to ask.
  if (paneScroller_ && paneCategory_ == category_) keptScroll = paneScroller_->get_vadjustment()->get_value();
  // These three refer to widgets inside the old content, the binders through raw row pointers.
  // They are emptied before that content is destroyed, so a settings or port notice cannot reach a
  // row that no longer exists.
  paneScroller_ = nullptr;
  binders_.clear();
  feedbackLabel_ = nullptr;
  if (content_) {
    // Destroyed, not only removed: a reference GTK still keeps (the clicked entry, the focus) must
    // not keep the old rows, and the holders they reach, alive.
    discardWidget(*content_);
    content_ = nullptr;
  }
  // The sidebar takes three parts of the width and the pane seven.
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  // Ten equal columns carry the split: the sidebar spans 3 and the pane 7. A grid 1000 pixels wide
  // gives them 300 and 700, as long as neither needs more for its contents.
  grid->set_column_homogeneous(true);
  Gtk::Widget* sidebar = buildSidebar();
  Gtk::Widget* pane = buildPane();
  sidebar->set_vexpand(true);
  pane->set_vexpand(true);
  pane->set_hexpand(true);
  grid->attach(*sidebar, 0, 0, 3, 1);
  grid->attach(*pane, 3, 0, 7, 1);
  grid->set_hexpand(true);
  grid->set_vexpand(true);
  auto* card = Gtk::make_managed<CustomSurfaceCard>(*grid, SurfaceCardOptions{Insets{0, 0, 0, 0}});
  card->set_name("settings_card");
  pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  content_ = card;
  show_all();
  // Runs the freshly registered binders once against the current record. Rows whose value was read
  // earlier in the build are thereby brought to the same state as after a change notice.
  onSettings(deps_.settings->state());
  // Recorded only now, after the old value has served the comparison above. The next rebuild uses
  // it to tell a refresh from a change of section.
  paneCategory_ = category_;
  if (keptScroll > 0 && paneScroller_) {
    // The new section has no height before it is laid out: the place is taken back as its
    // adjustment grows, and left alone once reached.
    Glib::RefPtr<Gtk::Adjustment> adjustment = paneScroller_->get_vadjustment();
    // The target is capped at the furthest position the present height allows. With a kept
    // position of 600 and a page of 400, an upper bound of 700 gives 300 and the handler stays
    // connected; once the bound reaches 1000 the value becomes 600 and it disconnects.
    auto restore = [this, adjustment, keptScroll] {
      adjustment->set_value(std::min(keptScroll, adjustment->get_upper() - adjustment->get_page_size()));
      if (adjustment->get_value() >= keptScroll) restoreScroll_.disconnect();
    };
    restoreScroll_ = adjustment->signal_changed().connect(restore);
    // Called once by hand for a pane that is already tall enough. The connection has to be stored
    // before this call, because the handler disconnects itself through restoreScroll_.
    restore();
  }
}

// Stacks a fixed title, a scrolled list of categories and a fixed bottom block. Only the list
// scrolls, so the account button and the reset stay in reach in a low window.
Gtk::Widget* DesktopAppSettingsView::buildSidebar() {
  const auto& colors = ThemeController::instance().colors();
  auto* sidebar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  sidebar->set_name("settings_sidebar");
  overrideWidgetCss(*sidebar, "background-color: " + colors.surface.css() + "; border-right: 1px solid " +
                                  colors.border.css() + "; border-radius: 12px 0 0 12px;");
  const int pad = px(Len::r(14));
  sidebar->set_margin_top(0);

  auto* title = settingsLabel(AppStrings::desktopSettingsTitle(), "text-titleMd");
  title->set_margin_start(pad);
  title->set_margin_end(pad);
  title->set_margin_top(pad);
  title->set_margin_bottom(px(Len::h(10)));
  sidebar->pack_start(*title, Gtk::PACK_SHRINK);

  auto* entries = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(4)));
  // The rumble category opens the same section as sticks and triggers, so that entry is marked for
  // both. Without this mapping, opening the page on rumble would mark no entry as its own section.
  const SettingsCategory shown = category_ == SettingsCategory::rumblePower ? SettingsCategory::sticksTriggers : category_;
  for (const SettingsSidebarEntry& entry : settingsSidebarEntries()) {
    const SettingsCategory category = entry.category;
    // The owner is told before the page switches. If it answers through listenCategory,
    // showCategory has already stored the category by the time of the second call, which then
    // returns early.
    auto* item = Gtk::make_managed<CustomSidebarItem>(entry.icon, entry.label, category == shown, [this, category] {
      if (deps_.onCategorySelected) deps_.onCategorySelected(category);
      showCategory(category);
    });
    item->set_name(std::string("settings_sidebar_") + settingsCategoryName(category));
    wrapInsteadOfEllipsis(item->label(), Gtk::JUSTIFY_LEFT);
    entries->pack_start(*item, Gtk::PACK_SHRINK);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*entries);
  entries->set_margin_start(px(Len::w(8)));
  entries->set_margin_end(px(Len::w(8)));
  sidebar->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(6)));
  bottom->set_margin_start(pad);
  bottom->set_margin_end(pad);
  bottom->set_margin_bottom(pad);
  // The account button's place: filled by the account screens when they are there. The profile
  // section has the account's own row with the same button, so beside it the sidebar has none.
  auto* accountSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  accountSlot->set_name("settings_account_slot");
  const bool accountRowShown = category_ == SettingsCategory::profile && deps_.buildProfileSection;
  if (deps_.buildAccountButton && !accountRowShown) {
    // The builder may return null, and the slot then stays in place but empty. The slot is made in
    // either case, so the bottom block has the same structure with and without an account.
    if (Gtk::Widget* account = deps_.buildAccountButton()) accountSlot->pack_start(*account, Gtk::PACK_SHRINK);
  }
  bottom->pack_start(*accountSlot, Gtk::PACK_SHRINK);
  auto* reset = Gtk::make_managed<CustomTextButtonDestructive>(
      TextButtonOptions{kRestart, AppStrings::desktopResetDefaultsBtn(), [this] { resetToDefaults(); }});
  reset->set_name("settings_reset_defaults_button");
  // Two lines rather than an ellipsis where the sidebar is narrow.
  wrapInsteadOfEllipsis(reset->label());
  bottom->pack_start(*reset, Gtk::PACK_SHRINK);
  // Packed from the end, which holds the block at the lower edge while the scroller takes the
  // height between it and the title.
  sidebar->pack_end(*bottom, Gtk::PACK_SHRINK);
  return sidebar;
}

// Puts the section's heading and its groups into one column, so both scroll together. The returned
// scroller is also kept in paneScroller_, from which the next rebuild reads the position.
Gtk::Widget* DesktopAppSettingsView::buildPane() {
  const auto& colors = ThemeController::instance().colors();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(14)));
  const int pad = px(Len::r(18));
  column->set_margin_start(pad);
  column->set_margin_end(pad);
  column->set_margin_top(pad);
  column->set_margin_bottom(pad);
  auto* heading = settingsLabel(settingsSectionHeading(category_), "text-headlineMd");
  heading->set_name("settings_section_heading");
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  // A section can be null, for example the profile without a builder or the permissions without
  // their link. The pane then shows its heading alone.
  if (Gtk::Widget* section = buildSection()) column->pack_start(*section, Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  paneScroller_ = scroller;
  scroller->set_name("settings_section_pane");
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column);
  overrideWidgetCss(*scroller, "background-color: " + colors.background.css() + "; border-radius: 0 12px 12px 0;");
  return scroller;
}

// Picks the builder for the current category. The record is passed by reference and read only
// while building; later values reach the rows through their binders, so no builder may keep this
// reference in a callback.
Gtk::Widget* DesktopAppSettingsView::buildSection() {
  const DsuSettings& settings = deps_.settings->state();
  switch (category_) {
    case SettingsCategory::profile:
      return deps_.buildProfileSection ? deps_.buildProfileSection() : nullptr;
    case SettingsCategory::networkDsu: return buildNetworkDsuSection(settings);
    case SettingsCategory::systemOnboarding: return buildAppearanceAndSystemSection(settings);
    case SettingsCategory::gyroscope: return buildGyroscopeSection(settings);
    case SettingsCategory::sticksTriggers:
    case SettingsCategory::rumblePower: return buildControllerAndHapticsSection(settings);
    case SettingsCategory::diagnostics: return buildPermissionsAndDriversSection();
  }
  return nullptr;
}

// Null groups are skipped, so a caller can list an optional group without testing it first. The
// others keep the order of the list.
Gtk::Widget* DesktopAppSettingsView::sectionOf(std::vector<Gtk::Widget*> groups) {
  auto* section = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(16)));
  section->set_name("settings_section");
  for (Gtk::Widget* group : groups) {
    if (group) section->pack_start(*group, Gtk::PACK_SHRINK);
  }
  return section;
}

// ---- rows bound to the record -------------------------------------------------------------

CustomGroupedListItem* DesktopAppSettingsView::switchRow(const char* field, std::string title, std::string subtitle,
                                                         IconGlyph icon, bool DsuSettings::*member,
                                                         void (SettingsCubit::*setter)(bool)) {
  // The holder is captured here and not the view, as the callback needs nothing else. The member
  // pointer says which field to show and the setter which call writes it; the two must name the
  // same setting, or the switch would jump back after a click.
  auto settings = deps_.settings;
  auto* row = CustomGroupedListItem::switchRow({std::move(title), std::move(subtitle), RowLeading{icon}},
                                               settings->state().*member,
                                               [settings, setter](bool value) { ((*settings).*setter)(value); });
  row->set_name(std::string("settings_row_") + field);
  // Brings changes from elsewhere, such as a reset or its undo, into the switch. The raw row
  // pointer is valid until rebuild empties binders_, which happens before the rows are destroyed.
  binders_.push_back([row, member](const DsuSettings& s) { row->setSwitchValue(s.*member); });
  return row;
}

CustomGroupedListItem* DesktopAppSettingsView::sliderRow(const char* field, std::string title, IconGlyph icon,
                                                         const SettingsSliderRange& range, double DsuSettings::*member,
                                                         void (SettingsCubit::*setter)(double),
                                                         std::string (*label)(double)) {
  // Works like switchRow for a number: range gives the limits and steps, and label turns the value
  // into the text beside the thumb. The options start from the stored value, so the slider opens
  // where the record stands.
  auto settings = deps_.settings;
  const double value = settings->state().*member;
  SliderOptions options;
  options.value = value;
  options.min = range.min;
  options.max = range.max;
  options.divisions = range.divisions;
  // Written on every movement of the thumb, so the record follows the drag.
  options.onChanged = [settings, setter](double v) { ((*settings).*setter)(v); };
  auto* row = CustomGroupedListItem::slider({std::move(title), std::nullopt, RowLeading{icon}}, label(value), options);
  row->set_name(std::string("settings_row_") + field);
  // Value and text are set together from the same field. During a drag the setter changes the
  // record, and its notice comes back here to renew the text.
  binders_.push_back([row, member, label](const DsuSettings& s) { row->setSliderValue(s.*member, label(s.*member)); });
  return row;
}

// Gives the record to the rows of the shown section; other sections have no binders, as they are
// not built. Nothing is created or removed here, so the control in use keeps its focus and its
// drag.
void DesktopAppSettingsView::onSettings(const DsuSettings& settings) {
  for (const Binder& bind : binders_) bind(settings);
}

// ---- network -----------------------------------------------------------------------------

Gtk::Widget* DesktopAppSettingsView::buildPortField(const Glib::RefPtr<Gtk::EntryBuffer>& controller,
                                                    const std::string& label, const char* name) {
  // The buffer belongs to the view and is only lent to the field. applyPorts can thus read the
  // typed text from the buffer without knowing the widget, and writing a port into it shows in the
  // field at once.
  TextFieldOptions options;
  options.controller = controller;
  options.label = label;
  options.keyboardType = InputKind::number;
  auto* field = Gtk::make_managed<CustomTextField>(options);
  field->set_name(name);
  // The inner entry gets a name of its own, for instance "settings_relay_port_field_entry", so the
  // box and the place where text is typed can be told apart.
  field->entry().set_name(std::string(name) + "_entry");
  // Side by side in the narrow pane of the smallest window, a long caption wraps rather than
  // widening the page past the window; the two entries stay level.
  field->caption().set_line_wrap(true);
  keepPhrasesWhole(field->caption());
  // Breaks between words where it can, and inside a word only when that word alone is wider than
  // the field, as long compound words in some languages may be.
  field->caption().set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  field->set_valign(Gtk::ALIGN_END);
  return field;
}

Gtk::Widget* DesktopAppSettingsView::buildNetworkDsuSection(const DsuSettings& settings) {
  const auto& colors = ThemeController::instance().colors();

  std::vector<CustomSegmentOption<int>> presets;
  for (int port : kPortPresets) {
    // The first preset is shown with the word for the default, the others with their number. The
    // value behind each segment is the port itself, so the callback needs no table.
    presets.push_back({port, port == kPortPresets[0] ? AppStrings::desktopNetPortDefaultLabel() : std::to_string(port)});
  }
  // Selects by the relay port the room reports, not by the typed text. A click passes the relay
  // port alone; the room port then has no preset, and the text of its field goes along to
  // applyPorts.
  auto* presetRow = CustomGroupedListItem::segmented<int>(
      {AppStrings::desktopNetQuickPresetTitle(), AppStrings::desktopNetQuickPresetSub(), RowLeading{kLan, colors.accent}},
      presets, selectedPortPreset(roomPorts_.baseRelayPort), [this](const int& port) { applyPorts(port); }, true);
  presetRow->set_name("settings_row_portPreset");

  auto* fields = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(12)));
  fields->set_homogeneous(true);
  fields->pack_start(*buildPortField(relayPortController_, AppStrings::desktopNetEmulatorPortLabel(),
                                     "settings_relay_port_field"));
  fields->pack_start(*buildPortField(roomPortController_, AppStrings::desktopNetRoomPortLabel(), "settings_room_port_field"));

  // Starts empty and is filled by showPortFeedback below, once it sits in its row. The member
  // points to this label until the next rebuild clears it.
  feedbackLabel_ = settingsLabel("", "text-bodyBase");
  feedbackLabel_->set_name("settings_port_feedback");
  feedbackLabel_->set_hexpand(true);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(8)));
  buttons->set_halign(Gtk::ALIGN_END);
  // Passes both ports as presets, unlike the row above, so the defaults do not depend on what
  // stands in the two fields.
  auto* defaults = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
      .label = AppStrings::desktopNetDefaultsBtn(), .leadingIcon = kRestart,
      .onPressed = [this] { applyPorts(SettingsPortLimits::kDefaultRelay, SettingsPortLimits::kDefaultRoom); }});
  defaults->set_name("settings_default_ports_button");
  auto* apply = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{
      .label = AppStrings::desktopNetApplyPortsBtn(), .leadingIcon = kCheckIcon, .onPressed = [this] { applyPorts(); }});
  apply->set_name("settings_apply_ports_button");
  buttons->pack_start(*defaults, Gtk::PACK_SHRINK);
  buttons->pack_start(*apply, Gtk::PACK_SHRINK);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(8)));
  line->pack_start(*feedbackLabel_, Gtk::PACK_SHRINK);
  line->pack_start(*buttons, Gtk::PACK_SHRINK);

  auto* custom = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(12)));
  custom->pack_start(*fields, Gtk::PACK_SHRINK);
  custom->pack_start(*line, Gtk::PACK_SHRINK);
  auto* portsRow = CustomGroupedListItem::custom(*custom, Insets{NumericPaddingExtension::w(12), NumericPaddingExtension::h(10),
                                                                 NumericPaddingExtension::w(12), NumericPaddingExtension::h(10)});
  portsRow->set_name("settings_row_ports");
  // Fills the new label from the members. The result of the last apply thus survives the rebuild
  // that a changed relay port sets off.
  showPortFeedback();

  // The second number is the time between two sends in whole milliseconds: 1000 / 250 = 4 and 1000
  // / 125 = 8, while 1000 / 60 = 16.7 is cut to 16.
  const std::vector<CustomSegmentOption<DsuBroadcastRateMode>> rates{
      {DsuBroadcastRateMode::eventDriven, AppStrings::desktopNetRateEventDriven()},
      {DsuBroadcastRateMode::hz250, AppStrings::desktopNetRateHz(250, 4)},
      {DsuBroadcastRateMode::hz125, AppStrings::desktopNetRateHz(125, 8)},
      {DsuBroadcastRateMode::hz60, AppStrings::desktopNetRateHz(60, 16)}};
  auto settingsHolder = deps_.settings;
  auto* rateRow = CustomGroupedListItem::segmented<DsuBroadcastRateMode>(
      {AppStrings::desktopNetBroadcastRateTitle(), AppStrings::desktopNetBroadcastRateSub(), RowLeading{mi::speed}}, rates,
      settings.broadcastRateMode,
      [settingsHolder](const DsuBroadcastRateMode& mode) { settingsHolder->setBroadcastRateMode(mode); }, true);
  rateRow->set_name("settings_row_broadcastRateMode");
  // The enum's numeric value is used as the segment's index. The list above must therefore stay in
  // the order of the enumerators, or a change from elsewhere would mark the wrong rate.
  binders_.push_back([rateRow](const DsuSettings& s) {
    rateRow->segmentedControl()->setSelectedIndex(static_cast<int>(s.broadcastRateMode));
  });

  auto* group = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{presetRow, portsRow, rateRow},
      GroupedListOptions{.title = AppStrings::desktopNetPortsSection(), .icon = kEthernet, .bordered = true});
  return sectionOf({group});
}

void DesktopAppSettingsView::showPortFeedback() {
  // The label exists only while the network section is built. A result that arrives on another
  // section stays in the members and is shown when this section is opened again.
  if (!feedbackLabel_) return;
  // Success reads green, a refusal in the error colour, the plain status line secondary.
  Argb AppColors::*role = &AppColors::textSecondary;
  // A stored result takes precedence over the status line, which appears only while no apply has
  // reported yet. Its text and its outcome are kept separately, so the same label can show a
  // refusal or a success.
  if (portFeedback_) {
    feedbackLabel_->set_text(*portFeedback_);
    role = portFeedbackApplied_ ? &AppColors::green : &AppColors::error;
  } else {
    feedbackLabel_->set_text(lanStatusLine(roomPorts_));
  }
  // The role is a pointer to a colour member, looked up in the palette the function is given. The
  // choice made above is therefore the meaning of the colour and not a fixed value.
  overrideWidgetCss(*feedbackLabel_, [role](const AppColors& c) { return "color: " + (c.*role).css() + ";"; });
}

void DesktopAppSettingsView::onRoomPorts(const RoomPortsView& ports) {
  if (ports == roomPorts_) return;  // the room publishes every change; most are not about ports
  // Stores the new ports before anything else runs, as the feedback line and the rebuild both read
  // roomPorts_. The old value is kept to find out what changed.
  const RoomPortsView previous = std::exchange(roomPorts_, ports);
  // Each field is rewritten only when its own port changed. If just the host's addresses change,
  // or only the other port, text the user is typing here is left alone.
  if (ports.baseRelayPort != previous.baseRelayPort) relayPortController_->set_text(std::to_string(ports.baseRelayPort));
  if (ports.roomPort != previous.roomPort) roomPortController_->set_text(std::to_string(ports.roomPort));
  // Only whether some address can be reached counts, not which one. Going from one reachable
  // address to another changes nothing in the permission rows, while losing the last one does.
  const bool reachChanged = DsuNetworkUtils::anyReachableAddress(ports.hostIps) !=
                            DsuNetworkUtils::anyReachableAddress(previous.hostIps);
  if (ports.baseRelayPort != previous.baseRelayPort && category_ == SettingsCategory::networkDsu) {
    scheduleRebuild();  // the preset row follows the relay port
  } else if (reachChanged && category_ == SettingsCategory::diagnostics) {
    scheduleRebuild();  // the local network's row follows whether a network is up
  } else {
    // No rebuild is needed here: the status line may name something that changed, and this renews
    // it in place. The rebuild of the network section above needs no such call, because the
    // section fills its own label.
    showPortFeedback();
  }
}

void DesktopAppSettingsView::applyPorts(std::optional<int> presetRelayPort, std::optional<int> presetRoomPort) {
  // The room owns the ports, so without one there is nothing to apply and the feedback stays as it
  // was.
  if (!deps_.room) return;
  std::weak_ptr<bool> alive = alive_;
  // The qualifier is needed: inside the class the plain name finds this method and hides the free
  // function. Presets and typed texts are passed side by side, an empty preset meaning that this
  // port was not chosen by a button.
  kestrune::applyPorts(*deps_.room, deps_.settings, presetRelayPort, relayPortController_->get_text().raw(),
                       presetRoomPort, roomPortController_->get_text().raw(),
                       [this, alive](const PortApplyResult& result) {
                         if (alive.expired()) return;  // the record is updated; the view is gone
                         // The fields take over the ports that were really set. After a refusal
                         // they keep what was typed, so the user can correct it instead of
                         // starting again.
                         if (result.applied) {
                           relayPortController_->set_text(std::to_string(result.ports.baseRelayPort));
                           roomPortController_->set_text(std::to_string(result.ports.roomPort));
                         }
                         // Both members are set before the label is refreshed, since
                         // showPortFeedback reads nothing else about the result. They also hold it
                         // for a section that is built later.
                         portFeedback_ = result.feedback;
                         portFeedbackApplied_ = result.applied;
                         showPortFeedback();
                       });
}

// Saves the present state, resets the record, the look and the ports, then offers the way back in
// a toast. No question is asked first, so the saved copies are what makes the reset reversible.
void DesktopAppSettingsView::resetToDefaults() {
  // Read before the reset and the toast can move the focus. It decides whether the toast takes the
  // focus, so that a keyboard user reaches the undo while someone using the mouse is not
  // interrupted.
  const bool fromKeyboard = activatedFromKeyboard();
  // A copy, not a reference: the holder's own state is about to be overwritten. The ports are
  // copied below for the same reason, as the apply call replaces roomPorts_.
  const DsuSettings before = deps_.settings->state();
  const RoomPortsView portsBefore = roomPorts_;
  deps_.settings->resetToDefaults();
  // The room shows the player's look to the phones too: forget it there as well.
  if (deps_.room) deps_.room->clearLocalPlayerAppearance();
  // Goes through the same path as the defaults button, so the fields and the feedback line follow
  // the outcome. Without a room it returns at once and only the record is reset.
  applyPorts(SettingsPortLimits::kDefaultRelay, SettingsPortLimits::kDefaultRoom);
  // Immediate, and undone from its toast: the record, the room's ports and the look as they were.
  SnackbarAction undo{AppStrings::layoutStudioUndoTooltip(),
                      [settings = deps_.settings, room = deps_.room, before, portsBefore] {
                        // The action holds the holders and the saved copies but not the view, so
                        // it still works when the settings have been closed while the toast is up.
                        settings->restore(before);
                        // Without a room the record is all there is to bring back. With one, the
                        // look is taken from the saved record, while the ports come from their own
                        // copy because the room is what holds both of them.
                        if (!room) return;
                        room->restoreLocalPlayerAppearance(before.playerDisplayName, before.playerAvatarUrl,
                                                           before.playerCardBackgroundId);
                        // Asks the room for the old ports and writes the relay port it answers
                        // with into the record. Record and room thus agree even if the room
                        // reports another port than the one requested.
                        room->updateNetworkPorts(portsBefore.baseRelayPort, portsBefore.roomPort,
                                                 [settings](const RoomPortsView& ports) { settings->setPort(ports.baseRelayPort); });
                      },
                      kResetUndoShownFor,
                      /*takesFocus=*/fromKeyboard,
                      /*answersUndoKey=*/true};
  showSnackbar(AppStrings::desktopSettingsResetBody(), AppStrings::desktopResetDefaultsBtn(), SnackbarType::success,
               std::move(undo));
}

// ---- controller and gyroscope ---------------------------------------------------------------

Gtk::Widget* DesktopAppSettingsView::buildControllerAndHapticsSection(const DsuSettings&) {
  // Each helper call creates a row and registers its binder at the same time, so these rows need
  // no further wiring. The string names the widget, and the member and setter after it must belong
  // to the same field.
  auto* deadzones = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{
          sliderRow("leftStickDeadzone", AppStrings::desktopLeftStickDzTitle(), kGamepad, kStickDeadzoneSlider,
                    &DsuSettings::leftStickDeadzone, &SettingsCubit::setLeftStickDeadzone, percentLabel),
          sliderRow("rightStickDeadzone", AppStrings::desktopRightStickDzTitle(), kGamepad, kStickDeadzoneSlider,
                    &DsuSettings::rightStickDeadzone, &SettingsCubit::setRightStickDeadzone, percentLabel),
          sliderRow("triggerDeadzone", AppStrings::desktopTriggerDzTitle(), kGamepad, kTriggerDeadzoneSlider,
                    &DsuSettings::triggerDeadzone, &SettingsCubit::setTriggerDeadzone, percentLabel)},
      GroupedListOptions{.title = AppStrings::desktopDeadzonesSection(), .icon = kGamepad, .bordered = true});
  // The strength slider is built whether or not rumble is switched on, so its value can be set
  // beforehand and is not lost when the switch goes off.
  auto* haptics = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{
          switchRow("rumbleEnabled", AppStrings::desktopRumbleTitle(), AppStrings::desktopRumbleSub(), kVibration,
                    &DsuSettings::rumbleEnabled, &SettingsCubit::setRumbleEnabled),
          sliderRow("rumbleStrength", AppStrings::desktopRumbleIntensityTitle(), kVibration, kRumbleStrengthSlider,
                    &DsuSettings::rumbleStrength, &SettingsCubit::setRumbleStrength, percentLabel),
          switchRow("reportRealBattery", AppStrings::desktopReportBatteryTitle(), AppStrings::desktopReportBatterySub(),
                    kBattery, &DsuSettings::reportRealBattery, &SettingsCubit::setReportRealBattery)},
      GroupedListOptions{.title = AppStrings::desktopHapticsBatterySection(), .icon = kVibration, .bordered = true});
  return sectionOf({deadzones, haptics});
}

Gtk::Widget* DesktopAppSettingsView::buildGyroscopeSection(const DsuSettings&) {
  // Sensitivity and deadzone each bring their own label function, since their values are not shown
  // as percentages like those of the sticks. The row uses that function both for the first text
  // and for later changes.
  auto* sensors = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{
          switchRow("gyroEnabled", AppStrings::desktopGyroTitle(), AppStrings::desktopGyroSub(), kGyro,
                    &DsuSettings::gyroEnabled, &SettingsCubit::setGyroEnabled),
          switchRow("accelEnabled", AppStrings::desktopAccelTitle(), AppStrings::desktopAccelSub(), kSensors,
                    &DsuSettings::accelEnabled, &SettingsCubit::setAccelEnabled),
          sliderRow("gyroSensitivity", AppStrings::desktopGyroSensTitle(), kGyro, kGyroSensitivitySlider,
                    &DsuSettings::gyroSensitivity, &SettingsCubit::setGyroSensitivity, sensitivityLabel),
          sliderRow("gyroDeadzone", AppStrings::desktopGyroDeadzoneTitle(), kGyro, kGyroDeadzoneSlider,
                    &DsuSettings::gyroDeadzone, &SettingsCubit::setGyroDeadzone, gyroDeadzoneLabel)},
      GroupedListOptions{.title = AppStrings::desktopMotionSensorsSection(), .icon = kSensors, .bordered = true});
  // Each axis has its own flag in the record and its own row, so inverting one leaves the other
  // two as they are. The portrait rotation is a separate switch next to them.
  auto* inversion = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{
          switchRow("invertGyroPitch", AppStrings::desktopInvertPitchTitle(), AppStrings::desktopInvertPitchSub(), kSwapIcon,
                    &DsuSettings::invertGyroPitch, &SettingsCubit::setInvertGyroPitch),
          switchRow("invertGyroYaw", AppStrings::desktopInvertYawTitle(), AppStrings::desktopInvertYawSub(), kSwapIcon,
                    &DsuSettings::invertGyroYaw, &SettingsCubit::setInvertGyroYaw),
          switchRow("invertGyroRoll", AppStrings::desktopInvertRollTitle(), AppStrings::desktopInvertRollSub(), kSwapIcon,
                    &DsuSettings::invertGyroRoll, &SettingsCubit::setInvertGyroRoll),
          switchRow("rotateGyroInPortrait", AppStrings::rotateGyroInPortraitTitle(),
                    AppStrings::rotateGyroInPortraitSubtitle(), kRotate, &DsuSettings::rotateGyroInPortrait,
                    &SettingsCubit::setRotateGyroInPortrait)},
      GroupedListOptions{.title = AppStrings::desktopAxisInversionSection(), .icon = kSwapIcon, .bordered = true});
  return sectionOf({sensors, inversion});
}

// ---- appearance, update, setup ----------------------------------------------------------------

Gtk::Widget* DesktopAppSettingsView::buildAppearanceAndSystemSection(const DsuSettings& settings) {
  const auto& colors = ThemeController::instance().colors();
  auto settingsHolder = deps_.settings;

  // The stored mode passes through shownThemeMode, because the row offers only dark and light and
  // needs one of them as its selection.
  auto* themeRow = CustomGroupedListItem::segmented<ThemeMode>(
      {AppStrings::desktopAppColorThemeTitle(), AppStrings::desktopAppColorThemeSub(), RowLeading{kContrast, colors.accent}},
      {{ThemeMode::dark, AppStrings::desktopThemeDark()}, {ThemeMode::light, AppStrings::desktopThemeLight()}},
      shownThemeMode(settings.themeMode), [settingsHolder](const ThemeMode& mode) { settingsHolder->setThemeMode(mode); });
  themeRow->set_name("settings_row_themeMode");
  // Index 1 is light and 0 is dark, following the order of the options above; swapping those means
  // swapping these numbers. The same mapping as at the build is used, so row and record cannot
  // disagree about a mode that has no segment.
  binders_.push_back([themeRow](const DsuSettings& s) {
    themeRow->segmentedControl()->setSelectedIndex(shownThemeMode(s.themeMode) == ThemeMode::light ? 1 : 0);
  });

  // Without the localization object the locale of the active text catalogue is used, so the flag
  // and the selected segment still match the texts on screen. Choosing a language then has no
  // effect, as the callback tests for the object.
  const std::string current = deps_.localization ? deps_.localization->currentLocale()
                                                  : StringCatalogue::active().locale();
  std::vector<CustomSegmentOption<std::string>> languages;
  // Each segment needs a flag widget of its own, because a GTK widget can have only one parent.
  // The larger flag in front of the row is a further one, for the current language.
  for (const LanguageOption& option : kLanguageOptions) {
    languages.push_back({option.code, option.label, Gtk::make_managed<LanguageFlag>(option.code, px(Len::r(16)), px(Len::r(11)))});
  }
  auto* flag = Gtk::make_managed<LanguageFlag>(current, px(Len::r(22)), px(Len::r(15)));
  AppLocalization* localization = deps_.localization;
  auto* languageRow = CustomGroupedListItem::segmented<std::string>(
      {AppStrings::desktopAppLanguageTitle(), AppStrings::desktopAppLanguageSub(), RowLeading{std::nullopt, std::nullopt, flag}},
      languages, selectedLanguage(current),
      [localization](const std::string& code) {
        if (localization) localization->setLocale(code);
      },
      true);
  languageRow->set_name("settings_row_language");
  // Each language translates the whole program: arrows only move to one, Space or Enter takes it.
  languageRow->segmentedControl()->setArrowsMoveFocusOnly(true);

  // Prefers what the owner reports and falls back to the density in use. The row has no binder, as
  // density is not read from the record here; a change of it rebuilds the page through the theme
  // signal.
  const AppUiDensity density = deps_.density ? deps_.density() : activeDensity();
  auto setDensity = deps_.setUiDensity;
  auto* densityRow = CustomGroupedListItem::segmented<AppUiDensity>(
      {AppStrings::desktopAppDensityTitle(), AppStrings::desktopAppDensitySub(), RowLeading{kAspectRatioIcon}},
      {{AppUiDensity::compact, AppStrings::desktopDensityCompact()},
       {AppUiDensity::comfortable, AppStrings::desktopDensityComfort()},
       {AppUiDensity::handheld, AppStrings::desktopDensityHandheld()}},
      density, [setDensity](const AppUiDensity& d) {
        if (setDensity) setDensity(d);
      });
  densityRow->set_name("settings_row_uiDensity");

  auto* reduceMotion = switchRow("reduceMotion", AppStrings::desktopReduceMotionTitle(),
                                 AppStrings::desktopReduceMotionSub(), kMotionOff, &DsuSettings::reduceMotion,
                                 &SettingsCubit::setReduceMotion);

  auto* appearance = Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{themeRow, languageRow, densityRow, reduceMotion},
      GroupedListOptions{.title = AppStrings::desktopAppThemeSection(), .icon = kPaletteIcon, .bordered = true});
  // Order on the page: appearance first, then the update group, then the setup group. The last two
  // take no settings record, since what they show comes from elsewhere.
  return sectionOf({appearance, buildSoftwareUpdateSection(), buildSetupSection()});
}

Gtk::Widget* DesktopAppSettingsView::buildSoftwareUpdateSection() {
  const auto& colors = ThemeController::instance().colors();
  auto update = deps_.update;
  auto* autoRow = CustomGroupedListItem::switchRow(
      {AppStrings::desktopUpdateShowDialogTitle(), AppStrings::desktopUpdateShowDialogSub(), RowLeading{kBell}},
      updateState_.autoInstallUpdates, [update](bool value) {
        if (update) update->setAutoInstallUpdates(value);
      });
  autoRow->set_name("settings_row_autoInstallUpdates");

  // A page built before the updater (the window opened on the settings) still knows the build.
  const UpdateRowView view =
      presentUpdateRow(updateState_, update ? update->updatesItself() : AppUpdateCubit::buildUpdatesItself());
  Gtk::Widget* button = nullptr;
  // The button has four forms. With an update pending it restarts, opens the dialog or, while
  // busy, only holds its place; with none pending it starts a check.
  if (view.pending) {
    std::function<void()> press;
    if (!view.busy) {
      // Fixed when the button is built. That is enough, because a changed status rebuilds the
      // group and the button with it.
      const bool ready = updateState_.status == AppUpdateStatus::readyToRestart;
      press = [update, ready] {
        if (!update) return;
        if (ready) {
          update->restartToApplyUpdate();
        } else {
          update->showUpdateDialog();
        }
      };
    } else {
      // Busy (the download "Check for Updates" started): the button keeps its place in the Tab
      // round and the focus pressing it left there; the kit withholds the action while it loads.
      press = [] {};
    }
    button = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{
        .label = AppStrings::desktopUpdateNowBtn(), .leadingIcon = view.restartIcon ? kRestart : kDownload,
        .onPressed = press, .isLoading = view.busy});
    button->set_name("settings_update_now_button");
  } else {
    // This form is also used while a check runs: busy then only sets the loading look, and the
    // button keeps its name and place.
    button = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
        .label = AppStrings::desktopCheckForUpdatesBtn(), .leadingIcon = kRefresh,
        .onPressed = [this, update] {
          if (!update) return;
          // Set before the call, so that an answer given during checkForUpdates itself already
          // finds the flag and gets its toast.
          updateCheckAsked_ = true;
          update->checkForUpdates();
        },
        .isLoading = view.busy});
    button->set_name("settings_check_updates_button");
  }
  // Icon and colour follow view.pending, the same value that picked the button, so the row cannot
  // announce an update and offer a check at once.
  auto* statusRow = CustomGroupedListItem::standard(
      {view.title, view.subtitle,
       RowLeading{view.pending ? kSystemUpdate : kVerified, view.pending ? colors.green : colors.textSecondary}},
      false, button);
  statusRow->set_name("settings_row_updateStatus");
  return Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{autoRow, statusRow},
      GroupedListOptions{.title = AppStrings::desktopUpdateSectionTitle(), .icon = kSystemUpdate, .bordered = true});
}

Gtk::Widget* DesktopAppSettingsView::buildSetupSection() {
  const auto& colors = ThemeController::instance().colors();
  // Both functions are copied, so the button does not reach back into the view, which navigating
  // away may destroy.
  auto reset = deps_.resetOnboarding;
  auto navigate = deps_.navigate;
  // The button starts the wizard here in the window; nothing opens outside it.
  auto* guide = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
      .label = AppStrings::desktopRerunWizardBtn(), .leadingIcon = kReplay, .onPressed = [reset, navigate] {
        // The reset runs before the navigation, so the wizard opens on cleared onboarding state.
        // Either function may be empty and is then left out.
        if (reset) reset();
        if (navigate) navigate("/onboarding");
      }});
  guide->set_name("settings_rerun_wizard_button");
  auto* row = CustomGroupedListItem::standard(
      {AppStrings::desktopRerunWizardTitle(), AppStrings::desktopRerunWizardSub(), RowLeading{kSparkle, colors.accent}},
      false, guide);
  row->set_name("settings_row_rerunWizard");
  return Gtk::make_managed<CustomGroupedList>(
      std::vector<Gtk::Widget*>{row},
      GroupedListOptions{.title = AppStrings::desktopSetupSection(), .icon = kCompass, .bordered = true});
}

// ---- permissions ------------------------------------------------------------------------------

Gtk::Widget* DesktopAppSettingsView::buildPermissionsAndDriversSection() {
  // Null tells buildPane to show the heading alone; an empty group would suggest that no
  // permission is needed.
  if (!deps_.permissions) return nullptr;
  const auto& colors = ThemeController::instance().colors();
  auto permissions = deps_.permissions;
  std::vector<Gtk::Widget*> rows;
  // On no network but loopback no phone can reach the room: local network access is not ticked
  // but said to be missing, with what to do (there is nothing to ask the system for).
  const bool noNetwork = deps_.room && !DsuNetworkUtils::anyReachableAddress(roomPorts_.hostIps);
  // Each permission gets one row, in the order of the list. The local network has a special case
  // first, which replaces the usual row and leaves the loop early.
  for (AppPermissionType permission : kAppPermissionTypes) {
    if (permission == AppPermissionType::localNetwork && noNetwork) {
      auto* row = CustomGroupedListItem::standard(
          {permissionDisplayName(permission), AppStrings::desktopNoLanBody(), RowLeading{kWarningOutline, colors.yellow}},
          true, Gtk::make_managed<AppIcon>(kWarningOutline, Len::r(18), colors.yellow));
      row->set_name(permissionRowName(permission, "permission"));
      rows.push_back(row);
      continue;
    }
    // Granted or not applicable: a check and no buttons.
    const bool granted = permissions->statusOf(permission) != AppPermissionStatus::denied;
    Gtk::Widget* trailing = nullptr;
    if (granted) {
      trailing = Gtk::make_managed<AppIcon>(kCheckIcon, Len::r(18), colors.green);
    } else {
      // The two buttons wrap below each other only when the row is short of room.
      auto* buttons = Gtk::make_managed<WrapBox>(px(Len::w(6)), px(Len::h(6)));
      buttons->setLineAlign(Gtk::ALIGN_END);
      std::function<void()> request;
      // While a request is running the function stays empty and the button has no action, so a
      // second request cannot be started from here. The link's notice rebuilds the rows and brings
      // the action back.
      if (!permissions->isLoading()) request = [permissions, permission] { permissions->requestPermission(permission); };
      auto* requestButton = Gtk::make_managed<CustomElevatedButtonFilled>(
          ElevatedButtonOptions{.label = AppStrings::desktopRequestPermButton(), .onPressed = request});
      requestButton->set_name(permissionRowName(permission, "request_permission"));
      buttons->add(*requestButton);
      // "Open Settings" only where the system has a settings page to open.
      if (permissions->canOpenSettings()) {
        auto* open = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
            .label = AppStrings::desktopOpenSettingsButton(),
            .onPressed = [permissions, permission] { permissions->openSettings(permission); }});
        open->set_name(permissionRowName(permission, "open_settings"));
        buttons->add(*open);
      }
      trailing = buttons;
    }
    // The icon in front, its colour and the widget at the end all follow the same granted value,
    // so a row with a tick never carries request buttons.
    auto* row = CustomGroupedListItem::standard(
        {permissionDisplayName(permission), permissionDescription(permission),
         RowLeading{granted ? mi::checkCircle : kWarningOutline, granted ? colors.green : colors.yellow}},
        !granted, trailing);
    row->set_name(permissionRowName(permission, "permission"));
    rows.push_back(row);
  }
  auto* group = Gtk::make_managed<CustomGroupedList>(
      rows, GroupedListOptions{.title = AppStrings::desktopOsPermissionsSection(), .icon = kSecurity, .bordered = true});
  return sectionOf({group});
}

}  // namespace kestrune
