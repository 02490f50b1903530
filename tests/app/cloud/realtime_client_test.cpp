#include <gtest/gtest.h>

#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

using cloud_test::Awaited;
using testing::RunMainLoopUntil;
using testing::StandInBackend;
using Json = nlohmann::ordered_json;

struct Member {
  std::shared_ptr<SupabaseClient> client;
  std::shared_ptr<HostedBackendRealtimeChannel> channel;
  std::vector<Json> heard;

  // `patient`: the shipped heartbeat, for a member that must hear each broadcast even when the loop
  // is slow (a late answer to the stand-in's quick heartbeat reopens the socket, and a broadcast
  // sent meanwhile is lost).
  Member(const StandInBackend& server, const std::string& topic, bool patient = false)
      : Member(patient ? cloud_test::patientStandInOptions(server) : cloud_test::standInOptions(server), topic) {}
  Member(const SupabaseClient::Options& options, const std::string& topic) : client(SupabaseClient::create(options)) {
    if (!client) throw std::runtime_error("client not created");
    channel = client->channel(topic);
    channel->onBroadcast("lan_signal", [this](const Json& payload) { heard.push_back(payload); });
  }
  BackendStatus join() {
    Awaited<BackendStatus> joined;
    channel->subscribe(joined.callback());
    return joined.wait();
  }
  BackendStatus say(const Json& payload) {
    Awaited<BackendStatus> sent;
    channel->sendBroadcast("lan_signal", payload, sent.callback());
    return sent.wait();
  }
};

TEST(RealtimeChannel, JoinsAndBroadcastsBothWaysButNotToItself) {
  StandInBackend server;
  Member host(server, "realtime:kestrune_lan_bridge", /*patient=*/true);
  Member phone(server, "kestrune_lan_bridge", /*patient=*/true);  // the prefix is added when missing
  EXPECT_TRUE(host.say({{"kind", "early"}})) << "sending before the join fails";
  ASSERT_FALSE(host.join());
  ASSERT_FALSE(phone.join());

  const auto& join = server.realtimeFrames.front();
  EXPECT_EQ(join["topic"], "realtime:kestrune_lan_bridge");
  EXPECT_EQ(join["event"], "phx_join");
  EXPECT_EQ(join["payload"]["config"]["broadcast"]["self"], false);
  EXPECT_EQ(join["payload"]["access_token"], StandInBackend::kKey) << "signed out, the public key stands in";

  ASSERT_FALSE(host.say({{"kind", "host_beacon"}, {"roomPort", 26759}}));
  ASSERT_TRUE(RunMainLoopUntil([&] { return !phone.heard.empty(); }));
  EXPECT_EQ(phone.heard[0], (Json{{"kind", "host_beacon"}, {"roomPort", 26759}}));

  ASSERT_FALSE(phone.say({{"kind", "device_beacon"}}));
  ASSERT_TRUE(RunMainLoopUntil([&] { return !host.heard.empty(); }));
  EXPECT_EQ(host.heard[0]["kind"], "device_beacon");
  EXPECT_EQ(phone.heard.size(), 1u) << "a member does not hear its own broadcast";
}

// A second subscribe while a join is under way hears that join's answer; it sends no join of its
// own, which would make the server drop the first.
TEST(RealtimeChannel, ASubscribeWhileJoiningWaitsForTheJoinUnderWay) {
  StandInBackend server;
  server.answerJoins = false;
  // The shipped heartbeat (the quick join timeout kept): with the stand-in's tenth of a second, a
  // heartbeat answered late on a crowded machine reopens the socket, and the rejoin is a join of
  // its own.
  auto options = cloud_test::standInOptions(server);
  options.realtime.heartbeatInterval = RealtimeClient::Options{}.heartbeatInterval;
  Member host(options, "kestrune_lan_bridge");
  Awaited<BackendStatus> first;
  host.channel->subscribe(first.callback());
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.joinsReceived() == 1; }));
  Awaited<BackendStatus> second;
  host.channel->subscribe(second.callback());
  EXPECT_TRUE(first.wait()) << "the unanswered join timed out";
  EXPECT_TRUE(second.wait()) << "and the second subscribe heard so";
  EXPECT_EQ(server.joinsReceived(), 1);
}

TEST(RealtimeChannel, HeartbeatsKeepItAliveAndADroppedSocketIsReopenedAndRejoined) {
  StandInBackend server;
  // Heartbeats a second apart: a heartbeat is taken for unanswered when its answer has not been
  // read by the next one, and a crowded runner's loop is now and then late by more than the
  // stand-in's tenth of a second (the shipped interval is half a minute).
  auto options = cloud_test::standInOptions(server);
  options.realtime.heartbeatInterval = std::chrono::seconds(1);
  Member host(options, "kestrune_lan_bridge");
  Member phone(options, "kestrune_lan_bridge");
  ASSERT_FALSE(host.join());
  ASSERT_FALSE(phone.join());

  // The host's connections, as the server counts the handshakes (the phone made one of its own).
  auto handshakes = [&] { return server.requestsTo("/realtime/v1/websocket").size() - 1; };
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.heartbeatsReceived() >= 4; }));
  EXPECT_EQ(handshakes(), 1u) << "answered heartbeats keep the one connection";

  server.dropSockets();
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.requestsTo("/realtime/v1/websocket").size() == 4 && server.openSockets() == 2; }))
      << "both reopened their sockets";
  // After the rejoin the channel carries broadcasts again, both ways.
  ASSERT_TRUE(RunMainLoopUntil([&] {
    phone.say({{"kind", "after_drop"}});
    return !host.heard.empty();
  }));
  // Said until heard: a heartbeat answered late on a crowded machine reopens a socket again, and a
  // broadcast sent while it reconnects is lost.
  ASSERT_TRUE(RunMainLoopUntil([&] {
    host.say({{"kind", "back"}});
    return !phone.heard.empty() && phone.heard.back()["kind"] == "back";
  }));

  // A server that stops answering heartbeats is taken for dead and dialled again.
  server.answerHeartbeats = false;
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.requestsTo("/realtime/v1/websocket").size() >= 6; }))
      << "both dialled again";
}

// A loopback port that takes each connection and closes it at once, counting them: a backend that
// never lets a socket open.
struct ClosingPort {
  ClosingPort() {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* wanted = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    EXPECT_TRUE(g_socket_listener_add_address(listener, wanted, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                              &bound, nullptr));
    port = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
    if (bound) g_object_unref(bound);
    g_object_unref(wanted);
    g_object_unref(loopback);
    acceptNext();
  }
  ~ClosingPort() {
    g_cancellable_cancel(cancel);
    g_socket_listener_close(listener);
    g_object_unref(listener);
    g_object_unref(cancel);
  }
  void acceptNext() {
    g_socket_listener_accept_async(
        listener, cancel,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          GSocketConnection* connection = g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, nullptr);
          if (connection == nullptr) return;  // closed
          auto* closing = static_cast<ClosingPort*>(self);
          ++closing->accepted;
          g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
          g_object_unref(connection);
          closing->acceptNext();
        },
        this);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

  GSocketListener* listener = g_socket_listener_new();
  GCancellable* cancel = g_cancellable_new();
  int port = 0;
  int accepted = 0;  // the connections made to it
};

TEST(RealtimeChannel, AJoinThatNeverConnectsFailsWithinItsTimeout) {
  ClosingPort closing;
  SupabaseClient::Options options;
  options.url = closing.url();
  options.key = "k";
  options.realtime.joinTimeout = std::chrono::milliseconds(300);
  options.realtime.reconnectDelays = {std::chrono::milliseconds(20)};
  auto client = SupabaseClient::create(options);
  ASSERT_TRUE(client);
  Awaited<BackendStatus> joined;
  auto channel = client->channel("kestrune_lan_bridge");
  EXPECT_EQ(client->channel("realtime:kestrune_lan_bridge"), channel) << "one channel per topic";
  channel->subscribe(joined.callback());
  EXPECT_TRUE(joined.wait());
  EXPECT_EQ(client->channel("kestrune_lan_bridge"), channel) << "the holder subscribes the same channel again";
  EXPECT_FALSE(channel->isJoinedOrJoining());

  // After the failure nothing keeps dialling: the caller decides when to try again. (A dial on its
  // way when the join failed may still land; the 20 ms redials would add a dozen more.)
  EXPECT_GE(closing.accepted, 2) << "it kept dialling while the join waited";
  testing::RunMainLoopUntil([] { return false; }, 100);
  const int dialled = closing.accepted;
  testing::RunMainLoopUntil([] { return false; }, 400);
  EXPECT_EQ(closing.accepted, dialled) << "still dialling after the join failed";
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Signed in once the channel is joined, or while its join is on its way (the join went out with
// the public key, and a channel not yet joined is sent no token): either way the channel is handed
// the user's token.
TEST(RealtimeChannel, ASignInHandsTheJoinedChannelTheUsersToken) {
  for (const bool joinOnItsWay : {false, true}) {
    SCOPED_TRACE(joinOnItsWay ? "signed in while the join is on its way" : "signed in once joined");
    StandInBackend server;
    server.addUser("max@x.io", "secret-1");
    server.holdJoins = joinOnItsWay;
    // The shipped heartbeat: with the stand-in's quick one, a late answer on a crowded machine
    // reopens the socket, and the token then goes with the rejoin instead of to the joined channel.
    Member host(server, "kestrune_lan_bridge", /*patient=*/true);
    Awaited<BackendStatus> joined;
    host.channel->subscribe(joined.callback());
    if (joinOnItsWay) ASSERT_TRUE(RunMainLoopUntil([&] { return server.joinsReceived() == 1; }));
    if (!joinOnItsWay) ASSERT_FALSE(joined.wait());
    Awaited<BackendOutcome<BackendSession>> signedIn;
    host.client->signInWithPassword("max@x.io", "secret-1", signedIn.callback());
    const std::string token = signedIn.wait().value().accessToken;
    server.answerHeldJoins();
    ASSERT_FALSE(joined.wait());
    EXPECT_TRUE(RunMainLoopUntil([&] {
      return std::any_of(server.realtimeFrames.begin(), server.realtimeFrames.end(), [&](const nlohmann::json& frame) {
        return frame.value("event", "") == "access_token" && frame["payload"]["access_token"] == token;
      });
    })) << "the channel was never handed the user's token";
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The socket's address carries the public key and its first frame the user's token: a redirect is
// followed only within the backend's own origin, like every REST request's.
TEST(RealtimeChannel, TheHandshakeFollowsARedirectOnlyWithinTheBackendsOrigin) {
  struct Case {
    const char* name;
    bool sameOrigin;
  };
  for (const auto& c : std::vector<Case>{{"to another host", false}, {"within the backend", true}}) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    StandInBackend elsewhere;
    server.addUser("max@x.io", "secret-1");
    elsewhere.addUser("max@x.io", "secret-1");
    const std::string target =
        (c.sameOrigin ? server.url() : elsewhere.url()) + "/realtime/v1/websocket?apikey=moved&vsn=1.0.0";
    // Every handshake is sent away to the other host; within the backend only the first one.
    server.failNext("/realtime/v1/websocket", StandInBackend::redirect(target, 302), c.sameOrigin ? 1 : -1);
    Member host(server, "kestrune_lan_bridge");
    Awaited<BackendOutcome<BackendSession>> signedIn;
    host.client->signInWithPassword("max@x.io", "secret-1", signedIn.callback());
    ASSERT_TRUE(signedIn.wait().ok());
    const BackendStatus joined = host.join();
    if (c.sameOrigin) {
      EXPECT_FALSE(joined) << *joined;
      ASSERT_FALSE(server.realtimeFrames.empty());
      EXPECT_EQ(server.realtimeFrames.front()["event"], "phx_join");
      EXPECT_EQ(server.requestsTo("/realtime/v1/websocket").back().query, "apikey=moved&vsn=1.0.0");
    } else {
      EXPECT_TRUE(joined);
    }
    EXPECT_TRUE(elsewhere.requests.empty()) << "nothing, not even the key in the address, reached another host";
    EXPECT_TRUE(elsewhere.realtimeFrames.empty()) << "the token never went to another host";
  }
}

// A server that accepts the connection and then says nothing holds the relay no longer than the
// handshake's deadline: the next subscribe dials anew.
TEST(RealtimeChannel, ASilentHandshakeEndsAtItsDeadline) {
  StandInBackend server;
  auto options = cloud_test::standInOptions(server);
  options.realtime.handshakeTimeout = std::chrono::milliseconds(300);
  options.realtime.joinTimeout = std::chrono::milliseconds(200);
  auto client = SupabaseClient::create(options);
  server.failNext("/realtime/v1/websocket", StandInBackend::hang());
  auto channel = client->channel("kestrune_lan_bridge");
  Awaited<BackendStatus> first;
  channel->subscribe(first.callback());
  EXPECT_TRUE(first.wait()) << "the join timed out";
  ASSERT_TRUE(RunMainLoopUntil([&] { return server.heldRequestsGivenUp == 1; })) << "the handshake was given up";

  Awaited<BackendStatus> second;
  channel->subscribe(second.callback());
  EXPECT_FALSE(second.wait(3000));
  EXPECT_EQ(server.requestsTo("/realtime/v1/websocket").size(), 2u) << "the second subscribe dialled anew";
}

// After a suspend the relay's rejoin carries a renewed token, not the one that ran out while the
// machine slept, and the relay is back after at most one refused join.
TEST(RealtimeChannel, AfterASuspendTheRejoinCarriesARenewedToken) {
  struct Case {
    const char* name;
    bool clientClockMoved;  // false: only the server's clock moved (clocks that differ)
  };
  for (const auto& c : std::vector<Case>{{"both clocks moved", true}, {"only the backend's clock", false}}) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser("max@x.io", "secret-1");
    struct Moved final : Clock {
      std::chrono::microseconds monotonicNow() const override { return system.monotonicNow(); }
      std::chrono::system_clock::time_point wallNow() const override { return system.wallNow() + by; }
      SystemClock system;
      std::chrono::seconds by{0};
    };
    auto clock = std::make_shared<Moved>();
    // The shipped heartbeat: the test counts the handshakes, and a slow loop would miss the
    // stand-in's quick one and dial once more.
    auto options = cloud_test::patientStandInOptions(server);
    options.clock = clock;
    auto client = SupabaseClient::create(options);
    Awaited<BackendOutcome<BackendSession>> signedIn;
    client->signInWithPassword("max@x.io", "secret-1", signedIn.callback());
    ASSERT_TRUE(signedIn.wait().ok());
    auto channel = client->channel("kestrune_lan_bridge");
    Awaited<BackendStatus> joined;
    channel->subscribe(joined.callback());
    ASSERT_FALSE(joined.wait());

    server.advanceClock(std::chrono::hours(2));
    if (c.clientClockMoved) clock->by = std::chrono::hours(2);
    server.dropSockets();
    // The holder subscribes again whenever the channel is neither joined nor joining (the room
    // does so every second); here each time the loop turns.
    ASSERT_TRUE(RunMainLoopUntil([&] {
      if (!channel->isJoinedOrJoining()) channel->subscribe(nullptr);
      return server.requestsTo("/realtime/v1/websocket").size() == 2 &&
             static_cast<RealtimeChannel&>(*channel).status() == RealtimeChannel::Status::joined;
    }));
    EXPECT_LE(server.expiredTokenRefusals, c.clientClockMoved ? 0 : 1);
    EXPECT_EQ(server.refreshCount, 1);
  }
}

}  // namespace
}  // namespace kestrune
