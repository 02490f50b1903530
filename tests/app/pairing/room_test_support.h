#pragma once
// A real pairing room on loopback with its peers: phones and emulators built from the project's
// own codecs, talking UDP to the room on 127.0.0.x. Datagrams the room addresses outside the
// loopback network (LAN peers, demo devices, broadcasts) stay on record in the transport.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/pairing/pairing_room_service.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/second_screen/second_screen_service.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "core/src/second_screen/ktkv_packet_codec.h"
#include "engine/engine_messenger.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/main_loop.h"

namespace kestrune::room_test {

inline bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// The machine's sockets; anything addressed outside 127.0.0.0/8 is recorded and never sent. The
// room sends from its network thread and from the UI thread: the records take a lock.
// A peer on a loopback address can stand in for a host elsewhere (standIn): the room hears it
// under that host's address, and what the room sends to that address reaches the peer.
class LoopbackRoomTransport final : public RoomTransport {
 public:
  // The room hears the peer on `loopbackAddress` as `shownAs`, and reaches it there.
  void standIn(const std::string& loopbackAddress, const std::string& shownAs) {
    std::lock_guard lock(mutex_);
    shownAs_[loopbackAddress] = shownAs;
    reachedAt_[shownAs] = loopbackAddress;
  }
  // Datagrams to addresses starting with `prefix` go on the wire too: a network of the test's own
  // (veth pairs between namespaces it made) that reaches nothing outside the machine.
  void allowOnWire(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    onWirePrefixes_.push_back(prefix);
  }
  // Whether a datagram to `address` goes on the wire (the lock held).
  bool sendsTo(const std::string& address) const {
    if (isLoopback(address)) return true;
    return std::any_of(onWirePrefixes_.begin(), onWirePrefixes_.end(),
                       [&](const std::string& prefix) { return address.rfind(prefix, 0) == 0; });
  }
  // The address on the wire for a datagram the room sends to `to`.
  UdpEndpoint onWire(const UdpEndpoint& to) const {
    std::lock_guard lock(mutex_);
    const auto it = reachedAt_.find(to.address);
    return it == reachedAt_.end() ? to : UdpEndpoint{it->second, to.port};
  }
  struct Sent {
    std::vector<uint8_t> bytes;
    UdpEndpoint to;
  };
  class Socket final : public RoomSocket {
   public:
    Socket(std::unique_ptr<RoomSocket> socket, LoopbackRoomTransport& owner)
        : socket_(std::move(socket)), owner_(owner) {}
    bool send(std::span<const uint8_t> bytes, const UdpEndpoint& addressed) override {
      const UdpEndpoint to = owner_.onWire(addressed);
      {
        std::lock_guard lock(owner_.mutex_);
        if (!owner_.sendsTo(to.address)) {
          owner_.offLoopback_.push_back({{bytes.begin(), bytes.end()}, to});
          return true;
        }
        if (owner_.refuseSends_) return false;
        ++owner_.loopbackSendsByPort_[to.port];
        if (KtkvPacketCodec::parseFragment(bytes)) {
          owner_.fragmentThreads_.insert(std::this_thread::get_id());
        }
      }
      return socket_->send(bytes, to);
    }
    void sendToAll(std::span<const uint8_t> bytes, std::span<const FanOutReceiver> receivers) override {
      std::vector<FanOutReceiver> loopback;
      std::vector<FanOutReceiver> standIns;
      for (const auto& to : receivers) {
        const UdpEndpoint wire = owner_.onWire(to.endpoint);
        if (wire != to.endpoint) {
          if (auto receiver = FanOutReceiver::of(wire)) standIns.push_back(*receiver);
        }
      }
      {
        std::lock_guard lock(owner_.mutex_);
        for (const auto& to : standIns) loopback.push_back(to);
        for (const auto& to : receivers) {
          if (owner_.reachedAt_.count(to.endpoint.address)) continue;
          if (owner_.sendsTo(to.endpoint.address)) {
            loopback.push_back(to);
          } else {
            owner_.offLoopback_.push_back({{bytes.begin(), bytes.end()}, to.endpoint});
          }
        }
        if (owner_.refuseSends_) return;
        for (const auto& to : loopback) ++owner_.loopbackSendsByPort_[to.endpoint.port];
      }
      socket_->sendToAll(bytes, loopback);
    }
    uint16_t localPort() const override { return socket_->localPort(); }
    int raiseReceiveBuffer(int bytes) override {
      const int granted = socket_->raiseReceiveBuffer(bytes);
      std::lock_guard lock(owner_.mutex_);
      owner_.receiveBuffers_[socket_->localPort()] = {bytes, granted};
      return granted;
    }
    void setReceiveHandler(UdpSocket::ReceiveHandler handler) override {
      if (!handler) {
        socket_->setReceiveHandler(nullptr);
        return;
      }
      socket_->setReceiveHandler([this, handler = std::move(handler)](UdpDatagram&& datagram) {
        {
          std::lock_guard lock(owner_.mutex_);
          const auto it = owner_.shownAs_.find(datagram.sender.address);
          if (it != owner_.shownAs_.end()) datagram.sender.address = it->second;
        }
        handler(std::move(datagram));
      });
    }

   private:
    std::unique_ptr<RoomSocket> socket_;
    LoopbackRoomTransport& owner_;
  };

  std::unique_ptr<RoomSocket> bind(const std::string& address, uint16_t port, const UdpBindOptions& options) override {
    auto socket = system_.bind(address, port, options);
    if (!socket) return nullptr;
    return std::make_unique<Socket>(std::move(socket), *this);
  }

  // What went to addresses outside the loopback network, in order.
  std::vector<Sent> offLoopback() const {
    std::lock_guard lock(mutex_);
    return offLoopback_;
  }
  // Datagrams the room's sockets sent to `port` on loopback.
  size_t loopbackSendsTo(uint16_t port) const {
    std::lock_guard lock(mutex_);
    const auto it = loopbackSendsByPort_.find(port);
    return it == loopbackSendsByPort_.end() ? 0 : it->second;
  }
  // The receive buffer asked for on the socket of `port`, and what the kernel granted.
  std::optional<std::pair<int, int>> receiveBufferOf(uint16_t port) const {
    std::lock_guard lock(mutex_);
    const auto it = receiveBuffers_.find(port);
    if (it == receiveBuffers_.end()) return std::nullopt;
    return it->second;
  }
  // The threads that sent second-screen fragments on loopback.
  std::set<std::thread::id> fragmentThreads() const {
    std::lock_guard lock(mutex_);
    return fragmentThreads_;
  }
  void refuseSends(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseSends_ = refuse;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> offLoopback_;
  std::map<uint16_t, size_t> loopbackSendsByPort_;
  std::set<std::thread::id> fragmentThreads_;
  std::map<uint16_t, std::pair<int, int>> receiveBuffers_;
  std::map<std::string, std::string> shownAs_;    // loopback address -> the address the room hears
  std::map<std::string, std::string> reachedAt_;  // the address the room hears -> loopback address
  std::vector<std::string> onWirePrefixes_;
  bool refuseSends_ = false;
  SystemRoomTransport system_;
};

// A UDP peer on loopback that keeps what it receives.
class Peer {
 public:
  explicit Peer(const std::string& address = "127.0.0.1", uint16_t port = 0) {
    socket_ = UdpSocket::bind(address, port);
    socket_->setReceiveHandler([this](UdpDatagram&& datagram) { received.push_back(std::move(datagram)); });
  }
  uint16_t port() const { return socket_->localPort(); }
  std::string address() const { return socket_->localEndpoint().address; }
  void send(std::span<const uint8_t> bytes, uint16_t port, const std::string& to = "127.0.0.1") {
    socket_->send(bytes, {to, port});
  }
  // Runs the loop until `count` datagrams matching `match` arrived, or the common deadline passed
  // (on a crowded runner an answer the room sends at once can take seconds to be read).
  template <class Match>
  std::vector<UdpDatagram> waitFor(size_t count, Match match, int timeoutMs = kestrune::testing::kWaitDeadlineMs) {
    std::vector<UdpDatagram> hits;
    kestrune::testing::RunMainLoopUntil(
        [&] {
          hits.clear();
          for (const auto& d : received) {
            if (match(d)) hits.push_back(d);
          }
          return hits.size() >= count;
        },
        timeoutMs);
    return hits;
  }
  // Takes what waits on the socket without running the loop; none after `timeoutMs`.
  std::optional<UdpDatagram> receiveWithoutLoop(int timeoutMs) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    while (true) {
      if (auto datagram = socket_->receive()) return datagram;
      if (g_get_monotonic_time() >= deadline) return std::nullopt;
      g_usleep(500);
    }
  }
  // The datagrams received so far that match, without running the loop.
  template <class Match>
  size_t count(Match match) const {
    return static_cast<size_t>(std::count_if(received.begin(), received.end(), match));
  }

  std::vector<UdpDatagram> received;

 private:
  std::unique_ptr<UdpSocket> socket_;
};

inline uint32_t u32At(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
inline bool isType(const UdpDatagram& d, uint32_t magic, uint32_t type, size_t size) {
  return d.data.size() == size && u32At(d.data, 0) == magic && u32At(d.data, 16) == type;
}
inline bool isPairAck(const UdpDatagram& d) {
  return isType(d, dsu::kClientMagic, dsu::kTypePairAck, DsuPairingHandshakeCodec::kAckSize);
}
inline bool isPadRequest(const UdpDatagram& d) {
  return isType(d, dsu::kClientMagic, dsu::kTypePadData, dsu::kClientPadDataRequestSize);
}
inline bool isRumble(const UdpDatagram& d) {
  return isType(d, dsu::kClientMagic, dsu::kTypeRumble, dsu::kClientRumbleRequestSize);
}
inline bool isPadData(const UdpDatagram& d) {
  return isType(d, dsu::kServerMagic, dsu::kTypePadData, dsu::kPadDataResponseSize);
}
inline std::optional<nlohmann::json> jsonOf(const UdpDatagram& d) {
  if (d.data.empty() || d.data[0] != '{') return std::nullopt;
  return nlohmann::json::parse(d.data.begin(), d.data.end(), nullptr, false);
}
inline auto jsonType(std::string type) {
  return [type](const UdpDatagram& d) {
    auto json = jsonOf(d);
    return json && json->is_object() && json->value("t", "") == type;
  };
}

// A phone: its DSU server streams pad data from this socket, and it answers the QR code with a
// pair hello built from the session the QR code carries.
class PhoneSimulator : public Peer {
 public:
  PhoneSimulator(uint32_t serverId, const std::string& address = "127.0.0.1") : Peer(address), serverId(serverId) {}
  void sendHello(const DsuPairingSession& session, int roomPort, int slot = 0, uint16_t announcedPort = 0) {
    send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, serverId, slot, announcedPort),
         static_cast<uint16_t>(roomPort));
  }
  void sendPad(const DsuPadState& state, int roomPort) {
    send(DsuPacketBuilder::buildPadDataResponse(++counter_, serverId, 0, state), static_cast<uint16_t>(roomPort));
  }
  void sendJson(const nlohmann::json& message, int roomPort) {
    const std::string text = message.dump();
    send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), static_cast<uint16_t>(roomPort));
  }
  uint32_t serverId;

 private:
  uint32_t counter_ = 0;
};

// An emulator: a DSU client of the room's server.
class EmulatorClient : public Peer {
 public:
  using Peer::Peer;
  static std::vector<uint8_t> request(uint32_t type, size_t size, int flags = 0, int slot = 0,
                                      std::array<uint8_t, 6> mac = {}) {
    std::vector<uint8_t> packet(size, 0);
    DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, type, 0xE1E1);
    packet[20] = static_cast<uint8_t>(flags);
    packet[21] = static_cast<uint8_t>(slot);
    std::copy(mac.begin(), mac.end(), packet.begin() + 22);
    return packet;
  }
  void subscribe(int port, int flags = 0, int slot = 0, std::array<uint8_t, 6> mac = {}) {
    auto packet = request(dsu::kTypePadData, dsu::kClientPadDataRequestSize, flags, slot, mac);
    DsuPacketFraming::finalizeCrc(packet);
    send(packet, static_cast<uint16_t>(port));
  }
  void askPortInfo(int port, std::vector<uint8_t> slots) {
    std::vector<uint8_t> packet(24 + slots.size(), 0);
    DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypePortInfo, 0xE1E1);
    packet[20] = static_cast<uint8_t>(slots.size());
    std::copy(slots.begin(), slots.end(), packet.begin() + 24);
    DsuPacketFraming::finalizeCrc(packet);
    send(packet, static_cast<uint16_t>(port));
  }
  // A positive event for checks that something did NOT reach this emulator from the DSU socket on
  // `port`: the frame path answers a version request on the same socket, so once the answer is
  // here every request sent there before it has been handled (and its answers sent).
  bool roundTrip(int port, int timeoutMs = 5000) {
    const auto isVersion = [](const UdpDatagram& d) {
      return isType(d, dsu::kServerMagic, dsu::kTypeVersion, dsu::kVersionResponseSize);
    };
    const size_t before = count(isVersion);
    auto packet = request(dsu::kTypeVersion, dsu::kClientPadDataRequestSize);
    DsuPacketFraming::finalizeCrc(packet);
    send(packet, static_cast<uint16_t>(port));
    const bool answered = waitFor(before + 1, isVersion, timeoutMs).size() > before;
    kestrune::testing::DrainMainLoop();
    return answered;
  }
  void rumble(int port, int slot, int intensity) {
    auto packet = request(dsu::kTypeRumble, dsu::kClientRumbleRequestSize, 1, slot);
    packet[28] = 0;
    packet[29] = static_cast<uint8_t>(intensity);
    DsuPacketFraming::finalizeCrc(packet);
    send(packet, static_cast<uint16_t>(port));
  }
};

inline NetworkInterfaceLister loopbackOnly() {
  return [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"lo", "127.0.0.1", true}}); };
}

// A random base relay port; the room port sits just below it. Below the kernel's ephemeral range
// (32768 and up), where the sockets that bind port 0 in tests running beside this one land.
inline int randomBasePort() {
  std::random_device device;
  return std::uniform_int_distribution<int>(20000, 32000)(device);
}

// The ports a room has out of the box. Tests run in a private network namespace, so they are free
// there; rooms on them meet what a phone on this machine meets (its datagrams land on the same
// well-known ports the room listens on).
inline constexpr int kDefaultBasePort = PairingRoomService::kDefaultBaseRelayPort;

// A positive event for checks that something did NOT happen in the room or reach a peer. `marker`
// sends the room socket a keyed control message the room only acknowledges (a "joined" notice is
// the room's own word to phones; heard from one it changes nothing). Its ack means the control side
// has handled every datagram that reached the room socket before it: the frame path reads the
// socket in order and hands what is not a routed frame to the UI thread through its mailbox, in
// order, with the report of what streamed. The frame path then runs everything the control side
// posted to it before (counting subscribers waits for the network thread), and the loop delivers
// what either side sent to peers on this machine. The marker goes again every 100 ms while
// unanswered: a mailbox that a flood filled drops it.
inline bool roundTrip(PairingRoomService& room, Peer& marker, int timeoutMs = 5000) {
  static int64_t lastSeq = 0;
  const int64_t first = ++lastSeq;
  const auto sendMarker = [&] {
    const std::string text = nlohmann::json{{"t", "joined"}, {"k", room.sessionKey()}, {"seq", lastSeq}}.dump();
    marker.send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                static_cast<uint16_t>(room.boundRoomPort()));
  };
  sendMarker();
  gint64 resendAt = g_get_monotonic_time() + 100'000;
  const bool acked = kestrune::testing::RunMainLoopUntil(
      [&] {
        for (const auto& d : marker.received) {
          const auto json = jsonOf(d);
          if (json && json->is_object() && json->value("t", "") == "ack" && json->value("ack", int64_t(0)) >= first) {
            return true;
          }
        }
        if (g_get_monotonic_time() >= resendAt) {
          ++lastSeq;
          sendMarker();
          resendAt = g_get_monotonic_time() + 100'000;
        }
        return false;
      },
      timeoutMs);
  marker.received.clear();
  if (!acked) return false;
  room.relaySubscriberCount(0);
  kestrune::testing::DrainMainLoop();
  return true;
}

// The room with real sockets, manual time, a stand-in host and a private settings store.
class RoomHarness {
 public:
  // `settings` replaces the stored room settings map (ports from `basePort`, chosen at random when
  // absent, otherwise); the room is initialised (sockets bound) unless `initialize` is false.
  // Virtual pad frames go to `padSink` when given, else through the bridge messages.
  explicit RoomHarness(bool virtualGamepads = false, std::optional<nlohmann::json> settings = std::nullopt,
                       bool initialize = true, std::optional<int> basePort = std::nullopt,
                       std::shared_ptr<PadFrameSink> padSink = nullptr,
                       std::shared_ptr<StylusSink> stylusSink = nullptr)
      : host(messenger), bridge(&messenger), timers(clock), secondScreen(bridge, clock, timers),
        // The networks do not change under a test: one that changes them hands in its own watcher.
        interfaces(loopbackOnly(), [] { return std::optional<std::string>("test-host"); }, NetworkChangeWatcher{}) {
    host.answer("mountVirtualController", engine::EncodableValue(true));
    host.answer("unmountVirtualController", engine::EncodableValue(true));
    host.answer("pushControllerFrame", engine::EncodableValue());
    host.answer("isUdpPortAllowedInFirewall", engine::EncodableValue(true));
    host.answer("ensureUdpPortAllowedInFirewall", engine::EncodableValue(true));
    store = StateStore::open(dir.path());
    base = basePort.value_or(randomBasePort());
    roomPort = base - 1;
    store->write(PairingRoomService::kSettingsKey,
                 settings.value_or(nlohmann::json{
                     {"roomPort", roomPort}, {"baseRelayPort", base}, {"isVirtualGamepadEnabled", virtualGamepads}}));
    transport = std::make_shared<LoopbackRoomTransport>();
    PairingRoomPlatform platform;
    platform.clock = &clock;
    platform.timers = &timers;
    platform.transport = transport;
    platform.store = store;
    platform.padSink = std::move(padSink);
    platform.stylusSink = std::move(stylusSink);
    room = std::make_unique<PairingRoomService>(interfaces, bridge, secondScreen, platform);
    if (initialize) room->initializeRoom();
  }

  DsuPairingSession session() const { return *room->currentSnapshot().session; }
  RoomPlayerSlot slot(int player) const { return room->currentSnapshot().players.at(player - 1); }
  // Pairs `phone` and waits for its ack; the player number the ack names on its relay port.
  void pair(PhoneSimulator& phone, int slot = 0) {
    phone.sendHello(session(), roomPort, slot, phone.port());
    phone.waitFor(1, isPairAck);
  }
  // Moves manual time on (timers fire on the way) and lets the loop run.
  void advance(std::chrono::microseconds amount) {
    timers.advance(amount);
    kestrune::testing::DrainMainLoop();
  }
  size_t bridgeCalls(const std::string& method) { return host.callCount(method); }
  // See room_test::roundTrip: after it, what the room was going to do with what it was sent and
  // asked before has been done.
  [[nodiscard]] bool roundTrip() { return room_test::roundTrip(*room, marker); }

  kestrune::engine::EngineMessenger messenger;
  kestrune::test::FakeBridgeHost host;
  NativeBridgeService bridge;
  ManualClock clock;
  ManualTimerScheduler timers;
  SecondScreenService secondScreen;
  NetworkInterfaceService interfaces;
  kestrune::test::TempDir dir;
  std::shared_ptr<StateStore> store;
  std::shared_ptr<LoopbackRoomTransport> transport;
  int base = 0;
  int roomPort = 0;
  std::unique_ptr<PairingRoomService> room;
  Peer marker;  // sends roundTrip()'s marker
};

// The room's state holder over a harness's room (the harness keeps owning it), after its start call.
inline std::shared_ptr<PairingRoomCubit> roomCubitOf(RoomHarness& h) {
  auto cubit = std::make_shared<PairingRoomCubit>(std::shared_ptr<PairingRoomService>(h.room.get(), [](PairingRoomService*) {}));
  cubit->initializeRoom();
  return cubit;
}

// Virtual pad frames as the network thread hands them over directly.
class RecordingPadSink final : public PadFrameSink {
 public:
  bool submit(const app::VirtualControllerFrame& frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
    return true;
  }
  std::vector<app::VirtualControllerFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<app::VirtualControllerFrame> frames_;
};

// Stylus strokes as the network thread hands them over directly; waits without the UI loop.
class RecordingStylusSink final : public StylusSink {
 public:
  bool available() const override { return true; }
  void submit(const StylusStroke& stroke) override {
    std::lock_guard lock(mutex_);
    strokes_.push_back(stroke);
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
  }
  // The strokes once there are `count`, waiting up to `timeout` without running any loop.
  std::vector<StylusStroke> waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return strokes_.size() >= count; });
    return strokes_;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StylusStroke> strokes_;
  std::set<std::thread::id> threads_;
};

inline DsuPadState padState(DsuVector3 accel, DsuVector3 gyro, int buttons2 = 0) {
  DsuPadState::Fields fields;
  fields.buttons2 = buttons2;
  fields.accelerometer = accel;
  fields.gyroscope = gyro;
  fields.battery = 5;
  fields.connectionType = 2;
  fields.model = 2;
  return DsuPadState(fields);
}

}  // namespace kestrune::room_test
