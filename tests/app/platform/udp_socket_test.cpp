/*
 * Exercises UdpSocket over the loopback interface: exchanging datagrams, receiving by handler and
 * by polling, destroying a socket from its own handler, and reporting failures through an error
 * string. Most sockets bind to port 0, so the kernel picks a free port and the tests read it back
 * from the bound socket to address its peer. A send only queues data at the receiver; the test
 * then turns the default GLib main context in runUntil until its condition holds. Because runUntil
 * also returns after giving up, tests check the expected result again afterwards.
 */
#include "app/core/platform/udp_socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<uint8_t>& data) { return {data.begin(), data.end()}; }

std::unique_ptr<UdpSocket> bindLoopback(const UdpBindOptions& options = {}) {
  std::string error;
  auto socket = UdpSocket::bind("127.0.0.1", 0, options, &error);
  EXPECT_TRUE(socket) << error;
  return socket;
}

// Iterates the loop (blocking) until `done` holds; the datagrams are already on their way over
// loopback, so this only waits for the kernel to hand them over. The guard only ends a broken run
// instead of hanging it.
template <class Pred>
void runUntil(Pred done) {
  // The iteration below blocks, so a lost datagram alone would leave it asleep. The timeout is a
  // source of its own: it wakes the context, and the loop condition then sees `gaveUp`. Returning
  // false makes it fire once.
  bool gaveUp = false;
  SourceHandle guard = scheduleTimeout(std::chrono::seconds(10), [&] {
    gaveUp = true;
    return false;
  });
  while (!done() && !gaveUp) g_main_context_iteration(nullptr, TRUE);
}

TEST(UdpSocketTest, DatagramsTravelBothWaysOverLoopback) {
  auto a = bindLoopback();
  auto b = bindLoopback();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->localPort(), 0);
  EXPECT_EQ(a->localEndpoint().address, "127.0.0.1");

  EXPECT_FALSE(b->receive()) << "receive never blocks";
  ASSERT_TRUE(a->send(bytes("hello"), b->localEndpoint()));

  std::vector<UdpDatagram> received;
  // The handler is installed after the send, so a datagram that was already queued must still
  // reach it.
  b->setReceiveHandler([&](UdpDatagram&& datagram) { received.push_back(std::move(datagram)); });
  runUntil([&] { return !received.empty(); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(text(received[0].data), "hello");
  EXPECT_EQ(received[0].sender, a->localEndpoint());

  // Answer the sender at the address the datagram came from.
  ASSERT_TRUE(b->send(bytes("ack"), received[0].sender));
  std::optional<UdpDatagram> answer;
  // The predicate itself takes the datagram off the socket, so it has to store it in `answer`; a
  // second receive() would find nothing.
  runUntil([&] { return (answer = a->receive()).has_value(); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(text(answer->data), "ack");
}

TEST(UdpSocketTest, Ipv6LoopbackReportsTheSenderInTheSameForm) {
  auto a = UdpSocket::bind("::1", 0);
  auto b = UdpSocket::bind("::1", 0);
  if (!a || !b) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(a->localEndpoint().address, "::1");
  ASSERT_TRUE(a->send(bytes("six"), {"::1", b->localPort()}));
  std::optional<UdpDatagram> received;
  runUntil([&] { return (received = b->receive()).has_value(); });
  ASSERT_TRUE(received);
  EXPECT_EQ(text(received->data), "six");
  EXPECT_EQ(received->sender, a->localEndpoint()) << "an answer can go back where it came from";
  std::string error;
  EXPECT_FALSE(a->send(bytes("x"), {"127.0.0.1", b->localPort()}, &error)) << "an IPv4 target on an IPv6 socket";
  EXPECT_NE(error.find("cannot send to 127.0.0.1:"), std::string::npos) << error;
}

TEST(UdpSocketTest, OneWakeUpDrainsABurstInOrder) {
  auto sender = bindLoopback();
  auto receiver = bindLoopback();
  ASSERT_TRUE(sender && receiver);
  const int count = 50;
  // All fifty datagrams are queued before any handler exists, so the first wake-up can find the
  // whole burst.
  for (int i = 0; i < count; ++i) ASSERT_TRUE(sender->send(bytes(std::to_string(i)), receiver->localEndpoint()));

  std::vector<std::string> received;
  int wakeUps = 0;
  receiver->setReceiveHandler([&](UdpDatagram&& datagram) { received.push_back(text(datagram.data)); });
  runUntil([&] {
    // Counts evaluations of the predicate, the first of which comes before any iteration. A burst
    // drained in one iteration therefore gives 2, and the limit of 3 leaves room for one unrelated
    // wake-up; one datagram per iteration would give 51.
    ++wakeUps;
    return received.size() == static_cast<size_t>(count);
  });
  ASSERT_EQ(received.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(received[i], std::to_string(i));
  EXPECT_LE(wakeUps, 3) << "the burst should be drained in one readiness callback";
}

TEST(UdpSocketTest, HandlerMayDestroyItsSocket) {
  auto sender = bindLoopback();
  auto receiver = bindLoopback();
  ASSERT_TRUE(sender && receiver);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender->send(bytes("x"), receiver->localEndpoint()));
  int calls = 0;
  receiver->setReceiveHandler([&](UdpDatagram&&) {
    ++calls;
    // Two more datagrams are still queued when the socket goes away inside its own callback.
    // Draining has to stop there, which is why `calls` must stay at 1 even after the main loop is
    // drained.
    receiver.reset();
  });
  runUntil([&] { return calls > 0; });
  test::drainMainLoop();
  EXPECT_EQ(calls, 1);
}

TEST(UdpSocketTest, ErrorsAreReportedNotThrown) {
  std::string error;
  EXPECT_FALSE(UdpSocket::bind("localhost", 0, {}, &error)) << "only numeric addresses are accepted";
  EXPECT_NE(error.find("not a numeric IP address"), std::string::npos);

  auto first = bindLoopback();
  ASSERT_TRUE(first);
  // `first` must stay open for this check, since it is what occupies the port. Neither socket
  // asked for address reuse.
  EXPECT_FALSE(UdpSocket::bind("127.0.0.1", first->localPort(), {}, &error)) << "port already taken";
  EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;

  EXPECT_FALSE(first->send(bytes("x"), {"not-an-ip", 1}, &error));
  first->close();
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(first->send(bytes("x"), {"127.0.0.1", 9}, &error));
  EXPECT_FALSE(first->receive());
}

TEST(UdpSocketTest, BroadcastFlagAndAddressReuse) {
  // Only a socket that asked for it may send to a broadcast address (loopback's own, 127.255.255.255).
  auto socket = bindLoopback({.reuseAddress = true, .broadcast = true});
  ASSERT_TRUE(socket);
  std::string error;
  EXPECT_TRUE(socket->send(bytes("x"), {"127.255.255.255", socket->localPort()}, &error)) << error;
  auto plain = bindLoopback({});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->send(bytes("x"), {"127.255.255.255", plain->localPort()}, &error));
  EXPECT_NE(error.find("cannot send to 127.255.255.255"), std::string::npos) << error;

  auto sharing = UdpSocket::bind("127.0.0.1", socket->localPort(), {.reuseAddress = true}, &error);
  EXPECT_TRUE(sharing) << "a second socket may share the port when both ask for it: " << error;
}

}  // namespace
}  // namespace kestrune
