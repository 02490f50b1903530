#pragma once
// The application's locations, the redirect gate in front of them and the table of pages that the
// feature modules fill.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Gtk {
class Widget;
}

namespace kestrune {

enum class AppRouteId { onboarding, login, registration, home, layoutStudio, streamDeck, telemetryLab, settings };

struct AppRouteInfo {
  AppRouteId id;
  const char* name;            // the typed route's name
  const char* path;            // its location; never carries a query
  bool inShell;                // shown inside the console shell (tabs), not full-window
  const char* queryParameter;  // the one integer the page takes from the query, or null
};

// Top-level routes first, then the five of the shell.
inline constexpr AppRouteInfo kAppRoutes[] = {
    {AppRouteId::onboarding, "OnboardingRoute", "/onboarding", false, nullptr},
    {AppRouteId::login, "LoginRoute", "/login", false, nullptr},
    {AppRouteId::registration, "RegisterRoute", "/register", false, nullptr},
    {AppRouteId::home, "AppRoute", "/", true, "player"},
    {AppRouteId::layoutStudio, "LayoutStudioRoute", "/layout-studio", true, nullptr},
    {AppRouteId::streamDeck, "StreamDeckRoute", "/stream-deck", true, "slot"},
    {AppRouteId::telemetryLab, "TelemetryLabRoute", "/telemetry-lab", true, nullptr},
    {AppRouteId::settings, "SettingsRoute", "/settings", true, nullptr},
};

const AppRouteInfo& routeInfo(AppRouteId id);

// A location as the router reads it: "kestrune://pair?x=1", "/stream-deck?slot=3", "/".
struct RouteLocation {
  std::string scheme;  // empty for plain paths
  std::string path;    // "/" when empty
  std::map<std::string, std::string> query;

  static RouteLocation parse(std::string_view uri);
  std::string toString() const;  // path and query, as shown to the user
};

// The integer of a query value, read leniently: an optional sign, then digits; anything else is none.
std::optional<int> parseRouteInteger(std::string_view text);

struct RouteMatch {
  const AppRouteInfo* route = nullptr;  // null: no route has this path
  RouteLocation location;
  std::optional<int> value;  // "player" of "/", "slot" of "/stream-deck"
};

// Paths are matched exactly.
RouteMatch matchRoute(const RouteLocation& location);

// What the redirect gate reads. Holders that do not exist yet disable their gate.
struct RouterGate {
  std::optional<bool> onboardingCompleted;  // none: no first-run wizard registered
  bool authRegistered = false;
  bool authenticated = false;
  bool guest = false;
};

// The location to go to instead of `location`, or none to stay.
std::optional<std::string> appRedirect(const RouteLocation& location, const RouterGate& gate);

// The frame around the pages of the shell routes ("/", "/settings", …): it stays on screen while
// only its child changes from one of these routes to another.
class ConsoleShellFrame {
 public:
  virtual ~ConsoleShellFrame() = default;
  // The frame's own widget (managed; the router's stack holds it).
  virtual Gtk::Widget& frameWidget() = 0;
  // Replaces the routed child by `page` (managed) for the location `match`.
  virtual void showChild(Gtk::Widget& page, const RouteMatch& match) = 0;
  // Gives the keyboard focus to the navigation item of the shown child (a sidebar keeps it on the
  // row that was chosen), unless the child has placed it in itself; false when the focus is
  // neither there nor on the item.
  virtual bool focusChosenItem() { return false; }
};

// The pages of the routes and the sources of the redirect gate. Feature modules fill it at
// registration: setPage(AppRouteId::settings, buildSettingsPage). A route without a page shows a
// plain page with its title.
class RouteTable {
 public:
  // Returns a new managed widget for the match.
  using PageBuilder = std::function<Gtk::Widget*(const RouteMatch&)>;
  using GateSource = std::function<void(RouterGate&)>;

  void setPage(AppRouteId id, PageBuilder builder) { pages_[id] = std::move(builder); }
  const PageBuilder* page(AppRouteId id) const;

  // The frame of the shell routes; without one their pages are shown full-window.
  using ShellBuilder = std::function<ConsoleShellFrame*()>;
  void setShell(ShellBuilder builder) { shell_ = std::move(builder); }
  const ShellBuilder& shell() const { return shell_; }

  // A source adds what it knows to the gate (the onboarding module its flag, the auth module the
  // account); `changed` is to be called by its owner whenever that changes.
  void addGateSource(GateSource source) { gateSources_.push_back(std::move(source)); }
  RouterGate gate() const;

  // The router listens here; a gate source's owner calls notifyGateChanged().
  void setGateListener(std::function<void()> listener) { gateListener_ = std::move(listener); }
  void notifyGateChanged() const {
    if (gateListener_) gateListener_();
  }

 private:
  std::map<AppRouteId, PageBuilder> pages_;
  ShellBuilder shell_;
  std::vector<GateSource> gateSources_;
  std::function<void()> gateListener_;
};

}  // namespace kestrune
