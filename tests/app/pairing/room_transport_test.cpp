// The room's own UDP sockets over real loopback sockets: what a datagram says of its sender.
#include "app/core/pairing/room_transport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/platform/udp_socket.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

// Frames from more phones than the socket keeps sender texts for, in turns and then each twice in
// a row, come in batches that mix them: every datagram names its own sender, address and port.
TEST(RoomSocketSenders, EveryDatagramNamesItsOwnSenderWhenManyPhonesTakeTurns) {
  std::unique_ptr<RoomSocket> room = SystemRoomTransport().bind("127.0.0.1", 0, {});
  ASSERT_TRUE(room);
  struct Heard {
    std::string address;
    uint16_t port;
    std::string said;
  };
  std::vector<Heard> heard;
  room->setReceiveHandler([&](UdpDatagram&& datagram) {
    heard.push_back({datagram.sender.address, datagram.sender.port, std::string(datagram.data.begin(), datagram.data.end())});
  });
  // twelve phones, each on an address of its own (all of 127/8 is this machine)
  std::vector<std::unique_ptr<UdpSocket>> phones;
  std::map<std::string, std::pair<std::string, uint16_t>> senderOf;  // what a phone says -> its address, port
  for (int i = 0; i < 12; ++i) {
    const std::string address = "127.0.0." + std::to_string(20 + i);
    phones.push_back(UdpSocket::bind(address, 0));
    ASSERT_TRUE(phones.back()) << address;
  }
  std::vector<std::string> sent;
  const auto say = [&](int phone, int round) {
    const std::string text = "phone " + std::to_string(phone) + " round " + std::to_string(round);
    senderOf[text] = {"127.0.0." + std::to_string(20 + phone), phones[phone]->localPort()};
    ASSERT_TRUE(phones[phone]->send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                    {"127.0.0.1", room->localPort()}));
    sent.push_back(text);
  };
  for (int round = 0; round < 3; ++round) {
    for (int phone = 0; phone < 12; ++phone) say(phone, round);
  }
  for (int phone = 11; phone >= 0; --phone) {
    say(phone, 3);
    say(phone, 4);
  }
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return heard.size() >= sent.size(); })) << heard.size();
  for (const Heard& h : heard) {
    const auto expected = senderOf.find(h.said);
    ASSERT_NE(expected, senderOf.end()) << h.said;
    EXPECT_EQ(h.address, expected->second.first) << h.said;
    EXPECT_EQ(h.port, expected->second.second) << h.said;
  }
  room->setReceiveHandler(nullptr);
}

}  // namespace
}  // namespace kestrune
