// The second screen's fragment thread: bursts go out whole and in order, a backlog keeps only the
// newest pictures, and a room that closes its socket is not left waiting on one held here.
#include "app/core/pairing/room_fragment_sender.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/core/platform/udp_socket.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

RoomFragmentSender::Datagrams burstOf(uint8_t tag, size_t count) {
  auto datagrams = std::make_shared<std::vector<std::vector<uint8_t>>>();
  for (size_t i = 0; i < count; ++i) datagrams->push_back({tag, static_cast<uint8_t>(i)});
  return datagrams;
}

// Records what it is asked to send; the first burst is held until the test lets it go.
class GatedSocket final : public RoomSocket {
 public:
  bool send(std::span<const uint8_t>, const UdpEndpoint&) override { return true; }
  std::size_t sendEach(std::span<const std::vector<uint8_t>> datagrams, const UdpEndpoint& to,
                       std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    sent_.push_back({datagrams.front().front(), to.port});
    changed_.notify_all();
    return datagrams.size();
  }
  uint16_t localPort() const override { return 1; }
  void setReceiveHandler(UdpSocket::ReceiveHandler) override {}

  bool waitEntered(int times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return entered_ >= times; });
  }
  bool waitSent(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return sent_.size() >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::pair<uint8_t, uint16_t>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
  std::vector<std::pair<uint8_t, uint16_t>> sent_;  // (burst tag, receiver port)
};

TEST(RoomFragmentSender, EveryReceiverGetsTheWholeBurstInOrderOverRealSockets) {
  auto phoneA = UdpSocket::bind("127.0.0.1", 0);
  auto phoneB = UdpSocket::bind("127.0.0.1", 0);
  std::shared_ptr<RoomSocket> room = SystemRoomTransport().bind("127.0.0.1", 0, {});
  ASSERT_TRUE(phoneA && phoneB && room);
  // More datagrams than one system call takes, of sizes up to a full fragment.
  auto datagrams = std::make_shared<std::vector<std::vector<uint8_t>>>();
  for (int i = 0; i < 75; ++i) datagrams->push_back(std::vector<uint8_t>(1 + i * 16, static_cast<uint8_t>(i)));

  RoomFragmentSender sender;
  sender.send({room, {{"127.0.0.1", phoneA->localPort()}, {"127.0.0.1", phoneB->localPort()}}, datagrams});
  for (auto* phone : {phoneA.get(), phoneB.get()}) {
    for (int i = 0; i < 75; ++i) {
      std::optional<UdpDatagram> got;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!(got = phone->receive()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_TRUE(got) << "datagram " << i;
      EXPECT_EQ(got->data, (*datagrams)[static_cast<size_t>(i)]);
      EXPECT_EQ(got->sender.port, room->localPort());
    }
  }
}

// While one burst is being sent, newer pictures replace older waiting ones: at most two wait.
TEST(RoomFragmentSender, ABacklogKeepsOnlyTheNewestBursts) {
  auto socket = std::make_shared<GatedSocket>();
  RoomFragmentSender sender;
  for (uint8_t tag = 1; tag <= 5; ++tag) {
    sender.send({socket, {{"127.0.0.1", 4000}}, burstOf(tag, 3)});
    if (tag == 1) ASSERT_TRUE(socket->waitEntered(1)) << "the first burst is running";
  }
  socket->open();
  ASSERT_TRUE(socket->waitSent(3));
  sender.dropAll();
  EXPECT_EQ(socket->sent(), (std::vector<std::pair<uint8_t, uint16_t>>{{1, 4000}, {4, 4000}, {5, 4000}}));
}

// Before the room closes its socket it asks the sender to let go: what waits is dropped at once,
// the running burst ends, and then nothing here holds the socket.
TEST(RoomFragmentSender, DropAllWaitsForTheRunningBurstAndLetsGoOfTheSocket) {
  auto socket = std::make_shared<GatedSocket>();
  RoomFragmentSender sender;
  sender.send({socket, {{"127.0.0.1", 4000}, {"127.0.0.1", 4001}}, burstOf(1, 2)});
  ASSERT_TRUE(socket->waitEntered(1));
  auto waiting = burstOf(2, 2);
  sender.send({socket, {{"127.0.0.1", 4000}}, waiting});
  auto dropped = std::async(std::launch::async, [&] { sender.dropAll(); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (waiting.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(waiting.use_count(), 1) << "the waiting burst was let go of";
  EXPECT_EQ(dropped.wait_for(20ms), std::future_status::timeout) << "the running burst is waited for";
  socket->open();
  ASSERT_EQ(dropped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(socket->sent(), (std::vector<std::pair<uint8_t, uint16_t>>{{1, 4000}, {1, 4001}}))
      << "the running burst reached every receiver";
  EXPECT_EQ(socket.use_count(), 1) << "the sender holds the socket no more";
}

// Nothing to send (no receivers, no datagrams, no socket) starts no work.
TEST(RoomFragmentSender, EmptyBurstsAreIgnored) {
  auto socket = std::make_shared<GatedSocket>();
  RoomFragmentSender sender;
  sender.send({socket, {}, burstOf(1, 2)});
  sender.send({socket, {{"127.0.0.1", 4000}}, std::make_shared<std::vector<std::vector<uint8_t>>>()});
  sender.send({nullptr, {{"127.0.0.1", 4000}}, burstOf(2, 2)});
  sender.dropAll();
  EXPECT_EQ(socket.use_count(), 1);
  socket->open();
  EXPECT_TRUE(socket->sent().empty());
}

}  // namespace
}  // namespace kestrune
