/*
 * Links desktop actions to phone actions by the enum value's name, so the two sides must keep the
 * same spelling. The protocol object is built through the phone's button type.
 */
#include "app/core/pairing/deck_button_item.h"

namespace kestrune {

std::optional<app::NativeDeckActionType> nativeDeckActionNamed(std::string_view name) {
  // Tries indices from 0 until one has no value, so a gap would hide the actions after it.
  for (int index = 0;; ++index) {
    const auto action = app::EnumFromIndex<app::NativeDeckActionType>(index);
    if (!action) return std::nullopt;
    if (app::EnumValueName(*action) == name) return action;
  }
}

QuickDeckActionType DeckButtonItem::coreAction() const {
  return quick_deck_action::fromName(app::EnumValueName(actionType));
}

nlohmann::ordered_json DeckButtonItem::toProtocolJson() const {
  QuickDeckButtonItem item;
  item.index = slotIndex;
  item.action = coreAction();
  item.span = span;
  item.enabled = isEnabled;
  return item.toProtocolJson();
}

std::vector<DeckButtonItem> defaultDeckButtons() {
  using A = app::NativeDeckActionType;
  // Values follow the field order: slot, action, span, enabled.
  return {
      {0, A::mediaPlayPause, QuickDeckWidgetSpan::twoByOne, true},
      {1, A::discordMicMute, QuickDeckWidgetSpan::oneByOne, true},
      {2, A::volumeMute, QuickDeckWidgetSpan::twoByOne, true},
      {3, A::takeScreenshot, QuickDeckWidgetSpan::oneByOne, true},
  };
}

}  // namespace kestrune
