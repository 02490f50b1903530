// The room's relay channel on the real backend client: the room and a phone are two members of the
// stand-in backend's realtime channel, over WebSockets on loopback.
#include <gtest/gtest.h>

#include "tests/app/cloud/cloud_test_support.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::RunMainLoopUntil;
using kestrune::testing::StandInBackend;
using Json = nlohmann::ordered_json;

// Opens the room on a LAN of its own, at 192.168.1.20.
void openOnItsLan(RoomHarness& h) {
  h.interfaces = NetworkInterfaceService(
      [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"eth0", "192.168.1.20", false}}); },
      [] { return std::optional<std::string>("test-host"); });
  h.room->initializeRoom();
}

std::shared_ptr<RealtimeChannel> roomChannelOf(SupabaseClient& backend) {
  return std::static_pointer_cast<RealtimeChannel>(backend.channel(PairingRoomService::kRealtimeTopic));
}

// A phone on the relay channel that keeps what it hears.
struct RelayPhone {
  explicit RelayPhone(const StandInBackend& server)
      : client(cloud_test::patientStandInClient(server)), channel(client->channel("kestrune_lan_bridge")) {
    channel->onBroadcast(PairingRoomService::kRealtimeEvent, [this](const Json& payload) { heard.push_back(payload); });
  }
  BackendStatus join() {
    cloud_test::Awaited<BackendStatus> joined;
    channel->subscribe(joined.callback());
    return joined.wait();
  }
  bool joined() const { return static_cast<const RealtimeChannel&>(*channel).status() == RealtimeChannel::Status::joined; }
  // The first message of this kind it heard; null when none.
  Json first(const std::string& kind) const {
    for (const auto& payload : heard) {
      if (payload.value("kind", "") == kind) return payload;
    }
    return Json();
  }
  bool heardA(const std::string& kind) { return RunMainLoopUntil([&] { return !first(kind).is_null(); }); }

  std::shared_ptr<SupabaseClient> client;
  std::shared_ptr<HostedBackendRealtimeChannel> channel;
  std::vector<Json> heard;
};

TEST(RelayOverBackend, HostBeaconAndInviteReachAPhoneOnTheChannelAndItsBeaconReachesTheRoom) {
  StandInBackend server;
  // The room hears the phone's one beacon: the shipped heartbeat, so that a late answer on a busy
  // runner does not drop its socket while the beacon goes by.
  auto backend = cloud_test::patientStandInClient(server);
  SupabaseClient::install(backend);

  RoomHarness h;
  openOnItsLan(h);
  RelayPhone phone(server);
  ASSERT_FALSE(phone.join());

  // The room joins on its first radar tick; the beacon follows on the next due tick.
  h.advance(1s);
  auto roomChannel = roomChannelOf(*backend);
  ASSERT_TRUE(RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joined; }));
  h.advance(3s);
  ASSERT_TRUE(phone.heardA("host_beacon"));
  const Json beacon = phone.first("host_beacon");
  EXPECT_EQ(beacon["sessionKey"], h.room->sessionKey());
  EXPECT_EQ(beacon["roomPort"], h.room->boundRoomPort());
  EXPECT_EQ(beacon["hostIps"], Json::array({"192.168.1.20"}));

  // The phone announces itself on the channel; the room lists it and invites it back.
  cloud_test::Awaited<BackendStatus> sent;
  phone.channel->sendBroadcast(PairingRoomService::kRealtimeEvent,
                               {{"kind", "device_beacon"}, {"remoteIps", {"192.168.1.33"}}, {"deviceId", "phone-r"},
                                {"playerName", "Rae"}},
                               sent.callback());
  ASSERT_FALSE(sent.wait());
  ASSERT_TRUE(RunMainLoopUntil([&] { return !h.room->currentSnapshot().discoveredDevices.empty(); }));
  const auto device = h.room->currentSnapshot().discoveredDevices[0];
  EXPECT_EQ(device.deviceId, "phone-r");
  h.room->inviteDiscoveredDevice(device, 2);
  ASSERT_TRUE(phone.heardA("lan_invite"));
  const Json invite = phone.first("lan_invite");
  EXPECT_EQ(invite["targetDeviceId"], "phone-r");
  EXPECT_EQ(invite["preferredSlot"], 2);
  EXPECT_EQ(invite["sessionKey"], h.room->sessionKey());

  h.room.reset();
  SupabaseClient::install(nullptr);
}

// An invite made while the relay channel is not joined yet (before the room's first tick) or is
// joining again (its socket dropped) goes out once the join is accepted, not into the void.
TEST(RelayOverBackend, AnInviteWaitsForTheChannelsJoin) {
  for (const bool rejoin : {false, true}) {
    SCOPED_TRACE(rejoin ? "while the channel rejoins" : "before the first join");
    StandInBackend server;
    // The room's socket comes back well after the phone's.
    auto options = cloud_test::standInOptions(server);
    options.realtime.reconnectDelays = {std::chrono::seconds(3)};
    auto backend = SupabaseClient::create(options);
    SupabaseClient::install(backend);
    RoomHarness h;
    openOnItsLan(h);
    RelayPhone phone(server);
    ASSERT_FALSE(phone.join());

    auto roomChannel = roomChannelOf(*backend);
    if (rejoin) {
      h.advance(1s);
      ASSERT_TRUE(RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joined; }));
      server.dropSockets();
      ASSERT_TRUE(RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joining && !phone.joined(); }));
      ASSERT_TRUE(RunMainLoopUntil([&] { return phone.joined(); }));
    }
    ASSERT_NE(roomChannel->status(), RealtimeChannel::Status::joined);

    LanDiscoveredDevice device;
    device.deviceId = "phone-r";
    device.playerName = "Rae";
    device.localAddress = "192.168.1.33";
    device.listeningPort = 27000;
    h.room->inviteDiscoveredDevice(device, 3);
    ASSERT_TRUE(phone.heardA("lan_invite")) << "the invite was lost";
    const Json invite = phone.first("lan_invite");
    EXPECT_EQ(invite["targetDeviceId"], "phone-r");
    EXPECT_EQ(invite["preferredSlot"], 3);
    EXPECT_EQ(roomChannel->status(), RealtimeChannel::Status::joined);

    h.room.reset();
    SupabaseClient::install(nullptr);
  }
}

// A laptop that slept longer than a token's life: the socket comes back and the rejoin carries the
// token that ran out, which is refused once. The refusal renews the token by itself, and the room's
// next tick joins with the renewed one: no stream of refused joins.
TEST(RelayOverBackend, ARefusedRejoinRenewsTheTokenAndTheNextTickJoinsWithIt) {
  StandInBackend server;
  server.addUser("max@x.io", "secret-1");
  auto backend = cloud_test::standInClient(server);
  SupabaseClient::install(backend);
  cloud_test::Awaited<BackendOutcome<BackendSession>> signedIn;
  backend->signInWithPassword("max@x.io", "secret-1", signedIn.callback());
  ASSERT_TRUE(signedIn.wait());

  RoomHarness h;
  openOnItsLan(h);
  h.advance(1s);
  auto roomChannel = roomChannelOf(*backend);
  ASSERT_TRUE(RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joined; }));

  const int joinsBefore = server.joinsReceived();
  server.expireAccessTokens();
  server.dropSockets();
  ASSERT_TRUE(RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::failed; }))
      << "the rejoin with the expired token is refused";
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.refreshCount == 1; })) << "the refusal renewed the token";

  h.advance(1s);
  ASSERT_TRUE(RunMainLoopUntil([&] { return roomChannel->status() == RealtimeChannel::Status::joined; }));
  EXPECT_EQ(server.joinsReceived(), joinsBefore + 2) << "one refused join, then the one that worked";
  const auto lastJoin = std::find_if(server.realtimeFrames.rbegin(), server.realtimeFrames.rend(),
                                     [](const nlohmann::json& f) { return f.value("event", "") == "phx_join"; });
  ASSERT_NE(lastJoin, server.realtimeFrames.rend());
  EXPECT_EQ((*lastJoin)["payload"].value("access_token", ""), backend->currentSession()->accessToken);

  // And the room is heard on the channel again.
  RelayPhone phone(server);
  ASSERT_FALSE(phone.join());
  h.advance(3s);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !phone.heard.empty(); }));
  EXPECT_EQ(phone.heard.back()["kind"], "host_beacon");

  h.room.reset();
  SupabaseClient::install(nullptr);
}

}  // namespace
}  // namespace kestrune::room_test
