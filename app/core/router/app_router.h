#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/router/app_routes.h"
#include "app/core/views/window_chrome_host.h"

namespace kestrune {

// Shows the page of the current location. Every navigation runs the redirect gate first (and
// again on the location it leads to); the gate also runs when its sources change, so finishing the
// wizard or signing out moves the user at once. Pages cross-fade (instantly under reduced motion).
class AppRouter {
 public:
  static constexpr int kMaxRedirects = 5;

  // `chrome` is the window the title bar of a page without a screen of its own (an unknown
  // location) minimises, maximises and closes; none leaves those buttons without effect.
  explicit AppRouter(std::shared_ptr<RouteTable> routes, const std::string& initialLocation = "/",
                     std::shared_ptr<WindowChromeHost> chrome = nullptr);
  ~AppRouter();
  AppRouter(const AppRouter&) = delete;
  AppRouter& operator=(const AppRouter&) = delete;

  // Replaces the current location (no history).
  void go(const std::string& location);
  // Runs the gate again for the current location.
  void refresh();

  const RouteMatch& match() const { return match_; }
  Gtk::Widget& widget() { return stack_; }
  // Called after each change of the shown page.
  sigc::signal<void()>& signal_changed() { return changed_; }

  // The plain page of a route whose screen is not built yet (its title), or of an unknown location:
  // that one says nothing is there and offers the way home (`goHome`), focused so Enter takes it,
  // under the title bar with the window's buttons (the window has no system title bar).
  static Gtk::Widget* buildPlaceholderPage(const RouteMatch& match, std::function<void()> goHome = {},
                                           WindowChromeHost* chrome = nullptr);
  // The title of a route in the current language.
  static std::string routeTitle(AppRouteId id);

 private:
  void show(const std::string& location);
  void dropHiddenPages();

  std::shared_ptr<RouteTable> routes_;
  std::shared_ptr<WindowChromeHost> chrome_;
  Gtk::Stack stack_;
  std::string location_;
  RouteMatch match_;
  sigc::signal<void()> changed_;
  sigc::connection transitionDone_;
  sigc::connection pendingHome_;  // the unknown page's way home, run once its click has returned
  sigc::connection pendingFocus_;  // a new page's first focus, once it is on the screen
  int pageCounter_ = 0;
  ConsoleShellFrame* shell_ = nullptr;  // the frame in the stack, if any
};

}  // namespace kestrune
