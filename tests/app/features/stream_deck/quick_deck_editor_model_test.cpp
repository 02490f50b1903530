// The editor's decisions that need no screen: selection, arrangement by width, tile height, the
// texts it derives from the room state, the library's groups and which drags a tile takes.
#include "app/features/stream_deck/quick_deck_editor_model.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/quick_deck_test_helpers.h"

namespace kestrune {
namespace {

using A = app::NativeDeckActionType;
namespace qde = quick_deck_editor;
// Runs tables of inputs through the editor's free functions and compares plain values, with a
// message that points to the failing row. Routes number slots from 1 while selections and buttons
// count from 0, so the selection tables cross that boundary. The expected texts are English except
// in the language test, which switches the locale and has to put it back.
constexpr auto kOne = QuickDeckWidgetSpan::oneByOne;
constexpr auto kTwo = QuickDeckWidgetSpan::twoByOne;

using kestrune::test::deckOf;

// Keeps the slot indexes in row order. A button keeps its index when packing moves it, so {0, 2}
// shows that button 1 was passed over.
std::vector<int> slotsOf(const std::vector<DeckButtonItem>& row) {
  std::vector<int> slots;
  for (const auto& button : row) slots.push_back(button.slotIndex);
  return slots;
}

// A row holds three columns. With spans 2, 2, 1 the second button would make 4, so it goes to row
// 2, and the third still fills row 1 to 3. Spans 2, 1, 2 fill row 1 with the first two.
TEST(QuickDeckEditorModel, RowsPackFirstFitOverThreeColumns) {
  struct Case {
    const char* name;
    std::vector<DeckButtonItem> deck;
    std::vector<int> first, second;
  } cases[] = {
      {"default deck", defaultDeckButtons(), {0, 1}, {2, 3}},
      {"spans 2, 2, 1: the narrow one still fits row 1", deckOf({{A::volumeUp, kTwo}, {A::volumeDown, kTwo}, {A::showDesktop, kOne}}),
       {0, 2}, {1}},
      {"three narrow fill row 1 exactly", deckOf({{A::volumeUp, kOne}, {A::volumeDown, kOne}, {A::showDesktop, kOne}, {A::quickSaveF5, kOne}}),
       {0, 1, 2}, {3}},
      {"wide, narrow, wide", deckOf({{A::volumeUp, kTwo}, {A::volumeDown, kOne}, {A::showDesktop, kTwo}}), {0, 1}, {2}},
      {"one button", deckOf({{A::volumeUp, kTwo}}), {0}, {}},
  };
  for (const auto& c : cases) {
    const auto rows = quick_deck_layout::partitionIntoTwoRows(c.deck);
    EXPECT_EQ(slotsOf(rows.first), c.first) << c.name;
    EXPECT_EQ(slotsOf(rows.second), c.second) << c.name;
  }
}

TEST(QuickDeckEditorModel, SelectionFromTheRouteAndWithinTheDeck) {
  // Slot 3 gives index 2, and no slot gives 0. Results stay within 0 to 7, so 9 gives 7 and -4
  // gives 0. INT_MIN is listed because subtracting 1 before limiting the value would overflow.
  struct Slot {
    std::optional<int> slot;
    int index;
  } slots[] = {{std::nullopt, 0}, {1, 0}, {3, 2}, {8, 7}, {9, 7}, {0, 0}, {-4, 0}, {INT_MIN, 0}, {INT_MAX, 7}};
  for (const auto& s : slots) EXPECT_EQ(qde::selectionForSlot(s.slot), s.index) << s.slot.value_or(-999);

  // A selection can lie past the end of a shorter deck: index 7 with four buttons shows index 3,
  // the last one.
  struct Shown {
    int selected;
    std::size_t deck;
    int shown;
  } shown[] = {{7, 4, 3}, {2, 4, 2}, {0, 1, 0}, {5, 8, 5}};
  for (const auto& s : shown) EXPECT_EQ(qde::shownSelection(s.selected, s.deck), s.shown) << s.selected;

  // No value in moved means the selection stays as it is. That holds for an unchanged slot and for
  // a slot that goes away; 3 to 5 moves to index 4, and 2 to 12 is limited to 7.
  struct Change {
    std::optional<int> previous, next;
    std::optional<int> moved;
  } changes[] = {
      {3, 3, std::nullopt}, {3, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
      {3, 5, 4}, {std::nullopt, 2, 1}, {2, 12, 7},
  };
  for (const auto& c : changes) {
    EXPECT_EQ(qde::selectionAfterSlotChange(c.previous, c.next), c.moved)
        << c.previous.value_or(-1) << " -> " << c.next.value_or(-1);
  }
}

TEST(QuickDeckEditorModel, ArrangementToolbarAndTileHeightFollowTheSpaceGiven) {
  // Each lower bound belongs to the wider arrangement, so 1040 and 640 are tested along with the
  // width just below them.
  struct Width {
    double width;
    qde::PanelArrangement arrangement;
  } widths[] = {{1400, qde::PanelArrangement::threePanels}, {1040, qde::PanelArrangement::threePanels},
                {1039, qde::PanelArrangement::sideBySide},  {640, qde::PanelArrangement::sideBySide},
                {639, qde::PanelArrangement::stacked},      {0, qde::PanelArrangement::stacked}};
  for (const auto& w : widths) EXPECT_EQ(qde::arrangementFor(w.width), w.arrangement) << w.width;
  // The toolbar has its own bound, apart from the panels': a width of 650 means a stacked toolbar
  // but side-by-side panels.
  EXPECT_TRUE(qde::toolbarStacks(679));
  EXPECT_FALSE(qde::toolbarStacks(680));
  // Two rows share the height left after the gap: (252 - 12) / 2 = 120. The result is held between
  // 88 and 148, so 100 would give 44 but yields 88, and 900 would give 444 but yields 148.
  EXPECT_EQ(qde::tileHeightFor(252, 12), 120);
  EXPECT_EQ(qde::tileHeightFor(100, 12), 88);
  EXPECT_EQ(qde::tileHeightFor(900, 12), 148);
}

TEST(QuickDeckEditorModel, LiveSubtitlesAndToolbarTexts) {
  QuickDeckLiveState idle;  // no media, volume 65, cpu 12, gpu 48
  QuickDeckLiveState playing = idle;
  playing.title = "Song";
  playing.artist = "Band";
  QuickDeckLiveState muted = idle;
  muted.muted = true;
  QuickDeckLiveState noGpu = idle;
  noGpu.gpuTemp = 0;
  QuickDeckLiveState noAudioServer = idle;  // the host has no reading of the volume
  noAudioServer.vol = 0;
  // The volume is 0 as well, so a subtitle that ignored this flag would read 0% instead of
  // unknown.
  noAudioServer.volKnown = false;
  struct Case {
    A action;
    const QuickDeckLiveState* live;
    std::string text;
  } cases[] = {
      {A::mediaPlayPause, &playing, "Song  \u2014  Band"},
      {A::mediaNextTrack, &idle, "No Media Playing  \u2014  Standby"},
      {A::mediaPreviousTrack, &playing, "Song  \u2014  Band"},
      {A::volumeUp, &idle, "Master Volume: 65%"},
      {A::volumeDown, &muted, "Paused"},
      {A::volumeMute, &muted, "Paused"},
      {A::volumeUp, &noAudioServer, "Master Volume: unknown (no audio server answers)"},
      {A::volumeMute, &noAudioServer, "Master Volume: unknown (no audio server answers)"},
      {A::customShortcut, &idle, "CPU 12%   GPU \u2014"},  // the fixed figure is no reading
      {A::customShortcut, &noGpu, "CPU 12%   GPU \u2014"},
      {A::takeScreenshot, &playing, "Captures full-screen image"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qde::liveSubtitleFor(DeckButtonItem{0, c.action}, *c.live), c.text) << app::EnumValueName(c.action);
  }

  EXPECT_EQ(qde::lastActionButtonText(std::nullopt), std::nullopt);
  EXPECT_EQ(qde::lastActionButtonText(A::volumeUp), "Last: Volume Up") << "the action's title, not its internal name";
  EXPECT_EQ(qde::gridStatusText(DeckButtonItem{2, A::volumeMute, kTwo}), "3\u00D72 Control Grid  \u2014  PC Volume & Mute Bar (2\u00D71)");
}

// The CPU figure is written the way the user's language writes a percentage.
TEST(QuickDeckEditorModel, TheCpuPercentageFollowsTheUsersLanguage) {
  test::LiveSourceLocalization live;
  const QuickDeckLiveState idle;  // cpu 12
  const std::pair<const char*, const char*> cases[] = {
      {"en", "CPU 12%   GPU \u2014"}, {"tr", "CPU %12   GPU \u2014"}, {"de", "CPU 12 %   GPU \u2014"},
      {"fr", "CPU 12 %   GPU \u2014"}, {"ja", "CPU 12%   GPU \u2014"}};
  for (const auto& [language, text] : cases) {
    // Stops the test if the switch fails; otherwise the text would be compared in the previous
    // language.
    ASSERT_TRUE(live.localization.setLocale(language));
    EXPECT_EQ(qde::liveSubtitleFor(DeckButtonItem{0, A::customShortcut}, idle), text) << language;
  }
  // Other tests in this program expect English texts, so the language must not stay on the last
  // one tried.
  live.localization.setLocale("en");
}

TEST(QuickDeckEditorModel, LibraryListsEveryActionOnceInThreeGroups) {
  const auto groups = qde::libraryGroups(5);
  // The loop below indexes three groups, so a shorter list must end the test here rather than be
  // read past its end.
  ASSERT_EQ(groups.size(), 3u);
  struct Want {
    QuickDeckLibraryCategory category;
    const char* title;
    std::vector<A> actions;
  } want[] = {
      {QuickDeckLibraryCategory::liveWidgets, "2\u00D71 Live Modules",
       {A::mediaPlayPause, A::volumeMute, A::saveInstantReplay, A::customShortcut}},
      {QuickDeckLibraryCategory::mediaAudio, "MEDIA",
       {A::mediaNextTrack, A::mediaPreviousTrack, A::volumeUp, A::volumeDown, A::discordMicMute}},
      {QuickDeckLibraryCategory::captureGame, "GAMING",
       {A::takeScreenshot, A::toggleRecording, A::steamOverlay, A::altTabWindow, A::showDesktop, A::quickSaveF5,
        A::quickLoadF9}},
  };
  for (std::size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(groups[g].category, want[g].category);
    EXPECT_EQ(groups[g].title, want[g].title);
    std::vector<A> actions;
    for (const auto& item : groups[g].items) {
      actions.push_back(item.actionType);
      EXPECT_EQ(item.slotIndex, 5);
      EXPECT_EQ(item.span, g == 0 ? kTwo : kOne) << "entries carry their recommended span";
    }
    // Comparing whole vectors makes a missing, repeated or reordered action fail, not just a wrong
    // count.
    EXPECT_EQ(actions, want[g].actions) << want[g].title;
  }
}

// A payload holds either a tile's index or an action. Index 2 on tile 2 is refused because a swap
// with itself changes nothing, while an action carries no source tile to compare.
TEST(QuickDeckEditorModel, TilesTakeActionsAndOtherTilesButNotThemselves) {
  EXPECT_FALSE(qde::tileAccepts(2, qde::DragPayload{2}));
  EXPECT_TRUE(qde::tileAccepts(2, qde::DragPayload{0}));
  EXPECT_TRUE(qde::tileAccepts(2, qde::DragPayload{A::volumeMute}));
}

}  // namespace
}  // namespace kestrune
