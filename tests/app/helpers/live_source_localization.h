#pragma once
// The program's localization over the source tree's translation tables, with nothing stored, and
// the shown texts following it as the root view wires them; a test switches languages through
// `localization` while its screen is shown. Undone when it goes.

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/theme/text_language.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/string_catalogue.h"
#include "tests/support/translation_tables.h"

namespace kestrune::test {

class LiveSourceLocalization {
 public:
  LiveSourceLocalization() {
    localization.initialize();
    listener_ = followLocalization(localization);
  }
  ~LiveSourceLocalization() {
    localization.removeListener(listener_);
    setTextLanguage("en");
  }
  LiveSourceLocalization(const LiveSourceLocalization&) = delete;
  LiveSourceLocalization& operator=(const LiveSourceLocalization&) = delete;

 private:
  class NoPreferences : public StringPreferenceStore {
   public:
    std::optional<std::string> getString(std::string_view) const override { return std::nullopt; }
    void setString(std::string_view, std::string_view) override {}
  } preferences_;
  ScopedStringCatalogue catalogue_;

 public:
  AppLocalization localization{preferences_,
                               [](std::string_view code) {
                                 std::ifstream in(sourceDir() + "/assets/translations/" + std::string(code) + ".json");
                                 return nlohmann::json::parse(in, nullptr, false);
                               },
                               catalogue_.catalogue()};

 private:
  int listener_ = 0;
};

}  // namespace kestrune::test
