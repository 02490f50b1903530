#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/src/localization/app_locales.h"
#include "core/src/localization/string_catalogue.h"
#include "core/src/localization/string_preference_store.h"

namespace kestrune {

// Chooses the language, loads its table into the catalogue and remembers the choice. The views
// listen for changes and re-apply their texts.
class AppLocalization {
 public:
  // Gives the table of one language code (KestruneCoreAssetLoader::load in the application).
  using TableSource = std::function<nlohmann::json(std::string_view locale)>;
  using Listener = std::function<void(std::string_view locale)>;

  static constexpr std::string_view kLocalePreferenceKey = "locale";

  AppLocalization(StringPreferenceStore& preferences, TableSource tables,
                  StringCatalogue& catalogue = StringCatalogue::active());

  // Start-up: the saved language if it is supported, else English (the system locale is not
  // consulted); its table replaces the catalogue's. Saves nothing.
  void initialize();

  const std::string& currentLocale() const { return current_; }
  static std::span<const std::string_view> supportedLocales() { return kSupportedLocales; }

  // Switches to a supported language: loads its table, replaces the catalogue's, saves the code
  // under "locale" and tells the listeners. An unsupported code changes nothing (false).
  bool setLocale(std::string_view code);

  int addListener(Listener listener);
  void removeListener(int id);

 private:
  void apply(std::string_view locale);

  StringPreferenceStore& preferences_;
  TableSource tables_;
  StringCatalogue& catalogue_;
  std::string current_{kFallbackLocale};
  std::map<int, Listener> listeners_;
  int next_listener_ = 1;
};

}  // namespace kestrune
