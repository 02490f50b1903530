/*
 * Sorts link text by its scheme, which GLib parses and this code lowers to ASCII lower case.
 * Control characters are refused before parsing, so an embedded NUL cannot make the C string
 * shorter than the text that was checked.
 */
#include "core/src/desktop/desktop_links.h"

#include <glib.h>

#include <algorithm>

namespace kestrune {

namespace {

// Gives an empty string when GLib finds no scheme, which matches none of the schemes compared
// below.
std::string lowerScheme(std::string_view text) {
  const std::string copy(text);
  gchar* scheme = g_uri_parse_scheme(copy.c_str());
  if (!scheme) return {};
  std::string lower(scheme);
  g_free(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return lower;
}

bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

bool isOpenableExternalUrl(std::string_view url) {
  if (url.empty() || hasControlCharacters(url)) return false;
  const std::string scheme = lowerScheme(url);
  const std::string copy(url);
  if (scheme == "http" || scheme == "https") {
    GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    // The host string belongs to uri, so it is tested before the unref.
    const bool ok = host && *host;
    g_uri_unref(uri);
    return ok;
  }
  // A bare "mailto:" is 7 characters long and is refused.
  if (scheme == "mailto") return url.size() > std::string_view("mailto:").size();
  return false;
}

bool isDeepLink(std::string_view text) {
  return !hasControlCharacters(text) && lowerScheme(text) == "kestrune";
}

std::optional<std::string> firstDeepLink(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (isDeepLink(argument)) return argument;
  }
  return std::nullopt;
}

}  // namespace kestrune
