#pragma once
// Where the shared cockpit and quick-deck models get their user-visible texts.
//
// The models need a handful of catalogue texts (deck badges, theme titles, ...). They take them
// through this one seam so they do not depend on the catalogue's implementation: the application
// installs a lookup at start-up; until then, and whenever the lookup has nothing, the English
// text given at the call site is used.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Returns the catalogue's text for a dotted key in the current language, or nothing.
using ThemeTextLookup = std::function<std::optional<std::string>(std::string_view key)>;

// Installs the process-wide lookup (an empty function removes it). Call on the main thread.
void setThemeTextLookup(ThemeTextLookup lookup);

// The catalogue's text for `key`; the English fallback when there is no lookup, the lookup has
// nothing, or it hands back the key itself or an empty text.
std::string themeText(std::string_view key, std::string_view englishFallback);

// Catalogue title of a theme by its id or slug: known ids use their title key, any other id
// gives the fallback unchanged.
std::string cockpitThemeTitle(std::string_view themeId, std::string_view fallback);

// Catalogue description of a theme: known ids give the key's text or the fallback (an empty text
// when none was given); any other id gives the fallback unchanged, nothing included.
std::optional<std::string> cockpitThemeDescription(std::string_view themeId,
                                                   std::optional<std::string_view> fallback);

}  // namespace kestrune
