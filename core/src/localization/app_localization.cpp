/*
 * Start-up and a later switch both go through apply, which sets the current code and swaps the
 * catalogue's whole table. Only setLocale goes on to save the code and call the listeners, after
 * the new table is in place, so a listener that reads a text gets the new language.
 */
#include "core/src/localization/app_localization.h"

namespace kestrune {

AppLocalization::AppLocalization(StringPreferenceStore& preferences, TableSource tables, StringCatalogue& catalogue)
    : preferences_(preferences), tables_(std::move(tables)), catalogue_(catalogue) {}

void AppLocalization::initialize() {
  std::string_view start = kFallbackLocale;
  if (std::optional<std::string> saved = preferences_.getString(kLocalePreferenceKey)) {
    start = matchSupportedLocale(*saved).value_or(kFallbackLocale);
  }
  apply(start);
}

bool AppLocalization::setLocale(std::string_view code) {
  const std::optional<std::string_view> locale = matchSupportedLocale(code);
  if (!locale) return false;
  apply(*locale);
  // The matched code is saved, not the caller's spelling: "PT_br" is stored as "pt".
  preferences_.setString(kLocalePreferenceKey, *locale);
  // A listener may remove itself while being told.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener(current_);
  return true;
}

void AppLocalization::apply(std::string_view locale) {
  current_ = std::string(locale);
  catalogue_.replace(current_, TranslationTable(tables_ ? tables_(current_) : nlohmann::json::object()));
}

int AppLocalization::addListener(Listener listener) {
  const int id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void AppLocalization::removeListener(int id) { listeners_.erase(id); }

}  // namespace kestrune
