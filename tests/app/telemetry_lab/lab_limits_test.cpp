// The telemetry lab under abuse, on loopback only and bounded in count: requests refused from their
// headers before any body is read, a message fragmented without end, a page that never reads,
// surplus and idle connections. The room keeps serving meanwhile. Memory is measured in this
// process (the sanitizer allocator's live bytes) where a bound is the point.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "tests/app/telemetry_lab/lab_test_support.h"

extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace kestrune {
namespace {

using lab_test::LabHarness;
using lab_test::rawHttp;

// Live heap bytes, or none without a sanitizer allocator to ask.
std::optional<std::size_t> liveHeapBytes() {
  if (__sanitizer_get_current_allocated_bytes == nullptr) return std::nullopt;
  return __sanitizer_get_current_allocated_bytes();
}

// Runs `work` on a helper thread while this thread turns the main loop the lab lives on.
template <class Work>
auto offLoop(Work work) {
  decltype(work()) result{};
  std::atomic<bool> done{false};
  std::thread helper([&] {
    result = work();
    done = true;
  });
  testing::RunMainLoopUntil([&] { return done.load(); }, 30000);
  helper.join();
  return result;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the server has closed `fd` (end of stream or reset), without waiting.
bool closedByServer(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A masked client frame (mask key 0, so the payload goes as it is).
std::string clientFrame(int opcode, bool fin, const std::string& payload) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  frame += std::string(4, '\0');
  return frame + payload;
}

// Opens a WebSocket on a raw socket and reads until `until` shows up in what came; the socket, or
// -1. What was read is left in `received`.
int openRawWebSocket(int port, const std::string& until, std::string* received) {
  const int fd = connectTo(port);
  if (fd < 0) return -1;
  const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  if (!sendAll(fd, handshake)) return -1;
  char buffer[4096];
  while (received->find(until) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    received->append(buffer, static_cast<std::size_t>(n));
  }
  return fd;
}

TEST(TelemetryLabLimits, RequestsAreRefusedFromTheirHeadersBeforeAnyBodyIsRead) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const std::string port = std::to_string(h.port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"POST /anything HTTP/1.1\r\n" + host + "Content-Length: 1048576000\r\n\r\n", 405},
      {"POST /api/status HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"PUT / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"DELETE /api/status HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 1048576000\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "Host: rebound.example:" + port + "\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: rebound.example:" + port + "\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto response = rawHttp(h.port(), c.request);
    EXPECT_EQ(response.status, c.status) << "answered without waiting for a body";
    if (c.status == 405) EXPECT_EQ(response.header("allow"), "GET, HEAD, OPTIONS");
  }

  // A client that sends the body anyway: the lab has closed before holding any of it.
  const auto before = liveHeapBytes();
  const std::size_t sent = offLoop([&] {
    const int fd = connectTo(h.port());
    std::size_t total = 0;
    if (fd >= 0 && sendAll(fd, "POST /anything HTTP/1.1\r\n" + host + "Content-Length: 1048576000\r\n\r\n")) {
      const std::string chunk(1 << 20, 'x');
      while (total < (64u << 20) && sendAll(fd, chunk)) total += chunk.size();
    }
    if (fd >= 0) ::close(fd);
    return total;
  });
  EXPECT_LT(sent, 64u << 20) << "the lab stopped the upload";
  if (before) EXPECT_LT(*liveHeapBytes(), *before + (8u << 20));
  EXPECT_EQ(lab_test::httpRequest(h.port(), "GET", "/api/status").status, 200) << "and still serves";
}

TEST(TelemetryLabLimits, AMessageFragmentedWithoutEndIsCutOffAtItsLimit) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const auto before = liveHeapBytes();
  struct Outcome {
    bool opened = false;
    std::size_t sent = 0;
    bool closed = false;
  };
  const Outcome outcome = offLoop([&] {
    Outcome o;
    std::string received;
    const int fd = openRawWebSocket(h.port(), "\r\n\r\n", &received);
    if (fd < 0) return o;
    o.opened = received.rfind("HTTP/1.1 101", 0) == 0;
    const std::string piece(1024, 'a');
    bool sending = sendAll(fd, clientFrame(1, false, piece));
    for (int i = 0; sending && i < 8000; ++i) {
      sending = sendAll(fd, clientFrame(0, false, piece));
      if (sending) o.sent += piece.size();
    }
    // Then wait for the lab's verdict: the connection ends.
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) {
        o.closed = n == 0 || errno == ECONNRESET;
        break;
      }
    }
    ::close(fd);
    return o;
  });
  ASSERT_TRUE(outcome.opened);
  EXPECT_TRUE(outcome.closed) << "5,000 and more continuation frames end the connection";
  if (before) EXPECT_LT(*liveHeapBytes(), *before + (4u << 20)) << "nothing near the " << outcome.sent << " bytes sent is held";
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return h.openConnections() == 0; }));
}

TEST(TelemetryLabLimits, APageThatNeverReadsCostsAtMostItsOutputBudget) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  std::string received;
  const int fd = offLoop([&] { return openRawWebSocket(h.port(), "\"type\":\"kestrune_endpoints\"", &received); });
  ASSERT_GE(fd, 0);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(received, match, std::regex(R"("localPort":(\d+))")));
  const int udpPort = std::stoi(match[1].str());
  ASSERT_EQ(h.openConnections(), 1u);

  // A DSU "server" on loopback answers far more than the page takes in: 96 MB of datagrams.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(udpPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string datagram(60000, 'd');
  const auto before = liveHeapBytes();
  for (int i = 0; i < 1600; ++i) {
    ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    testing::DrainMainLoop();
  }
  ::close(udp);
  if (!before) GTEST_SKIP() << "no sanitizer allocator to measure with";
  EXPECT_LT(*liveHeapBytes(), *before + (16u << 20)) << "the queue for the page stays near its budget";
  ::close(fd);
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return h.openConnections() == 0; }));
}

TEST(TelemetryLabLimits, AtTheCapTheLongestWaitingConnectionsGiveWayAndTheLabKeepsServing) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const std::size_t cap = DsuTelemetryLabService::kMaxConnections;
  // A page's socket is busy for good: it never gives way.
  std::string greeting;
  const int page = offLoop([&] { return openRawWebSocket(h.port(), "kestrune_endpoints", &greeting); });
  ASSERT_GE(page, 0);
  std::vector<int> held = offLoop([&] {
    std::vector<int> fds;
    for (std::size_t i = 0; i < cap + 8; ++i) fds.push_back(connectTo(h.port()));
    return fds;
  });
  ASSERT_EQ(held.size(), cap + 8);
  for (int fd : held) ASSERT_GE(fd, 0);
  // The nine that waited longest made room for the newest; the page stays.
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return std::all_of(held.begin(), held.begin() + 9, closedByServer); }));
  EXPECT_TRUE(std::none_of(held.begin() + 9, held.end(), closedByServer));
  EXPECT_FALSE(closedByServer(page));
  EXPECT_EQ(h.lab->acceptedConnectionCount(), cap);

  // A request made while every place is held by a silent client is answered.
  EXPECT_EQ(lab_test::httpRequest(h.port(), "GET", "/api/status").status, 200);
  // The room pairs a phone while the lab is full.
  room_test::PhoneSimulator phone(0x51A7E);
  h.room.pair(phone, 0);
  EXPECT_FALSE(phone.waitFor(1, room_test::isPairAck).empty()) << "the room answered the phone";
  for (int fd : held) ::close(fd);
  ::close(page);
}

TEST(TelemetryLabLimits, AConnectionWhoseRequestDoesNotComeInTimeIsClosedButAPageStays) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  std::string greeting;
  const int page = offLoop([&] { return openRawWebSocket(h.port(), "kestrune_endpoints", &greeting); });
  ASSERT_GE(page, 0);
  const std::vector<int> fds = offLoop([&] {
    std::vector<int> opened = {connectTo(h.port()), connectTo(h.port())};
    sendAll(opened[1], "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n");  // never finished
    return opened;
  });
  for (int fd : fds) ASSERT_GE(fd, 0);
  testing::DrainMainLoop();
  h.room.advance(std::chrono::seconds(3));
  EXPECT_TRUE(std::none_of(fds.begin(), fds.end(), closedByServer)) << "closed before the deadline";
  h.room.advance(std::chrono::seconds(3));
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return std::all_of(fds.begin(), fds.end(), closedByServer); }));
  EXPECT_FALSE(closedByServer(page)) << "a page's socket is not held to the request deadline";
  for (int fd : fds) ::close(fd);
  ::close(page);
}

TEST(TelemetryLabLimits, IdleConnectionsAreClosed) {
  LabHarness h(0, std::chrono::seconds(1));
  ASSERT_TRUE(h.lab->start());
  const std::vector<int> fds = offLoop([&] {
    std::vector<int> opened = {connectTo(h.port()), connectTo(h.port())};
    sendAll(opened[1], "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n");  // never finished
    return opened;
  });
  for (int fd : fds) ASSERT_GE(fd, 0);
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return std::all_of(fds.begin(), fds.end(), closedByServer); }));
  for (int fd : fds) ::close(fd);
}

TEST(TelemetryLabLimits, APageOpenedAsLocalhostConnectsWithItsOwnOrigin) {
  LabHarness h;
  ASSERT_TRUE(h.lab->start());
  const std::string port = std::to_string(h.port());
  {
    lab_test::LabClient client;
    EXPECT_TRUE(client.connectUrl("ws://localhost:" + port + "/", ("http://localhost:" + port).c_str()));
  }
  lab_test::LabClient mismatched;
  EXPECT_FALSE(mismatched.connect(h.port(), ("http://localhost:" + port).c_str())) << "the origin must be the address asked";
  EXPECT_EQ(mismatched.failedStatus, 403);
}

TEST(TelemetryLabLimits, AListedPhoneIsReachableOnlyOnItsListedPort) {
  PairingRoomSnapshot snapshot;
  snapshot.baseRelayPort = 26760;
  RoomPlayerSlot phone;
  phone.playerNumber = 1;
  phone.isConnected = true;
  phone.remoteIp = "192.168.1.50";
  snapshot.players.push_back(phone);
  const auto peers = DsuTelemetryLabService::peerAddressesOf(DsuTelemetryLabService::endpointsFor(snapshot));
  EXPECT_EQ(peers.count({"192.168.1.50", PairingRoomService::kPhoneDsuPort}), 1u);
  EXPECT_EQ(peers.count({"192.168.1.50", 80}), 0u);
  EXPECT_EQ(peers.count({"192.168.1.50", 26761}), 0u);
}

}  // namespace
}  // namespace kestrune
