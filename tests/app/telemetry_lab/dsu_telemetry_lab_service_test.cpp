// The telemetry lab server on loopback: its HTTP answers, its WebSocket protocol towards a DSU
// server played by a UDP peer, and pad data relayed from a simulated phone through the real room.
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/src/dsu/dsu_lab_client_packets.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/app/telemetry_lab/lab_test_support.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using lab_test::httpRequest;
using lab_test::LabHarness;
using lab_test::LabClient;
using nlohmann::json;
using room_test::Peer;
using room_test::RoomHarness;

// Gives the embedded resource as text, or an empty string when the key is unknown. The lookup
// hands over a reference, which is released once the bytes have been copied with their explicit
// size.
std::string resourceText(const std::string& key) {
  GBytes* bytes = g_resources_lookup_data((std::string("/kestrune/") + key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                          nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// ---- HTTP ----------------------------------------------------------------------------------------

TEST(TelemetryLabHttp, AnswersEachPathWithItsStatusTypeAndBody) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const std::string page = resourceText("assets/telemetry_lab/index.html");
  const std::string script = resourceText("assets/telemetry_lab/assets/index-5c1e07.js");
  // A missing resource reads as empty text, which would let the rows below compare against
  // nothing, so the test ends here in that case.
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(script.empty());
  const std::string base = std::to_string(h.room.base);
  // Compared with the body as text, so key order and spacing count. With no relay port open and no
  // player connected, the list still holds one entry for the base port, marked as not connected.
  const std::string status =
      R"j({"status":"ok","bridge":"Kestrune Desktop Native UDP Bridge","port":)j" + std::to_string(h.port()) +
      R"j(,"protocolVersion":1001,"endpoints":[{"id":"desktop-relay-)j" + base +
      R"j(","label":"Desktop DSU Port A (127.0.0.1:)j" + base + R"j()","host":"127.0.0.1","port":)j" + base +
      R"j(,"slot":0,"connected":false}]})j";

  struct Case {
    std::string method, path;
    int status;
    std::string type;  // empty: no body expected
    std::string body;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::string plain = "text/plain; charset=utf-8";
  // A path without a file extension, such as /lab/settings, gets the page, while an unknown file
  // gets a 404 that names it. Parent steps are resolved after decoding and stop at the root:
  // /assets/%2E%2E/%2e%2e/%2e%2e/CMakeLists.txt is left with CMakeLists.txt. The doubly encoded
  // row is reported as ../index.html; its dots show up only after a second decoding and do not
  // lead to the page.
  const std::vector<Case> cases = {
      {"GET", "/", 200, html, page},
      {"GET", "/index.html", 200, html, page},
      {"GET", "/lab/settings", 200, html, page},
      {"GET", "/?host=127.0.0.1&port=26760", 200, html, page},
      {"GET", "/assets/index-5c1e07.js", 200, "application/javascript; charset=utf-8", script},
      {"GET", "/assets/index-5c1e07.css", 200, "text/css; charset=utf-8",
       resourceText("assets/telemetry_lab/assets/index-5c1e07.css")},
      {"GET", "/favicon.ico", 404, plain, "Not Found: favicon.ico"},
      {"GET", "/icons/missing.png", 404, plain, "Not Found: icons/missing.png"},
      // Climbing out, plainly or percent-encoded, stays within the lab's own files.
      {"GET", "/../../CMakeLists.txt", 404, plain, "Not Found: CMakeLists.txt"},
      {"GET", "/assets/%2E%2E/%2e%2e/%2e%2e/CMakeLists.txt", 404, plain, "Not Found: CMakeLists.txt"},
      {"GET", "/assets/%2e%2e/index.html", 200, html, page},
      {"GET", "/%252e%252e/index.html", 404, plain, "Not Found: ../index.html"},
      {"GET", "/api/status", 200, "application/json; charset=utf-8", status},
      {"GET", "/api/status?verbose=1", 200, "application/json; charset=utf-8", status},
      {"HEAD", "/api/status", 200, "application/json; charset=utf-8", ""},
      {"OPTIONS", "/anything/at/all", 204, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto response = httpRequest(h.port(), c.method, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // Only the OPTIONS row leaves the type empty, so the HEAD row must still announce JSON
    // although its body is empty.
    if (!c.type.empty()) EXPECT_EQ(response.header("content-type"), c.type);
    // These headers are expected on every row, the 404 and 204 answers included, and the allowed
    // origin carries the port the lab really bound.
    EXPECT_EQ(response.header("access-control-allow-origin"), "http://127.0.0.1:" + std::to_string(h.port()))
        << "never '*': the page is same-origin and the status lists players and their addresses";
    EXPECT_EQ(response.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(response.header("access-control-allow-headers"), "*");
    EXPECT_EQ(response.header("content-security-policy"), "frame-ancestors 'none'") << "no other site frames the page";
    EXPECT_EQ(response.header("x-frame-options"), "DENY");
  }
}

TEST(TelemetryLabHttp, RefusesForeignHostsAndForeignWebSocketOrigins) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const std::string port = std::to_string(h.port());
  struct Case {
    std::string host, extra;
    int status;
  };
  // A complete handshake, so that a 403 for a row using it comes from its Origin and not from a
  // missing upgrade header.
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // The Host must name the loopback address or localhost together with the lab's port; without the
  // port it is refused. XOR with 1 flips the lowest bit and so always gives a different,
  // neighbouring port: 40000 becomes 40001 and 40001 becomes 40000.
  const std::vector<Case> cases = {
      {"localhost:" + port, "", 200},
      {"rebound.example:" + port, "", 403},  // a name rebound to 127.0.0.1 by a foreign page
      {"127.0.0.1", "", 403},
      {"127.0.0.1:" + std::to_string(h.port() ^ 1), "", 403},
      {"127.0.0.1:" + port, upgrade + "Origin: http://evil.example\r\n", 403},
      {"127.0.0.1:" + port, upgrade + "Origin: http://127.0.0.1:" + std::to_string(h.port() ^ 1) + "\r\n", 403},
      {"127.0.0.1:" + port, "Upgrade: websocket\r\nConnection: Upgrade\r\n", 400},  // no key: a failed upgrade
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.extra);
    EXPECT_EQ(httpRequest(h.port(), "GET", "/api/status", c.host, c.extra).status, c.status);
  }
  // Neither the refused nor the failed upgrades may leave a connection behind.
  EXPECT_EQ(h.openConnections(), 0u);
}

// The same old script name is asked for before and after the page is served, so the order of the
// requests is the point of the test: serving the page is what lets the lab map old names to the
// current bundle.
TEST(TelemetryLabHttp, AnOutdatedBundleNameGetsTheCurrentBundleOnceThePageWasServed) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  EXPECT_EQ(httpRequest(h.port(), "GET", "/assets/index-0ld.js").status, 404) << "nothing remembered yet";
  ASSERT_EQ(httpRequest(h.port(), "GET", "/").status, 200);
  const auto script = httpRequest(h.port(), "GET", "/assets/index-0ld.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, resourceText("assets/telemetry_lab/assets/index-5c1e07.js"));
  EXPECT_EQ(script.header("content-type"), "application/javascript; charset=utf-8");
  // The replacement goes by extension, so an old .css name gets the style sheet, and a .png name,
  // which has no counterpart in the bundle, stays a 404.
  const auto style = httpRequest(h.port(), "GET", "/assets/index-0ld.css");
  EXPECT_EQ(style.body, resourceText("assets/telemetry_lab/assets/index-5c1e07.css"));
  EXPECT_EQ(httpRequest(h.port(), "GET", "/assets/index-0ld.png").status, 404);
}

TEST(TelemetryLabHttp, FallsBackToASystemPortOnLoopbackAndBindsOnce) {
  // Someone else holds the preferred port.
  GError* error = nullptr;
  GSocket* holder = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  ASSERT_NE(holder, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose a free port, which is read back from the bound socket below.
  // This way the test does not depend on a fixed number being free on the machine.
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(holder, any, FALSE, &error));
  ASSERT_TRUE(g_socket_listen(holder, &error));
  GSocketAddress* bound = g_socket_get_local_address(holder, &error);
  const int taken = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));

  // The taken port is passed as the preferred one, so the first start has to move to another port.
  LabHarness h(taken);
  EXPECT_FALSE(h.lab->isBound());
  EXPECT_EQ(h.lab->port(), taken) << "the preferred port is reported until a bind succeeds";
  ASSERT_TRUE(h.lab->start());
  EXPECT_NE(h.lab->port(), taken);
  EXPECT_GT(h.lab->port(), 0);
  const int port = h.lab->port();
  EXPECT_TRUE(h.lab->start());
  EXPECT_EQ(h.lab->port(), port) << "a second start binds nothing new";
  const auto status = json::parse(httpRequest(port, "GET", "/api/status").body);
  // The status must name the port in use after the fallback and not the preferred one.
  EXPECT_EQ(status["port"], port);

  // The holder is closed only here, at the end, since the preferred port has to stay taken while
  // the lab starts.
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(holder, nullptr);
  g_object_unref(holder);
}

// ---- endpoint list -------------------------------------------------------------------------------

RoomPlayerSlot connectedSlot(int player, std::optional<std::string> name, std::optional<std::string> model,
                             std::optional<std::string> ip) {
  RoomPlayerSlot slot;
  slot.playerNumber = player;
  slot.isConnected = true;
  // Name, model and address may be absent; the endpoint labels and the direct entry depend on
  // which of them are set.
  slot.playerName = std::move(name);
  slot.deviceModelName = std::move(model);
  slot.remoteIp = std::move(ip);
  return slot;
}

// Builds a room with players 1 to 8 in order, whatever order the connected ones are given in. A
// number without a match gets a default slot that has only its number set, and a connected player
// outside 1 to 8 would be left out.
PairingRoomSnapshot snapshotWith(int base, std::vector<int> openPorts, std::vector<RoomPlayerSlot> connected) {
  PairingRoomSnapshot snapshot;
  snapshot.baseRelayPort = base;
  snapshot.openRelayPorts = std::move(openPorts);
  for (int n = 1; n <= 8; ++n) {
    RoomPlayerSlot slot;
    slot.playerNumber = n;
    for (const auto& c : connected) {
      if (c.playerNumber == n) slot = c;
    }
    snapshot.players.push_back(slot);
  }
  return snapshot;
}

// Relay ports come first in ascending order, even when the snapshot gives 26761 before 26760, and
// the base port is listed when nothing is open. A relay port counts as connected only when one of
// its players is: 26760 is open in the second case but stays false, because player 6 belongs to
// 26761.
TEST(TelemetryLabEndpoints, ListsRelayPortsThenEachConnectedPlayer) {
  struct Case {
    const char* what;
    PairingRoomSnapshot snapshot;
    json expected;
  };
  // Four players share a relay port, so the port is the base plus (number - 1) / 4 and the slot is
  // (number - 1) % 4. Player 6 gives 5 / 4 = 1 and 5 % 4 = 1, hence port 26761 and slot 1; player
  // 7 on base 31000 gives port 31001 and slot 2, even though that port is not in the open list. A
  // player with a LAN address gets a second, direct entry, while one with a loopback address or
  // none does not.
  const std::vector<Case> cases = {
      {"nothing open", snapshotWith(26760, {}, {}),
       json::parse(R"j([{"id":"desktop-relay-26760","label":"Desktop DSU Port A (127.0.0.1:26760)",
                        "host":"127.0.0.1","port":26760,"slot":0,"connected":false}])j")},
      {"player 6 from the LAN", snapshotWith(26760, {26761, 26760}, {connectedSlot(6, "Ada", "Pixel", "192.168.1.44")}),
       json::parse(R"j([
         {"id":"desktop-relay-26760","label":"Desktop DSU Port A (127.0.0.1:26760)","host":"127.0.0.1","port":26760,"slot":0,"connected":false},
         {"id":"desktop-relay-26761","label":"Desktop DSU Port B (127.0.0.1:26761)","host":"127.0.0.1","port":26761,"slot":0,"connected":true},
         {"id":"player-relay-6","label":"P6 · Ada (Relay 127.0.0.1:26761)","host":"127.0.0.1","port":26761,"slot":1,"connected":true},
         {"id":"player-direct-6","label":"P6 · Ada Doğrudan (192.168.1.44:26760)","host":"192.168.1.44","port":26760,"slot":0,"connected":true}])j")},
      {"relay ports follow a moved base; names fall back to the model, then the number",
       snapshotWith(31000, {31000}, {connectedSlot(2, std::nullopt, "Galaxy", "127.0.0.1"),
                                     connectedSlot(7, std::nullopt, std::nullopt, std::nullopt)}),
       json::parse(R"j([
         {"id":"desktop-relay-31000","label":"Desktop DSU Port A (127.0.0.1:31000)","host":"127.0.0.1","port":31000,"slot":0,"connected":true},
         {"id":"player-relay-2","label":"P2 · Galaxy (Relay 127.0.0.1:31000)","host":"127.0.0.1","port":31000,"slot":1,"connected":true},
         {"id":"player-relay-7","label":"P7 · Player 7 (Relay 127.0.0.1:31001)","host":"127.0.0.1","port":31001,"slot":2,"connected":true}])j")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto endpoints = DsuTelemetryLabService::endpointsFor(c.snapshot);
    // Dumping and parsing again turns the list into plain json, which sorts its keys, so this
    // compares values only. The order of the keys is checked separately below, on the list as it
    // was returned.
    EXPECT_EQ(json::parse(endpoints.dump()), c.expected);
    ASSERT_FALSE(endpoints.empty());
    std::vector<std::string> keys;
    for (const auto& item : endpoints.front().items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "host", "port", "slot", "connected"}));
  }
}

// ---- WebSocket -----------------------------------------------------------------------------------

// A DSU server played by a loopback UDP peer: what the lab sends it, parsed as a DSU server would.
struct FakeDsuServer : Peer {
  // The count is the total since the peer started and not the number of new arrivals: after four
  // datagrams, waiting for seven means three more. Indices into the result therefore stay valid
  // for the whole test.
  std::vector<UdpDatagram> waitForCount(size_t count) {
    return waitFor(count, [](const UdpDatagram&) { return true; });
  }
};

// A datagram with a bad checksum or an unknown form is recorded as a failure and comes back as a
// default request, so the checks that follow never read an empty optional.
DsuClientRequest parsed(const UdpDatagram& datagram) {
  EXPECT_TRUE(DsuPacketFraming::verifyCrc(datagram.data));
  auto request = DsuPacketParser::parseClientRequest(datagram.data);
  EXPECT_TRUE(request.has_value());
  return request.value_or(DsuClientRequest{});
}

// The id follows the magic (4 bytes), version (2), length (2) and checksum (4) of the DSU header,
// which puts it at offset 12.
uint32_t clientIdOf(const UdpDatagram& datagram) { return room_test::u32At(datagram.data, 12); }

// The lab serving, a page connected to it, and a DSU server for the page to talk to.
struct LabSession {
  LabSession() {
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // start is only recorded here.
    EXPECT_TRUE(h.lab->start());
    EXPECT_TRUE(client.connect(h.port()));
    // The endpoint list is sent after the event for the bound UDP socket, so once it is here both
    // opening messages have been received.
    client.waitForType("kestrune_endpoints");
  }
  // Targets the DSU server on `slot` and stops the periodic subscription again, so that only
  // what a test sends next reaches the server after its first four datagrams.
  void targetDsuServer(int slot = 0) {
    client.send({{"type", "connect"}, {"port", dsu.port()}, {"slot", slot}});
    dsu.waitForCount(4);
    // This ends only the repeated subscription. The target and the slot stay set, so later pings,
    // rumbles and custom datagrams still reach the server.
    client.send({{"type", "disconnect"}});
  }
  // A positive event for "nothing more went out" checks. The lab handles a connection's commands
  // in order and reports a ping right after sending its probe from the one socket every datagram
  // leaves by: once the ping's event is here and the loop has read the server's socket, the server
  // has what the commands before it, and the timers that fired before it, sent. The ping adds a
  // motor-info probe and a PING_PROBE event.
  void awaitCommandsHandled() {
    const auto isPing = [](const nlohmann::json& e) { return e.value("category", "") == "PING_PROBE"; };
    const auto pings = [&] {
      const auto events = client.ofType("udp_event");
      return static_cast<size_t>(std::count_if(events.begin(), events.end(), isPing));
    };
    // Counted before sending, because earlier calls have left their own ping events with the
    // client and only a new one proves that this ping was handled.
    const size_t before = pings();
    client.send({{"type", "send_ping"}});
    EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return pings() > before; }));
    kestrune::testing::DrainMainLoop();
  }
  // The lab's events on the socket without the pings of awaitCommandsHandled.
  std::vector<nlohmann::json> eventsBesidesPings() const {
    std::vector<nlohmann::json> found;
    for (const auto& e : client.ofType("udp_event")) {
      if (e.value("category", "") != "PING_PROBE") found.push_back(e);
    }
    return found;
  }

  // Declared first and so destroyed last: the page and the DSU server go away while the lab still
  // exists.
  LabHarness h;
  FakeDsuServer dsu;
  LabClient client;
};

TEST(TelemetryLabSocket, OpensWithItsUdpSocketAndTheEndpointsAndAcceptsOnlyItsOwnOrigin) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const std::string own = "http://127.0.0.1:" + std::to_string(h.port());
  struct Case {
    const char* origin;
    bool accepted;
  };
  // No Origin header at all is accepted, as a client that is not a browser sends none. The text
  // "null" is a different case: browsers send it for pages without a real origin, and it is
  // refused.
  for (const Case& c : {Case{nullptr, true}, Case{own.c_str(), true}, Case{"http://evil.example", false},
                        Case{"null", false}}) {
    SCOPED_TRACE(c.origin ? c.origin : "(no origin)");
    LabClient client;
    EXPECT_EQ(client.connect(h.port(), c.origin), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(client.failedStatus, 403);
      EXPECT_EQ(h.openConnections(), 0u) << "no UDP socket for a refused page";
      continue;
    }
    const auto bound = client.waitForType("udp_socket_bound");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0]["localAddress"], "0.0.0.0");
    EXPECT_GT(bound[0]["localPort"].get<int>(), 0);
    const auto endpoints = client.waitForType("kestrune_endpoints");
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0]["endpoints"], json::parse(h.lab->buildAvailableEndpoints().dump()));
    EXPECT_EQ(client.texts.front()["type"], "udp_socket_bound") << "the socket comes first";
    EXPECT_EQ(h.openConnections(), 1u);
    client.close();
    // Closing completes on the main loop, so the count must be back at 0 before the next round,
    // which expects exactly one connection or none.
    kestrune::testing::RunMainLoopUntil([&] { return h.openConnections() == 0; }, 2000);
    EXPECT_EQ(h.openConnections(), 0u);
  }
}

TEST(TelemetryLabSocket, ConnectSubscribesBySlotEverySecondUntilDisconnect) {
  LabSession session;
  LabHarness& h = session.h;
  FakeDsuServer& dsu = session.dsu;
  LabClient& client = session.client;

  // The host is trimmed and the fraction of the port is dropped, as rounding 0.9 up would send to
  // the next port. Slot 7 lies above the highest DSU slot and becomes 3.
  client.send({{"type", "connect"}, {"host", "  127.0.0.1 "}, {"port", dsu.port() + 0.9}, {"slot", 7}});
  const auto first = dsu.waitForCount(4);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].data.size(), 20u);
  EXPECT_EQ(parsed(first[0]).messageType, dsu::kTypeVersion);
  const auto info = parsed(first[1]);
  EXPECT_EQ(info.messageType, dsu::kTypePortInfo);
  EXPECT_EQ(info.slots, (std::vector<int>{0, 1, 2, 3})) << "all four slots, whatever the watched one";
  // The motor and pad requests register for the one watched slot, unlike the port query before
  // them, which asks about all four.
  for (const auto& [datagram, type] : {std::pair{first[2], dsu::kTypeMotorInfo}, std::pair{first[3], dsu::kTypePadData}}) {
    const auto request = parsed(datagram);
    EXPECT_EQ(request.messageType, type);
    EXPECT_EQ(request.registrationFlags, 1);
    EXPECT_EQ(request.slot, 3) << "slot 7 clamped";
  }
  // The id is never 0 and fits a signed 32-bit number; all datagrams must share it, as a DSU
  // server tells its clients apart by it.
  const uint32_t clientId = clientIdOf(first[0]);
  EXPECT_GE(clientId, 1u);
  EXPECT_LE(clientId, 0x7FFFFFFFu);
  for (const auto& d : first) EXPECT_EQ(clientIdOf(d), clientId);

  const auto events = client.waitForType("udp_event");
  ASSERT_EQ(events.size(), 1u);
  const std::string to = "127.0.0.1:" + std::to_string(dsu.port());
  EXPECT_EQ(events[0].dump(),
            json({{"bytes", 28},
                  {"category", "DSUC_SUBSCRIBE"},
                  {"direction", "TX"},
                  {"hex", DsuLabClientPackets::toHex(DsuLabClientPackets::padData(clientId, 3))},
                  {"summary", "DSUC Abonelik (0x100001 + 0x100002 + 0x110001) -> " + to + " (Slot 3)"},
                  {"to", to},
                  {"type", "udp_event"}})
                .dump());

  h.room.advance(1s);
  // A renewal takes three datagrams and not four, so the total goes from 4 to 7, and to 10 when
  // choosing another slot subscribes at once without waiting for the timer.
  EXPECT_EQ(dsu.waitForCount(7).size(), 7u) << "the subscription set again a second later";
  client.send({{"type", "select_slot"}, {"slot", 1.7}});
  const auto reselected = dsu.waitForCount(10);
  ASSERT_EQ(reselected.size(), 10u);
  EXPECT_EQ(parsed(reselected[9]).slot, 1);

  const size_t subscriptions = dsu.count(room_test::isPadRequest);
  client.send({{"type", "disconnect"}});
  // Makes sure the disconnect has been handled before the clock moves; the second call then gives
  // any late datagram time to arrive. The pings themselves are motor queries and do not change the
  // count of pad requests.
  session.awaitCommandsHandled();
  h.room.advance(3s);
  session.awaitCommandsHandled();
  EXPECT_EQ(dsu.count(room_test::isPadRequest), subscriptions) << "no re-subscription after disconnect";
}

TEST(TelemetryLabSocket, MalformedCommandsApplyOnlyWhatCameBeforeTheFirstBadValue) {
  LabSession session;
  FakeDsuServer& dsu = session.dsu;
  LabClient& client = session.client;
  const std::string port = std::to_string(dsu.port());
  client.send({{"type", "connect"}, {"port", dsu.port()}});
  client.waitForType("udp_event");

  // Each of these must leave the target as it is, or change only the host.
  client.sendText("not json");
  client.sendText("[1,2]");
  client.send({{"type", 7}});
  client.send({{"type", "connect"}, {"host", 12}});
  // Values are applied in the order host, then port. The host is valid and is taken, while a port
  // given as text, or outside 1 to 65535 as in the next two commands, stops the command there
  // without a subscription.
  client.send({{"type", "connect"}, {"host", "localhost"}, {"port", "26760"}});
  client.send({{"type", "connect"}, {"host", "localhost"}, {"port", 70000}});
  client.send({{"type", "connect"}, {"host", "localhost"}, {"port", 0}});
  client.send({{"type", "launch_missiles"}});
  client.send({{"type", "send_ping"}});
  const auto events = client.waitForType("udp_event", 2);
  // One event from the valid connect and one from the ping: the bad commands in between add no
  // event, and no error either.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["category"], "PING_PROBE");
  EXPECT_EQ(events[1]["to"], "localhost:" + port) << "host taken, port kept";
  EXPECT_EQ(events[1]["summary"], "DSUC MotorInfo / Ping Sorgusu (#1 · 0x110001) -> localhost:" + port);
  EXPECT_TRUE(client.ofType("error").empty());
}

TEST(TelemetryLabSocket, RumbleIsClampedAndStoppedAfterItsDuration) {
  LabSession session;
  LabHarness& h = session.h;
  FakeDsuServer& dsu = session.dsu;
  LabClient& client = session.client;
  session.targetDsuServer(2);
  // The four datagrams of the subscription come before the rumble, so its packets start at index
  // 4.
  const size_t before = 4;

  client.send({{"type", "send_rumble"}, {"leftMotor", 300}, {"rightMotor", -4}, {"durationMs", 250}});
  auto sent = dsu.waitForCount(before + 2);
  ASSERT_EQ(sent.size(), before + 2);
  // Reads sent by reference, so an index means whatever sent holds at that moment: all datagrams
  // at first, and only the rumble packets once sent is assigned from waitFor below.
  auto rumble = [&](size_t i) { return parsed(sent[i]); };
  EXPECT_EQ(rumble(before).messageType, dsu::kTypeRumble);
  EXPECT_EQ(rumble(before).slot, 2);
  // Each motor gets its own datagram, with the strength limited to 0 to 255: 300 becomes 255 for
  // motor 0 and -4 becomes 0 for motor 1.
  EXPECT_EQ(std::pair(rumble(before).motorId, rumble(before).intensity), std::pair(0, 255));
  EXPECT_EQ(std::pair(rumble(before + 1).motorId, rumble(before + 1).intensity), std::pair(1, 0));
  const auto event = client.waitForType("udp_event", 2).back();
  EXPECT_EQ(event["category"], "RUMBLE_CMD");
  EXPECT_EQ(event["bytes"], 30);
  EXPECT_EQ(event["summary"], "DSUC Rumble (0x110002 · 30B) -> Slot 2 · Sol(M0):255 Sağ(M1):0 (250ms)");

  client.send({{"type", "select_slot"}, {"slot", 0}});  // the stop goes to the slot of the command
  // The rumble and the slot change must both be handled before the clock moves, or the test would
  // not show that the stop keeps slot 2.
  session.awaitCommandsHandled();
  h.room.advance(249ms);
  session.awaitCommandsHandled();
  EXPECT_EQ(dsu.count(room_test::isRumble), 2u);
  // Completes the 250 ms, so the stop is due now and not a millisecond earlier.
  h.room.advance(1ms);
  sent = dsu.waitFor(4, room_test::isRumble);
  ASSERT_EQ(sent.size(), 4u);
  // Entries 0 and 1 are the rumble itself; 2 and 3 are the stop, with strength 0 for motor 0 and
  // motor 1.
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(rumble(i).intensity, 0);
    EXPECT_EQ(rumble(i).slot, 2);
    EXPECT_EQ(rumble(i).motorId, static_cast<int>(i - 2));
  }
  session.awaitCommandsHandled();
  // The two are the subscription and the rumble command.
  EXPECT_EQ(session.eventsBesidesPings().size(), 2u) << "the stop sends no event";

  client.send({{"type", "send_rumble"}, {"leftMotor", 10.6}, {"rightMotor", 20}, {"durationMs", 0}});
  sent = dsu.waitFor(6, room_test::isRumble);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(rumble(4).intensity, 11) << "rounded";
  h.room.advance(20s);
  session.awaitCommandsHandled();
  EXPECT_EQ(dsu.count(room_test::isRumble), 6u) << "no stop for a rumble without a duration";
}

TEST(TelemetryLabSocket, CustomDatagramsAndBinaryFramesGoOutAsGiven) {
  LabSession session;
  FakeDsuServer& dsu = session.dsu;
  LabClient& client = session.client;
  session.targetDsuServer();

  // Separators are skipped, which leaves the digits 4453555; the last one has no partner and is
  // dropped, giving the bytes 44 53 55. The next payload has no hex digits and sends nothing, and
  // a payload without a format goes out as UTF-8 text, where ü takes the two bytes C3 BC.
  client.send({{"type", "send_custom_udp"}, {"format", "hex"}, {"payload", "44 53-55:5"}});
  client.send({{"type", "send_custom_udp"}, {"format", "hex"}, {"payload", "zz"}});
  client.send({{"type", "send_custom_udp"}, {"payload", "hi ü"}});
  client.sendBinary({0xDE, 0xAD});
  const auto sent = dsu.waitForCount(7);
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[4].data, (std::vector<uint8_t>{0x44, 0x53, 0x55}));
  EXPECT_EQ(sent[5].data, (std::vector<uint8_t>{'h', 'i', ' ', 0xC3, 0xBC}));
  EXPECT_EQ(sent[6].data, (std::vector<uint8_t>{0xDE, 0xAD}));
  const auto events = client.waitForType("udp_event", 3);
  // The three are the subscription and the two custom datagrams that had bytes to send.
  ASSERT_EQ(events.size(), 3u) << "nothing for an empty payload, nothing for a binary frame";
  EXPECT_EQ(events[1]["hex"], "445355");
  EXPECT_EQ(events[1]["bytes"], 3);
  EXPECT_EQ(events[1]["summary"],
            "Özel UDP Datagram Gönderildi (3 Bayt) -> 127.0.0.1:" + std::to_string(dsu.port()));
  EXPECT_EQ(events[2]["bytes"], 5);
}

TEST(TelemetryLabSocket, PingAnswerReportsItsRoundTripBeforeTheForwardedDatagram) {
  LabSession session;
  LabHarness& h = session.h;
  FakeDsuServer& dsu = session.dsu;
  LabClient& client = session.client;
  session.targetDsuServer(1);

  const auto unsolicited = DsuPacketBuilder::buildMotorInfoResponse(5, 2, 2, true, 0xABCD, 1);
  // The port comes from the opening event, since the lab has not yet sent a ping whose sender
  // could be answered.
  dsu.send(unsolicited, static_cast<uint16_t>(client.waitForType("udp_socket_bound")[0]["localPort"].get<int>()));
  kestrune::testing::RunMainLoopUntil([&] { return client.binaries.size() == 1; }, 2000);
  ASSERT_EQ(client.binaries.size(), 1u);
  EXPECT_TRUE(client.ofType("udp_event").size() == 1u) << "no ping running: forwarded only";

  client.send({{"type", "send_ping"}});
  const auto probes = dsu.waitForCount(5);
  ASSERT_EQ(probes.size(), 5u);
  EXPECT_EQ(parsed(probes[4]).messageType, dsu::kTypeMotorInfo);
  EXPECT_EQ(parsed(probes[4]).slot, 1);
  // Has to come after the probe has arrived and before the reply is sent: the round trip is
  // measured on this clock, so 1500 microseconds give exactly 1.5 ms.
  h.room.clock.advance(1500us);
  const auto reply = DsuPacketBuilder::buildMotorInfoResponse(5, 2, 2, true, 0xABCD, 1);
  dsu.send(reply, probes[4].sender.port);
  kestrune::testing::RunMainLoopUntil([&] { return client.binaries.size() == 2; }, 2000);
  ASSERT_EQ(client.binaries.size(), 2u);
  EXPECT_EQ(client.binaries[1], reply);

  const auto ack = client.ofType("udp_event").back();
  EXPECT_EQ(ack["category"], "PING_ACK");
  EXPECT_EQ(ack["direction"], "RX");
  EXPECT_EQ(ack["from"], "127.0.0.1:" + std::to_string(dsu.port()));
  EXPECT_DOUBLE_EQ(ack["rttMs"].get<double>(), 1.5);
  EXPECT_EQ(ack["summary"], "DSUS Yanıtı (#1 · 0x110001) — RTT: 1.5 ms");
  EXPECT_EQ(ack["hex"], DsuLabClientPackets::toHex(reply));
  // The client notes each arrival with one letter, t for text and b for binary, so the last two
  // show the event followed by the datagram.
  EXPECT_EQ(client.order.substr(client.order.size() - 2), "tb") << "the event comes before the frame it describes";

  // The same reply a second time is still forwarded, but the ping has been answered already. The
  // events stay at three: subscription, probe and answer.
  dsu.send(reply, probes[4].sender.port);
  kestrune::testing::RunMainLoopUntil([&] { return client.binaries.size() == 3; }, 2000);
  EXPECT_EQ(client.ofType("udp_event").size(), 3u) << "one answer per ping";
}

TEST(TelemetryLabSocket, NamesAreLookedUpAsIpv4AndOnlyLoopbackOrListedHostsAreReached) {
  LabSession session;
  FakeDsuServer& dsu = session.dsu;
  LabClient& client = session.client;

  client.send({{"type", "connect"}, {"host", "localhost"}, {"port", dsu.port()}});
  const auto sent = dsu.waitForCount(4);
  ASSERT_EQ(sent.size(), 4u) << "localhost reached over IPv4 even where it also names ::1";
  EXPECT_EQ(parsed(sent[0]).messageType, dsu::kTypeVersion);

  // This address is neither loopback nor in the endpoint list, so the send is refused and reported
  // to the page.
  client.send({{"type", "connect"}, {"host", "10.20.30.40"}, {"port", 26760}});
  const auto errors = client.waitForType("error");
  ASSERT_EQ(errors.size(), 1u) << "one error for the command, not one per datagram";
  // Only the start of the message is compared; the reason after the colon is left open.
  EXPECT_EQ(errors[0]["message"].get<std::string>().rfind("UDP Gönderim Hatası (10.20.30.40:26760): ", 0), 0u);
  const auto events = client.ofType("udp_event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["to"], "10.20.30.40:26760") << "the event still tells what was asked";
}

TEST(TelemetryLabSocket, AtMostSixteenPagesAreConnectedAtOnce) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  std::vector<std::unique_ptr<LabClient>> clients;
  // Fills every place, and the clients are kept in the vector because each must stay connected for
  // the next one to be refused.
  for (size_t i = 0; i < DsuTelemetryLabService::kMaxLabSockets; ++i) {
    clients.push_back(std::make_unique<LabClient>());
    ASSERT_TRUE(clients.back()->connect(h.port()));
  }
  LabClient extra;
  EXPECT_FALSE(extra.connect(h.port()));
  EXPECT_EQ(extra.failedStatus, 503);
  clients.front()->close();
  // The place becomes free only once the loop has handled the close, so connecting again right
  // away could still be refused. The number here has to match kMaxLabSockets.
  kestrune::testing::RunMainLoopUntil([&] { return h.openConnections() < 16; }, 2000);
  LabClient again;
  EXPECT_TRUE(again.connect(h.port())) << "a closed page frees its place";
}

// ---- through the real room ----------------------------------------------------------------------

TEST(TelemetryLabSocket, RelaysAPhonesPadDataFromTheRoomAndFollowsItsEndpoints) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  LabClient client;
  ASSERT_TRUE(client.connect(h.port()));
  client.waitForType("kestrune_endpoints");
  // The target is the room's own relay port this time, so the lab subscribes to the real DSU
  // output and no server is played by the test.
  client.send({{"type", "connect"}, {"port", h.room.base}, {"slot", 0}});

  room_test::PhoneSimulator phone(0x0BADCAFE);
  h.room.pair(phone, 0);
  // The room publishes its snapshots from its own thread: the one naming the new player may come a
  // list or two after the pairing.
  bool listed = false;
  // Starts at 2 because the first list came with the connection. Each round waits for one more
  // list and looks at the newest, and it gives up after the twelfth.
  for (size_t count = 2; count <= 12 && !listed; ++count) {
    const auto endpoints = client.waitForType("kestrune_endpoints", count);
    ASSERT_GE(endpoints.size(), count) << "the room's snapshots reach the page";
    for (const auto& endpoint : endpoints.back()["endpoints"]) listed |= endpoint["id"] == "player-relay-1";
  }
  EXPECT_TRUE(listed);

  // Sticks at their edges: the player's stick deadzones stretch what lies between.
  DsuPadState::Fields fields;
  fields.leftStickX = 255;
  fields.rightStickY = 0;
  fields.buttons2 = dsu::kButtonA;
  phone.sendPad(DsuPadState(fields), h.room.roomPort);
  std::optional<DsuParsedPadPacket> pad;
  kestrune::testing::RunMainLoopUntil(
      [&] {
        for (const auto& frame : client.binaries) {
          auto parsedPad = DsuPacketParser::parseServerPadPacket(frame);
          // Frames that are not pad data give no result, and a stick at 128 is still centred, from
          // before the phone's input took effect. Both are passed over until a moved stick
          // arrives.
          if (parsedPad && parsedPad->padState.leftStickX() != 128) pad = parsedPad;
        }
        return pad.has_value();
      },
      3000);
  ASSERT_TRUE(pad.has_value());
  // Values at the ends of the range come through unchanged, so they can be compared exactly after
  // the whole way from phone to room to lab to page.
  EXPECT_EQ(pad->padState.leftStickX(), 255);
  EXPECT_EQ(pad->padState.rightStickY(), 0);
  EXPECT_EQ(pad->padState.buttons2(), dsu::kButtonA);
}

}  // namespace
}  // namespace kestrune
