/*
 * Arranges the quick deck's buttons in two rows and supplies the texts, icons and recommended
 * widths of a single button. The deck is a flat list and its rows are never stored: each edit
 * splits the list with partitionIntoTwoRows, finds the button by its slotIndex, changes the rows
 * and flattens them through rebuildFromRows. Edits work on copies, so the caller's deck stays as
 * it was, and an empty optional means there is nothing to apply.
 */
#include "app/core/pairing/quick_deck_layout.h"

#include <algorithm>

namespace kestrune {

// ---- DeckButtonItem's editor texts --------------------------------------------------------------

std::string DeckButtonItem::title() const { return quick_deck_action::title(coreAction()); }
std::string DeckButtonItem::shortLabel() const { return quick_deck_action::shortLabel(coreAction()); }
std::string DeckButtonItem::librarySubtitle() const { return quick_deck_action::librarySubtitle(coreAction()); }
// The keys this host presses for the action (the host's chord table, in the Linux bridge's deck
// actions), where the phone's badge names another system's: phones keep getting their own badge.
std::string DeckButtonItem::shortcutBadge() const {
  using A = app::NativeDeckActionType;
  switch (actionType) {
    case A::takeScreenshot: return "F12";
    case A::toggleRecording: return "ALT+F9";
    case A::showDesktop: return "SUPER+D";
    default: return quick_deck_action::shortcutBadge(coreAction());
  }
}
// The switch has no default, so a compiler with switch warnings on can point out an action added
// without an icon; such a value gets the bolt below.
IconGlyph DeckButtonItem::icon() const {
  using A = app::NativeDeckActionType;
  switch (actionType) {
    case A::mediaPlayPause: return MaterialIcons::playCircleFilled;
    case A::mediaNextTrack: return MaterialIcons::skipNext;
    case A::mediaPreviousTrack: return MaterialIcons::skipPrevious;
    case A::volumeUp: return MaterialIcons::volumeUp;
    case A::volumeDown: return MaterialIcons::volumeDown;
    case A::volumeMute: return MaterialIcons::volumeOff;
    case A::discordMicMute: return MaterialIcons::micOff;
    case A::takeScreenshot: return MaterialIcons::screenshot;
    case A::saveInstantReplay: return MaterialIcons::replay;
    case A::toggleRecording: return MaterialIcons::fiberManualRecord;
    case A::steamOverlay: return MaterialIcons::layers;
    case A::altTabWindow: return MaterialIcons::swapHoriz;
    case A::showDesktop: return MaterialIcons::desktopWindows;
    case A::quickSaveF5: return MaterialIcons::save;
    case A::quickLoadF9: return MaterialIcons::restore;
    case A::customShortcut: return MaterialIcons::monitorHeart;
  }
  return MaterialIcons::bolt;
}
bool DeckButtonItem::matchesCategory(QuickDeckLibraryCategory category) const {
  return quick_deck_action::matchesCategory(coreAction(), category);
}

QuickDeckWidgetSpan DeckButtonItem::recommendedSpanFor(app::NativeDeckActionType action) {
  using A = app::NativeDeckActionType;
  switch (action) {
    case A::mediaPlayPause:
    case A::volumeMute:
    case A::customShortcut:
    case A::saveInstantReplay:
      return QuickDeckWidgetSpan::twoByOne;
    default:
      return QuickDeckWidgetSpan::oneByOne;
  }
}

// Depends on the action alone, not on the span the button has now: a play/pause button narrowed to
// one column still counts.
bool DeckButtonItem::isFeaturedWideWidget() const {
  return recommendedSpanFor(actionType) == QuickDeckWidgetSpan::twoByOne;
}

namespace quick_deck_layout {
namespace {

int columnsOf(const DeckButtonItem& button) { return quick_deck_span::columns(button.span); }

// Returns a reference, so callers edit the rows in place. Any number other than 1 means the second
// row.
std::vector<DeckButtonItem>& row(DeckRows& rows, int number) { return number == 1 ? rows.first : rows.second; }

}  // namespace

// Only row 1 has a width limit; row 2 takes whatever is left. Widths 2, 2, 1 give row 1 the first
// and third buttons and row 2 the second, so row order can differ from list order.
DeckRows partitionIntoTwoRows(const std::vector<DeckButtonItem>& buttons) {
  DeckRows rows;
  int width = 0;
  for (const auto& button : buttons) {
    // A later narrow button may still fill row 1 after a wide one went on to row 2.
    if (width + columnsOf(button) <= kRowColumns) {
      width += columnsOf(button);
      rows.first.push_back(button);
    } else {
      rows.second.push_back(button);
    }
  }
  return rows;
}

std::optional<std::pair<int, int>> findRowAndIndex(const DeckRows& rows, int slotIndex) {
  for (int number : {1, 2}) {
    const auto& buttons = number == 1 ? rows.first : rows.second;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      // Matches the stored slotIndex, not the position, because partitioning may have moved the
      // button. With duplicates, row 1 wins.
      if (buttons[i].slotIndex == slotIndex) return std::pair{static_cast<int>(i), number};
    }
  }
  return std::nullopt;
}

std::vector<DeckButtonItem> rebuildFromRows(const DeckRows& rows) {
  std::vector<DeckButtonItem> deck;
  deck.reserve(rows.first.size() + rows.second.size());
  for (const auto* buttons : {&rows.first, &rows.second}) {
    for (DeckButtonItem button : *buttons) {
      // The size before the push is the next free number: rows of 2 and 3 buttons get 0, 1 and
      // then 2, 3, 4.
      button.slotIndex = static_cast<int>(deck.size());
      deck.push_back(button);
    }
  }
  return deck;
}

app::NativeDeckActionType firstUnusedAction(const std::vector<DeckButtonItem>& buttons) {
  // The loop ends when the index no longer maps to an action and the optional comes back empty.
  for (int index = 0; auto action = app::EnumFromIndex<app::NativeDeckActionType>(index); ++index) {
    const bool used = std::any_of(buttons.begin(), buttons.end(),
                                  [&](const DeckButtonItem& button) { return button.actionType == *action; });
    if (!used) return *action;
  }
  return app::NativeDeckActionType::quickSaveF5;
}

std::optional<std::vector<DeckButtonItem>> withSpan(const std::vector<DeckButtonItem>& buttons, int slotIndex,
                                                    QuickDeckWidgetSpan span) {
  if (slotIndex < 0 || slotIndex >= static_cast<int>(buttons.size())) return std::nullopt;
  DeckRows rows = partitionIntoTwoRows(buttons);
  const auto found = findRowAndIndex(rows, slotIndex);
  // An index within range can still miss if the stored slot numbers have gaps.
  if (!found) return std::nullopt;
  const auto [index, number] = *found;
  auto& cells = row(rows, number);
  if (cells[index].span == span) return std::nullopt;

  if (span == QuickDeckWidgetSpan::oneByOne) {
    cells[index].span = QuickDeckWidgetSpan::oneByOne;
    // Slot 0 is only a placeholder, since rebuildFromRows numbers every button.
    DeckButtonItem added{0, firstUnusedAction(buttons), QuickDeckWidgetSpan::oneByOne, true};
    cells.insert(cells.begin() + index + 1, added);
  } else if (cells.size() == 3) {
    cells[index].span = QuickDeckWidgetSpan::twoByOne;
    // The widened button never removes itself: index 0 or 1 drops the last cell, index 2 drops the
    // middle one. Three narrow cells become 2+1 or 1+2, still three columns.
    cells.erase(cells.begin() + (index == 2 ? 1 : 2));
  } else if (cells.size() == 2) {
    cells[index].span = QuickDeckWidgetSpan::twoByOne;
    // With two cells, 1 - index is the other one. It turns narrow, so 2+1 becomes 1+2.
    cells[1 - index].span = QuickDeckWidgetSpan::oneByOne;
  }
  // Any other row length keeps its widths; the deck is still renumbered in row order.
  return rebuildFromRows(rows);
}

std::optional<std::vector<DeckButtonItem>> swapped(const std::vector<DeckButtonItem>& buttons, int a, int b) {
  const int size = static_cast<int>(buttons.size());
  if (a == b || a < 0 || b < 0 || a >= size || b >= size) return std::nullopt;
  DeckRows rows = partitionIntoTwoRows(buttons);
  const auto first = findRowAndIndex(rows, a);
  const auto second = findRowAndIndex(rows, b);
  if (!first || !second) return std::nullopt;
  auto& cellA = row(rows, first->second)[first->first];
  auto& cellB = row(rows, second->second)[second->first];
  // Example: row 1 holds slots 0 (wide) and 1, row 2 holds narrow 2, 3 and 4. Swapping 0 with 2
  // gives the order 2, 3, 4, 0, 1.
  if (first->second != second->second && cellA.span != cellB.span) {
    // A wide and a narrow button cannot trade places within fixed rows: the rows trade instead.
    std::swap(rows.first, rows.second);
  } else {
    // The whole items trade places, spans and old slot numbers included; the rebuild then
    // renumbers them.
    std::swap(cellA, cellB);
  }
  return rebuildFromRows(rows);
}

}  // namespace quick_deck_layout
}  // namespace kestrune
