#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

// Every user-visible text of the application. The generated base class holds one accessor per key;
// this class adds the lookup by key, the aliases and the dispatchers that choose a key from an
// identifier. Nothing is cached: each call looks its key up in the current language afresh, and
// falls back to the English text the program carries.
class AppStrings : public AppStringAccessors {
 public:
  // The lookup of one key with the given English text (for the few texts views read by key).
  static std::string tr(std::string_view key, std::string_view fallback, std::initializer_list<std::string> args = {});
  // The lookup of one key of the catalogue with its own English text; an unknown key reads as itself.
  static std::string byKey(std::string_view key, std::initializer_list<std::string> args = {});
  // The same with values held in a list (a key and its values kept to be read again later).
  static std::string byKeyWith(std::string_view key, std::span<const std::string> args);
  // A text with a count: the catalogue may hold the text's forms as "<key>One" and "<key>Other"
  // beside it; the form the current language uses for `count` is read when the catalogue has it,
  // else the key's own text. `args` follow the count (which fills the first placeholder).
  static std::string counted(std::string_view key, std::int64_t count, std::initializer_list<std::string> args = {});
  // The same for a text whose count is not its first value: `args` fill the placeholders in order,
  // `count` only chooses the form.
  static std::string countedAmong(std::string_view key, std::int64_t count, std::initializer_list<std::string> args);
  // The catalogue's entry for a key, or nullptr.
  static const AppStringEntry* entry(std::string_view key);

  // A number with decimals as the current language writes it ("12,5" in German).
  static std::string decimal(double value, int decimals);
  // A share in percent, "12,5 %" in German: `value` is the share in percent, with `decimals`.
  static std::string percent(double value, int decimals = 0) { return commonPercentValue(decimal(value, decimals)); }

  // Aliases: the same text under a second name.
  static std::string desktopAddDemoPlayerButton() { return desktopAddDemoPlayer(); }
  static std::string desktopWelcomeReadyTitle() { return desktopWelcomeConnectedTitle(); }
  static std::string desktopWelcomeReadySubtitle() { return desktopWelcomeConnectedSubtitle(); }
  static std::string desktopStatusReady(std::string_view text) { return desktopStatusReadyLine(text); }
  static std::string desktopStatusConnected(std::int64_t phoneCount, std::string_view text) {
    return counted("desktop.statusConnectedLine", phoneCount, {std::string(text)});
  }
  static std::string desktopTrayStatusActiveCount(std::int64_t padCount) {
    return counted("desktopShellMenu.trayStatusActive", padCount);
  }
  static std::string secondScreenStreamingStatus(std::int64_t framesPerSecond, std::int64_t viewerCount) {
    return countedAmong("secondScreen.statusStreaming", viewerCount,
                        {std::to_string(framesPerSecond), std::to_string(viewerCount)});
  }

  // Dispatchers. Identifiers compare exactly (case-sensitive).
  static std::string quickDeckActionTitle(std::string_view actionName);       // unknown: the name
  static std::string quickDeckActionSubtitle(std::string_view actionName);    // unknown: ""
  static std::string quickDeckActionShortLabel(std::string_view actionName);  // unknown: the name
  static std::string quickDeckCategoryLabel(std::string_view categoryName);   // unknown: "ALL"
  static std::string permissionDisplayName(std::string_view permissionName);  // unknown: the name
  static std::string permissionDescription(std::string_view permissionName);  // unknown: ""
  static std::string hubTabLabel(std::string_view tabName);                   // unknown: launchpad's
  static std::string remotePresetLabel(std::string_view presetId);            // unknown: the id
  static std::string cockpitElementLabel(std::string_view elementId);         // unknown: the id
  static std::string faceStyleLabel(int faceButtonStyleIndex);                // out of range: xbox's
  static std::string stickPresetLabel(int stickLayoutPresetIndex);            // out of range: asymmetric's
  static std::string profileCardBgLabel(std::string_view backgroundId);       // unknown: the id

  // Built-in cockpit themes (by id or slug); the English text is the theme's own, passed in.
  static std::string cockpitThemeTitle(std::string_view themeId, std::string_view fallback);
  static std::optional<std::string> cockpitThemeDescription(std::string_view themeId,
                                                            std::optional<std::string_view> fallback);
};

}  // namespace kestrune
