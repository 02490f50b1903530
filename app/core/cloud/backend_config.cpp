/*
 * Settles which backend address and key the program uses, and decides which addresses may stand
 * for the backend. The environment is laid over the build's values on each call, with nothing
 * cached. The checks compare parsed parts rather than raw text: a redirect is first resolved to an
 * absolute address, then held to the same-origin test, and an address that does not parse is
 * refused.
 */
#include "app/core/cloud/backend_config.h"

#include <glib.h>

#include <cstdlib>

#ifndef KESTRUNE_BUILD_BACKEND_URL
#define KESTRUNE_BUILD_BACKEND_URL ""
#endif
#ifndef KESTRUNE_BUILD_BACKEND_KEY
#define KESTRUNE_BUILD_BACKEND_KEY ""
#endif

namespace kestrune {
namespace {

// The prefix alone is not enough, since a DNS name may also begin with "127."; the rest must be
// digits and dots too.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The web scheme a socket scheme stands for: ws is http, wss is https.
std::string webScheme(const char* scheme) {
  if (g_ascii_strcasecmp(scheme, "ws") == 0) return "http";
  if (g_ascii_strcasecmp(scheme, "wss") == 0) return "https";
  gchar* lower = g_ascii_strdown(scheme, -1);
  std::string result(lower);
  g_free(lower);
  return result;
}

}  // namespace

BackendConfig buildBackendConfig() { return {KESTRUNE_BUILD_BACKEND_URL, KESTRUNE_BUILD_BACKEND_KEY}; }

BackendConfig resolveBackendConfig() {
  BackendConfig config = buildBackendConfig();
  if (const char* url = std::getenv("KESTRUNE_BACKEND_URL")) config.url = url;
  if (const char* key = std::getenv("KESTRUNE_BACKEND_KEY")) config.key = key;
  while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
  return config;
}

bool isSameBackendOrigin(const std::string& backendUrl, const std::string& target) {
  GUri* base = g_uri_parse(backendUrl.c_str(), G_URI_FLAGS_NONE, nullptr);
  GUri* to = g_uri_parse(target.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool same = false;
  if (base && to && g_uri_get_scheme(base) && g_uri_get_scheme(to) && g_uri_get_host(base) && g_uri_get_host(to) &&
      g_uri_get_userinfo(to) == nullptr) {
    const auto port = [](GUri* uri) {
      const int port = g_uri_get_port(uri);
      if (port > 0) return port;
      return webScheme(g_uri_get_scheme(uri)) == "https" ? 443 : 80;
    };
    const std::string scheme = webScheme(g_uri_get_scheme(base));
    same = (scheme == "http" || scheme == "https") && scheme == webScheme(g_uri_get_scheme(to)) &&
           g_ascii_strcasecmp(g_uri_get_host(base), g_uri_get_host(to)) == 0 && port(base) == port(to);
  }
  if (base) g_uri_unref(base);
  if (to) g_uri_unref(to);
  return same;
}

std::optional<std::string> backendRedirectTarget(const std::string& backendUrl, const std::string& current,
                                                 const char* location) {
  if (location == nullptr || *location == '\0') return std::nullopt;
  GUri* from = g_uri_parse(current.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (from == nullptr) return std::nullopt;
  GUri* next = g_uri_parse_relative(from, location, G_URI_FLAGS_NONE, nullptr);
  g_uri_unref(from);
  if (next == nullptr) return std::nullopt;
  gchar* text = g_uri_to_string(next);
  std::string target = text;
  g_free(text);
  g_uri_unref(next);
  // The test runs on the resolved address, because even a relative location can change the host,
  // as "//other/path" does.
  if (!isSameBackendOrigin(backendUrl, target)) return std::nullopt;
  return target;
}

std::optional<std::string> checkBackendUrl(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    std::string why = "the backend address is not a valid address";
    g_clear_error(&error);
    return why;
  }
  // Copied before the unref below, as GLib's getters return pointers into the URI object.
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const bool hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  if (host.empty() || hasUserInfo) return "the backend address needs a host and no user name";
  if (scheme == "https") return std::nullopt;
  if (scheme == "http" && isLoopbackHost(host)) return std::nullopt;
  return "the backend address must use https (plain http only to this machine)";
}

}  // namespace kestrune
