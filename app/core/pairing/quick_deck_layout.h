#pragma once
// How the desktop's quick deck lays out on the phone: two rows of three columns, the first filled
// greedily, the second taking the rest. Edits of widths and order work on the rows and renumber
// the deck in row order. Pure: every function returns the new deck, or nothing when the edit does
// not apply.

#include <optional>
#include <utility>
#include <vector>

#include "app/core/pairing/deck_button_item.h"

namespace kestrune::quick_deck_layout {

inline constexpr int kRowColumns = 3;

struct DeckRows {
  std::vector<DeckButtonItem> first;
  std::vector<DeckButtonItem> second;
};

DeckRows partitionIntoTwoRows(const std::vector<DeckButtonItem>& buttons);
// The index in its row and the row (1 or 2) of the first button with `slotIndex`.
std::optional<std::pair<int, int>> findRowAndIndex(const DeckRows& rows, int slotIndex);
// Row 1 then row 2, renumbered 0, 1, 2, ...
std::vector<DeckButtonItem> rebuildFromRows(const DeckRows& rows);

// The first action (in the desktop's order) no button uses; quickSaveF5 when all are used.
app::NativeDeckActionType firstUnusedAction(const std::vector<DeckButtonItem>& buttons);

// The deck after changing one button's width: narrowing adds a new button after it, widening
// takes a neighbour's room. Nothing when the index is out of range or the width is already set.
std::optional<std::vector<DeckButtonItem>> withSpan(const std::vector<DeckButtonItem>& buttons, int slotIndex,
                                                    QuickDeckWidgetSpan span);
// The deck after moving `a` onto `b`: buttons of different rows and widths swap their whole rows.
std::optional<std::vector<DeckButtonItem>> swapped(const std::vector<DeckButtonItem>& buttons, int a, int b);

}  // namespace kestrune::quick_deck_layout
