#pragma once
// Where the shared cockpit and quick-deck models get their user-visible texts: the application's
// text catalogue in the current language, with the English text given at the call site standing
// in whenever the catalogue has no text for the key, an empty text, or the key itself.

#include <string>
#include <string_view>

#include "core/src/localization/string_catalogue.h"

namespace kestrune {

inline std::string themeText(std::string_view key, std::string_view englishFallback) {
  return lookupText(key, englishFallback);
}

}  // namespace kestrune
