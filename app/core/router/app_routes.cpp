/*
 * Turns location text into a choice of page. A string is parsed into scheme, path and query, the
 * redirect rules judge it against a gate freshly filled by the registered sources, and the
 * location that remains is matched to a row of the route table, whose id leads to the page
 * builder. Parsing reports no errors: odd text becomes a path that may match no route.
 */
#include "app/core/router/app_routes.h"

#include <glib.h>

#include <charconv>
#include <stdexcept>

namespace kestrune {

const AppRouteInfo& routeInfo(AppRouteId id) {
  for (const AppRouteInfo& info : kAppRoutes) {
    if (info.id == id) return info;
  }
  throw std::logic_error("unknown route id");
}

namespace {

std::string unescape(std::string_view text) {
  // '+' stays a plus: a signed query value ("slot=+3") keeps its sign
  std::string raw(text);
  // GLib needs a terminated string, which a view does not promise, hence the copy above. "a%20b"
  // becomes "a b".
  gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  if (!decoded) return raw;  // malformed escapes: keep the text as it came
  std::string result(decoded);
  g_free(decoded);
  return result;
}

}  // namespace

RouteLocation RouteLocation::parse(std::string_view uri) {
  RouteLocation location;
  std::string_view rest = uri;
  // The fragment is cut first, then the query, so a '?' after the '#' starts no query and a colon
  // in a query value is not taken for a scheme's.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  // "scheme://host/path" or "scheme:path"; a plain path has no colon before its first slash.
  auto colon = rest.find(':');
  auto slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    location.scheme = std::string(rest.substr(0, colon));
    for (char& c : location.scheme) c = static_cast<char>(g_ascii_tolower(c));
    rest = rest.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
      rest = rest.substr(2);
      auto pathStart = rest.find('/');
      // the host of a custom-scheme link is its first path segment ("kestrune://pair" is /pair)
      std::string_view host = rest.substr(0, pathStart);
      rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
      location.path = "/" + std::string(host) + std::string(rest == "/" ? "" : rest);
    } else {
      location.path = std::string(rest);
    }
  } else {
    location.path = std::string(rest);
  }
  if (location.path.empty() || location.path.front() != '/') location.path.insert(location.path.begin(), '/');
  location.path = unescape(location.path);

  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : unescape(pair.substr(eq + 1));
    location.query.emplace(std::move(key), std::move(value));  // the first of repeated keys wins
  }
  return location;
}

std::string RouteLocation::toString() const {
  std::string text = path;
  char separator = '?';
  // The map runs in key order, so "/x?b=2&a=1" and "/x?a=1&b=2" give the same text and the router
  // can tell it is already there.
  for (const auto& [key, value] : query) {
    gchar* k = g_uri_escape_string(key.c_str(), nullptr, FALSE);
    gchar* v = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    text += separator;
    text += k;
    text += '=';
    text += v;
    g_free(k);
    g_free(v);
    separator = '&';
  }
  return text;
}

std::optional<int> parseRouteInteger(std::string_view text) {
  // from_chars takes a minus but no plus, so the plus is removed first: "+3" gives 3, "-3" gives
  // -3. Trailing characters ("3x") or a number too large for int give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RouteMatch matchRoute(const RouteLocation& location) {
  RouteMatch match;
  match.location = location;
  for (const AppRouteInfo& info : kAppRoutes) {
    if (location.path != info.path) continue;
    match.route = &info;
    if (info.queryParameter) {
      auto value = location.query.find(info.queryParameter);
      if (value != location.query.end()) match.value = parseRouteInteger(value->second);
    }
    break;
  }
  return match;
}

std::optional<std::string> appRedirect(const RouteLocation& location, const RouterGate& gate) {
  const std::string& path = location.path;
  if (location.scheme == "kestrune" || path.starts_with("/deeplink") || path.starts_with("/pair")) return "/";
  if (!gate.onboardingCompleted) return std::nullopt;
  if (!*gate.onboardingCompleted) {
    if (path == "/onboarding") return std::nullopt;
    return "/onboarding";
  }
  if (gate.authRegistered) {
    const bool onSignInPage = path == "/login" || path == "/register";
    if (!gate.authenticated && !gate.guest) {
      if (onSignInPage) return std::nullopt;
      return "/login";
    }
    if (onSignInPage) return "/";
  }
  if (path == "/onboarding") return "/";
  return std::nullopt;
}

const RouteTable::PageBuilder* RouteTable::page(AppRouteId id) const {
  auto found = pages_.find(id);
  return found == pages_.end() ? nullptr : &found->second;
}

RouterGate RouteTable::gate() const {
  RouterGate gate;
  // Sources run in the order they were added, on a gate of defaults; where two set the same field,
  // the later one wins.
  for (const GateSource& source : gateSources_) source(gate);
  return gate;
}

}  // namespace kestrune
