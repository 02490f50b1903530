// The lab tab's state holder against the real lab server and room.
#include "app/features/telemetry_lab/telemetry_lab_cubit.h"

#include <gtest/gtest.h>

#include "app/core/router/app_routes.h"
#include "app/features/telemetry_lab/telemetry_lab_registration.h"
#include "tests/app/telemetry_lab/lab_test_support.h"

namespace kestrune {
namespace {

using lab_test::LabHarness;

// Each test in this suite builds a LabHarness and gives its lab server and pairing room to a
// cubit, then reads the state the cubit publishes. Here the harness leaves the server unbound, so
// the binding seen after the constructor is the cubit's own doing. The first state must already be
// complete: the port the server got, one endpoint built from the room's first DSU port, that
// endpoint as the selection, and a reload counter of 0.
TEST(TelemetryLabCubit, StartsTheServerAndListsTheRoomsEndpointsFromTheFirstState) {
  LabHarness h;
  ASSERT_FALSE(h.lab->isBound());
  TelemetryLabCubit cubit(*h.lab, *h.room.room);
  EXPECT_TRUE(h.lab->isBound()) << "the first build of the tab binds the server";
  const auto& state = cubit.state();
  EXPECT_TRUE(state.isBridgeRunning);
  EXPECT_EQ(state.bridgePort, h.lab->port());
  const std::string base = std::to_string(h.room.base);
  ASSERT_EQ(state.endpoints.size(), 1u);
  EXPECT_EQ(state.endpoints[0], (TelemetryLabTargetEndpoint{"desktop-relay-" + base,
                                                            "Desktop DSU Port A (127.0.0.1:" + base + ")",
                                                            "127.0.0.1", h.room.base, 0, false,
                                                            TelemetryLabTargetEndpoint::Kind::desktopPort, 0, "", ""}));
  EXPECT_EQ(state.selectedHost, "127.0.0.1");
  EXPECT_EQ(state.selectedPort, h.room.base) << "the DSU port the room serves, not the default one";
  EXPECT_EQ(state.reloadVersion, 0);
}

// Moving the DSU ports moves the lab's selection on them (port A or B, any slot) with them, so the
// tab and its "open" buttons watch the ports the room serves; a selection elsewhere stays.
TEST(TelemetryLabCubit, ASelectionOnTheDesktopPortsFollowsThemWhenTheyMove) {
  LabHarness h;
  TelemetryLabCubit cubit(*h.lab, *h.room.room);
  const std::string bridge = "http://127.0.0.1:" + std::to_string(h.lab->port()) + "/?";
  struct Case {
    std::string host;
    int offset;  // from the first DSU port
    int slot;
    bool follows;
  };
  // With a first port of 40000 that moves to 40010, the second case selects 40001 in slot 2 and
  // must end at 40011, still in slot 2. The third selects 40003, which is neither port A nor port
  // B, and stays there. The last has another host, so it stays at 40000 although the number is the
  // room's own.
  const Case cases[] = {{"127.0.0.1", 0, 0, true}, {"127.0.0.1", 1, 2, true}, {"127.0.0.1", 3, 0, false},
                        {"192.168.1.20", 0, 1, false}};
  int base = h.room.base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":+" + std::to_string(c.offset));
    cubit.selectEndpoint(c.host, base + c.offset, c.slot);
    const int moved = base + 10;
    h.room.room->updatePorts(moved, moved - 1);
    // The room's news reaches the cubit through the main loop, so the round trip has to finish
    // before the state is read.
    ASSERT_TRUE(h.room.roundTrip());
    const int expected = c.follows ? moved + c.offset : base + c.offset;
    EXPECT_EQ(cubit.state().selectedPort, expected);
    EXPECT_EQ(cubit.state().selectedSlot, c.slot);
    EXPECT_EQ(cubit.state().buildBrowserUrl("en"), bridge + "host=" + c.host +
                                                       "&port=" + std::to_string(expected) + "&slot=" +
                                                       std::to_string(c.slot) + "&lang=en");
    // The room now serves the moved ports, so the next case must count its offset from them; with
    // the old base its selection would no longer be on port A or B.
    base = moved;
  }
  // The chip of port A picked before the move is the one shown selected after it.
  ASSERT_FALSE(cubit.state().endpoints.empty());
  cubit.selectEndpoint(cubit.state().endpoints[0]);
  h.room.room->updatePorts(base + 10, base + 9);
  ASSERT_TRUE(h.room.roundTrip());
  ASSERT_TRUE(cubit.state().selectedEndpointIndex().has_value());
  EXPECT_EQ(cubit.state().endpoints[*cubit.state().selectedEndpointIndex()].port, base + 10);
}

TEST(TelemetryLabCubit, FollowsTheRoomAndKeepsTheSelectionWhenEndpointsChange) {
  LabHarness h;
  TelemetryLabCubit cubit(*h.lab, *h.room.room);
  cubit.selectEndpoint("127.0.0.1", h.room.base + 1, 1);
  EXPECT_EQ(cubit.state().reloadVersion, 1);

  room_test::PhoneSimulator phone(0x600D0001);
  h.room.pair(phone, 0);
  // Pairing reaches the cubit later, through the main loop, so the test waits for the list to grow
  // from the desktop port alone to the desktop port plus the phone's relay.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return cubit.state().endpoints.size() == 2; }));
  EXPECT_EQ(cubit.state().endpoints[1].id, "player-relay-1");
  EXPECT_TRUE(cubit.state().endpoints[0].connected);
  EXPECT_EQ(cubit.state().selectedPort, h.room.base + 1) << "the selection is never matched against the list";
  EXPECT_EQ(cubit.state().selectedSlot, 1);

  // Closing comes before the disconnect on purpose: an open cubit would take in the room's change,
  // while a closed one must keep the two endpoints it last saw.
  cubit.close();
  h.room.room->disconnectPlayer(1);
  ASSERT_TRUE(h.room.roundTrip()) << "what the room tells its followers has been told";
  EXPECT_EQ(cubit.state().endpoints.size(), 2u) << "a closed holder no longer follows the room";
}

TEST(TelemetryLabCubit, SelectionAndReloadChangeTheUrlsThePageOpens) {
  LabHarness h;
  TelemetryLabCubit cubit(*h.lab, *h.room.room);
  const std::string bridge = "http://127.0.0.1:" + std::to_string(h.lab->port()) + "/?";
  const std::string base = std::to_string(h.room.base);
  EXPECT_EQ(cubit.state().buildEmbeddedUrl("en"), bridge + "embedded=1&host=127.0.0.1&port=" + base + "&slot=0&lang=en&v=0");

  cubit.reloadLab();
  EXPECT_EQ(cubit.state().reloadVersion, 1);
  EXPECT_EQ(cubit.state().selectedPort, h.room.base) << "reload changes nothing else";
  cubit.selectEndpoint("127.0.0.1", 26761, 1);
  // The counter in `v` moves on a reload and on a selection alike: reloadLab() made it 1 and
  // selectEndpoint() makes it 2, so the embedded page gets a new address each time. The browser
  // address carries no `v`.
  EXPECT_EQ(cubit.state().buildEmbeddedUrl("tr"), bridge + "embedded=1&host=127.0.0.1&port=26761&slot=1&lang=tr&v=2");
  EXPECT_EQ(cubit.state().buildBrowserUrl("tr"), bridge + "host=127.0.0.1&port=26761&slot=1&lang=tr");

  // A host from a phone's record cannot smuggle parameters or a fragment into the address.
  cubit.selectEndpoint("evil&embedded=0#x", 26760, 0);
  // Percent-encoding turns & into %26, = into %3D and # into %23, so the whole text stays inside
  // the one `host` value.
  EXPECT_EQ(cubit.state().buildBrowserUrl("en"), bridge + "host=evil%26embedded%3D0%23x&port=26760&slot=0&lang=en");
}

TEST(TelemetryLabCubit, EndpointRecordsFallBackToDefaultsKeyByKey) {
  // The port is text, not a number, so 26761 is dropped for 26760, and "yes" is no boolean, so
  // connected stays false. The valid slot 1 is kept. The relay kind and the number 6 can come only
  // from the id, since no other key holds them.
  const auto endpoint = TelemetryLabTargetEndpoint::fromJson(
      nlohmann::ordered_json::parse(R"({"id":"player-relay-6","port":"26761","slot":1,"connected":"yes"})"));
  EXPECT_EQ(endpoint, (TelemetryLabTargetEndpoint{"player-relay-6", "127.0.0.1:26760", "127.0.0.1", 26760, 1, false,
                                                  TelemetryLabTargetEndpoint::Kind::playerRelay, 6, "", ""}));
  EXPECT_EQ(TelemetryLabTargetEndpoint::fromJson(nlohmann::ordered_json::array()), TelemetryLabTargetEndpoint{});
}

TEST(TelemetryLabRegistration, StartsTheServerAtOnceAndMakesTheStateHolderAndPageOnFirstUse) {
  room_test::RoomHarness room;
  ServiceRegistry registry;
  // The harness owns the room, so the shared pointer gets a deleter that does nothing; a normal
  // one would delete the room a second time.
  registry.registerSingleton<PairingRoomService>(
      std::shared_ptr<PairingRoomService>(room.room.get(), [](PairingRoomService*) {}));
  registry.registerSingleton<RouteTable>(std::make_shared<RouteTable>());
  registerTelemetryLab(registry, ShellEnvironment{}, /*preferredPort=*/0);

  auto lab = registry.get<DsuTelemetryLabService>();
  EXPECT_TRUE(lab->isBound()) << "serving before anything is shown";
  EXPECT_EQ(lab_test::httpRequest(lab->port(), "GET", "/api/status").status, 200);
  // This must be asked before the first get<TelemetryLabCubit>(), because that call is what
  // creates the cubit.
  EXPECT_FALSE(registry.isCreated<TelemetryLabCubit>());
  auto cubit = registry.get<TelemetryLabCubit>();
  EXPECT_EQ(cubit->state().bridgePort, lab->port());
  EXPECT_EQ(registry.get<TelemetryLabCubit>(), cubit);
  EXPECT_NE(registry.get<RouteTable>()->page(AppRouteId::telemetryLab), nullptr) << "the tab has its page";
  // The local references go first, so that they do not keep the cubit and the server alive past
  // registry.reset(), while the room is still in scope.
  cubit.reset();
  lab.reset();
  registry.reset();
}

}  // namespace
}  // namespace kestrune
