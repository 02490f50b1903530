/*
 * Builds the console shell's frame and keeps its header chips and navigation rail in step with the
 * state holders it is given. Nearly all changes end in one of two refreshes: applyChips works out
 * the chips again and hands them to setChip, which compares a text key before replacing a widget,
 * and rebuildRail makes the rail anew. The highlighted tab is resolved from the shown child's
 * location together with the home state, so a routed page and a home change can both lead to a
 * rebuild. Since widgets are replaced while the user may be on them, both paths take care of the
 * keyboard focus.
 */
#include "app/features/home/home_page.h"

#include <algorithm>

#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_navigation.h"
#include "app/core/views/kit_support.h"
#include "app/features/home/home_styles.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/app_ui_density.h"

namespace kestrune {

namespace {

IconGlyph tabIcon(ConsoleHubTab tab) {
  switch (tab) {
    case ConsoleHubTab::launchpad:
      return AppIcons::launchpadTab;
    case ConsoleHubTab::layoutStudio:
      return AppIcons::layoutStudioTab;
    case ConsoleHubTab::profiles:
      return AppIcons::quickActionsTab;
    case ConsoleHubTab::telemetryLab:
      return AppIcons::telemetryLabTab;
    case ConsoleHubTab::settings:
      return AppIcons::settings;
  }
  // Reached for a value outside the enumerators; with no default case above, a compiler that
  // checks enum switches can point out a tab without an icon.
  return AppIcons::launchpadTab;
}

IconGlyph updateIcon(UpdateChipIcon icon) {
  switch (icon) {
    case UpdateChipIcon::systemUpdate:
      return MaterialIcons::g(0xE62A);
    case UpdateChipIcon::downloading:
      return MaterialIcons::g(0xF001);
    case UpdateChipIcon::restart:
      return MaterialIcons::g(0xF053);
  }
  return MaterialIcons::g(0xE62A);
}

// "-" stands for no colour, so a chip without one never shares a key with a chip whose colour
// value is 0.
std::string colorKey(const std::optional<Argb>& color) { return color ? std::to_string(color->value) : "-"; }

}  // namespace

// The notification scope reads services_, not the parameter, which has been moved from by then;
// this relies on services_ being declared before notifications_.
HomePage::HomePage(HomePageServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(std::move(services)),
      notifications_(services_.room, services_.appearance, services_.account, services_.setUpVirtualGamepads) {
  set_name("home_page");
  get_style_context()->add_class("kit-background");
  set_hexpand(true);
  set_vexpand(true);

  title_.set_name("home_title");
  title_.set_text(AppStrings::appName());
  home_styles::styleLabel(title_, 13, &AppColors::textPrimary, 800);
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
  divider->get_style_context()->add_class("kit-divider");
  divider->set_size_request(1, home_styles::px(Len::r(12)));
  divider->set_valign(Gtk::ALIGN_CENTER);
  divider->set_margin_start(8);
  divider->set_margin_end(8);
  host_.set_name("home_host_name");
  home_styles::styleLabel(host_, 12, &AppColors::textSecondary);
  // Takes up the free width between the host name and the chips.
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  chips->pack_start(updateSlot_, Gtk::PACK_SHRINK);
  chips->pack_start(secondScreenSlot_, Gtk::PACK_SHRINK);
  chips->pack_start(outputSlot_, Gtk::PACK_SHRINK);
  header_ = Gtk::make_managed<HardwareHeaderBar>(std::vector<Gtk::Widget*>{&title_, divider, &host_, spacer, chips},
                                                 services_.windowChrome.get());
  header_->set_name("home_header_bar");
  pack_start(*header_, Gtk::PACK_SHRINK);

  childSlot_.set_hexpand(true);
  childSlot_.set_vexpand(true);
  childSlot_.set_margin_start(10);
  childSlot_.set_margin_end(10);
  childSlot_.set_margin_top(10);
  childSlot_.set_margin_bottom(10);
  body_.pack_start(railSlot_, Gtk::PACK_SHRINK);
  body_.pack_start(childSlot_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  // Both fill the frame from the current state before the listeners below exist; updates_ is still
  // null here, so the update slot starts empty.
  rebuildRail();
  applyChips();
  show_all();

  homeChanges_ = services_.home->listen([this](const HomeState&) {
    const ConsoleHubTab next = resolveActiveHubTab(location_, services_.home->state());
    // A home change that resolves to the same tab leaves the rail and its focus alone.
    if (next != highlighted_) rebuildRail();
  });
  roomChanges_ = services_.room->listen([this](const PairingRoomState&) { applyChips(); });
  if (services_.windowChrome) {
    // the rail's width follows the density
    windowChanged_ = services_.windowChrome->signal_state_changed().connect([this] {
      if (railDensity_ != services_.windowChrome->uiDensity()) rebuildRail();
    });
  }
  if (services_.secondScreen) {
    secondScreenChanges_ = services_.secondScreen->listen([this](const SecondScreenState&) { applyChips(); });
  }
  // The output chip sets no colour, so its key would stay the same under a new theme. Clearing the
  // keys makes setChip replace the chips shown, as the key of a chip contains "|" and cannot be
  // empty.
  auto repaint = [this] {
    updateKey_.clear();
    secondScreenKey_.clear();
    outputKey_.clear();
    applyChips();
  };
  themeChanged_ = ThemeController::instance().signal_changed().connect(repaint);
  // The rail's labels and the chips' texts come from the catalogue.
  languageChanged_ = signalLanguageChanged().connect([this, repaint] {
    title_.set_text(AppStrings::appName());
    rebuildRail();
    repaint();
  });
  // the scope aligns the appearance and starts listening once the shell has been shown
  firstFrame_ = Glib::signal_idle().connect([this] {
    notifications_.start();
    // A missing or null updater leaves updates_ empty and the chip absent; otherwise the explicit
    // applyChips shows its present state without waiting for a change.
    if (services_.findUpdates && (updates_ = services_.findUpdates())) {
      updateChanges_ = updates_->listen([this](const AppUpdateState&) { applyChips(); });
      applyChips();
    }
    // False removes the idle source, so this runs once.
    return false;
  });
}

// The lambdas behind these connections capture `this` and sigc does not track that, so they must
// be cut before the page goes: the theme controller and the language signal live on.
HomePage::~HomePage() {
  firstFrame_.disconnect();
  themeChanged_.disconnect();
  languageChanged_.disconnect();
  windowChanged_.disconnect();
}

void HomePage::showChild(Gtk::Widget& page, const RouteMatch& match) {
  // the page left behind stops following its holders (after the handler that replaced it)
  if (child_) home_styles::retireWidget(*child_);
  child_ = &page;
  childSlot_.pack_start(page, Gtk::PACK_EXPAND_WIDGET);
  page.show();
  location_ = match.location.toString();
  // location_ has to be set before this, since rebuildRail resolves the tab from it again. A move
  // between two pages of one tab keeps the rail.
  if (resolveActiveHubTab(location_, services_.home->state()) != highlighted_) rebuildRail();
}

void HomePage::selectTab(ConsoleHubTab tab) {
  if (services_.navigate) services_.navigate(consoleHubTabLocation(tab));
  services_.home->selectHubTab(tab);
}

// Leaves a mapped focus inside the child page where it is and counts that as success; otherwise
// tries the highlighted rail item. False means there is no window, no usable item, or the grab did
// not take.
bool HomePage::focusChosenItem() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return false;
  Gtk::Widget* focus = window->get_focus();
  if (focus && focus->get_mapped() && child_ && focus->is_ancestor(*child_)) return true;
  if (!chosenItem_ || !chosenItem_->get_mapped() || !chosenItem_->get_can_focus()) return false;
  chosenItem_->grab_focus();
  return chosenItem_->has_focus();
}

void HomePage::rebuildRail() {
  // The rail's focus stays on it: a new choice (Space on an item, Ctrl+2 while on another) takes it
  // to the item chosen, as a sidebar keeps it on the row; a rebuild for a language or a density
  // gives it to the replacement of the item that had it.
  FocusKeeper keep(railSlot_);
  // Read before the old rail is taken out, because removing the focused widget makes the window
  // lose its focus.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool focusInRail = focus && focus->is_ancestor(railSlot_);
  const ConsoleHubTab before = highlighted_;
  highlighted_ = resolveActiveHubTab(location_, services_.home->state());
  // Points into the rail about to be retired, so it is cleared first and set again when the
  // matching item is made.
  chosenItem_ = nullptr;
  // get_children returns a copy of the list, so removing entries while walking it is fine.
  for (Gtk::Widget* old : railSlot_.get_children()) home_styles::retireWidget(*old);
  std::vector<Gtk::Widget*> items;
  for (ConsoleHubTab tab : kConsoleHubTabs) {
    // Settings is made after the loop, as the rail takes it as a separate argument.
    if (tab == ConsoleHubTab::settings) continue;
    auto* item = Gtk::make_managed<CustomNavigationItem>(tabIcon(tab), AppStrings::hubTabLabel(consoleHubTabName(tab)),
                                                         tab == highlighted_, [this, tab] { selectTab(tab); });
    item->set_name(std::string("hub_tab_") + consoleHubTabName(tab));
    if (tab == highlighted_) chosenItem_ = item;
    items.push_back(item);
  }
  auto* settings = Gtk::make_managed<CustomNavigationItem>(
      tabIcon(ConsoleHubTab::settings), AppStrings::hubTabLabel("settings"), highlighted_ == ConsoleHubTab::settings,
      [this] { selectTab(ConsoleHubTab::settings); });
  settings->set_name("hub_tab_settings");
  if (highlighted_ == ConsoleHubTab::settings) chosenItem_ = settings;
  const AppUiDensity density =
      services_.windowChrome ? services_.windowChrome->uiDensity() : ThemeController::instance().theme().density;
  // Kept so that the window listener can ignore state changes that leave the density as it was.
  railDensity_ = density;
  auto* rail = Gtk::make_managed<CustomNavigationRail>(items, settings, navigationRailWidth(density), services_.windowChrome.get());
  rail->set_vexpand(true);
  railSlot_.pack_start(*rail, Gtk::PACK_EXPAND_WIDGET);
  railSlot_.show_all();
  // With another tab highlighted the focus goes to its item, and the keeper is told to forget the
  // old one or it would take the focus back. If focusChosenItem fails, the keeper still does its
  // work.
  if (focusInRail && highlighted_ != before && focusChosenItem()) keep.forget();
}

// Shows `options` in the slot, or empties it when there are none. The key joins label, icon,
// colour and whether the chip can be pressed: label "A" with no icon or colour but an action gives
// "A||-|tap". The action itself is not compared, so a different action needs a difference in one
// of the other parts to take effect.
void HomePage::setChip(Gtk::Box& slot, std::string& key, std::optional<TelemetryChipOptions> options) {
  std::string next = options ? options->label + "|" + (options->icon ? std::to_string(options->icon->codePoint) : "") +
                                   "|" + colorKey(options->color) + "|" + (options->onTap ? "tap" : "")
                             : "";
  // An empty key means either no chip or a key cleared for a repaint, so the slot's contents are
  // checked too: a chip still shown under a cleared key is removed when `options` is none.
  if (next == key && !slot.get_children().empty() == options.has_value()) return;
  key = next;
  // A chip rebuilt under the focus (the update chip pressed, its download starting) hands the focus
  // to its replacement, else to the chip beside it.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool focusHere = focus && focus->is_ancestor(slot);
  // A chip pressed from the keyboard whose action now runs (the download it started) keeps the
  // focus while it cannot be pressed: the failure it may end in is told where the focus is.
  if (focusHere && options && !options->onTap) options->keepsFocus = true;
  {
    // The inner block ends the keeper once the new chip is in place and before the focus is looked
    // at below.
    FocusKeeper keep(slot);
    discardChildren(slot);
    if (options) {
      auto* chip = Gtk::make_managed<HardwareTelemetryChip>(std::move(*options));
      const bool last = &slot == &outputSlot_;
      if (!last) chip->set_margin_end(8);
      slot.pack_start(*chip, Gtk::PACK_SHRINK);
      slot.show_all();
    }
  }
  // Goes on only when the focus was in this slot and the window now has none on a mapped widget.
  if (!focusHere || !window || (window->get_focus() && window->get_focus()->get_mapped())) return;
  const std::vector<Gtk::Box*> slots{&updateSlot_, &secondScreenSlot_, &outputSlot_};
  const auto at = std::find(slots.begin(), slots.end(), &slot);
  // Tries the slots after this one, then those before it, nearest first: from the second-screen
  // slot that is output, then update; from the output slot, second screen, then update.
  for (auto next = at; next != slots.end(); ++next) {
    if (*next != &slot && (*next)->get_mapped() && focusFirstControl(**next)) return;
  }
  for (auto before = at; before != slots.begin();) {
    --before;
    if ((*before)->get_mapped() && focusFirstControl(**before)) return;
  }
}

// Works out all three chips whichever holder changed; setChip drops the ones that look the same.
void HomePage::applyChips() {
  const PairingRoomState& room = services_.room->state();
  if (host_.get_text() != room.payload.hostName) host_.set_text(room.payload.hostName);
  const auto& c = ThemeController::instance().colors();

  std::optional<TelemetryChipOptions> update;
  if (updates_) {
    if (auto model = updateChipFor(updates_->state())) {
      TelemetryChipOptions o;
      o.label = model->label;
      o.icon = updateIcon(model->icon);
      o.color = model->failed ? c.error : c.green;
      if (model->action == UpdateChipAction::downloadAndInstall) {
        // The weak pointer keeps the chip from holding the updater alive; a tap after it is gone
        // does nothing. Any action other than the two handled here leaves onTap empty, which
        // setChip reads as a chip that cannot be pressed.
        o.onTap = [updates = std::weak_ptr(updates_)] {
          if (auto u = updates.lock()) u->downloadAndInstallUpdate(true);
        };
      } else if (model->action == UpdateChipAction::restart) {
        o.onTap = [updates = std::weak_ptr(updates_)] {
          if (auto u = updates.lock()) u->restartToApplyUpdate();
        };
      }
      update = std::move(o);
    }
  }
  setChip(updateSlot_, updateKey_, std::move(update));

  std::optional<TelemetryChipOptions> secondScreen;
  if (services_.secondScreen) {
    const SecondScreenSnapshot& s = services_.secondScreen->state().snapshot;
    TelemetryChipOptions o;
    o.icon = MaterialIcons::g(0xE307);
    // The order matters: without a chosen window the capturing flag is not looked at. While
    // capturing, the label is made from the frame rate, so a new rate that alters the text
    // replaces the chip.
    if (!s.selectedWindow) {
      o.label = AppStrings::desktopSecondScreenButton();
      o.color = c.textSecondary;
    } else if (!s.isActivelyCapturing) {
      o.label = AppStrings::desktopSecondScreenStandby();
      o.color = c.textPrimary;
    } else {
      o.label = AppStrings::desktopSecondScreenFps(s.encodedFps);
      o.color = c.green;
    }
    o.onTap = [this] {
      if (services_.openSecondScreen) services_.openSecondScreen();
    };
    secondScreen = std::move(o);
  }
  setChip(secondScreenSlot_, secondScreenKey_, std::move(secondScreen));

  TelemetryChipOptions output;
  output.label = room.outputModeSummary();
  output.icon = room.isVirtualGamepadEnabled() ? MaterialIcons::sportsEsports : MaterialIcons::g(0xE328);
  output.onTap = [this] {
    // The category is set before selectTab starts the navigation, so the home state already names
    // it when the settings route is asked for.
    services_.home->selectSettingsCategory(SettingsCategory::networkDsu);
    selectTab(ConsoleHubTab::settings);
  };
  setChip(outputSlot_, outputKey_, std::move(output));
}

}  // namespace kestrune
