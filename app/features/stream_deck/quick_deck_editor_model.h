#pragma once
// What the quick-deck editor decides without drawing anything: which button is selected, how the
// panels and the toolbar arrange for a width, the tiles' height, the live subtitles, the library
// groups, which drags a tile takes, and what assigning an action from the library asks of the room.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/pairing/deck_button_item.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/pairing/quick_deck_layout.h"

namespace kestrune::quick_deck_editor {

// Selection indexes run over the eight places a deck can have.
inline constexpr int kMaxSelectedIndex = 7;
inline constexpr double kThreePanelMinWidth = 1040;
inline constexpr double kSideBySideMinWidth = 640;
inline constexpr double kToolbarOneRowMinWidth = 680;
inline constexpr double kTileMinHeight = 88;
inline constexpr double kTileMaxHeight = 148;

// The 0-based index a route's 1-based slot number selects (none selects the first), within 0..7.
int selectionForSlot(std::optional<int> slotNumber);
// The selection after the page is given `next` having shown `previous`: only a new slot number
// (not none, not the same) moves it; otherwise the user's own choice stays (none returned).
std::optional<int> selectionAfterSlotChange(std::optional<int> previous, std::optional<int> next);
// The selected index as shown: within the deck.
int shownSelection(int selected, std::size_t deckLength);

enum class PanelArrangement { threePanels, sideBySide, stacked };
PanelArrangement arrangementFor(double availableWidth);
bool toolbarStacks(double toolbarWidth);
// Height of a tile when the grid has `availableHeight`, less the gap between the rows (`rowGap`).
double tileHeightFor(double availableHeight, double rowGap);

// The grid card's status line: "3×2 Control Grid  —  <title> (<span>)".
std::string gridStatusText(const DeckButtonItem& selected);
// The toolbar's replay button, with the action's own title; none before the first trigger.
std::optional<std::string> lastActionButtonText(std::optional<app::NativeDeckActionType> lastTriggered);
// The second line of a tile and of the inspector: live media, volume or vitals, else the
// action's library subtitle.
std::string liveSubtitleFor(const DeckButtonItem& button, const QuickDeckLiveState& live);

// One foldable group of the action library.
struct LibraryGroup {
  QuickDeckLibraryCategory category = QuickDeckLibraryCategory::liveWidgets;
  IconGlyph icon;
  std::vector<DeckButtonItem> items;
  std::string title;
};
// The sixteen actions in the desktop's order, each placed once: the live modules, then the other
// media and audio actions, then capture and game actions. Entries carry `slotIndex` and the
// action's recommended span. Empty groups are left out.
std::vector<LibraryGroup> libraryGroups(int slotIndex);
// The three groups unfolded at first.
std::vector<QuickDeckLibraryCategory> initiallyUnfolded();

// What a drag carries: a tile its slot index, a library row its action.
using DragPayload = std::variant<int, app::NativeDeckActionType>;
// Whether the tile of `tileSlot` takes the payload (a tile never takes itself).
bool tileAccepts(int tileSlot, const DragPayload& payload);

// Puts `action` on the button at `index`; a live module also asks for the wide span. A 1×1
// action never narrows a wide button.
void assignFromLibrary(PairingRoomCubit& room, int index, app::NativeDeckActionType action);
// A payload dropped on the tile of `tileSlot`: a tile swaps places with it; an action selects the
// tile (`select`) and is assigned to it. Payloads the tile refuses change nothing.
void dropOnTile(PairingRoomCubit& room, int tileSlot, const DragPayload& payload,
                const std::function<void(int)>& select);

}  // namespace kestrune::quick_deck_editor
