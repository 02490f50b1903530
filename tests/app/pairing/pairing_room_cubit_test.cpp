/*
 * Checks how a room snapshot becomes the state a screen shows, and how the holder of that state
 * follows a real room. The first tests are pure: they build snapshots by hand, pass in a fixed
 * time and compare the resulting code, address, lifecycle and output summary. The last one drives
 * a cubit over a room on loopback: each command returns a snapshot that is published at once,
 * while the room's own stream delivers copies later through the main loop. So that test has to
 * drain or run the loop before it counts what was published.
 */
#include <gtest/gtest.h>

#include "app/core/pairing/pairing_room_cubit.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

// Passed in wherever a time is needed, so expiry does not depend on the machine's clock: an exp of
// kNow - 1 has just run out.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The base each case changes: socket bound, eight free players, and no code, session or host
// address. The service says disconnected here, yet the state built from it reads
// waitingForConnection.
PairingRoomSnapshot readySnapshot() {
  PairingRoomSnapshot snapshot;
  snapshot.isRoomSocketReady = true;
  snapshot.lifecycle = PairingConnectionLifecycle::disconnected;
  snapshot.players.resize(8);
  // Numbers start at 1 and indexes at 0, so players[2] is player 3.
  for (int i = 0; i < 8; ++i) snapshot.players[i].playerNumber = i + 1;
  snapshot.payload.port = 26759;
  return snapshot;
}

// expiresAt is on the same scale as kNow.
DsuPairingSession sessionAt(std::string ip, int port, std::int64_t expiresAt) {
  DsuPairingSession session;
  session.ip = std::move(ip);
  session.p = port;
  session.exp = expiresAt;
  return session;
}

TEST(PairingRoomStateTest, FromSnapshotFillsTheCodeAddressAndLifecycle) {
  struct Case {
    const char* name;
    std::function<void(PairingRoomSnapshot&)> change;
    std::string qr;
    std::string address;
    PairingConnectionLifecycle lifecycle;
  };
  // Each case changes a fresh base snapshot, and together they fix the order of fallbacks: URI
  // then token for the code; manual, then session, then first host for the address.
  const std::vector<Case> cases = {
      {"the room's URI wins over the token",
       [](auto& s) {
         s.qrUri = "kestrune://pair?x=1";
         s.encryptedQrToken = "KTK1.T";
         s.manualPairingAddress = "10.1.1.1:26759";
       },
       "kestrune://pair?x=1", "10.1.1.1:26759", PairingConnectionLifecycle::waitingForConnection},
      {"no URI: the token is the code",
       [](auto& s) { s.encryptedQrToken = "KTK1.TOKEN.1"; }, "KTK1.TOKEN.1", "", PairingConnectionLifecycle::waitingForConnection},
      {"no manual address: the session's",
       [](auto& s) {
         // Port 27001 differs from the payload's 26759, so the expected address proves that both
         // halves come from the session. An exp of 0 does not count as expired: the case still
         // expects waitingForConnection.
         s.session = sessionAt("192.168.4.2", 27001, 0);
         s.payload.hostIps = {"10.0.0.5"};
       },
       "", "192.168.4.2:27001", PairingConnectionLifecycle::waitingForConnection},
      {"no session either: the first host address",
       [](auto& s) { s.payload.hostIps = {"10.0.0.5", "192.168.1.2"}; }, "", "10.0.0.5:26759",
       PairingConnectionLifecycle::waitingForConnection},
      {"an expired session on a ready socket", [](auto& s) { s.session = sessionAt("10.0.0.5", 26759, kNow - 1); }, "",
       "10.0.0.5:26759", PairingConnectionLifecycle::expired},
      {"a connected player", [](auto& s) { s.players[2].isConnected = true; }, "", "",
       PairingConnectionLifecycle::connected},
      {"socket not bound", [](auto& s) { s.isRoomSocketReady = false; }, "", "", PairingConnectionLifecycle::disconnected},
      {"the service's own lifecycle other than disconnected stands",
       [](auto& s) { s.lifecycle = PairingConnectionLifecycle::expired; }, "", "", PairingConnectionLifecycle::expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingRoomSnapshot snapshot = readySnapshot();
    c.change(snapshot);
    PairingRoomState state = PairingRoomState::fromSnapshot(snapshot, std::nullopt, kNow);
    EXPECT_EQ(state.qrUri, c.qr);
    // The accessor gives the code in use, so in the first case it returns the URI and not the
    // snapshot's KTK1.T.
    EXPECT_EQ(state.encryptedQrToken(), c.qr);
    EXPECT_EQ(state.manualPairingAddress, c.address);
    EXPECT_EQ(state.lifecycle, c.lifecycle);
  }
  // A lifecycle passed as the second argument wins over the waitingForConnection that the ready
  // snapshot would give by itself.
  EXPECT_EQ(PairingRoomState::fromSnapshot(readySnapshot(), PairingConnectionLifecycle::connected, kNow).lifecycle,
            PairingConnectionLifecycle::connected);
}

TEST(PairingRoomStateTest, EqualityIgnoresTheStoredTokenOnly) {
  PairingRoomSnapshot a = readySnapshot();
  a.qrUri = "kestrune://pair?x=1";
  a.encryptedQrToken = "KTK1.A";
  PairingRoomSnapshot b = a;
  // Both snapshots keep the same URI, so the visible code is equal and the tokens differ unseen.
  b.encryptedQrToken = "KTK1.B";
  EXPECT_EQ(PairingRoomState::fromSnapshot(a, {}, kNow), PairingRoomState::fromSnapshot(b, {}, kNow));

  PairingRoomState state = PairingRoomState::fromSnapshot(a, {}, kNow);
  PairingRoomState other = state;
  other.storedQrToken = "changed";
  EXPECT_EQ(state, other);
  // Starts again from the same state, so that the next inequality can come from one field alone.
  other = state;
  other.players[7].batteryPercent = 40;
  EXPECT_NE(state, other);
  other = state;
  other.rawVirtualGamepadEnabled = true;
  EXPECT_NE(state, other);
}

TEST(PairingRoomStateTest, InitialStateAndDerivedValues) {
  const PairingRoomState initial = PairingRoomState::initial();
  EXPECT_EQ(initial.players.size(), 8u);
  EXPECT_EQ(initial.players[7].playerNumber, 8);
  EXPECT_EQ(initial.connectedPlayerCount(), 0);
  // With no session there is no time left, rather than a negative value.
  EXPECT_EQ(initial.sessionRemainingTime(kNow), std::chrono::milliseconds(0));
  EXPECT_EQ(initial.outputModeSummary(), "DSU :26760");
  EXPECT_EQ(initial.encryptedQrToken(), "kestrune://pair?status=initial");

  PairingRoomState state = initial;
  state.rawVirtualGamepadEnabled = true;
  // The summary names the pad family that is emulated, not the persona: xboxSeries reads as Xbox
  // 360.
  const std::pair<app::NativeGamepadPersona, const char*> personas[] = {
      {app::NativeGamepadPersona::dualsense, "DualShock 4 + DSU"},
      {app::NativeGamepadPersona::xboxSeries, "Xbox 360 + DSU"},
      {app::NativeGamepadPersona::switchPro, "Switch Pro + DSU"}};
  for (const auto& [persona, text] : personas) {
    state.persona = persona;
    EXPECT_EQ(state.outputModeSummary(), text);
  }
}

// The holder against a real room on loopback.
TEST(PairingRoomCubitTest, PublishesWhatTheRoomReturnsAndFollowsItsSnapshots) {
  // The room is left uninitialized so that the cubit's own initializeRoom call brings it up.
  room_test::RoomHarness harness(false, std::nullopt, /*initialize=*/false);
  // The harness owns the room, so the deleter does nothing; a normal one would destroy it twice.
  // The harness is declared first and thus outlives the cubit.
  auto service = std::shared_ptr<PairingRoomService>(harness.room.get(), [](PairingRoomService*) {});
  PairingRoomCubit cubit(service);
  EXPECT_EQ(cubit.state(), PairingRoomState::initial());

  std::vector<PairingRoomState> published;
  auto subscription = cubit.listen([&](const PairingRoomState& state) { published.push_back(state); });
  cubit.initializeRoom();
  EXPECT_TRUE(cubit.state().isRoomSocketReady) << "the returned snapshot is published at once";
  EXPECT_EQ(cubit.state().roomPort, harness.roomPort);
  EXPECT_TRUE(cubit.state().qrUri.starts_with("kestrune://")) << cubit.state().qrUri;
  // Lets the stream's queued snapshot arrive; without this the count of one would prove nothing
  // about duplicates.
  testing::DrainMainLoop();
  EXPECT_EQ(published.size(), 1u) << "the stream's copy of the same room is not published again";

  const std::string before = cubit.state().qrUri;
  cubit.rotateRoomQrCode();
  EXPECT_NE(cubit.state().qrUri, before);

  cubit.simulateFriendScan();
  EXPECT_EQ(cubit.state().lifecycle, PairingConnectionLifecycle::connected);
  EXPECT_GE(cubit.state().connectedPlayerCount(), 1);

  bool configured = false;
  // The change finishes later on the main loop, so the summary is read after the callback has run.
  cubit.configureOutputMode(true, app::NativeGamepadPersona::xboxSeries, [&] { configured = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return configured; }));
  EXPECT_EQ(cubit.state().outputModeSummary(), "Xbox 360 + DSU");

  cubit.close();
  cubit.rotateRoomQrCode();  // after close nothing is published, nothing fails
  EXPECT_TRUE(cubit.isClosed());
}

}  // namespace
}  // namespace kestrune
