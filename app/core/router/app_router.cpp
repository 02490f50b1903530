#include "app/core/router/app_router.h"

#include <glib.h>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {
constexpr guint kTransitionMs = 200;
}

AppRouter::AppRouter(std::shared_ptr<RouteTable> routes, const std::string& initialLocation,
                     std::shared_ptr<WindowChromeHost> chrome)
    : routes_(std::move(routes)), chrome_(std::move(chrome)) {
  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_.set_transition_duration(kTransitionMs);
  transitionDone_ = stack_.property_transition_running().signal_changed().connect([this] {
    if (!stack_.get_transition_running()) dropHiddenPages();
  });
  routes_->setGateListener([this] { refresh(); });
  go(initialLocation);
  stack_.show();
}

AppRouter::~AppRouter() {
  pendingHome_.disconnect();
  pendingFocus_.disconnect();
  transitionDone_.disconnect();
  routes_->setGateListener(nullptr);
}

void AppRouter::go(const std::string& location) {
  std::string target = location;
  RouterGate gate = routes_->gate();
  for (int hop = 0; hop < kMaxRedirects; ++hop) {
    auto redirect = appRedirect(RouteLocation::parse(target), gate);
    if (!redirect || *redirect == target) break;
    target = *redirect;
  }
  g_log("kestrune-app", G_LOG_LEVEL_DEBUG, "go %s -> %s", location.c_str(), target.c_str());
  show(target);
}

void AppRouter::refresh() { go(location_); }

void AppRouter::show(const std::string& location) {
  RouteLocation parsed = RouteLocation::parse(location);
  std::string normalized = parsed.toString();
  if (normalized == location_ && stack_.get_visible_child()) return;
  location_ = normalized;
  match_ = matchRoute(parsed);

  Gtk::Widget* page = nullptr;
  if (match_.route) {
    if (const RouteTable::PageBuilder* builder = routes_->page(match_.route->id)) page = (*builder)(match_);
  }
  if (!page) {
    // The page is replaced after its button's click has returned, not inside it.
    page = buildPlaceholderPage(match_, [this] {
      pendingHome_.disconnect();
      pendingHome_ = Glib::signal_idle().connect([this] {
        go("/");
        return false;
      });
    }, chrome_.get());
  }
  page->show();

  const bool inShell = match_.route && match_.route->inShell && routes_->shell();
  if (inShell) {
    if (shell_ && stack_.get_visible_child() == &shell_->frameWidget()) {
      // the frame stays; only its child changes
      shell_->showChild(*page, match_);
      // The focus goes to the navigation item now chosen, as a sidebar keeps it on its row: the
      // focus the page before held went with it (Ctrl+2 pressed in a page, a button that leads to
      // another), and the next Tab would start again at the title bar.
      pendingFocus_.disconnect();
      pendingFocus_ = Glib::signal_idle().connect([this] {
        if (!shell_) return false;
        Gtk::Widget& frame = shell_->frameWidget();
        if (!frame.get_mapped() || stack_.get_visible_child() != &frame) return false;
        shell_->focusChosenItem();
        return false;
      });
      changed_.emit();
      return;
    }
    if (shell_) {
      // an earlier frame still fading out goes at once
      Gtk::Widget* old = &shell_->frameWidget();
      shell_ = nullptr;
      discardWidget(*old);
    }
    if (ConsoleShellFrame* frame = routes_->shell()()) {
      shell_ = frame;
      frame->showChild(*page, match_);
      page = &frame->frameWidget();
      page->show();
    }
  }
  stack_.add(*page, "page" + std::to_string(++pageCounter_));
  const bool animate = !ThemeController::instance().reducedMotion();
  stack_.set_visible_child("page" + std::to_string(pageCounter_),
                           animate ? Gtk::STACK_TRANSITION_TYPE_CROSSFADE : Gtk::STACK_TRANSITION_TYPE_NONE);
  if (!stack_.get_transition_running()) dropHiddenPages();
  // A new page opens focused, as the first one does when the window shows: the focus the page
  // before held (a sign-in's field) goes with that page and would leave the keyboard nowhere. A page
  // that placed the focus itself keeps it.
  pendingFocus_.disconnect();
  pendingFocus_ = Glib::signal_idle().connect([this] {
    Gtk::Widget* visible = stack_.get_visible_child();
    auto* window = dynamic_cast<Gtk::Window*>(stack_.get_toplevel());
    if (!visible || !window || !visible->get_mapped()) return false;
    Gtk::Widget* focus = window->get_focus();
    if (!focus || !focus->get_mapped() || !focus->is_ancestor(*visible)) focusOpeningControl(*visible);
    return false;
  });
  changed_.emit();
}

void AppRouter::dropHiddenPages() {
  Gtk::Widget* visible = stack_.get_visible_child();
  for (Gtk::Widget* child : stack_.get_children()) {
    if (child == visible) continue;
    if (shell_ && child == &shell_->frameWidget()) {
      shell_ = nullptr;
    }
    discardWidget(*child);  // a page left behind stops following its holders
  }
}

std::string AppRouter::routeTitle(AppRouteId id) {
  switch (id) {
    case AppRouteId::onboarding:
      return AppStringAccessors::desktopOnboardingStep1Title();
    case AppRouteId::login:
      return AppStringAccessors::authWelcomeBack();
    case AppRouteId::registration:
      return AppStringAccessors::authCreateAccountTitle();
    case AppRouteId::home:
      return AppStrings::byKey("navigation.tabLaunchpad");
    case AppRouteId::layoutStudio:
      return AppStrings::byKey("navigation.tabLayoutStudio");
    case AppRouteId::streamDeck:
      return AppStrings::byKey("navigation.tabQuickActions");
    case AppRouteId::telemetryLab:
      return AppStrings::byKey("navigation.tabTelemetryLab");
    case AppRouteId::settings:
      return AppStrings::byKey("navigation.tabSettings");
  }
  return {};
}

Gtk::Widget* AppRouter::buildPlaceholderPage(const RouteMatch& match, std::function<void()> goHome,
                                             WindowChromeHost* chrome) {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  page->set_name(match.route ? std::string("placeholder:") + match.route->name : "placeholder:unknown");
  page->get_style_context()->add_class("kit-background");
  page->set_valign(Gtk::ALIGN_FILL);
  auto* title = Gtk::make_managed<Gtk::Label>(
      match.route ? routeTitle(match.route->id) : AppStringAccessors::navigationPageNotFound(match.location.path));
  title->set_name("placeholder-title");
  title->get_style_context()->add_class("kit-dialog-title");
  title->set_line_wrap(true);
  keepPhrasesWhole(*title);
  title->set_justify(Gtk::JUSTIFY_CENTER);
  if (match.route || !goHome) {
    title->set_valign(Gtk::ALIGN_CENTER);
    title->set_vexpand(true);
    page->pack_start(*title, true, true);
    page->show_all();
    return page;
  }
  // A mistyped location: the title bar with the window's buttons, the title and, under it, the way
  // back to the command center.
  auto* header = Gtk::make_managed<HardwareHeaderBar>(std::vector<Gtk::Widget*>{}, chrome);
  header->set_name("placeholder-header");
  page->pack_start(*header, false, false);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);
  column->pack_start(*title, false, false);
  auto* home = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{
      .label = AppStringAccessors::navigationGoHomeButton(), .leadingIcon = MaterialIcons::home, .onPressed = goHome});
  home->set_name("placeholder-go-home");
  home->set_halign(Gtk::ALIGN_CENTER);
  // From the keyboard too: it takes the focus when shown (drawn highlighted while it has it), and
  // Enter or Space takes it.
  home->set_can_focus(true);
  home->add_events(Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
  home->signal_focus_in_event().connect([home](GdkEventFocus*) {
    home->setHighlighted(true);
    return false;
  }, false);
  home->signal_focus_out_event().connect([home](GdkEventFocus*) {
    home->setHighlighted(false);
    return false;
  }, false);
  home->signal_key_press_event().connect([goHome](GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_space) {
      return false;
    }
    goHome();
    return true;
  }, false);
  column->pack_start(*home, false, false);
  page->pack_start(*column, true, true);
  page->show_all();
  home->signal_map().connect([home] { home->grab_focus(); });
  return page;
}

}  // namespace kestrune
