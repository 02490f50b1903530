// The decisions of the console shell and the command center, without widgets.
#include <gtest/gtest.h>

#include "app/features/home/command_center_presenter.h"
#include "app/features/home/cross_device_notifications.h"
#include "app/features/home/home_cubit.h"
#include "app/features/home/update_chip.h"
#include "app/features/telemetry_lab/telemetry_lab_cubit.h"
#include "core/src/localization/app_strings.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/home/home_test_support.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using std::chrono::milliseconds;

// Slots are stored from zero but numbered from one, so player n sits at index n - 1. The numbers
// passed in must be 1 to 8, because the index is not range-checked.
std::vector<RoomPlayerSlot> eightSlots(std::initializer_list<int> connected = {}) {
  std::vector<RoomPlayerSlot> players(8);
  for (int i = 0; i < 8; ++i) players[i].playerNumber = i + 1;
  for (int n : connected) players[n - 1].isConnected = true;
  return players;
}

// The highest connected seat sets the number of cards, not how many players are in. Seats up to 3
// give 4 cards, seats 4 and 5 give 6, and seats 6 and 8 give 8. The banner goes by seat as well:
// player 5 alone brings it up with one phone connected. The highlight is the inspected player if
// connected, otherwise the first connected one, and nothing in an empty room.
TEST(CommandCenterBoard, CardCountBannerAndHighlightFollowTheConnectedPlayers) {
  struct Case {
    // Player numbers from one, not indices. The length of this list is also the expected
    // connectedCount, so a number must not appear twice.
    std::vector<int> connected;
    int cards;
    bool banner;
    int inspected;
    std::optional<int> highlighted;
  };
  const std::vector<Case> cases = {
      {{}, 4, false, 1, std::nullopt},
      {{1, 2, 3}, 4, false, 2, 2},
      {{1, 2, 3, 4}, 6, false, 7, 1},  // the inspected player is not in: the first connected one
      {{4}, 6, false, 1, 4},
      {{5}, 6, true, 1, 5},
      {{6}, 8, true, 6, 6},
      {{1, 2, 3}, 4, false, 5, 1},
      {{2, 3}, 4, false, 3, 3},
      {{1, 2, 3, 8}, 8, true, 8, 8},
  };
  for (const Case& c : cases) {
    // A fresh board for each case, so no connected flag carries over. The flags are set in a loop
    // because eightSlots takes an initializer list, which a vector does not convert to.
    std::vector<RoomPlayerSlot> players = eightSlots();
    for (int n : c.connected) players[n - 1].isConnected = true;
    const SlotBoardLayout layout = slotBoardLayout(players);
    SCOPED_TRACE(::testing::PrintToString(c.connected));
    EXPECT_EQ(layout.cardCount, c.cards);
    EXPECT_EQ(layout.showSecondPortBanner, c.banner);
    EXPECT_EQ(layout.connectedCount, static_cast<int>(c.connected.size()));
    EXPECT_EQ(highlightedPlayerNumber(players, c.inspected), c.highlighted);
  }
  EXPECT_FALSE(slotBoardLayout(eightSlots({1, 2, 3, 4})).showSecondPortBanner) << "four players are not five";
  // Each DSU server carries four players, so player 4 is the last on the base port and player 5
  // the first on the next one.
  EXPECT_EQ(dsuServerPortFor(4, 26760), 26760);
  EXPECT_EQ(dsuServerPortFor(5, 26760), 26761);
}

// The card's test is the looser of the two: it ignores case, accepts a missing space, and takes "p
// 12" as generic even for player 3. The dialog accepts only an empty name and the exact default
// spellings. Both match the whole name, so "P3x" and "Player One" count as real names.
TEST(CommandCenterBoard, GenericNamesOnTheCardAndInTheDialog) {
  struct Case {
    const char* name;
    bool card;
    bool dialog;
  };
  // player 3's names
  const std::vector<Case> cases = {
      {"", true, true},
      {"Oyuncu 3", true, true},
      {"oyuncu 3", true, false},
      {"Oyuncu3", true, false},
      {"P3", true, false},
      {"p 12", true, false},
      {"PLAYER", true, false},
      {"Player 3", true, true},
      {"KESTRUNE MOBILE", true, false},
      {"Kestrune Mobile", true, true},
      {"Pilot", false, false},
      {"Player One", false, false},
      {"P3x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isGenericCardName(c.name, 3), c.card);
    EXPECT_EQ(isGenericDialogName(c.name, 3), c.dialog);
  }
}

// One row of the card table: a change made to a prepared slot, the arguments of the presenter, and
// the view expected from them. Rows are filled by position, so a new field in the middle shifts
// the values of every row after it.
struct CardCase {
  const char* what;
  std::function<void(RoomPlayerSlot&)> change;
  int player;
  LocalProfileView local;
  bool dropHover;
  std::string title, subtitle;
  std::optional<std::string> meta;
  std::optional<std::string> avatar, background, banner;
  // Stands last and has a default, so only the rows about an unsent layout, a silent phone or a
  // blocked port need to name a fact.
  SlotCardFacts facts{};
};

// The title falls back step by step: the phone's own name, then for player 1 the local profile's
// name, then the device model, then "Player n" or "Empty Slot". A generic name or model is passed
// over at each step. Player numbers become a port and a slot within it, so player 5 is slot 1 and
// player 6 slot 2 of the second port.
TEST(CommandCenterBoard, CardTexts) {
  // Passed to most rows on purpose: its name and pictures may appear on player 1's card only, and
  // the rows for players 2, 3, 4 and 6 prove that they do not leak there.
  const LocalProfileView me{"Deniz", "https://cdn.example/me.png", "https://cdn.example/banner.png", "solar_flare"};
  const std::vector<CardCase> cases = {
      {"empty P2", [](auto&) {}, 2, me, false, "Empty Slot", "Port 26760  Slot 2", std::nullopt, {}, {}, {}},
      {"empty P5 on the second port", [](auto&) {}, 5, {}, false, "Empty Slot", "Port 26761  Slot 1", std::nullopt, {}, {}, {}},
      {"empty P1 shows the desktop user", [](auto&) {}, 1, me, false, "Deniz", "Port 26760  Slot 1", std::nullopt,
       "https://cdn.example/me.png", "solar_flare", "https://cdn.example/banner.png"},
      {"connected phone with a model",
       [](auto& s) {
         s.isConnected = true;
         // The spaces around the name are trimmed for the title, which the toasts further down do
         // not do.
         s.playerName = "  Ayla ";
         s.deviceModelName = "Pixel 9";
         // Latency is rounded to the nearest whole number, so 12.6 reads 13ms, and the 1.2 that
         // the other rows start with reads 1ms.
         s.pingMs = 12.6;
         s.batteryPercent = 80;
         s.activeLayout = RemoteLayoutPreset::racingWheel;
         s.cardBackgroundId = "midnight_aurora";
       },
       3, me, false, "Ayla", "Pixel 9  Racing Wheel", "13ms  80%", std::nullopt, "midnight_aurora", std::nullopt},
      {"connected generic name: the model names it",
       [](auto& s) {
         s.isConnected = true;
         // Generic in spite of the lower case, so the model moves up into the title. The subtitle
         // then holds the layout alone, and the model is not shown twice.
         s.playerName = "player 2";
         s.deviceModelName = "Galaxy S24";
       },
       2, me, false, "Galaxy S24", "Standard Pad", "1ms  100%", {}, {}, {}},
      {"connected generic P1 with a local name",
       [](auto& s) {
         s.isConnected = true;
         // Name and model are both generic here. In seat 1 the local profile then supplies the
         // title, and its avatar, background and banner come along with it.
         s.playerName = "Oyuncu 1";
         s.deviceModelName = "Kestrune Mobile";
       },
       1, me, false, "Deniz", "Standard Pad", "1ms  100%", "https://cdn.example/me.png", "solar_flare",
       "https://cdn.example/banner.png"},
      {"reserved with a real name",
       [](auto& s) {
         // Reserved but not connected: the subtitle is the model without a layout, and the
         // reserved text takes the place of latency and battery, although the slot still holds a
         // ping of 1.2.
         s.isReconnectReserved = true;
         s.playerName = "Mert";
         s.deviceModelName = "iPhone 15";
       },
       4, me, false, "Mert", "iPhone 15", "Reserved · Offline", {}, {}, {}},
      // Kept for a phone that is away: not to be taken for an empty slot.
      {"reserved with a generic name", [](auto& s) {
         s.isReconnectReserved = true;
         s.playerName = "P4";
       },
       4, me, false, "Player 4", "Port 26760  Slot 4", "Reserved · Offline", {}, {}, {}},
      {"a layout the phone did not get",
       [](auto& s) {
         // No model is set, so the subtitle starts with the layout itself. The layout the user
         // chose stays visible with the note behind it.
         s.isConnected = true;
         s.playerName = "Ayla";
         s.activeLayout = RemoteLayoutPreset::racingWheel;
       },
       3, me, false, "Ayla", "Racing Wheel  ·  not sent", "1ms  100%", {}, {}, {}, {.layoutNotSent = true}},
      // A phone that fell silent: its last latency would say it is heard.
      {"a phone not heard",
       [](auto& s) {
         s.isConnected = true;
         s.playerName = "Ayla";
         s.pingMs = 18;
         // The battery stays on the card while "No signal" replaces only the latency.
         s.batteryPercent = 80;
       },
       3, me, false, "Ayla", "Standard Pad", "No signal  80%", {}, {}, {}, {.notHeard = true}},
      {"empty slot whose DSU port another program holds", [](auto&) {}, 2, me, false, "Empty Slot",
       "Port 26760 not started", std::nullopt, {}, {}, {}, {.dsuPortBlocked = true}},
      {"a drag over an empty card", [](auto&) {}, 6, me, true, "Drop as P6", "Port 26761  Slot 2", std::nullopt, {}, {}, {}},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.what);
    RoomPlayerSlot slot;
    slot.playerNumber = c.player;
    // Set before the row's change runs, so that a row can override it. The battery is left at the
    // slot's own default, which is where the 100% in several rows comes from.
    slot.pingMs = 1.2;
    c.change(slot);
    // The port is worked out from the player number just as for a real board: 26760 for players 1
    // to 4 and 26761 from player 5.
    const SlotCardView view =
        presentSlotCard(slot, dsuServerPortFor(c.player, 26760), true, c.dropHover, c.local, AppColors::dark(), c.facts);
    EXPECT_EQ(view.badge, "P" + std::to_string(c.player));
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.subtitle, c.subtitle);
    EXPECT_EQ(view.meta, c.meta);
    EXPECT_EQ(view.avatarUrl, c.avatar);
    EXPECT_EQ(view.cardBackgroundId, c.background);
    EXPECT_EQ(view.fallbackBannerUrl, c.banner);
    // The third argument above is true for every row, yet an empty, reserved or hovered card must
    // not come out highlighted.
    EXPECT_EQ(view.isHighlighted, slot.isConnected) << "only a connected card is highlighted";
  }
}

TEST(CommandCenterBoard, RadarPillNamesTheDevice) {
  LanDiscoveredDevice device;
  device.deviceId = "d1";
  device.playerName = "Zoe";
  device.deviceModelName = "Pixel 9";
  device.localAddress = "192.168.1.40";
  device.batteryPercent = 64;
  EXPECT_EQ(presentRadarPill(device),
            (RadarPillView{"LAN", "Zoe", "Pixel 9  192.168.1.40", "64%", {}, "192.168.1.40", {}}));
  // A generic model says nothing about the device, so it is left out together with its separator
  // and the address stands alone.
  device.deviceModelName = "Kestrune Mobile";
  EXPECT_EQ(presentRadarPill(device).subtitle, "192.168.1.40");
}

// A device heard on the relay channel only says where it is: its pill does not call it a LAN
// device, gives its address as a claim, and its picture is not fetched as from that address.
TEST(CommandCenterBoard, ARelayDeviceIsNotShownAsOnTheLan) {
  // The presenter takes no language argument. It reads the current locale, which this helper lets
  // the loop switch.
  test::LiveSourceLocalization live;
  LanDiscoveredDevice device;
  device.deviceId = "stranger";
  device.playerName = "Zoe";
  // Text sent by the device itself, not a string of the app. It therefore stays in English in each
  // row, while the badge and the note behind the address are translated.
  device.deviceModelName = "Not on your LAN";
  device.localAddress = "192.168.77.77";
  device.avatarUrl = "https://cdn.example/zoe.png";
  // The flag that separates this device from the one in the test before: with it the badge changes
  // and the address is marked as a claim, even though it looks like a LAN address.
  device.heardOnRelay = true;
  struct Row {
    const char* language;
    const char* badge;
    const char* subtitle;
  };
  const Row rows[] = {
      {"en", "Relay", "Not on your LAN  192.168.77.77 (claimed)"},
      {"de", "Relay", "Not on your LAN  192.168.77.77 (angegeben)"},
      {"es", "Relé", "Not on your LAN  192.168.77.77 (declarada)"},
      {"fr", "Relais", "Not on your LAN  192.168.77.77 (déclarée)"},
      {"pt", "Relay", "Not on your LAN  192.168.77.77 (declarado)"},
      {"tr", "Röle", "Not on your LAN  192.168.77.77 (beyan edilen)"},
      {"zh", "中继", "Not on your LAN  192.168.77.77（自称）"},
      {"ja", "中継", "Not on your LAN  192.168.77.77（自己申告）"},
      {"ko", "릴레이", "Not on your LAN  192.168.77.77 (자체 신고)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    live.localization.setLocale(row.language);
    const RadarPillView view = presentRadarPill(device);
    EXPECT_EQ(view.badge, row.badge);
    EXPECT_EQ(view.subtitle, row.subtitle);
    EXPECT_EQ(view.avatarUrl, "https://cdn.example/zoe.png");
    EXPECT_EQ(view.avatarAnnouncedBy, "") << "no address of its own to fetch from";
  }
}

// The time is cut down to whole seconds before it is shown and judged, so 30999 ms is 30 seconds
// and already warns, while 31000 ms does not. Time below zero reads 00:00. Hours are dropped:
// 3723000 ms is 1 h 2 min 3 s and reads 02:03.
TEST(QrPairingDock, CountdownTextAndWarning) {
  struct Case {
    milliseconds remaining;
    const char* text;
    bool warning;
  };
  const std::vector<Case> cases = {
      {milliseconds(300000), "05:00", false}, {milliseconds(31000), "00:31", false},
      {milliseconds(30999), "00:30", true},   {milliseconds(30000), "00:30", true},
      {milliseconds(999), "00:00", true},     {milliseconds(0), "00:00", true},
      {milliseconds(-5000), "00:00", true},   {milliseconds(3723000), "02:03", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining.count());
    EXPECT_EQ(formatSessionRemaining(c.remaining), c.text);
    EXPECT_EQ(isSessionRemainingWarning(c.remaining), c.warning);
  }
}

// A page of 612 gives the row its full width, and the wider pages give it three quarters: 1092
// becomes 819. Growth is the smaller of row width over 816 and page height over 636, held between
// 1 and 2. For 2372 by 700 the width would allow 2.18, but the height allows only 700 / 636, about
// 1.1.
TEST(CommandCenterPage, TheRowAndTheGrowthFollowThePage) {
  // design row 816 and page height 636: the compact density's 960 and 748 design units
  struct Case {
    const char* what;
    int pageWidth, pageHeight;
    int row;
    double growth;
  };
  const Case cases[] = {
      {"narrower than the design", 612, 468, 612, 1.0},
      {"the design's window", 1092, 748, 819, 819.0 / 816},
      {"a wide but low window grows by its height", 2372, 700, 1779, 700.0 / 636},
      {"a full-HD window", 1732, 1028, 1299, 1299.0 / 816},
      {"a large window grows twice at most", 2372, 1388, 1779, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Growth is measured from the row, not from the page, so the row's width has to be worked out
    // first.
    const int row = commandCenterRowWidth(c.pageWidth, 816);
    EXPECT_EQ(row, c.row);
    EXPECT_DOUBLE_EQ(commandCenterGrowth(row, 816, c.pageHeight, 636), c.growth);
  }
}

// Each row's share is the free height less one gap per row: (600 - 4 * 10) / 4 = 140. With enough
// room a card reaches 240, which is 0.6 of its width of 400. The floor is the content's own height
// at its scale, 60 * 1.6 = 96, and it also holds when the share is only (200 - 40) / 4 = 40.
// Growth of 1.1 gives scale 1.2 and a height between 72 and 240. With zero rows there is nothing
// to divide by, and the floor applies.
TEST(CommandCenterPage, SlotCardsStandTallerAndGrowTheirContentInALargePage) {
  // cards 400 wide, 60 high of their own at scale 1, rows 10 apart
  struct Case {
    const char* what;
    int freeHeight, rows;
    double growth;
    SlotCardShape shape;
  };
  const Case cases[] = {
      {"the design's page keeps the card's own height", 1000, 2, 1.0, {60, 1.0, false}},
      {"a large page: the banner's shape, content 1.6 times, stacked", 1000, 2, 1.5, {240, 1.6, true}},
      {"four rows share what is free", 600, 4, 1.5, {140, 1.6, false}},
      {"never below the grown content", 200, 4, 1.5, {96, 1.6, false}},
      {"part of the way at a little growth", 1000, 2, 1.1, {139, 1.2, false}},
      {"no rows", 1000, 0, 1.5, {96, 1.6, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SlotCardShape shape = slotCardShape(c.freeHeight, c.rows, 10, 60, 400, c.growth);
    EXPECT_EQ(shape.height, c.shape.height);
    EXPECT_DOUBLE_EQ(shape.scale, c.shape.scale);
    EXPECT_EQ(shape.stacked, c.shape.stacked);
  }
}

// The clock is passed in as the second argument, so two minutes of polling once a second run
// without any waiting. The first request goes out at once and the pauses are counted from the
// request before.
TEST(QrPairingDock, AnExpiredCodeIsAskedForAgainWithGrowingPauses) {
  QrRotationBackoff backoff;
  std::vector<int> requestedAt;
  for (int second = 0; second < 120; ++second) {
    if (backoff.shouldRequest(milliseconds(0), milliseconds(second * 1000))) requestedAt.push_back(second);
  }
  EXPECT_EQ(requestedAt, (std::vector<int>{0, 1, 3, 7, 15, 31, 61, 91})) << "1, 2, 4, 8, 16, then every 30 s";
  // At 121 s the next request would be due, 30 s after the one at 91, so it is the remaining time
  // that holds it back. This call also resets the pauses, and the two checks after it depend on
  // that.
  EXPECT_FALSE(backoff.shouldRequest(milliseconds(299000), milliseconds(121000))) << "a fresh code asks nothing";
  EXPECT_TRUE(backoff.shouldRequest(milliseconds(0), milliseconds(400000))) << "the next run-out starts over";
  // One second after the last request is enough again. Without the reset the pause would still be
  // 30 s and this call would return false.
  EXPECT_TRUE(backoff.shouldRequest(milliseconds(0), milliseconds(401000)));
}

// A generic name in seat 1 gives way to the local user's name even when a model is known. Other
// seats show the model, or "Player n" if that is generic too. "oyuncu 3" is kept as it is because
// the dialog compares exact spellings. Without an address the subtitle says LAN.
TEST(PlayerSlotDialog, TitleNameAndSubtitle) {
  struct Case {
    int player;
    std::optional<std::string> name, model, ip;
    std::string local;
    std::string title, subtitle;
  };
  const std::vector<Case> cases = {
      {1, "Oyuncu 1", "Pixel 9", {}, "Deniz", "Deniz", "LAN  Port 26760"},
      {3, "Oyuncu 3", "Pixel 9", "192.168.1.7", "Deniz", "Pixel 9", "192.168.1.7  Port 26760"},
      {3, "oyuncu 3", "Pixel 9", {}, "Deniz", "oyuncu 3", "LAN  Port 26760"},
      {6, "", "Kestrune Mobile", {}, "Deniz", "Player 6", "LAN  Port 26761"},
      {2, "  Ayla  ", {}, {}, "Deniz", "Ayla", "LAN  Port 26760"},
  };
  for (const Case& c : cases) {
    RoomPlayerSlot slot;
    slot.playerNumber = c.player;
    slot.playerName = c.name;
    slot.deviceModelName = c.model;
    slot.remoteIp = c.ip;
    SCOPED_TRACE(c.title);
    EXPECT_EQ(slotDialogDisplayName(slot, c.local), c.title);
    EXPECT_EQ(slotDialogSubtitle(slot, dsuServerPortFor(c.player, 26760)), c.subtitle);
  }
}

// The query does not matter for a page with a path of its own, but it does at the root: "/" is the
// launchpad even while the state holds the profiles tab, and "/?player=3" is the profiles tab.
TEST(ConsoleShell, ActiveTabFromTheLocation) {
  const HomeState onDeck{ConsoleHubTab::profiles};
  struct Case {
    const char* location;
    ConsoleHubTab tab;
  };
  const std::vector<Case> cases = {
      {"/", ConsoleHubTab::launchpad},          {"", ConsoleHubTab::launchpad},
      {"/settings", ConsoleHubTab::settings},   {"/settings?x=1", ConsoleHubTab::settings},
      {"/telemetry-lab", ConsoleHubTab::telemetryLab}, {"/stream-deck?slot=2", ConsoleHubTab::profiles},
      {"/layout-studio", ConsoleHubTab::layoutStudio}, {"/?player=3", ConsoleHubTab::profiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(resolveActiveHubTab(c.location, onDeck), c.tab);
  }
}

// The first two calls select what a new cubit already holds, so they must stay silent. The next
// two each change one field and emit once.
TEST(ConsoleShell, HomeCubitEmitsOnlyChanges) {
  HomeCubit home;
  int emitted = 0;
  // The listener holds a reference to the counter. The counter is declared first, so it is
  // destroyed after the subscription.
  auto subscription = home.listen([&](const HomeState&) { ++emitted; });
  home.selectHubTab(ConsoleHubTab::launchpad);
  home.selectSettingsCategory(SettingsCategory::networkDsu);
  // Pending main loop work is run before counting. Otherwise a late emission could be missed here
  // and counted in the second half.
  testing::DrainMainLoop();
  EXPECT_EQ(emitted, 0);
  home.selectHubTab(ConsoleHubTab::settings);
  home.selectSettingsCategory(SettingsCategory::diagnostics);
  testing::DrainMainLoop();
  EXPECT_EQ(emitted, 2);
  EXPECT_EQ(home.state(), (HomeState{ConsoleHubTab::settings, SettingsCategory::diagnostics}));
}

// The status picks the chip, and only for an error does a known download address decide as well:
// with one the chip offers a retry, without one there is no chip. Idle, checking and up to date
// show nothing even though the address is set.
TEST(ConsoleShell, UpdateChip) {
  struct Case {
    AppUpdateStatus status;
    std::optional<UpdateChipModel> chip;
    bool releaseFound = true;  // a download address known: an update was found before
  };
  const std::vector<Case> cases = {
      {AppUpdateStatus::idle, std::nullopt},
      {AppUpdateStatus::checking, std::nullopt},
      {AppUpdateStatus::upToDate, std::nullopt},
      // a failed check: told in the settings only
      {AppUpdateStatus::error, std::nullopt, false},
      // a failed download of the found release: a failure, tried again from the chip
      {AppUpdateStatus::error,
       UpdateChipModel{"Update Failed · Retry", UpdateChipIcon::systemUpdate, UpdateChipAction::downloadAndInstall, true}},
      // not downloaded yet: no restart offered
      {AppUpdateStatus::updateAvailable,
       UpdateChipModel{"Download Update  v2.1.0", UpdateChipIcon::systemUpdate, UpdateChipAction::downloadAndInstall}},
      {AppUpdateStatus::downloading, UpdateChipModel{"Downloading 46%", UpdateChipIcon::downloading, UpdateChipAction::none}},
      {AppUpdateStatus::readyToRestart,
       UpdateChipModel{"Restart to Update  v2.1.0", UpdateChipIcon::restart, UpdateChipAction::restart}},
      {AppUpdateStatus::installing, UpdateChipModel{"Restarting...", UpdateChipIcon::restart, UpdateChipAction::none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    AppUpdateState state = AppUpdateState::initial("2.0.0");
    state.status = c.status;
    state.latestVersion = "2.1.0";
    if (c.releaseFound) state.downloadUrl = "http://127.0.0.1:1/kestrune-2.1.0.tar.gz";
    // Set for each status but shown only while downloading. It is rounded, not cut: 0.456 reads
    // 46%.
    state.downloadProgress = 0.456;
    EXPECT_EQ(updateChipFor(state), c.chip);
  }
}

// The connection toasts at the end share one slot that is changed between the checks, so their
// order matters.
TEST(CrossDeviceToasts, OneToastPerEvent) {
  RoomPlayerSlot slot;
  slot.playerNumber = 2;
  // A name of spaces only counts as no name, so the first connection toast falls back to the
  // player number.
  slot.playerName = "   ";
  struct Case {
    DesktopCrossDeviceEvent event;
    ToastText toast;
  };
  // The label of an output mode comes from the persona and is not its identifier spelled out. With
  // virtual gamepads off it is "DSU Only" whatever the persona. An event with a player number
  // names that player, one without speaks of the mode alone, and a refusal leaves the player out
  // even when the number is given.
  const std::vector<Case> cases = {
      {DesktopSecondScreenViewerConfigChangedEvent{2, "30 FPS · 4:3 (DS / 3DS)"},
       {SnackbarType::info, "Second Screen Updated", "Player #2 updated stream settings (30 FPS · 4:3 (DS / 3DS))."}},
      {DesktopSecondScreenViewerOpenedEvent{4},
       {SnackbarType::success, "Second Screen Active", "Player #4 opened the Second Screen stream on their phone."}},
      {DesktopPlayerProfileUpdatedEvent{3, " Ayla", std::nullopt, std::nullopt},
       {SnackbarType::info, "Player Profile Updated", "Player #3 updated profile to \" Ayla\"."}},
      {DesktopQuickDeckSyncedEvent{},
       {SnackbarType::success, "Quick Actions Synced", "3×2 Quick Actions grid pushed to connected phones."}},
      {DesktopLayoutPushedEvent{5, "Racing Wheel"},
       {SnackbarType::success, "Controller Layout Sent", "Player #5 (P5): \"Racing Wheel\" layout applied."}},
      {DesktopLayoutPushedEvent{5, "Racing Wheel", /*sent=*/false},
       {SnackbarType::warning, "Controller Layout Not Sent",
        "Player #5 (P5): \"Racing Wheel\" was not sent: no phone is connected."}},
      {DesktopQuickActionNotSentEvent{app::NativeDeckActionType::mediaNextTrack},
       {SnackbarType::warning, "Quick Action Not Sent",
        "\"Next Track\" was not sent: this desktop has no access to the input device. Grant it under Settings › "
        "Permissions & Drivers."}},
      {DesktopRoomFullEvent{"Nina"},
       {SnackbarType::warning, "Room Full",
        "Nina could not join: all eight player slots are taken. Disconnect a player to make room."}},
      {DesktopSpentCodeEvent{"127.0.0.2"},
       {SnackbarType::warning, "Code Already Used",
        "A second phone (127.0.0.2) tried to join with a code another phone already joined with. Let it scan the new "
        "code on this screen."}},
      {DesktopPlayerSwappedEvent{1, 2},
       {SnackbarType::info, "Player Order Swapped", "Swapped Player #1 (P1) and Player #2 (P2)."}},
      {DesktopOutputModeUpdatedEvent{true, app::NativeGamepadPersona::switchPro, 2},
       {SnackbarType::info, "Output Mode Updated", "Player #2 changed output mode to \"Switch Pro + DSU\"."}},
      {DesktopOutputModeUpdatedEvent{true, app::NativeGamepadPersona::xboxSeries, std::nullopt},
       {SnackbarType::info, "Output Mode Updated", "Output mode switched to \"Xbox 360 + DSU\"."}},
      {DesktopOutputModeUpdatedEvent{false, app::NativeGamepadPersona::xboxSeries, std::nullopt},
       {SnackbarType::info, "Output Mode Updated", "Output mode switched to \"DSU Only\"."}},
      {DesktopOutputModeRefusedEvent{DesktopOutputModeRefusedEvent::Reason::noDevice, app::NativeGamepadPersona::xboxSeries, 1},
       {SnackbarType::warning, "Virtual Gamepads Not Turned On",
        "“Xbox 360 + DSU” needs /dev/uinput, which this computer does not have (the uinput module is not loaded). "
        "Phones play on as “DSU Only”."}},
      {DesktopOutputModeRefusedEvent{DesktopOutputModeRefusedEvent::Reason::noPermission, app::NativeGamepadPersona::switchPro, std::nullopt},
       {SnackbarType::warning, "Virtual Gamepads Not Turned On",
        "“Switch Pro + DSU” needs write access to /dev/uinput, which this session does not have. Phones play on as "
        "“DSU Only”."}},
      {DesktopOutputModeRefusedEvent{DesktopOutputModeRefusedEvent::Reason::notMade, app::NativeGamepadPersona::dualsense, std::nullopt},
       {SnackbarType::warning, "Virtual Gamepads Not Turned On",
        "The virtual gamepads for “DualShock 4 + DSU” could not be made. Phones play on as “DSU Only”."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toast.body);
    EXPECT_EQ(crossDeviceToast(c.event), c.toast);
  }
  // Checked in pieces, so that the wording of the action's title is not fixed here.
  const ToastText triggered = crossDeviceToast(
      DesktopQuickActionTriggeredByPhoneEvent{1, app::NativeDeckActionType::takeScreenshot});
  EXPECT_EQ(triggered.title, "Quick Action Triggered");
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(triggered.body.rfind("Player #1 triggered \"", 0), 0u);
  EXPECT_EQ(triggered.body.find("\"\""), std::string::npos) << "the action has a title";

  EXPECT_EQ(connectionToast({true, slot}),
            (ToastText{SnackbarType::success, "Device Connected", "Player 2 connected to the room."}))
      << "named as its card names it, once";
  slot.deviceModelName = "Pixel 9";
  // The model set just above now names the device. A disconnect toast leaves out the player number
  // that the connect toast puts in brackets.
  EXPECT_EQ(connectionToast({false, slot}),
            (ToastText{SnackbarType::warning, "Disconnected", "Connection with Pixel 9 ended."}));
  EXPECT_EQ(connectionToast({true, slot}).body, "Pixel 9 (Player 2) connected to the room.") << "its model, as on its card";
  slot.playerName = " Ayla ";
  // A real name wins over the model and is not trimmed. The two spaces before the bracket are one
  // from the name and one from the text.
  EXPECT_EQ(connectionToast({true, slot}).body, " Ayla  (Player 2) connected to the room.") << "the name as sent";
}

// The name phones are given on the wire ("Oyuncu n") and the lab page's Turkish word reach no
// screen of the desktop: the desktop says "Player n" in the user's language.
TEST(PlayerNamesOnTheDesktop, TheWireDefaultNameShowsInTheUsersLanguage) {
  test::LiveSourceLocalization live;
  for (const char* language : {"en", "de", "es", "fr", "pt", "tr", "zh", "ja", "ko"}) {
    SCOPED_TRACE(language);
    live.localization.setLocale(language);
    // Compared as a string_view, since comparing the bare pointers would compare addresses and not
    // text. The Turkish run skips only the checks that forbid Turkish words.
    const bool turkish = std::string_view(language) == "tr";  // where "Oyuncu" is the user's word
    RoomPlayerSlot slot;
    slot.playerNumber = 1;
    slot.isConnected = true;
    slot.playerName = "Oyuncu 1";
    slot.deviceModelName = "Kestrune Mobile";
    // Read after the locale is set, inside the loop, since the expected text differs by language.
    const std::string player1 = AppStrings::desktopPlayerDefaultName(1);

    // An empty local profile is passed, because in seat 1 a local name would take the place of the
    // default one.
    EXPECT_EQ(presentSlotCard(slot, 26760, false, false, {}, AppColors::dark()).title, player1);
    // one name for the phone: the toast's is its card's and its lab chips'
    const std::string joined = connectionToast({true, slot}).body;
    EXPECT_EQ(joined, AppStrings::snackbarDefaultNamedDeviceConnectedBody(1));
    EXPECT_NE(joined.find(player1), std::string::npos) << joined;
    // The generic model must not slip in as the device's name, just as on the card.
    EXPECT_EQ(joined.find("Kestrune Mobile"), std::string::npos) << joined;
    EXPECT_TRUE(turkish || joined.find("Oyuncu") == std::string::npos) << joined;
    EXPECT_NE(connectionToast({false, slot}).body.find(player1), std::string::npos);
    const std::string profile = crossDeviceToast(DesktopPlayerProfileUpdatedEvent{1, "Oyuncu 1", std::nullopt, std::nullopt}).body;
    EXPECT_NE(profile.find(player1), std::string::npos) << profile;

    TelemetryLabTargetEndpoint relay;
    relay.kind = TelemetryLabTargetEndpoint::Kind::playerRelay;
    relay.number = 1;
    relay.playerName = "Oyuncu 1";
    relay.deviceModel = "Kestrune Mobile";
    // Copied once the shared fields are filled, so the two endpoints differ only in kind and host.
    TelemetryLabTargetEndpoint direct = relay;
    direct.kind = TelemetryLabTargetEndpoint::Kind::playerDirect;
    direct.host = "192.168.1.20";
    for (const auto& endpoint : {relay, direct}) {
      const std::string chip = telemetryLabChipText(endpoint);
      EXPECT_EQ(chip.rfind("P1 · " + player1, 0), 0u) << chip;
      // "Doğrudan" is the Turkish word for a direct connection, so outside Turkish neither it nor
      // the wire name may show up in either chip.
      EXPECT_TRUE(turkish || (chip.find("Oyuncu") == std::string::npos && chip.find("Doğrudan") == std::string::npos))
          << chip;
    }

    RoomPlayerSlot empty;
    empty.playerNumber = 2;
    const std::string portLine = presentSlotCard(empty, 26760, false, false, {}, AppColors::dark()).subtitle;
    const std::string panel = telemetryLabPanelLine("127.0.0.1", 26760, 1, 8765);
    // Full sentences are pinned for two languages only. Japanese is one of them because its
    // brackets are full-width and take no space before them, so the punctuation has to come from
    // the translation as well.
    if (std::string_view(language) == "en") {
      EXPECT_EQ(portLine, "Port 26760  Slot 2");
      EXPECT_EQ(panel, "127.0.0.1:26760 (P1) • Bridge: 127.0.0.1:8765");
    }
    if (std::string_view(language) == "ja") {
      EXPECT_EQ(portLine, "ポート 26760  スロット 2");
      EXPECT_EQ(panel, "127.0.0.1:26760（P1）• ブリッジ: 127.0.0.1:8765");
      EXPECT_EQ(telemetryLabChipText(direct), "P1 · プレイヤー 1 直接（192.168.1.20:26760）");
    }
  }
}

using home_test::MemoryAppearance;

// Only an update for seat 1 yields a new appearance, and any other returns nothing. Each field is
// taken from the event if it is there and from the player's slot if not. The banner address is
// built from the background id that results.
TEST(CrossDeviceToasts, OnlyTheUsersOwnSeatUpdatesTheUsersAppearance) {
  MemoryAppearance store;
  // Player 3 is connected too, so the first update below is turned down for its seat and not
  // because nobody sits there.
  std::vector<RoomPlayerSlot> players = eightSlots({1, 3});
  players[0].playerName = "Deniz";
  players[0].avatarUrl = "https://cdn.example/deniz.png";
  players[0].cardBackgroundId = "emerald_matrix";

  EXPECT_EQ(appearanceFromProfileUpdate({3, "Ayla", "https://cdn.example/a.png", "solar_flare"}, players, &store),
            std::nullopt)
      << "another player's profile is theirs";
  // Player 0 has no slot. The number must be rejected before it is turned into an index, which
  // would be -1.
  EXPECT_EQ(appearanceFromProfileUpdate({0, "Ghost", std::nullopt, std::nullopt}, players, &store), std::nullopt);
  // A name of spaces only counts as left out, the same as the two missing values.
  EXPECT_EQ(appearanceFromProfileUpdate({1, "  ", std::nullopt, std::nullopt}, players, &store),
            (AppearanceUpdate{"Deniz", "https://cdn.example/deniz.png", "emerald_matrix",
                              "https://cdn.example/bg/emerald_matrix.webp"}))
      << "what the phone left out comes from its slot";
  // Values that were sent win over those in the slot, and the name is trimmed before it is kept.
  EXPECT_EQ(appearanceFromProfileUpdate({1, " Dee ", "https://cdn.example/d2.png", "solar_flare"}, players, &store),
            (AppearanceUpdate{"Dee", "https://cdn.example/d2.png", "solar_flare", "https://cdn.example/bg/solar_flare.webp"}));
}

}  // namespace
}  // namespace kestrune
