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

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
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
      return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
    };
    same = g_ascii_strcasecmp(g_uri_get_scheme(base), g_uri_get_scheme(to)) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(base), g_uri_get_host(to)) == 0 && port(base) == port(to);
  }
  if (base) g_uri_unref(base);
  if (to) g_uri_unref(to);
  return same;
}

std::optional<std::string> checkBackendUrl(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    std::string why = "the backend address is not a valid address";
    g_clear_error(&error);
    return why;
  }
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
