#pragma once
// One button of the desktop's quick deck: which desktop action it runs, how wide it is and
// whether it is shown. Phones receive it as the quick-deck button object.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "core/src/protocol/quick_deck_models.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

struct DeckButtonItem {
  int slotIndex = 0;
  app::NativeDeckActionType actionType = app::NativeDeckActionType::mediaPlayPause;
  QuickDeckWidgetSpan span = QuickDeckWidgetSpan::oneByOne;
  bool isEnabled = true;

  // The phone's action of the same name.
  QuickDeckActionType coreAction() const;
  // The button object {i, a, s, b, e} phones and the settings map read.
  nlohmann::ordered_json toProtocolJson() const;

  // What the deck editor shows, through the phone's action of the same name.
  std::string title() const;
  std::string shortLabel() const;
  std::string librarySubtitle() const;
  // The keys this Linux host presses ("SUPER+D"); the button object keeps the phone's badge.
  std::string shortcutBadge() const;
  // One glyph per action.
  IconGlyph icon() const;
  bool matchesCategory(QuickDeckLibraryCategory category) const;
  // Live widgets that read best two columns wide.
  bool isFeaturedWideWidget() const;
  static QuickDeckWidgetSpan recommendedSpanFor(app::NativeDeckActionType action);

  bool operator==(const DeckButtonItem&) const = default;
};

// The desktop action of the same name, or none.
std::optional<app::NativeDeckActionType> nativeDeckActionNamed(std::string_view name);

// The deck a new installation starts with.
std::vector<DeckButtonItem> defaultDeckButtons();

}  // namespace kestrune
