/*
 * Turns slot numbers, widths, deck buttons and drag payloads into the choices the editor page acts
 * on. The functions keep no state of their own; those that change something do so through the room
 * cubit and the select callback passed in. A drop goes through tileAccepts() first and then either
 * swaps two buttons or continues to assignFromLibrary().
 */
#include "app/features/stream_deck/quick_deck_editor_model.h"

#include <algorithm>

#include "core/src/localization/app_strings.h"

namespace kestrune::quick_deck_editor {

using A = app::NativeDeckActionType;

int selectionForSlot(std::optional<int> slotNumber) {
  // Computed wide: a slot number near the integer limits must not overflow.
  const long long index = static_cast<long long>(slotNumber.value_or(1)) - 1;
  // No slot number gives index 0 and slot 3 gives 2. Slot 0 is raised from -1 to 0, and slot 12 is
  // cut from 11 to 7.
  return static_cast<int>(std::clamp<long long>(index, 0, kMaxSelectedIndex));
}

std::optional<int> selectionAfterSlotChange(std::optional<int> previous, std::optional<int> next) {
  if (!next || next == previous) return std::nullopt;
  return selectionForSlot(next);
}

int shownSelection(int selected, std::size_t deckLength) {
  // Needed before the clamp: a length of 0 would make the upper bound -1, below the lower one,
  // which std::clamp does not allow.
  if (deckLength == 0) return 0;
  return std::clamp(selected, 0, static_cast<int>(deckLength) - 1);
}

PanelArrangement arrangementFor(double availableWidth) {
  // Tested from wide to narrow with inclusive bounds: 1040 gives three panels, 1039 side by side
  // and 639 stacked.
  if (availableWidth >= kThreePanelMinWidth) return PanelArrangement::threePanels;
  if (availableWidth >= kSideBySideMinWidth) return PanelArrangement::sideBySide;
  return PanelArrangement::stacked;
}

bool toolbarStacks(double toolbarWidth) { return toolbarWidth < kToolbarOneRowMinWidth; }

double tileHeightFor(double availableHeight, double rowGap) {
  // Two rows share what the gap leaves. With a gap of 12, a height of 300 gives 144; 150 gives 69,
  // raised to 88; and 400 gives 194, cut to 148.
  return std::clamp((availableHeight - rowGap) / 2, kTileMinHeight, kTileMaxHeight);
}

std::string gridStatusText(const DeckButtonItem& selected) {
  return AppStrings::desktopControlGridTitle() + "  \u2014  " + selected.title() + " (" +
         std::string(quick_deck_span::label(selected.span)) + ")";
}

std::optional<std::string> lastActionButtonText(std::optional<A> lastTriggered) {
  if (!lastTriggered) return std::nullopt;
  // The action's title in the user's language, not its internal name.
  return AppStrings::desktopLastActionBtn(DeckButtonItem{0, *lastTriggered}.title());
}

std::string liveSubtitleFor(const DeckButtonItem& button, const QuickDeckLiveState& live) {
  switch (button.actionType) {
    case A::mediaPlayPause:
    case A::mediaNextTrack:
    case A::mediaPreviousTrack:
      return live.displayTrackTitle() + "  \u2014  " + live.displayArtistName();
    case A::volumeMute:
    case A::volumeUp:
    case A::volumeDown:
      if (!live.volKnown) return AppStrings::desktopMasterVolumeUnknown();
      return live.muted ? AppStrings::commonMuted() : AppStrings::desktopMasterVolumePercent(live.vol);
    case A::customShortcut: {
      // The host measures no GPU temperature: the room carries the deck's fixed figure for the
      // phones, which the desktop does not present as a reading. The percentage is written the
      // way the user's language writes one.
      return AppStrings::desktopCpuUsagePercent(live.cpu) + "   GPU \u2014";
    }
    default:
      return button.librarySubtitle();
  }
}

std::vector<LibraryGroup> libraryGroups(int slotIndex) {
  struct Spec {
    QuickDeckLibraryCategory category;
    IconGlyph icon;
    std::string title;
  };
  const Spec specs[] = {
      {QuickDeckLibraryCategory::liveWidgets, MaterialIcons::viewCarousel, AppStrings::desktopWideModulesTitle()},
      {QuickDeckLibraryCategory::mediaAudio, MaterialIcons::speaker,
       quick_deck_category::label(QuickDeckLibraryCategory::mediaAudio)},
      {QuickDeckLibraryCategory::captureGame, MaterialIcons::sportsEsports,
       quick_deck_category::label(QuickDeckLibraryCategory::captureGame)},
  };
  std::vector<LibraryGroup> groups;
  for (const Spec& spec : specs) {
    LibraryGroup group{spec.category, spec.icon, {}, spec.title};
    // Walks the action enum by index until the conversion yields nothing, so this loop needs no
    // list of actions of its own.
    for (int i = 0; auto action = app::EnumFromIndex<A>(i); ++i) {
      const DeckButtonItem entry{slotIndex, *action, DeckButtonItem::recommendedSpanFor(*action), true};
      // A featured wide widget belongs to the live group alone, even if it also matches another
      // category; without the second test it would be listed twice.
      const bool member = spec.category == QuickDeckLibraryCategory::liveWidgets
                              ? entry.isFeaturedWideWidget()
                              : !entry.isFeaturedWideWidget() && entry.matchesCategory(spec.category);
      if (member) group.items.push_back(entry);
    }
    if (!group.items.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<QuickDeckLibraryCategory> initiallyUnfolded() {
  return {QuickDeckLibraryCategory::liveWidgets, QuickDeckLibraryCategory::mediaAudio,
          QuickDeckLibraryCategory::captureGame};
}

bool tileAccepts(int tileSlot, const DragPayload& payload) {
  if (const int* slot = std::get_if<int>(&payload)) return *slot != tileSlot;
  return true;
}

void assignFromLibrary(PairingRoomCubit& room, int index, A action) {
  room.setDeckButtonAction(index, action);
  if (DeckButtonItem::recommendedSpanFor(action) == QuickDeckWidgetSpan::twoByOne) {
    room.setDeckWidgetSpan(index, QuickDeckWidgetSpan::twoByOne);
  }
}

void dropOnTile(PairingRoomCubit& room, int tileSlot, const DragPayload& payload,
                const std::function<void(int)>& select) {
  if (!tileAccepts(tileSlot, payload)) return;
  if (const int* dragged = std::get_if<int>(&payload)) {
    room.swapDeckButtons(*dragged, tileSlot);
    return;
  }
  // The int case has returned above, so the payload is sure to hold an action. The tile is
  // selected before the room is asked to change.
  if (select) select(tileSlot);
  assignFromLibrary(room, tileSlot, std::get<A>(payload));
}

}  // namespace kestrune::quick_deck_editor
