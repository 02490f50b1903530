#pragma once
// Decks written out in tests, and what is read back of them.

#include <utility>
#include <vector>

#include "app/core/pairing/deck_button_item.h"

namespace kestrune::test {

// Buttons numbered 0, 1, 2, ... in the given order.
inline std::vector<DeckButtonItem> deckOf(std::vector<std::pair<app::NativeDeckActionType, QuickDeckWidgetSpan>> buttons) {
  std::vector<DeckButtonItem> deck;
  for (auto [action, span] : buttons) deck.push_back({static_cast<int>(deck.size()), action, span, true});
  return deck;
}

inline std::vector<app::NativeDeckActionType> actionsOf(const std::vector<DeckButtonItem>& deck) {
  std::vector<app::NativeDeckActionType> actions;
  for (const auto& button : deck) actions.push_back(button.actionType);
  return actions;
}

inline std::vector<QuickDeckWidgetSpan> spansOf(const std::vector<DeckButtonItem>& deck) {
  std::vector<QuickDeckWidgetSpan> spans;
  for (const auto& button : deck) spans.push_back(button.span);
  return spans;
}

}  // namespace kestrune::test
