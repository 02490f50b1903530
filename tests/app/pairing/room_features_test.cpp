// Output mode, pushes and the desktop user's profile; the LAN radar, invites and the relay through
// a stand-in backend. Datagrams for LAN addresses stay on record in the loopback transport.
#include <gtest/gtest.h>

#include <map>

#include "app/core/pairing/pairing_room_state.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/fake_hosted_backend.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;
using Persona = app::NativeGamepadPersona;

// Picks one alternative out of the event variant and copies the matches in arrival order, so a
// test can count one kind of event and index it from the earliest while other kinds are mixed in.
template <class Event>
std::vector<Event> eventsOf(const std::vector<DesktopCrossDeviceEvent>& events) {
  std::vector<Event> found;
  for (const auto& e : events) {
    if (const auto* typed = std::get_if<Event>(&e)) found.push_back(*typed);
  }
  return found;
}

// What `peer` received of `type`, once the room has done what it was asked before.
std::vector<nlohmann::json> jsonReceived(RoomHarness& h, Peer& peer, const std::string& type) {
  // The round trip lets the room work through earlier requests before the list is read. It is an
  // EXPECT because an ASSERT cannot be used in a function that returns a value. Nothing is cleared
  // from the peer, so the result counts everything received since it last was, and tests compare
  // with an earlier count.
  EXPECT_TRUE(h.roundTrip());
  std::vector<nlohmann::json> found;
  for (const auto& d : peer.received) {
    // jsonOf is dereferenced only after jsonType has matched the datagram, which means there is
    // JSON to read.
    if (jsonType(type)(d)) found.push_back(*jsonOf(d));
  }
  return found;
}

// Off-loopback datagrams of one type, as "address:port".
std::vector<std::string> recordedTargets(const LoopbackRoomTransport& transport, const std::string& type) {
  std::vector<std::string> targets;
  for (const auto& sent : transport.offLoopback()) {
    // The record also holds datagrams that are not JSON. The empty check has to come first because
    // the next test reads byte 0.
    if (sent.bytes.empty() || sent.bytes[0] != '{') continue;
    // With exceptions off, a broken text gives a discarded value. That is not an object, so the
    // check below drops it before value() is called, which would throw on anything but an object.
    const auto json = nlohmann::json::parse(sent.bytes.begin(), sent.bytes.end(), nullptr, false);
    if (json.is_object() && json.value("t", "") == type) {
      targets.push_back(sent.to.address + ":" + std::to_string(sent.to.port));
    }
  }
  // Send order and repeats are kept, so tests can compare the whole list and also see how many
  // times a target was used.
  return targets;
}

// The room as if the machine sat on these LAN addresses (the room socket stays on loopback).
void useLanAddresses(RoomHarness& h, std::vector<std::string> addresses) {
  // The interface service is replaced before initializeRoom so that the room starts from these
  // addresses. The lambda holds its own copy of the list because it is called after this function
  // has returned.
  h.interfaces = NetworkInterfaceService(
      [addresses] {
        std::vector<NetworkInterfaceAddress> list;
        for (const auto& a : addresses) list.push_back({"eth0", a, false});
        return std::optional(list);
      },
      [] { return std::optional<std::string>("test-host"); });
  h.room->initializeRoom();
}

// Installs a fake backend globally for the length of a scope and takes it out again at the end, so
// it cannot leak into the next test. The tests declare it after the harness, so it is uninstalled
// before the room is destroyed.
struct BackendInstalled {
  BackendInstalled() { HostedBackend::install(backend); }
  ~BackendInstalled() { HostedBackend::install(nullptr); }
  std::shared_ptr<kestrune::testing::FakeRealtimeChannel> channel() {
    // A lookup that creates nothing: the result is null until the topic's channel has been opened
    // on the backend. A test can therefore tell "never opened" from "opened but silent".
    auto it = backend->channels.find(PairingRoomService::kRealtimeTopic);
    return it == backend->channels.end() ? nullptr : it->second;
  }
  std::vector<nlohmann::ordered_json> sent(const std::string& kind) {
    std::vector<nlohmann::ordered_json> found;
    // Without a channel the result is empty, so a count of 0 can also mean that the channel was
    // never opened.
    if (auto c = channel()) {
      for (const auto& [event, payload] : c->sent) {
        if (event == PairingRoomService::kRealtimeEvent && payload.value("kind", "") == kind) found.push_back(payload);
      }
    }
    return found;
  }
  // Declared last, yet ready when the constructor body installs it, because member initializers
  // run before the body.
  std::shared_ptr<kestrune::testing::FakeHostedBackend> backend =
      std::make_shared<kestrune::testing::FakeHostedBackend>();
};

// ---- output mode --------------------------------------------------------------------------------

TEST(RoomOutputMode, EventRulesMountsAndNotices) {
  RoomHarness h;
  h.host.answer("unmountAllControllers", engine::EncodableValue());
  PhoneSimulator first(0x2001), third(0x2003);
  // Pairing takes a slot index from 0, while players are numbered from 1: index 0 becomes player 1
  // and index 2 becomes player 3, as the mount requests below show. The gap at player 2 shows that
  // mounting follows the occupied seats and not a plain count.
  h.pair(first, 0);
  h.pair(third, 2);
  std::vector<DesktopCrossDeviceEvent> events;
  auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });
  // Pairing may already have sent "joined" notices, so the test compares against this count and
  // not against zero.
  const size_t joinedBefore = jsonReceived(h, first, "joined").size();

  bool done = false;
  h.room->configureOutputMode(true, Persona::xboxSeries, std::nullopt, [&](const PairingRoomSnapshot&) { done = true; });
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return done; }));
  // One mount for each connected phone, none for the empty seats. The ASSERT guards the reads of
  // calls 0 and 1 below.
  ASSERT_EQ(h.bridgeCalls("mountVirtualController"), 2u);
  EXPECT_EQ(h.host.argument<app::VirtualControllerMountRequest>("mountVirtualController", 0).playerNumber, 1);
  EXPECT_EQ(h.host.argument<app::VirtualControllerMountRequest>("mountVirtualController", 1).playerNumber, 3);
  EXPECT_EQ(h.host.argument<app::VirtualControllerMountRequest>("mountVirtualController", 1).persona, Persona::xboxSeries);
  for (auto* phone : {&first, &third}) {
    const auto joined = jsonReceived(h, *phone, "joined");
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(joined.back()["vg"], true);
    EXPECT_EQ(joined.back()["persona"], "xboxSeries");
  }
  EXPECT_EQ(jsonReceived(h, first, "joined").size(), joinedBefore + 1) << "one notice per change";
  EXPECT_EQ(eventsOf<DesktopOutputModeUpdatedEvent>(events).size(), 1u);
  // The choice is also saved, under the same persona name that the phones are told.
  EXPECT_EQ((*h.store->read(PairingRoomService::kSettingsKey).value)["persona"], "xboxSeries");

  // Must be reset before the next call, or the wait would end at once on the true left by the call
  // before.
  done = false;
  h.room->configureOutputMode(true, Persona::xboxSeries, std::nullopt, [&](const PairingRoomSnapshot&) { done = true; });
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return done; }));
  EXPECT_EQ(eventsOf<DesktopOutputModeUpdatedEvent>(events).size(), 1u) << "same values from the desktop: no event";

  // Carries the values already in force and names player 1, although player 3 sends it. The one
  // request thus checks both that a phone's request is reported even when it changes nothing and
  // that the sender decides the player number.
  const nlohmann::json request{{"t", "output_mode"}, {"k", h.room->sessionKey()}, {"vg", true},
                               {"persona", "xboxSeries"}, {"p", 1}, {"seq", 3}};
  third.sendJson(request, h.roomPort);
  // Unlike the repeat from the desktop above, the same values coming from a phone do raise an
  // event, which makes two in all.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return eventsOf<DesktopOutputModeUpdatedEvent>(events).size() == 2; }));
  EXPECT_EQ(eventsOf<DesktopOutputModeUpdatedEvent>(events)[1].triggeredByPlayerNumber, 3)
      << "a phone speaks for its own player, whatever number it names";

  // A peer that never paired but knows the room key. Its request asks for the opposite setting
  // with a fresh sequence number, so if the room accepted it the snapshot would change.
  PhoneSimulator stranger(0x2099, "127.0.0.9");
  auto keyed = request;
  keyed["vg"] = false;
  keyed["seq"] = 4;
  stranger.sendJson(keyed, h.roomPort);
  // Nothing is expected to happen, so there is nothing to wait for. The round trip makes sure the
  // request has been handled before its lack of effect is checked.
  ASSERT_TRUE(h.roundTrip());
  EXPECT_TRUE(h.room->currentSnapshot().isVirtualGamepadEnabled) << "the key alone does not change a saved setting";
  EXPECT_EQ(eventsOf<DesktopOutputModeUpdatedEvent>(events).size(), 2u);

  done = false;
  // Switching off takes a single unmount of all controllers, whatever the number of players, and
  // still tells the phones and raises the third event.
  h.room->configureOutputMode(false, std::nullopt, std::nullopt, [&](const PairingRoomSnapshot&) { done = true; });
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return done; }));
  EXPECT_EQ(h.bridgeCalls("unmountAllControllers"), 1u);
  EXPECT_EQ(jsonReceived(h, third, "joined").back()["vg"], false);
  EXPECT_EQ(eventsOf<DesktopOutputModeUpdatedEvent>(events).size(), 3u);
}

// ---- pushes -------------------------------------------------------------------------------------

TEST(RoomPushes, LayoutReachesEndpointAndListeningPortOrWaitsForTheNextNotice) {
  RoomHarness h;
  PhoneSimulator phone(0x3001);
  Peer listening;
  // The hello announces a listening port that belongs to another socket, so this one player has
  // two places where a push can arrive.
  phone.sendHello(h.session(), h.roomPort, 0, listening.port());
  phone.waitFor(1, isPairAck);
  std::vector<DesktopCrossDeviceEvent> events;
  auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });

  h.room->pushLayoutToPlayer(1, RemoteLayoutPreset::racingWheel);
  EXPECT_EQ(jsonReceived(h, phone, "layout_push").size(), 1u);
  ASSERT_EQ(jsonReceived(h, listening, "layout_push").size(), 1u);
  EXPECT_EQ(jsonReceived(h, listening, "layout_push")[0]["l"], "racingWheel");

  // Player 4 sits at index 3. The returned snapshot shows the layout at once, while the event
  // about it arrives only when the main loop runs.
  const auto snapshot = h.room->pushLayoutToPlayer(4, RemoteLayoutPreset::arcadeStick);
  EXPECT_EQ(snapshot.players[3].activeLayout, RemoteLayoutPreset::arcadeStick) << "kept for the player's next notice";
  ASSERT_TRUE(h.roundTrip());  // events arrive on the loop
  // Its toast tells "sent ... applied" from "kept but not sent": nothing went to player 4.
  const auto pushed = eventsOf<DesktopLayoutPushedEvent>(events);
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_TRUE(pushed[0].sent);
  EXPECT_EQ(pushed[1].playerNumber, 4);
  EXPECT_FALSE(pushed[1].sent) << "player 4 has no phone";

  // A theme for a player with no phone is not reported at all: the theme studio says it itself.
  CockpitThemeModel theme;
  theme.title = "Night Shift";
  h.room->pushCockpitThemeToPlayer(1, theme, true);
  h.room->pushCockpitThemeToPlayer(4, theme, true);
  EXPECT_EQ(jsonReceived(h, phone, "theme_push").size(), 1u);
  ASSERT_TRUE(h.roundTrip());
  // Two layouts and one theme: a theme push is reported with the same event type as a layout, with
  // the theme's title as its label.
  ASSERT_EQ(eventsOf<DesktopLayoutPushedEvent>(events).size(), 3u) << "the theme to player 4 was not sent";
  EXPECT_EQ(eventsOf<DesktopLayoutPushedEvent>(events).back().label, "Night Shift");
  EXPECT_TRUE(eventsOf<DesktopLayoutPushedEvent>(events).back().sent);

  // An empty seat such as player 4 still keeps the layout and reports it, but a number beyond the
  // seats is ignored without any event.
  h.room->pushLayoutToPlayer(9, RemoteLayoutPreset::arcadeStick);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(eventsOf<DesktopLayoutPushedEvent>(events).size(), 3u) << "no player 9";
}

// A slot that shows a layout its phone never got (the demo player has no phone) says so, until a
// layout reaches it; a phone that took its layout is not marked.
TEST(RoomPushes, ALayoutNoPhoneTookIsMarkedNotSent) {
  RoomHarness h;
  h.room->simulateFriendJoinOrReconnect();
  // The seat the demo player takes is looked up and not assumed; 0 means none was found, since
  // players count from 1. The search for the real phone's seat below works the same way and skips
  // this one.
  int demo = 0;
  for (const auto& slot : h.room->currentSnapshot().players) {
    if (slot.isConnected) demo = slot.playerNumber;
  }
  ASSERT_NE(demo, 0);
  PhoneSimulator phone(0x3101);
  h.pair(phone);
  int real = 0;
  for (const auto& slot : h.room->currentSnapshot().players) {
    if (slot.isConnected && slot.playerNumber != demo) real = slot.playerNumber;
  }
  ASSERT_NE(real, 0);

  auto snapshot = h.room->pushLayoutToPlayer(demo, RemoteLayoutPreset::racingWheel);
  EXPECT_EQ(snapshot.players[demo - 1].activeLayout, RemoteLayoutPreset::racingWheel) << "kept for the slot";
  // Only the demo seat is marked. The later push to the real phone must neither add that phone nor
  // clear this mark.
  EXPECT_EQ(snapshot.layoutsNotSent, std::vector<int>{demo});
  snapshot = h.room->pushLayoutToPlayer(real, RemoteLayoutPreset::arcadeStick);
  EXPECT_EQ(snapshot.layoutsNotSent, std::vector<int>{demo}) << "the phone took its layout";
  EXPECT_TRUE(PairingRoomState::fromSnapshot(snapshot).isLayoutNotSent(demo));
  EXPECT_FALSE(PairingRoomState::fromSnapshot(snapshot).isLayoutNotSent(real));
}

// Another program holds the room's DSU port (a second window of this program does): the room
// says it does not serve it instead of claiming to, and takes it once it is free.
TEST(RoomDsuPorts, APortAnotherProgramHoldsIsReportedUntilTheRoomHasIt) {
  const int base = randomBasePort();
  // The port has to be taken before the harness is built, because the room tries to open it while
  // starting.
  auto holder = std::make_unique<Peer>("127.0.0.1", static_cast<uint16_t>(base));
  RoomHarness h(false, std::nullopt, true, base);
  auto snapshot = h.room->currentSnapshot();
  EXPECT_EQ(snapshot.blockedRelayPorts, std::vector<int>{base});
  EXPECT_TRUE(snapshot.openRelayPorts.empty());
  const auto state = PairingRoomState::fromSnapshot(snapshot);
  EXPECT_TRUE(state.isBaseDsuPortBlocked());
  EXPECT_EQ(state.outputModeSummary(), "DSU :" + std::to_string(base) + " not started");

  // Destroying the peer frees the port. The room is not started again: its own tick, one second
  // later, is enough for it to take the port and move it from the blocked list to the open one.
  holder.reset();
  h.advance(1s);
  snapshot = h.room->currentSnapshot();
  EXPECT_TRUE(snapshot.blockedRelayPorts.empty());
  EXPECT_EQ(snapshot.openRelayPorts, std::vector<int>{base});
  EXPECT_EQ(PairingRoomState::fromSnapshot(snapshot).outputModeSummary(), "DSU :" + std::to_string(base));
}

TEST(RoomPushes, ProfilePushReachesEachAddressAndPortOnce) {
  RoomHarness h;
  Peer shared;  // both phones announce the same listening port
  PhoneSimulator a(0x3101), b(0x3102);
  a.sendHello(h.session(), h.roomPort, 0, shared.port());
  a.waitFor(1, isPairAck);
  b.sendHello(h.session(), h.roomPort, 1, shared.port());
  b.waitFor(1, isPairAck);
  PhoneSimulator listed(0x3103, "127.0.0.7");  // a phone the radar lists, not playing
  // Its listening port is the port it sends from, so both known targets are the same and it should
  // get one copy, not two. It sends no key and takes no seat; the radar list alone makes it a
  // target.
  listed.sendJson({{"t", "lan_beacon"}, {"id", "radar-phone"}, {"n", "Zoe"}, {"lp", listed.port()}}, h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.room->currentSnapshot().discoveredDevices.empty(); }));
  EXPECT_FALSE(h.room->currentSnapshot().discoveredDevices[0].heardOnRelay) << "heard from its own address";

  // The missing avatar is left out of the push altogether, not sent as null, and the name goes out
  // with its outer spaces trimmed.
  h.room->updateLocalPlayerAppearance(std::nullopt, std::string("midnight_aurora"), std::string("  Host  "));
  EXPECT_EQ(jsonReceived(h, a, "profile_push").size(), 1u);
  EXPECT_EQ(jsonReceived(h, b, "profile_push").size(), 1u);
  ASSERT_EQ(jsonReceived(h, shared, "profile_push").size(), 1u) << "a shared address and port gets one copy";
  ASSERT_EQ(jsonReceived(h, listed, "profile_push").size(), 1u);
  const auto push = jsonReceived(h, shared, "profile_push")[0];
  EXPECT_EQ(push["n"], "Host");
  EXPECT_EQ(push["bg"], "midnight_aurora");
  EXPECT_FALSE(push.contains("av"));
}

TEST(RoomPushes, LocalAppearanceChangesTheDesktopUsersOwnSeatOnly) {
  RoomHarness h;
  for (int i = 0; i < 4; ++i) h.room->simulateFriendJoinOrReconnect();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(4).isConnected; }));
  // The two ways of leaving differ: forgetting the device frees seat 1 for the desktop user, while
  // seat 2 stays held for its phone. Seats 3 and 4 stay connected, so the comparison below covers
  // both a reserved seat and occupied ones.
  h.room->disconnectPlayer(1, /*forgetDevice=*/true);  // free
  h.room->disconnectPlayer(2);                         // reserved for its phone
  const auto before = h.room->currentSnapshot();

  auto snapshot = h.room->updateLocalPlayerAppearance(std::string("https://cdn.example/me.png"),
                                                      std::string("solar_flare"), std::string("Host"));
  EXPECT_EQ(snapshot.players[0].playerName, "Host");
  EXPECT_EQ(snapshot.players[0].cardBackgroundId, "solar_flare");
  for (int player : {2, 3, 4}) {
    EXPECT_EQ(snapshot.players[player - 1], before.players[player - 1]) << "player " << player << " is someone else";
  }
  EXPECT_EQ(snapshot.discoveredDevices, before.discoveredDevices);

  // A missing value means "leave as it is", and a card of blanks is treated the same way, so the
  // avatar and card set before survive this call.
  snapshot = h.room->updateLocalPlayerAppearance(std::nullopt, std::string("   "), std::nullopt);
  EXPECT_EQ(snapshot.players[0].cardBackgroundId, "solar_flare") << "a blank card keeps the previous one";
  EXPECT_EQ(snapshot.players[0].avatarUrl, "https://cdn.example/me.png");
}

// ---- radar ------------------------------------------------------------------------------------

TEST(LanRadar, AddressesFromTheHostsNetworks) {
  EXPECT_EQ(PairingRoomService::lanBeaconBroadcastTargets({"192.168.1.20", "10.0.0.5", "127.0.0.1", "192.168.1.7"}),
            (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.0.0.255"}));
  struct Case {
    std::vector<std::string> remote;
    std::optional<std::string> match;
  } cases[] = {
      {{"10.8.0.3", "192.168.1.33"}, "192.168.1.33"},
      {{"192.168.1.20"}, std::nullopt},  // the desktop's own address
      {{"127.0.0.1", "fe80::1", "192.168.2.4"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairingRoomService::findMatchingLanIp({"192.168.1.20", "10.0.0.5"}, c.remote), c.match)
        << c.remote.front();
  }
}

TEST(LanRadar, BeaconsEverySecondAndForgetsSilentPhones) {
  RoomHarness h;
  useLanAddresses(h, {"192.168.1.20", "10.0.0.5"});
  h.advance(1s);
  // Three broadcast addresses times two ports make six datagrams for one tick, grouped by address.
  EXPECT_EQ(recordedTargets(*h.transport, "lan_host_beacon"),
            (std::vector<std::string>{"255.255.255.255:26760", "255.255.255.255:26759", "192.168.1.255:26760",
                                      "192.168.1.255:26759", "10.0.0.255:26760", "10.0.0.255:26759"}));

  PhoneSimulator phone(0x4001, "127.0.0.8");
  phone.sendJson({{"t", "lan_beacon"}, {"id", "quiet-phone"}, {"lp", phone.port()}}, h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.room->currentSnapshot().discoveredDevices.empty(); }));
  const size_t unicastBefore = jsonReceived(h, phone, "lan_host_beacon").size();
  h.advance(1s);
  EXPECT_EQ(jsonReceived(h, phone, "lan_host_beacon").size(), unicastBefore + 1) << "heard on its own address too";

  // The second advanced just above counts too: 1 s + 6 s is 7 s since the phone's beacon, still
  // under the limit.
  h.advance(6s);  // silent for 7 s
  EXPECT_EQ(h.room->currentSnapshot().discoveredDevices.size(), 1u);
  h.advance(1s);  // 8 s > 7.5 s
  EXPECT_TRUE(h.room->currentSnapshot().discoveredDevices.empty());
}

// The machine's networks change while the room runs (an interface comes up, then goes): the room
// takes the new addresses without a restart: the screens' addresses, a code for the new first
// address (the one before still pairs), the beacons where the addresses now are. A playing phone
// stays. A change that leaves the addresses as they were renews nothing.
TEST(LanRadar, TheRoomFollowsTheMachinesNetworks) {
  // The room must not start yet: the interface service with the change callback has to be in place
  // first, since the room registers for changes when it is initialized.
  RoomHarness h(false, std::nullopt, /*initialize=*/false);
  // Shared with the lambda below, so assigning to the list changes what the room reads next. A
  // change takes two steps: assign the list, then call changed().
  auto listed = std::make_shared<std::vector<NetworkInterfaceAddress>>(
      std::vector<NetworkInterfaceAddress>{{"lo", "127.0.0.1", true}});
  std::function<void()> changed;
  h.interfaces = NetworkInterfaceService(
      [listed] { return std::optional(*listed); }, [] { return std::optional<std::string>("test-host"); },
      [&changed](std::function<void()> onChange) -> std::shared_ptr<void> {
        changed = std::move(onChange);
        return std::make_shared<int>(0);
      });
  h.room->initializeRoom();
  ASSERT_TRUE(changed) << "the started room watches the networks";
  EXPECT_EQ(h.room->currentSnapshot().payload.hostIps, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(PairingRoomState::fromSnapshot(h.room->currentSnapshot()).isReachableFromLan());
  PhoneSimulator phone(0x4002);
  h.pair(phone);
  const DsuPairingSession first = h.session();
  EXPECT_EQ(first.ip, "127.0.0.1");

  const auto sessionNow = [&] { return h.room->currentSnapshot().session; };
  changed();  // nothing of ours changed (a route elsewhere)
  EXPECT_EQ(sessionNow()->sec, first.sec);

  *listed = {{"lo", "127.0.0.1", true}, {"wlan0", "10.44.0.7", false}};
  changed();
  h.advance(1s);
  const PairingRoomSnapshot up = h.room->currentSnapshot();
  // Loopback is named only while there is nothing better; once a LAN address exists, it is left
  // out.
  EXPECT_EQ(up.payload.hostIps, std::vector<std::string>{"10.44.0.7"});
  EXPECT_TRUE(PairingRoomState::fromSnapshot(up).isReachableFromLan());
  ASSERT_TRUE(up.session);
  EXPECT_EQ(up.session->ip, "10.44.0.7") << "the code names the new address";
  EXPECT_NE(up.session->sec, first.sec);
  EXPECT_EQ(up.manualPairingAddress, "10.44.0.7:" + std::to_string(up.session->p));
  const auto beacons = recordedTargets(*h.transport, "lan_host_beacon");
  EXPECT_NE(std::find(beacons.begin(), beacons.end(), "10.44.0.255:26760"), beacons.end())
      << "the beacons go to the new network";
  EXPECT_TRUE(h.slot(1).isConnected) << "the playing phone stays";
  PhoneSimulator late(0x4003);
  // Uses the session saved before the change, so its secret and address are both the old ones.
  late.sendHello(first, h.roomPort, 0, late.port());
  EXPECT_EQ(late.waitFor(1, isPairAck).size(), 1u) << "the code shown before still pairs for a while";

  *listed = {{"lo", "127.0.0.1", true}};
  changed();
  EXPECT_EQ(h.room->currentSnapshot().payload.hostIps, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(PairingRoomState::fromSnapshot(h.room->currentSnapshot()).isReachableFromLan());
}

// ---- invites ----------------------------------------------------------------------------------

LanDiscoveredDevice lanPhone(std::string id, std::string address) {
  // Builds a radar entry by hand, so an invite can be tested without the phone having been heard.
  // Port 27000 differs from the two fixed ports and shows up as an invite target of its own.
  LanDiscoveredDevice device;
  device.deviceId = std::move(id);
  device.playerName = "Zoe";
  device.deviceModelName = "Pixel 9";
  device.localAddress = std::move(address);
  device.listeningPort = 27000;
  return device;
}

TEST(RoomInvites, PulsesStopWhenThePhoneConnects) {
  RoomHarness h;
  BackendInstalled relay;
  const auto device = lanPhone("phone-z", "192.168.1.33");
  bool done = false;
  h.room->inviteDiscoveredDevice(device, 3, [&](const PairingRoomSnapshot&) { done = true; });
  // Checked without running the loop: the callback has been called by the time the invite returns.
  ASSERT_TRUE(done);
  EXPECT_TRUE(h.slot(3).isReconnectReserved);
  EXPECT_EQ(h.slot(3).deviceId, "phone-z");
  EXPECT_EQ(recordedTargets(*h.transport, "lan_invite"),
            (std::vector<std::string>{"192.168.1.33:27000", "192.168.1.33:26760", "192.168.1.33:26759"}));
  // The relay carries the invite once, while the direct datagrams are repeated: three targets now,
  // and three more after 200 ms make six.
  ASSERT_EQ(relay.sent("lan_invite").size(), 1u);
  const auto realtime = relay.sent("lan_invite")[0];
  EXPECT_EQ(realtime["preferredSlot"], 3);
  EXPECT_EQ(realtime["targetRemoteIp"], "192.168.1.33");
  h.advance(200ms);
  EXPECT_EQ(recordedTargets(*h.transport, "lan_invite").size(), 6u);
  const auto direct = nlohmann::json::parse(h.transport->offLoopback().front().bytes);
  EXPECT_EQ(realtime["seq"].get<int64_t>(), direct["seq"].get<int64_t>()) << "one number for both paths";

  // The phone answers the invite with a keyed join under its id, and takes the kept slot.
  PhoneSimulator phone(0x5001);
  phone.sendJson({{"t", "join"}, {"k", h.room->sessionKey()}, {"id", "phone-z"}, {"seq", 1}}, h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(3).isConnected; }));
  // Twice the time that brought the second pulse, so a pulse still running would have pushed the
  // count past six.
  h.advance(400ms);
  EXPECT_EQ(recordedTargets(*h.transport, "lan_invite").size(), 6u) << "no pulse after the phone connected";
}

TEST(RoomInvites, FullRoomInvitesIntoPlayerOneWithoutTakingIt) {
  RoomHarness h;
  for (int i = 0; i < 8; ++i) h.room->simulateFriendJoinOrReconnect();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(8).isConnected; }));
  const auto before = h.slot(1);
  // With no wanted slot and all eight seats taken, the invite names player 1, but the seat is not
  // reserved: it must compare equal to what it was before.
  h.room->inviteDiscoveredDevice(lanPhone("phone-y", "192.168.1.34"), std::nullopt);
  EXPECT_EQ(h.slot(1), before);
  const auto invites = recordedTargets(*h.transport, "lan_invite");
  ASSERT_EQ(invites.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(h.transport->offLoopback().front().bytes)["sl"], 1);
}

// ---- realtime relay ---------------------------------------------------------------------------

TEST(RealtimeRelay, HostBeaconsEveryTwoAndAHalfSecondsAndAnswersNearbyPhones) {
  RoomHarness h;
  BackendInstalled relay;
  useLanAddresses(h, {"192.168.1.20"});
  h.advance(1s);
  auto channel = relay.channel();
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->subscribed);
  ASSERT_EQ(relay.sent("host_beacon").size(), 1u);
  const auto beacon = relay.sent("host_beacon")[0];
  EXPECT_EQ(beacon["sessionKey"], h.room->sessionKey());
  EXPECT_EQ(beacon["hostIps"], nlohmann::ordered_json::array({"192.168.1.20"}));
  EXPECT_EQ(beacon["roomPort"], h.room->boundRoomPort());
  // The room sends on its one-second ticks, so a beacon due after 2.5 s is not sent at 2 s and
  // goes out with the tick at 3 s.
  h.advance(2s);
  EXPECT_EQ(relay.sent("host_beacon").size(), 1u) << "2 s later";
  h.advance(1s);
  EXPECT_EQ(relay.sent("host_beacon").size(), 2u) << "3 s later";

  channel->deliver("lan_signal", {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1.20"}}, {"deviceId", "self"}});
  EXPECT_EQ(relay.sent("host_beacon").size(), 2u) << "our own address matches nothing";
  EXPECT_TRUE(h.room->currentSnapshot().discoveredDevices.empty());

  // A badly formed beacon is repaired, not dropped: the number 17 among the addresses is skipped,
  // the missing id becomes the matching address, the name is trimmed, port 27001.9 is cut to 27001
  // and a battery of 140 is held to 100.
  channel->deliver("lan_signal", {{"kind", "device_beacon"},
                                  {"remoteIps", {"10.8.0.3", 17, "192.168.1.33"}},
                                  {"playerName", " Kim "},
                                  {"listeningPort", 27001.9},
                                  {"batteryPercent", 140}});
  // The clock has not moved since the last count, so this beacon can only be the answer to the new
  // phone.
  EXPECT_EQ(relay.sent("host_beacon").size(), 3u) << "answered at once";
  const auto discovered = h.room->currentSnapshot().discoveredDevices;
  ASSERT_EQ(discovered.size(), 1u);
  EXPECT_EQ(discovered[0].deviceId, "192.168.1.33");
  EXPECT_EQ(discovered[0].playerName, "Kim");
  EXPECT_EQ(discovered[0].listeningPort, 27001);
  EXPECT_EQ(discovered[0].batteryPercent, 100);
  EXPECT_TRUE(discovered[0].heardOnRelay) << "its address is only what it says";

  h.room->simulateFriendJoinOrReconnect();  // DEV-65 plays from 192.168.1.111
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
  channel->deliver("lan_signal", {{"kind", "device_beacon"},
                                  {"remoteIps", {"192.168.1.111"}},
                                  {"deviceId", "DEV-65"},
                                  {"playerName", "Deniz P."},
                                  {"batteryPercent", 41}});
  // The beacon's device id matches a seated player, so it updates that seat's name and battery and
  // adds no radar entry.
  EXPECT_EQ(h.slot(1).playerName, "Deniz P.");
  EXPECT_EQ(h.slot(1).batteryPercent, 41);
  EXPECT_EQ(h.room->currentSnapshot().discoveredDevices.size(), 1u) << "a playing phone is not listed";
  EXPECT_EQ(relay.sent("host_beacon").size(), 3u) << "nor answered";

  // Anyone on the channel can claim any address and any device id: a picture it names must be
  // https, and all the devices heard on the relay together name only a few new ones a minute.
  const auto relayedPicture = [&](const std::string& id, const std::string& picture) {
    channel->deliver("lan_signal", {{"kind", "device_beacon"},
                                    {"remoteIps", {"192.168.1.34"}},
                                    {"deviceId", id},
                                    {"avatarUrl", picture}});
    for (const auto& device : h.room->currentSnapshot().discoveredDevices) {
      if (device.deviceId == id) return device.avatarUrl;
    }
    return std::optional<std::string>("not listed");
  };
  EXPECT_EQ(relayedPicture("relay-a", "http://192.168.1.34:8080/me.png"), std::nullopt);
  EXPECT_EQ(relayedPicture("relay-a", "https://cdn.example/me.png"), "https://cdn.example/me.png");
  // Starts at 1 because me.png above was the first picture of the allowance; the loop uses up
  // exactly the rest. The refused http picture cost nothing, or the last one here would fail.
  for (int i = 1; i < static_cast<int>(AnnouncedPictureLimit::kAddressesPerWindow); ++i) {
    EXPECT_EQ(relayedPicture("relay-a", "https://cdn.example/" + std::to_string(i)),
              "https://cdn.example/" + std::to_string(i));
  }
  EXPECT_EQ(relayedPicture("relay-a", "https://cdn.example/one-too-many"), std::nullopt);
  EXPECT_EQ(relayedPicture("relay-b", "https://cdn.example/b.png"), std::nullopt) << "a new id is no new allowance";
  EXPECT_EQ(relayedPicture("relay-b", "https://cdn.example/me.png"), "https://cdn.example/me.png")
      << "a picture named within the minute is still shown";
  h.advance(61s);
  EXPECT_EQ(relayedPicture("relay-b", "https://cdn.example/b.png"), "https://cdn.example/b.png") << "a minute later";
}

// One outsider on the shared channel sends beacons under 50 new ids a second, all claiming an
// address on our LAN: it draws at most one extra host beacon every few seconds (every desktop on
// the channel answers, so each answer is multiplied) and takes only a few places on the radar; a
// phone heard on the LAN, and one heard on the relay before the flood, stay listed.
TEST(RealtimeRelay, AnOutsiderCyclingIdsDrawsFewAnswersAndFewPlaces) {
  RoomHarness h;
  BackendInstalled relay;
  useLanAddresses(h, {"192.168.1.20"});
  h.advance(1s);
  auto channel = relay.channel();
  ASSERT_TRUE(channel);
  PhoneSimulator nearby(0x6001, "127.0.0.9");
  nearby.sendJson({{"t", "lan_beacon"}, {"id", "nearby-phone"}, {"lp", nearby.port()}}, h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.room->currentSnapshot().discoveredDevices.empty(); }));

  // Taken before the first answer. In the 10 s that follow, answers 5 s apart can fall at 0, 5 and
  // 10 s, which is the 3 in the limit checked at the end.
  const std::size_t before = relay.sent("host_beacon").size();
  channel->deliver("lan_signal", {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1.30"}}, {"deviceId", "outsider-0"}});
  EXPECT_EQ(relay.sent("host_beacon").size(), before + 1) << "a new device is answered at once";
  int id = 0;
  for (int tenth = 0; tenth < 100; ++tenth) {  // 10 s
    // The first outsider repeats its beacon at each step, so it never falls silent while the flood
    // of new ids tries to push it out.
    channel->deliver("lan_signal",
                     {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1.30"}}, {"deviceId", "outsider-0"}});
    for (int i = 0; i < 5; ++i) {
      channel->deliver("lan_signal", {{"kind", "device_beacon"},
                                      {"remoteIps", {"192.168.1." + std::to_string(30 + id % 200)}},
                                      {"deviceId", "outsider-" + std::to_string(++id)}});
    }
    if (tenth % 10 == 0) {  // the nearby phone keeps beaconing on the LAN
      nearby.sendJson({{"t", "lan_beacon"}, {"id", "nearby-phone"}, {"lp", nearby.port()}}, h.roomPort);
      // Has the room handle the beacon before the clock moves on, so the nearby phone's silence
      // stays near one second, well under the limit for dropping it.
      ASSERT_TRUE(h.roundTrip());
    }
    h.advance(100ms);
  }
  const auto devices = h.room->currentSnapshot().discoveredDevices;
  // The regular beacon every 2.5 s (4 in 10 s), and at most one answer every 5 s.
  EXPECT_LE(relay.sent("host_beacon").size() - before, 4u + 3u);
  // An exact match, not an upper limit: the flood fills the places kept for relay devices and gets
  // no more than those.
  EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [](const auto& d) { return d.heardOnRelay; }),
            static_cast<long>(LanRadarList::kMaxRelayDevices));
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.deviceId == "nearby-phone"; }));
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.deviceId == "outsider-0"; }))
      << "one listed stays while it is heard, however many new ids come";
}

TEST(RealtimeRelay, OffWithoutABackend) {
  // No fake backend is installed in this test, so the room runs with none. Three seconds pass the
  // time at which a relay beacon would be due, and the LAN beacons must go out all the same.
  RoomHarness h;
  useLanAddresses(h, {"192.168.1.20"});
  h.advance(3s);  // nothing to join: the radar alone
  EXPECT_FALSE(recordedTargets(*h.transport, "lan_host_beacon").empty());
}

}  // namespace
}  // namespace kestrune::room_test
