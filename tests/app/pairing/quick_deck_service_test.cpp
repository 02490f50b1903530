// The quick deck: its two-row layout and edits, actions run from the editor and from phones, and
// the live values phones see.
#include <gtest/gtest.h>

#include "app/core/bridge/bridge_message_codec.h"
#include "app/core/pairing/quick_deck_layout.h"
#include "tests/app/helpers/quick_deck_test_helpers.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;
using A = app::NativeDeckActionType;
using app::MessageToValue;
constexpr auto kOne = QuickDeckWidgetSpan::oneByOne;
constexpr auto kTwo = QuickDeckWidgetSpan::twoByOne;

using kestrune::test::actionsOf;
using kestrune::test::deckOf;
using kestrune::test::spansOf;

// Edits insert, remove or reorder buttons, so the stored index has to be written again to match
// the position in the list.
void expectNumbered(const std::vector<DeckButtonItem>& deck) {
  for (size_t i = 0; i < deck.size(); ++i) EXPECT_EQ(deck[i].slotIndex, static_cast<int>(i));
}

// ---- texts ---------------------------------------------------------------------------------------

// The editor names the keys this Linux host presses; phones keep getting the badges they know.
TEST(QuickDeckTexts, TheEditorShowsTheKeysThisHostPressesAndPhonesKeepTheirBadges) {
  // EnumFromIndex gives an empty optional past the last value, which ends the loop, so an action
  // added to the enum is checked here without a change to the test.
  for (int i = 0; auto action = app::EnumFromIndex<A>(i); ++i) {
    DeckButtonItem button;
    button.actionType = *action;
    SCOPED_TRACE(button.shortcutBadge());
    EXPECT_EQ(button.shortcutBadge().find("WIN"), std::string::npos) << "a Windows key on a Linux desktop";
  }
  const std::pair<A, const char*> pressed[] = {
      {A::showDesktop, "SUPER+D"}, {A::takeScreenshot, "F12"}, {A::toggleRecording, "ALT+F9"}, {A::quickSaveF5, "F5"}};
  for (auto [action, keys] : pressed) {
    DeckButtonItem button;
    button.actionType = action;
    EXPECT_EQ(button.shortcutBadge(), keys);
  }
  DeckButtonItem desktop;
  desktop.actionType = A::showDesktop;
  EXPECT_EQ(desktop.toProtocolJson()["b"], "WIN+D") << "the wire keeps the phone's badge";
  desktop.actionType = A::quickSaveF5;
  EXPECT_EQ(desktop.title(), "Quick Save (F5)") << "F9 loads; F5 alone saves";
}

// ---- layout -------------------------------------------------------------------------------------

TEST(QuickDeckLayout, RowsFillTheFirstRowGreedily) {
  // A row holds three units, a wide button taking two and a narrow one taking one. In the second
  // case volumeUp leaves one unit in row 1, volumeDown needs two and goes to row 2, and
  // showDesktop still fits the unit left over. The order within the rows can therefore differ from
  // the order in the deck.
  struct Case {
    const char* name;
    std::vector<DeckButtonItem> deck;
    std::vector<A> first, second;
  } cases[] = {
      {"default deck", defaultDeckButtons(), {A::mediaPlayPause, A::discordMicMute}, {A::volumeMute, A::takeScreenshot}},
      {"a narrow button fills row 1 after a wide one moved on",
       deckOf({{A::volumeUp, kTwo}, {A::volumeDown, kTwo}, {A::showDesktop, kOne}}),
       {A::volumeUp, A::showDesktop},
       {A::volumeDown}},
  };
  for (const auto& c : cases) {
    const auto rows = quick_deck_layout::partitionIntoTwoRows(c.deck);
    EXPECT_EQ(actionsOf(rows.first), c.first) << c.name;
    EXPECT_EQ(actionsOf(rows.second), c.second) << c.name;
  }
}

// Changing a width has to leave the row at three units. Narrowing a wide button frees one unit,
// which is filled by a new button right after it; widening needs one more, which is taken by
// removing a neighbour or, in a row of two, by narrowing the other from two to one. Widening the
// middle of three gives 1 + 2 = 3 once the third is gone.
TEST(QuickDeckLayout, SpanChanges) {
  const auto threeNarrow = deckOf({{A::volumeUp, kOne}, {A::volumeDown, kOne}, {A::showDesktop, kOne}});
  std::vector<std::pair<A, QuickDeckWidgetSpan>> everyAction;
  // With all sixteen actions in the deck there is no unused one left to fill a freed unit, so
  // quickSaveF5 is added again as the fallback.
  for (int i = 0; auto action = app::EnumFromIndex<A>(i); ++i) everyAction.push_back({*action, kTwo});
  struct Case {
    const char* name;
    std::vector<DeckButtonItem> deck;
    int slot;
    QuickDeckWidgetSpan span;
    std::vector<A> actions;
    std::vector<QuickDeckWidgetSpan> spans;
  } cases[] = {
      {"narrowing adds the first unused action after it", defaultDeckButtons(), 0, kOne,
       {A::mediaPlayPause, A::mediaNextTrack, A::discordMicMute, A::volumeMute, A::takeScreenshot},
       {kOne, kOne, kOne, kTwo, kOne}},
      {"widening the middle of three removes the third", threeNarrow, 1, kTwo, {A::volumeUp, A::volumeDown},
       {kOne, kTwo}},
      {"widening the third of three removes the second", threeNarrow, 2, kTwo, {A::volumeUp, A::showDesktop},
       {kOne, kTwo}},
      {"widening one of two narrows the other", deckOf({{A::volumeUp, kOne}, {A::volumeDown, kTwo}}), 0, kTwo,
       {A::volumeUp, A::volumeDown}, {kTwo, kOne}},
      {"with all sixteen actions used a second quick save is added", deckOf(everyAction), 0, kOne, {}, {}},
  };
  for (const auto& c : cases) {
    const auto deck = quick_deck_layout::withSpan(c.deck, c.slot, c.span);
    ASSERT_TRUE(deck) << c.name;
    expectNumbered(*deck);
    // An empty list marks the case with all actions used, which is checked by size, position and
    // count instead of button by button.
    if (c.actions.empty()) {
      ASSERT_EQ(deck->size(), 17u) << c.name;
      EXPECT_EQ((*deck)[1].actionType, A::quickSaveF5) << c.name;
      EXPECT_EQ(std::count_if(deck->begin(), deck->end(), [](auto& b) { return b.actionType == A::quickSaveF5; }), 2)
          << c.name;
      continue;
    }
    EXPECT_EQ(actionsOf(*deck), c.actions) << c.name;
    EXPECT_EQ(spansOf(*deck), c.spans) << c.name;
  }
  // A change that cannot apply gives an empty result rather than an unchanged deck. The default
  // deck has four buttons, so 4 is the first index past its end.
  EXPECT_FALSE(quick_deck_layout::withSpan(defaultDeckButtons(), 0, kTwo)) << "already wide";
  EXPECT_FALSE(quick_deck_layout::withSpan(defaultDeckButtons(), 4, kOne)) << "out of range";
  EXPECT_FALSE(quick_deck_layout::withSpan(defaultDeckButtons(), -1, kOne)) << "out of range";
}

// Row 1 holds volumeUp and volumeDown (2 + 1), row 2 three narrow buttons. Trading only volumeUp
// and steamOverlay would leave rows of 2 and 4 units, so the two rows change places whole and keep
// their inner order. Buttons of equal width, as in the second case, simply trade positions.
TEST(QuickDeckLayout, Swaps) {
  const auto acrossRowsDifferentWidths = quick_deck_layout::swapped(
      deckOf({{A::volumeUp, kTwo}, {A::volumeDown, kOne}, {A::showDesktop, kOne}, {A::steamOverlay, kOne},
              {A::quickLoadF9, kOne}}),
      0, 3);
  ASSERT_TRUE(acrossRowsDifferentWidths);
  EXPECT_EQ(actionsOf(*acrossRowsDifferentWidths),
            (std::vector{A::showDesktop, A::steamOverlay, A::quickLoadF9, A::volumeUp, A::volumeDown}))
      << "a wide button of row 1 and a narrow one of row 2 exchange their rows";
  expectNumbered(*acrossRowsDifferentWidths);

  const auto sameWidth = quick_deck_layout::swapped(defaultDeckButtons(), 1, 3);
  ASSERT_TRUE(sameWidth);
  EXPECT_EQ(actionsOf(*sameWidth), (std::vector{A::mediaPlayPause, A::takeScreenshot, A::volumeMute, A::discordMicMute}));

  EXPECT_FALSE(quick_deck_layout::swapped(defaultDeckButtons(), 2, 2));
  EXPECT_FALSE(quick_deck_layout::swapped(defaultDeckButtons(), 0, 4));
}

// ---- the service with phones ------------------------------------------------------------------

// The deck pushes `phone` received, once the room has done what it was asked before.
size_t deckPushes(RoomHarness& h, Peer& phone) {
  // The count covers everything still in the phone's received list, so callers compare it with an
  // earlier count. EXPECT is used because ASSERT returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_TRUE(h.roundTrip());
  size_t count = 0;
  for (const auto& d : phone.received) count += jsonType("deck_config_push")(d) ? 1 : 0;
  return count;
}

// Only datagrams already received are looked at, so deckPushes has to run first to collect them;
// without a push the result is a null value.
nlohmann::json lastDeckPush(Peer& phone) {
  nlohmann::json last;
  for (const auto& d : phone.received) {
    if (jsonType("deck_config_push")(d)) last = *jsonOf(d);
  }
  return last;
}

// Before the host has said anything the deck shows the room's start values.
TEST(QuickDeckService, LiveValuesStartAtTheRoomsInitialValues) {
  RoomHarness h;
  const QuickDeckLiveState live = h.room->currentSnapshot().liveState;
  EXPECT_EQ(live.vol, 65);
  EXPECT_EQ(live.cpu, 12);
  EXPECT_EQ(live.gpuTemp, 48);
  EXPECT_FALSE(live.playing);
  EXPECT_TRUE(live.title.empty());
}

TEST(QuickDeckService, EditIsSavedAndSentToEveryPhonePort) {
  RoomHarness h;
  PhoneSimulator phone(0x1001);
  Peer listening;
  phone.sendHello(h.session(), h.roomPort, 0, listening.port());
  phone.waitFor(1, isPairAck);
  // The join itself sends the deck, so both counts start from what is there now and only the copy
  // caused by the edit is added.
  const size_t before = deckPushes(h, phone);
  const size_t beforeOnListening = deckPushes(h, listening);
  std::vector<DesktopCrossDeviceEvent> events;
  auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });

  // Narrowing the wide first button frees a unit that mediaNextTrack fills, which takes the
  // default deck from four buttons to five.
  const auto snapshot = h.room->setDeckWidgetSpan(0, kOne);
  EXPECT_EQ(snapshot.deckButtons.size(), 5u);
  EXPECT_EQ(deckPushes(h, phone), before + 1);
  EXPECT_EQ(lastDeckPush(phone)["buttons"].size(), 5u);
  EXPECT_EQ(deckPushes(h, listening), beforeOnListening + 1) << "also on the listening port";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DesktopQuickDeckSyncedEvent>(events[0])) << "a phone is there to see it";
  const auto stored = h.store->read(PairingRoomService::kSettingsKey).value;
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["deckButtons"].size(), 5u);
  EXPECT_EQ((*stored)["deckButtons"][1]["a"], "mediaNextTrack");

  // Slot 9 is past the end, and a swap of a slot with itself changes nothing.
  h.room->setDeckButtonAction(9, A::showDesktop);
  h.room->swapDeckButtons(0, 0);
  EXPECT_EQ(deckPushes(h, phone), before + 1) << "edits that do not apply send nothing";
}

// Phones join one after the other: each is sent the deck when it joins, and a join sends nothing
// to the phones already there (they have the deck). A phone that asks gets it again at once.
TEST(QuickDeckService, AJoinSendsTheDeckToThePhoneThatJoinedOnly) {
  RoomHarness h;
  std::vector<std::unique_ptr<PhoneSimulator>> phones;
  for (uint32_t i = 0; i < 8; ++i) {
    phones.push_back(std::make_unique<PhoneSimulator>(0x2000 + i));
    h.pair(*phones.back());
  }
  for (size_t i = 0; i < phones.size(); ++i) EXPECT_EQ(deckPushes(h, *phones[i]), 1u) << "phone " << i + 1;

  // The deck is unchanged since the join, so this copy is sent only because the phone asked.
  phones[0]->sendJson({{"t", "deck_sync_req"}, {"k", h.room->sessionKey()}, {"seq", 41}}, h.roomPort);
  EXPECT_EQ(deckPushes(h, *phones[0]), 2u) << "asked for it";
  EXPECT_EQ(deckPushes(h, *phones[1]), 1u) << "did not ask, has it";

  h.room->pushDeckConfigToPhones(true);
  // Phone 1 has the join copy, the one it asked for and this one, which makes three; the others
  // have two.
  for (size_t i = 0; i < phones.size(); ++i) {
    EXPECT_EQ(deckPushes(h, *phones[i]), i == 0 ? 3u : 2u) << "the user's sync reaches every phone: " << i + 1;
  }
}

TEST(QuickDeckService, PhoneTriggerRunsOnceThoughResent) {
  RoomHarness h;
  h.host.answer("triggerDeckAction", engine::EncodableValue(true));
  PhoneSimulator phone(0x1002);
  // The slot argument counts from zero, so this phone becomes player 2.
  h.pair(phone, 1);
  std::vector<DesktopCrossDeviceEvent> events;
  auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });

  // The three copies carry the same seq, which marks them as one press sent again. Each gets its
  // ack, but the host is called once and one event is raised.
  const nlohmann::json trigger{{"t", "deck_trigger"}, {"k", h.room->sessionKey()}, {"a", "volumeMute"}, {"seq", 7}};
  for (int i = 0; i < 3; ++i) phone.sendJson(trigger, h.roomPort);
  EXPECT_EQ(phone.waitFor(3, jsonType("ack")).size(), 3u) << "every copy is acknowledged";
  ASSERT_TRUE(h.roundTrip());
  ASSERT_EQ(h.host.callCount("triggerDeckAction"), 1u);
  const auto request = h.host.argument<app::NativeDeckActionRequest>("triggerDeckAction", 0);
  EXPECT_EQ(request.actionId, "volumeMute");
  EXPECT_EQ(request.actionType, A::volumeMute);
  EXPECT_FALSE(request.customKeyCode);
  EXPECT_FALSE(request.ctrlModifier || request.altModifier || request.shiftModifier || request.metaModifier);
  ASSERT_EQ(events.size(), 1u);
  const auto* credited = std::get_if<DesktopQuickActionTriggeredByPhoneEvent>(&events[0]);
  ASSERT_TRUE(credited);
  EXPECT_EQ(credited->playerNumber, 2);
  EXPECT_EQ(h.room->currentSnapshot().lastTriggeredAction, A::volumeMute);

  // A new seq makes sure that this one is turned down for its unknown action and not as a repeat.
  phone.sendJson({{"t", "deck_trigger"}, {"k", h.room->sessionKey()}, {"a", "formatDisk"}, {"seq", 8}}, h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(h.host.callCount("triggerDeckAction"), 1u) << "an unknown action runs nothing";
  EXPECT_EQ(events.size(), 1u);
}

// A trigger the host could not carry out (no access to the input device) is told to the desktop as
// not sent; one it carried out is not.
TEST(QuickDeckService, ATriggerTheHostCouldNotCarryOutIsToldAsNotSent) {
  for (const bool carriedOut : {false, true}) {
    SCOPED_TRACE(carriedOut);
    RoomHarness h;
    h.host.answer("triggerDeckAction", engine::EncodableValue(carriedOut));
    std::vector<DesktopCrossDeviceEvent> events;
    auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });
    bool done = false;
    // The host answers later through the main loop; the callback tells when it has, and the round
    // trip after it lets a late event arrive before the lists are compared.
    h.room->triggerDeckAction(A::mediaNextTrack, [&](const PairingRoomSnapshot&) { done = true; });
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return done; }));
    ASSERT_TRUE(h.roundTrip());
    EXPECT_EQ(events, carriedOut ? std::vector<DesktopCrossDeviceEvent>{}
                                 : std::vector<DesktopCrossDeviceEvent>{DesktopQuickActionNotSentEvent{A::mediaNextTrack}});
  }
}

TEST(QuickDeckService, LiveValuesAreSentOnlyWhenTheyChangeEnough) {
  RoomHarness h;
  PhoneSimulator phone(0x1003);
  h.pair(phone);
  const auto telemetry = [&](int64_t cpu, std::string title) {
    app::NativeSystemTelemetrySnapshot value;
    value.hasActiveMedia = !title.empty();
    value.trackTitle = title;
    // 65 is the volume the room starts with, so it does not cause a push and the steps depend on
    // cpu and title alone.
    value.volumePercent = 65;
    value.cpuUsagePercent = cpu;
    h.host.answer("getSystemTelemetrySnapshot", MessageToValue(value));
  };
  size_t pushes = deckPushes(h, phone);
  // Readings are compared with the last values sent, starting at cpu 12. 16 is four points away
  // and is held back, 17 is five away and goes out, and 13 is again only four below 17. The title
  // step has cpu at 17, so the text alone causes the push.
  struct Step {
    const char* name;
    int64_t cpu;
    std::string title;
    bool pushed;
  } steps[] = {
      {"cpu 12 -> 16", 16, "", false},
      {"cpu 12 -> 17", 17, "", true},
      {"cpu 17 -> 13", 13, "", false},
      {"track title", 17, "Song", true},
      {"same again", 17, "Song", false},
  };
  for (const auto& step : steps) {
    telemetry(step.cpu, step.title);
    // One second is enough for the room to ask the host again and act on the new reading.
    h.advance(1s);
    const size_t now = deckPushes(h, phone);
    EXPECT_EQ(now, pushes + (step.pushed ? 1 : 0)) << step.name;
    pushes = now;
  }
  const auto live = lastDeckPush(phone)["live"];
  EXPECT_EQ(live["title"], "Song");
  EXPECT_EQ(live["cpu"], 17);
  EXPECT_EQ(live["gpuTemp"], 48) << "the host measures none: the deck's fixed figure";
}

// An empty room with no screen showing the live values asks the host for nothing, so the host
// starts no tools; a phone or a screen showing them brings the requests back.
TEST(QuickDeckService, LiveValuesAreAskedForOnlyWhileSomethingShowsThem) {
  RoomHarness h;
  h.host.answer("getSystemTelemetrySnapshot", MessageToValue(app::NativeSystemTelemetrySnapshot{}));
  h.advance(5s);
  EXPECT_EQ(h.bridgeCalls("getSystemTelemetrySnapshot"), 0u);

  h.room->setLiveValuesShown(true);
  kestrune::testing::DrainMainLoop();
  EXPECT_EQ(h.bridgeCalls("getSystemTelemetrySnapshot"), 1u) << "at once when a screen shows them";
  h.advance(3s);
  const size_t shown = h.bridgeCalls("getSystemTelemetrySnapshot");
  // A lower bound leaves the exact timing open: the request made at once plus at least two more in
  // three seconds.
  EXPECT_GE(shown, 3u);
  h.room->setLiveValuesShown(false);
  // With the screen gone and no phone paired the count has to stand still, which shows that
  // switching off ends the requests.
  h.advance(3s);
  EXPECT_EQ(h.bridgeCalls("getSystemTelemetrySnapshot"), shown);

  PhoneSimulator phone(0x1004);
  h.pair(phone);
  h.advance(2s);
  EXPECT_GT(h.bridgeCalls("getSystemTelemetrySnapshot"), shown) << "a phone in the room";
}

}  // namespace
}  // namespace kestrune::room_test
