// The room's frame path on its own thread: frames of a playing phone reach the emulators and the
// virtual pads while the UI thread does something else, emulators that ask without pause cost
// the room little, and the sockets ask the kernel for room to queue a busy moment.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/pad_frame_sink.h"
#include "engine/stylus_sink.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;

int pairAndSubscribe(RoomHarness& h, PhoneSimulator& phone, EmulatorClient& emulator) {
  h.pair(phone, 0);
  emulator.subscribe(h.base);
  // A new subscription to a connected slot is answered with the slot's pad data at once.
  return static_cast<int>(emulator.waitFor(1, isPadData).size());
}

// The UI thread is held (it runs no loop at all): a playing phone's frames still reach the
// emulator, one for one.
TEST(RoomFramePath, FramesReachEmulatorsWhileTheUiThreadIsHeld) {
  RoomHarness h;
  PhoneSimulator phone(0x7A01);
  EmulatorClient emulator;
  ASSERT_EQ(pairAndSubscribe(h, phone, emulator), 1);
  emulator.received.clear();

  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) phone.sendPad(padState({0, 0, 1}, {float(i), 0, 0}), h.roomPort);
  int relayed = 0;
  while (auto datagram = emulator.receiveWithoutLoop(2000)) {
    if (isPadData(*datagram) && ++relayed == kFrames) break;
  }
  EXPECT_EQ(relayed, kFrames) << "relayed without the UI thread's loop";

  // Once the UI thread runs again, it learns that the phone streamed: a phone silent for 12 s is
  // let go, one heard 9 s ago is not.
  h.advance(5s);
  emulator.received.clear();
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_EQ(emulator.waitFor(1, isPadData).size(), 1u);
  h.advance(9s);  // 14 s after the pairing
  EXPECT_TRUE(h.slot(1).isConnected) << "the last frame's time reached the control side";
}

// A playing phone's first frames from a port its route does not name yet (it paired from another
// socket, or its port changed) reach the emulator while the UI thread is held; once the UI thread
// runs, the room knows the port (its keep-alives go there) and no frame went out twice. The same
// server id from another address is relayed only if the control side credits it, which it does not.
TEST(RoomFramePath, APlayingPhonesFramesFromANewPortReachEmulatorsWhileTheUiThreadIsHeld) {
  struct Case {
    const char* name;
    const char* address;
    int relayedWhileHeld;
  } cases[] = {{"the phone's own address", "127.0.0.1", 20}, {"another address", "127.0.0.2", 0}};
  for (const auto& c : cases) {
    RoomHarness h;
    PhoneSimulator phone(0x7A05);
    EmulatorClient emulator;
    ASSERT_EQ(pairAndSubscribe(h, phone, emulator), 1) << c.name;
    emulator.received.clear();

    PhoneSimulator streamer(phone.serverId, c.address);
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) streamer.sendPad(padState({0, 0, 1}, {float(i), 0, 0}), h.roomPort);
    int relayed = 0;
    if (c.relayedWhileHeld > 0) {
      while (auto datagram = emulator.receiveWithoutLoop(2000)) {
        if (isPadData(*datagram) && ++relayed == kFrames) break;
      }
    }
    EXPECT_EQ(relayed, c.relayedWhileHeld) << c.name << ": relayed without the UI thread's loop";

    // The UI thread runs again.
    ASSERT_TRUE(h.roundTrip()) << c.name;
    ASSERT_TRUE(emulator.roundTrip(h.base)) << c.name;
    EXPECT_EQ(emulator.count(isPadData), 0u) << c.name << ": a frame relayed again (or a stranger's relayed)";
    if (c.relayedWhileHeld > 0) {
      EXPECT_EQ(streamer.waitFor(1, isPadRequest).size(), 1u) << c.name << ": keep-alives go to the new port";
      streamer.sendPad(padState({0, 0, 1}, {}), h.roomPort);
      EXPECT_EQ(emulator.waitFor(1, isPadData).size(), 1u) << c.name;
    }
  }
}

// Virtual pad frames go from the network thread to the host's pad sink, not through the bridge.
TEST(RoomFramePath, VirtualPadFramesGoStraightToThePadSink) {
  auto sink = std::make_shared<RecordingPadSink>();
  RoomHarness h(/*virtualGamepads=*/true, std::nullopt, true, std::nullopt, sink);
  PhoneSimulator phone(0x7A02);
  h.pair(phone, 2);
  phone.sendPad(padState({0.1, 0.2, 0.3}, {1, 2, 3}, dsu::kButtonA), h.roomPort);
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return sink->frames().size() == 2; }));
  const auto frames = sink->frames();
  EXPECT_EQ(frames[0].playerNumber, 3);
  EXPECT_EQ(frames[0].buttonMask2, dsu::kButtonA);
  EXPECT_DOUBLE_EQ(frames[0].gyroYaw, 3);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.bridgeCalls("mountVirtualController") == 1; }))
      << "mounting stays a bridge message";
  EXPECT_EQ(h.bridgeCalls("pushControllerFrame"), 0u);
}

DsuPadState touching(bool active, int x, int y) {
  DsuPadState::Fields fields;
  fields.touch1.active = active;
  fields.touch1.id = 1;
  fields.touch1.x = x;
  fields.touch1.y = y;
  fields.connectionType = 2;
  fields.model = 2;
  return DsuPadState(fields);
}

// With the host's stylus sink, a viewer's touches become strokes on the network thread, while the
// UI thread runs no loop; touches that may no longer click are lifted there too.
TEST(RoomFramePath, StylusStrokesGoStraightToTheStylusSink) {
  auto sink = std::make_shared<RecordingStylusSink>();
  RoomHarness h(false, std::nullopt, true, std::nullopt, nullptr, sink);
  PhoneSimulator phone(0x7A03);
  h.pair(phone, 0);
  CapturableWindowInfo window;
  window.windowId = 42;
  window.windowTitle = "Game";
  h.secondScreen.selectWindow(window);
  h.secondScreen.handleMobileControlMessage({.playerNumber = 1, .isViewing = true});
  kestrune::testing::DrainMainLoop();
  ASSERT_TRUE(h.roundTrip()) << "the frame path knows where touches may click";

  phone.sendPad(touching(true, 480, 942), h.roomPort);
  phone.sendPad(touching(true, 480, 942), h.roomPort);  // held still: nothing new
  phone.sendPad(touching(true, 960, 471), h.roomPort);
  phone.sendPad(touching(false, 0, 0), h.roomPort);
  phone.sendPad(touching(true, 1920, 0), h.roomPort);
  auto strokes = sink->waitFor(4);
  ASSERT_EQ(strokes.size(), 4u) << "strokes without the UI thread's loop";
  using P = app::StylusPhase;
  const std::vector<StylusStroke> expected = {
      {1, 42, 0.25, 1.0, P::down}, {1, 42, 0.5, 0.5, P::move}, {1, 42, 0.5, 0.5, P::up}, {1, 42, 1.0, 0.0, P::down}};
  EXPECT_EQ(strokes, expected);
  EXPECT_EQ(sink->threads().count(std::this_thread::get_id()), 0u) << "strokes come from the network thread";

  // The viewer closes with the finger down: lifted where it was, in the shared window.
  h.secondScreen.handleMobileControlMessage({.playerNumber = 1, .isViewing = false});
  kestrune::testing::DrainMainLoop();
  strokes = sink->waitFor(5);
  ASSERT_EQ(strokes.size(), 5u);
  EXPECT_EQ(strokes[4], (StylusStroke{1, 42, 1.0, 0.0, P::up}));
  phone.sendPad(touching(true, 10, 10), h.roomPort);  // no longer a viewer
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(sink->waitFor(6, 0ms).size(), 5u);
  EXPECT_EQ(h.bridgeCalls("injectWindowStylusEvent"), 0u) << "no stroke went through the bridge";
}

// A captured frame reaches the viewer's phone whole and in order. Its fragments leave from a thread
// of their own: neither the UI thread nor the room's frame path spends its time sending them.
TEST(RoomFramePath, SecondScreenFramesReachTheViewerFromAThreadOfTheirOwn) {
  RoomHarness h;
  PhoneSimulator phone(0x7A05);
  h.pair(phone, 0);
  std::vector<uint8_t> jpeg(60'000);
  for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 7 + i / 251);
  h.host.on("captureWindowFrame", [&](const kestrune::test::FakeBridgeHost::Args&) -> std::optional<engine::EncodableValue> {
    return app::MessageToValue(
        CapturedWindowFrame{.windowId = 42, .jpegBytes = jpeg, .encodedWidth = 640, .encodedHeight = 360});
  });
  CapturableWindowInfo window;
  window.windowId = 42;
  window.windowTitle = "Game";
  h.secondScreen.selectWindow(window);
  h.secondScreen.handleMobileControlMessage({.playerNumber = 1, .isViewing = true});  // captures at once

  const auto isFragment = [](const UdpDatagram& d) { return KtkvPacketCodec::parseFragment(d.data).has_value(); };
  const size_t count = (jpeg.size() + KtkvPacketCodec::kMaxPayload - 1) / KtkvPacketCodec::kMaxPayload;
  const auto fragments = phone.waitFor(count, isFragment, 5000);
  ASSERT_EQ(fragments.size(), count);
  std::vector<uint8_t> reassembled;
  for (size_t i = 0; i < count; ++i) {
    const auto fragment = KtkvPacketCodec::parseFragment(fragments[i].data);
    EXPECT_EQ(fragment->index, static_cast<int>(i)) << "in order";
    EXPECT_EQ(fragment->width, 640);
    reassembled.insert(reassembled.end(), fragment->payload.begin(), fragment->payload.end());
  }
  EXPECT_EQ(reassembled, jpeg);
  const auto threads = h.transport->fragmentThreads();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "no fragment left from the UI thread";
}

// The host registers its pad back end and stylus injector after the application (and its room)
// started: from then on frames and strokes go to them, not through the UI thread.
TEST(RoomFramePath, HostSinksRegisteredAfterTheRoomStartedAreUsed) {
  struct Seen {
    std::mutex mutex;
    std::vector<int64_t> padPlayers;
    std::vector<int32_t> strokePhases;
  } seen;
  RoomHarness h(/*virtualGamepads=*/true);
  PhoneSimulator phone(0x7A04);
  h.pair(phone, 0);
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.bridgeCalls("pushControllerFrame") >= 1; }))
      << "before the host registers, frames go through the bridge";

  engine::RegisterPadFrameSink(KestrunePadFrameSink{KESTRUNE_PAD_FRAME_SINK_VERSION, &seen,
                                                    [](void* data, const KestrunePadFrame* frame) {
                                                      auto* s = static_cast<Seen*>(data);
                                                      std::lock_guard lock(s->mutex);
                                                      s->padPlayers.push_back(frame->player_number);
                                                    }});
  engine::RegisterStylusSink(KestruneStylusSink{KESTRUNE_STYLUS_SINK_VERSION, &seen,
                                                [](void* data, const KestruneStylusStroke* stroke) {
                                                  auto* s = static_cast<Seen*>(data);
                                                  std::lock_guard lock(s->mutex);
                                                  s->strokePhases.push_back(stroke->phase);
                                                }});
  CapturableWindowInfo window;
  window.windowId = 42;
  h.secondScreen.selectWindow(window);
  h.secondScreen.handleMobileControlMessage({.playerNumber = 1, .isViewing = true});
  kestrune::testing::DrainMainLoop();
  ASSERT_TRUE(h.roundTrip());
  const size_t bridged = h.bridgeCalls("pushControllerFrame");
  phone.sendPad(touching(true, 960, 471), h.roomPort);
  phone.sendPad(touching(false, 0, 0), h.roomPort);
  const bool arrived = kestrune::testing::RunMainLoopUntil([&] {
    std::lock_guard lock(seen.mutex);
    return seen.padPlayers.size() == 2 && seen.strokePhases.size() == 2;
  });
  engine::UnregisterPadFrameSink(&seen);
  engine::UnregisterStylusSink(&seen);
  ASSERT_TRUE(arrived) << "the host's sinks took the frames and the strokes";
  EXPECT_EQ(seen.padPlayers, (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(seen.strokePhases, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(h.bridgeCalls("pushControllerFrame"), bridged);
  EXPECT_EQ(h.bridgeCalls("injectWindowStylusEvent"), 0u);
}

// An emulator that asks for pad data after every packet it gets: the first request (and the first
// for another slot) is answered at once, repeats at most every few milliseconds; every request
// still keeps the subscription.
TEST(RoomFramePath, RepeatedPadRequestsAreAnsweredAtMostEveryFewMilliseconds) {
  RoomHarness h;
  PhoneSimulator phone(0x7A03);
  EmulatorClient emulator;
  h.pair(phone, 0);
  emulator.subscribe(h.base, /*flags=*/1, /*slot=*/0);
  ASSERT_EQ(emulator.waitFor(1, isPadData).size(), 1u) << "a new subscription is answered at once";

  const auto requestRepeatedly = [&](int times) {
    for (int i = 0; i < times; ++i) emulator.subscribe(h.base, 1, 0);
    // A request for slot 1 (nobody plays there) is the positive event after which nothing more of
    // the repeats may arrive: the server answers in order.
    emulator.askPortInfo(h.base, {1});
    emulator.waitFor(1, [](const UdpDatagram& d) {
      return d.data.size() > 16 && u32At(d.data, 16) == dsu::kTypePortInfo;
    });
  };
  emulator.received.clear();
  requestRepeatedly(50);
  EXPECT_EQ(std::count_if(emulator.received.begin(), emulator.received.end(), isPadData), 0)
      << "repeats within a few milliseconds get no reply of their own";

  emulator.received.clear();
  h.clock.advance(RoomFramePath::kImmediatePadReplyInterval);
  requestRepeatedly(50);
  EXPECT_EQ(std::count_if(emulator.received.begin(), emulator.received.end(), isPadData), 1)
      << "one reply once the interval has passed";

  // Requests keep renewing: 20 s of repeats every 5 s, and the stream still reaches the emulator.
  for (int i = 0; i < 4; ++i) {
    h.advance(5s);
    requestRepeatedly(1);
    phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);  // the phone stays alive too
  }
  emulator.received.clear();
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  EXPECT_FALSE(emulator.waitFor(1, isPadData).empty()) << "still subscribed after 20 s of repeats";
}

int rmemMax() {
  std::ifstream file("/proc/sys/net/core/rmem_max");
  int value = 0;
  file >> value;
  return value;
}

// The room socket and the DSU sockets ask for several MiB; the kernel grants up to its limit.
TEST(RoomFramePath, SocketsAskForLargeReceiveBuffers) {
  RoomHarness h;
  const int limit = rmemMax();
  for (int port : {h.roomPort, h.base}) {
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
        [&] { return h.transport->receiveBufferOf(static_cast<uint16_t>(port)).has_value(); }))
        << port;
    const auto [asked, granted] = *h.transport->receiveBufferOf(static_cast<uint16_t>(port));
    EXPECT_GE(asked, 4 * 1024 * 1024) << port;
    if (limit > 0) EXPECT_GE(granted, std::min(asked, limit)) << port;
  }
}

}  // namespace
}  // namespace kestrune::room_test
