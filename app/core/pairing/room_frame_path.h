#pragma once
// The room's frame path, owned by its network thread: the room socket's read side, the pad data of
// playing phones (credited, relayed to the emulators subscribed on the DSU ports, handed to the
// virtual pads and the second screen), the DSU server's requests and subscribers, and the
// keep-alive subscriptions to the phones. It knows the players only through the routes the
// control side (PairingRoomService, UI thread) publishes; whatever needs a decision about slots
// (control messages, pair hellos, the first frame of a phone not yet routed) goes to the control
// side through the mailbox. Every method runs on the network thread.
//
// Split by concern: room_frame_path.cpp (sockets, intake, keep-alives) and dsu_relay_server.cpp
// (the DSU server for emulators).

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/pairing/pad_frame_sink.h"
#include "app/core/pairing/request_budget.h"
#include "app/core/pairing/room_mailbox.h"
#include "app/core/pairing/room_state.h"
#include "app/core/pairing/room_transport.h"
#include "app/core/pairing/stylus_sink.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/main_loop_source.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/pad_shaping.h"

namespace kestrune {

// What the control side tells the frame path about the players; replaced whole when it changes.
struct FrameRoutes {
  struct Player {
    bool connected = false;
    std::optional<std::string> remoteIp;
    std::optional<UdpEndpoint> endpoint;
    int listeningPort = 0;
    int batteryPercent = 100;
    // The phone shows a portrait layout (see PadShaping's portrait turn).
    bool portraitLayout = false;
    bool operator==(const Player&) const = default;
  };
  std::array<Player, RoomState::kPlayers + 1> players{};
  std::unordered_map<std::uint32_t, int> playerByServerId;
  bool virtualGamepads = false;
  int roomPort = 26759;
  int boundRoomPort = 0;
  int baseRelayPort = 26760;
  std::vector<std::string> hostIps;
  std::uint32_t keepAliveClientId = 0;
  // Some phone that was let go is cooling down: a known phone's frames from a new port wait for
  // the control side's word.
  bool cooldowns = false;
  bool operator==(const FrameRoutes&) const = default;
};

class RoomFramePath {
 public:
  // With a stylus sink the frame path turns touches into strokes itself (see setStylusTarget);
  // without one they go to the control side through the mailbox.
  RoomFramePath(const Clock& clock, std::shared_ptr<RoomMailbox> mailbox, std::shared_ptr<PadFrameSink> padSink,
                std::uint32_t relayRunId, std::shared_ptr<StylusSink> stylusSink = nullptr);
  ~RoomFramePath();
  RoomFramePath(const RoomFramePath&) = delete;
  RoomFramePath& operator=(const RoomFramePath&) = delete;

  // How often at most the control side hears what streamed.
  static constexpr std::chrono::milliseconds kReportInterval{33};
  // A player heard again after this long is reported at once.
  static constexpr std::chrono::microseconds kReportAtOnceAfter{500'000};
  // A DSU pad-data request from a known subscriber gets an immediate pad reply at most this often
  // per slot; the subscription is renewed by every request.
  static constexpr std::chrono::microseconds kImmediatePadReplyInterval{5'000};
  // Receive buffers of the room socket and the DSU sockets: a busy machine may leave the thread
  // off the processor for a while, and 8 phones at 500 Hz fill the default 208 KiB in ~60 ms.
  static constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
  // A playing phone not heard for this long lets go: emulators and its virtual pad get a pad at
  // rest once, and the control side hears that the phone is silent. Phones stream at 60 Hz or
  // more, and Wi-Fi power saving or a channel scan holds their frames back for up to a few hundred
  // milliseconds; a phone quiet for half a second has dropped, and a held button is let go well
  // within a second.
  static constexpr std::chrono::microseconds kSilentAfter{500'000};

  // The player's controller settings, for every frame from the next one on.
  void setShaping(const PadShaping& shaping);

  void setRoutes(FrameRoutes routes);
  void adoptRoomSocket(std::shared_ptr<RoomSocket> socket);
  void dropRoomSocket();
  void adoptRelaySocket(int port, std::shared_ptr<RoomSocket> socket);
  void closeRelaySocket(int port);

  // The tick's share at `at` (the control side's time): keep-alives that are due, subscribers that
  // lapsed.
  void tick(RoomInstant at);
  // Subscribes again to the phone's pad data when the last subscription is 750 ms old (at once
  // with `force`: a new endpoint or a fresh pairing); `at` is when it was asked for.
  void renewKeepAlive(int playerNumber, bool force, RoomInstant at);
  // A frame the control side credited to a player (its first, or one from a new endpoint).
  void acceptFrame(int playerNumber, const DsuPadState& state, bool endpointChanged);
  // The player left or was let go: its stream state starts over.
  void clearPlayer(int playerNumber);
  void swapPlayers(int a, int b);
  // Where touches may click now; touches that may no longer are lifted where they were down.
  void setStylusTarget(StylusTarget target);

  // The slots a DSU request names: all four for flags 0, else the slot and/or the MAC's slot.
  static std::vector<int> resolveTargetRelaySlots(const DsuClientRequest& request);
  std::size_t subscriberCount(int port) const;

 private:
  struct Subscriber {
    FanOutReceiver receiver;  // its endpoint, and its address as the socket takes it
    bool subscribeAll = false;
    std::uint8_t slotMask = 0;  // bit i: slot i was asked for
    RoomInstant lastSeen{0};
    std::array<std::optional<RoomInstant>, 4> lastPadReplyAt{};
  };
  struct RelayPort {
    std::shared_ptr<RoomSocket> socket;
    std::vector<Subscriber> subscribers;  // in the order they first asked
  };
  template <class T>
  using PerPlayer = RoomState::PerPlayer<T>;

  RoomInstant now() const { return clock_.monotonicNow(); }

  // intake (room_frame_path.cpp)
  void handleRoomDatagram(UdpDatagram&& datagram);
  // The player whose routed phone sent `packet` from `source`, when the frame path may take it alone.
  std::optional<int> routedPlayer(const DsuParsedPadPacket& packet, const UdpEndpoint& source) const;
  // The player whose playing phone sent `packet` from a port its route does not name yet (the
  // first frames after pairing from another socket, or after the phone's port changed), as the
  // control side would credit it: the phone's server id, from the address it plays from.
  std::optional<int> playerAtNewPort(const DsuParsedPadPacket& packet, const UdpEndpoint& source) const;
  void takeFrame(int playerNumber, const DsuPadState& state, bool forceKeepAlive);
  // The player's newest state to the emulators now, or, within the broadcast period of the last
  // one, once that period is over.
  void relayOrHold(int playerNumber, RoomInstant at);
  void relayNow(int playerNumber, RoomInstant at);
  // Sends the held states that are due; arms the release for the next one.
  void releaseHeld();
  // The shaped state to the player's virtual pad.
  void submitToPad(int playerNumber, const DsuPadState& state);
  // Lets go of the players whose phones fell silent; arms the watch for the others.
  void checkSilence();
  void letGo(int playerNumber);
  void noteStreamed(int playerNumber, const DsuPadState& state, std::optional<double> pingMs);
  void sendReport();
  void takeTouch(int playerNumber, const DsuTouchPoint& touch);
  void stroke(const std::optional<StylusStroke>& stroke);
  void sendDirect(std::span<const std::uint8_t> bytes, const UdpEndpoint& to);
  bool isLoopbackOrHostAddress(const std::string& address) const;
  bool isOwnSocket(const UdpEndpoint& endpoint) const;
  std::vector<int> phonePortsFor(const UdpEndpoint& endpoint, int listeningPort) const;
  std::vector<std::uint8_t> keepAliveRequest() const;

  // DSU server (dsu_relay_server.cpp)
  void handleRelayClientDatagram(int port, const UdpDatagram& datagram);
  // The subscriber after the request, or null when the table refuses a newcomer; `isNew` tells
  // whether it was added now.
  Subscriber* subscribeRelayClient(int port, const DsuClientRequest& request, const UdpEndpoint& source,
                                   const std::vector<int>& slots, bool& isNew);
  void relayPadStateToSubscribers(int playerNumber, const DsuPadState& state);
  DsuPadState ensureValidRelayPadState(int playerNumber, const DsuPadState& state);
  int playerForRelaySlot(int port, int slot) const;
  int batteryCodeForPlayer(int playerNumber) const;
  std::uint32_t relayServerIdForPort(int port) const;

  const Clock& clock_;
  std::shared_ptr<RoomMailbox> mailbox_;
  std::shared_ptr<PadFrameSink> padSink_;
  const std::uint32_t relayRunId_;
  std::shared_ptr<StylusSink> stylusSink_;
  StylusTracker stylus_;
  StylusTarget stylusTarget_;

  FrameRoutes routes_;
  std::shared_ptr<RoomSocket> roomSocket_;
  std::map<int, RelayPort> relayPorts_;
  RequestBudget requestBudget_;  // DSU requests per sender address, over both ports
  std::vector<FanOutReceiver> fanOutScratch_;  // receivers of one relayed frame
  // The pad-data reply of one relayed frame, written again for each.
  std::array<std::uint8_t, dsu::kPadDataResponseSize> relayPacket_{};

  PerPlayer<std::optional<DsuPadState>> padStates_;
  PerPlayer<std::optional<RoomInstant>> keepAliveSentAt_;
  // A keep-alive went out and the phone has not streamed since: its next frame measures the ping.
  PerPlayer<bool> pingPending_{};
  PerPlayer<std::uint32_t> relayPacketCounters_{};
  PerPlayer<std::optional<std::int64_t>> lastRelayTimestampsUs_;
  PerPlayer<std::optional<DsuTouchPoint>> lastTouch_;
  PerPlayer<std::optional<RoomInstant>> lastReportedSeenAt_;

  PadShaping shaping_;
  // The broadcast rate: when each player's state last went to the emulators, and whether a newer
  // one waits (until releaseAtUs_, GLib's monotonic clock).
  PerPlayer<std::optional<RoomInstant>> lastRelayedAt_;
  PerPlayer<bool> relayHeld_{};
  PerPlayer<std::int64_t> releaseAtUs_{};
  std::unique_ptr<DeadlineSource> release_;  // made on the network thread
  // Silent phones: each player's last frame, and whether its pad was let go since.
  PerPlayer<std::optional<RoomInstant>> lastFrameAt_;
  PerPlayer<bool> letGo_{};
  std::unique_ptr<DeadlineSource> silenceWatch_;  // made on the network thread

  FrameReport report_;
  bool reportDirty_ = false;
  SourceHandle reportTimer_;
};

}  // namespace kestrune
