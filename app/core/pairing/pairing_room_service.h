#pragma once
// The pairing room: the one room UDP socket phones talk to, the pairing session behind the QR
// code, the eight player slots, the DSU server emulators read controllers from, and the relay of
// every controller frame to emulators, virtual gamepads and the second screen. One object per
// process; it has no dispose step in the application, but destroying it (tests) stops its network
// thread, closes its sockets and cancels its timers.
//
// Two threads. This class is the control side and runs on the UI thread (the GLib main loop it is
// made on): pairing, the slots, settings, pushes, the quick deck, the radar, invites and the
// realtime relay. The frame path (RoomFramePath) runs on the room's own network thread: the room
// socket's reading, the pad data of playing phones, the DSU server and its subscribers, the
// keep-alives and the hand-off to the virtual pads. The control side publishes routes (who plays
// from where) and sends commands through the network thread's queue; the frame path answers
// through a mailbox with what it cannot decide alone and, at most ~30 times a second, what
// streamed. Nothing on the frame path waits for the UI thread.
//
// The control side routes; what it keeps is split by who owns it. Collaborators own their state
// behind their own interfaces, all on the UI thread: PlayerSlotTable (the slots, which device,
// server id and endpoint drives which player, remembered profiles, cooldowns), QuickDeckHost (the
// deck, its live values and what each phone was sent), LanRadarList (phones heard lately, beacon
// answers) and RoomOutgoingQueue (the room socket's queued sends). The service keeps the pairing
// session, the sockets and settings in RoomState. Its functions are split by concern over
// pairing_room_service.cpp (life, settings, session, tick), room_datagram_dispatch.cpp,
// pair_hello_handling.cpp, pad_data_intake.cpp (the first frames of a phone), player_slots.cpp
// and others.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/pairing/lan_radar_list.h"
#include "app/core/pairing/local_network_gate.h"
#include "app/core/pairing/pad_frame_sink.h"
#include "app/core/pairing/pairing_room_snapshot.h"
#include "app/core/pairing/player_slot_table.h"
#include "app/core/pairing/quick_deck_host.h"
#include "app/core/pairing/room_fragment_sender.h"
#include "app/core/pairing/room_frame_path.h"
#include "app/core/pairing/room_mailbox.h"
#include "app/core/pairing/room_outgoing_queue.h"
#include "app/core/pairing/room_network_thread.h"
#include "app/core/pairing/room_state.h"
#include "app/core/pairing/room_transport.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/timer_scheduler.h"
#include "app/core/pairing/second_screen_link.h"
#include "app/core/state/broadcast_stream.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/storage/state_store.h"
#include "core/src/pairing/dsu_network_utils.h"
#include "core/src/pairing/local_networks.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "core/src/pairing/dsu_pairing_qr_codec.h"
#include "core/src/pairing/secure_random.h"

namespace kestrune {

class SecondScreenService;

// Calls `changed` on the main loop it was made on whenever the machine's networks change (an
// interface or an address comes or goes), until the handle it returns is dropped.
using NetworkChangeWatcher = std::function<std::shared_ptr<void>(std::function<void()> changed)>;
// GIO's network monitor ("network-changed"; netlink on Linux).
std::shared_ptr<void> watchSystemNetworks(std::function<void()> changed);

// The host's network interfaces, their subnets and its name, as the room reads them, and word of
// their changes.
class NetworkInterfaceService {
 public:
  NetworkInterfaceService(NetworkInterfaceLister lister = DsuNetworkUtils::systemInterfaces,
                          HostNameReader hostName = DsuNetworkUtils::systemHostName,
                          LocalSubnetLister subnets = LocalNetworks::systemSubnets,
                          NetworkChangeWatcher watcher = watchSystemNetworks)
      : lister_(std::move(lister)),
        hostName_(std::move(hostName)),
        subnets_(std::move(subnets)),
        watcher_(std::move(watcher)) {}
  NetworkInterfaceService(NetworkInterfaceLister lister, HostNameReader hostName, NetworkChangeWatcher watcher)
      : NetworkInterfaceService(std::move(lister), std::move(hostName), LocalNetworks::systemSubnets,
                                std::move(watcher)) {}
  std::vector<std::string> lanIpv4Addresses() const { return DsuNetworkUtils::discoverLanIpv4Addresses(lister_); }
  std::string hostDisplayName() const { return DsuNetworkUtils::resolveHostDisplayName(hostName_); }
  // The lister of the networks the room answers joins and pair hellos from (besides loopback).
  const LocalSubnetLister& subnetLister() const { return subnets_; }
  // See NetworkChangeWatcher; null when nothing watches.
  std::shared_ptr<void> watch(std::function<void()> changed) const {
    return watcher_ ? watcher_(std::move(changed)) : nullptr;
  }

 private:
  NetworkInterfaceLister lister_;
  HostNameReader hostName_;
  LocalSubnetLister subnets_;
  NetworkChangeWatcher watcher_;
};

// What the room runs on besides its collaborators. Tests hand in manual time, a recording
// transport, a private store and a pad sink of their own.
struct PairingRoomPlatform {
  const Clock* clock = nullptr;        // SystemClock when null; read from the network thread too
  TimerScheduler* timers = nullptr;    // GLib timers when null (UI thread)
  std::shared_ptr<RoomTransport> transport;  // the machine's sockets when null
  std::shared_ptr<StateStore> store;   // the installed store when null
  SecureRandomSource random = systemSecureRandom;
  // Where the network thread hands virtual pad frames: the host's direct path when null (while the
  // host has one registered); frames it does not take go through the bridge messages.
  std::shared_ptr<PadFrameSink> padSink;
  // Where the network thread hands the second screen's stylus strokes: the host's direct path when
  // null (while the host has one registered); otherwise touches go to the second-screen service.
  std::shared_ptr<StylusSink> stylusSink;
};

class PairingRoomService : private RoomMailbox::Receiver {
 public:
  static constexpr const char* kSettingsKey = "kestrune_desktop_custom_ports_v1";
  static constexpr int kDefaultRoomPort = 26759;
  static constexpr int kDefaultBaseRelayPort = 26760;
  static constexpr int kPhoneDsuPort = RoomState::kPhoneDsuPort;
  static constexpr std::chrono::microseconds kTickInterval{1'000'000};
  static constexpr std::chrono::microseconds kTickGapLimit{2'500'000};
  static constexpr std::chrono::microseconds kEvictAfter{12'000'000};
  static constexpr std::chrono::microseconds kDisconnectCooldown = PlayerSlotTable::kDisconnectCooldown;
  static constexpr std::chrono::microseconds kSubscriberLifetime = RoomState::kSubscriberLifetime;
  static constexpr std::chrono::microseconds kKeepAliveRenewal = RoomState::kKeepAliveRenewal;
  static constexpr std::int64_t kHelloGraceMs = 60'000;
  static constexpr std::size_t kMaxOutgoingQueue = RoomOutgoingQueue::kMaxQueued;
  static constexpr std::size_t kMaxRememberedDevices = PlayerSlotTable::kMaxRememberedDevices;
  static constexpr std::size_t kMaxDiscoveredDevices = LanRadarList::kMaxDevices;
  static constexpr std::size_t kMaxKnownDeviceIds = PlayerSlotTable::kMaxKnownDeviceIds;
  static constexpr std::size_t kMaxSubscribersPerPort = RoomState::kMaxSubscribersPerPort;
  static constexpr std::size_t kMaxSubscribersPerAddress = RoomState::kMaxSubscribersPerAddress;
  static constexpr std::size_t kMaxAcceptedHellos = 64;
  static constexpr std::size_t kMaxSpentSessions = 8;
  static constexpr std::size_t kMaxBeaconReplySources = LanRadarList::kMaxBeaconReplySources;
  static constexpr std::chrono::microseconds kBeaconReplyInterval = LanRadarList::kBeaconReplyInterval;
  static constexpr std::chrono::microseconds kDeckRepeatInterval = QuickDeckHost::kRepeatInterval;
  // pingMs of a slot without a measurement yet.
  static constexpr double kNoPing = 0;
  static constexpr std::size_t kMaxCooldowns = PlayerSlotTable::kMaxCooldowns;
  static constexpr std::int64_t kDiscoveredLifetimeMs = LanRadarList::kLifetimeMs;

  PairingRoomService(NetworkInterfaceService& interfaces, NativeBridgeService& bridge, SecondScreenService& secondScreen,
                     PairingRoomPlatform platform = {});
  ~PairingRoomService() override;
  PairingRoomService(const PairingRoomService&) = delete;
  PairingRoomService& operator=(const PairingRoomService&) = delete;

  // ---- life and settings ----
  // Binds the room socket and the base relay port when they are not bound, and makes a new session
  // when there is none, when asked, or when the port or primary address changed. Never touches
  // the slots: connected players stay connected.
  PairingRoomSnapshot initializeRoom(bool preserveConnectedPlayers = false, bool regenerateSessionKey = false);
  // A new session and QR code; the old one still pairs for 60 s after its expiry.
  PairingRoomSnapshot rotateSessionKey();
  PairingRoomSnapshot updatePorts(int baseRelayPort, int roomPort);
  PairingRoomSnapshot currentSnapshot() const;
  BroadcastStream<PairingRoomSnapshot>& snapshots() { return snapshots_; }
  BroadcastStream<PlayerConnectionEvent>& connectionEvents() { return connectionEvents_; }
  BroadcastStream<DesktopCrossDeviceEvent>& crossDeviceEvents() { return crossDeviceEvents_; }

  // ---- slots ----
  PairingRoomSnapshot disconnectPlayer(int playerNumber, bool forgetDevice = false);
  // True when anybody was evicted.
  bool evictInactivePlayers(RoomInstant now);
  PairingRoomSnapshot swapPlayers(int playerA, int playerB);
  PairingRoomSnapshot simulateFriendJoinOrReconnect();

  // ---- DSU and phones ----
  // The tick's renewal: every phone whose subscription is due (on the network thread), and the
  // reserved slots' phones.
  void sendPhoneKeepAliveSubscriptions();
  void sendRawDatagramToPlayer(int playerNumber, std::span<const std::uint8_t> bytes);
  // A second-screen frame to the players' phones, from the fragment sender's thread.
  void sendFrameToPlayers(const std::vector<int>& playerNumbers, RoomFragmentSender::Datagrams datagrams);
  // The server id the DSU server reports on `port`.
  std::uint32_t relayServerIdForPort(int port) const;
  // The slots a DSU request names: all four for flags 0, else the slot and/or the MAC's slot.
  static std::vector<int> resolveTargetRelaySlots(const DsuClientRequest& request) {
    return RoomFramePath::resolveTargetRelaySlots(request);
  }
  // The player's controller settings, applied from the next frame on to what emulators and the
  // virtual pads get, and to rumble.
  void setPadShaping(const PadShaping& shaping);
  // Emulators subscribed on a DSU port, as the network thread has them now.
  std::size_t relaySubscriberCount(int port);

  // The room socket's bound port, 0 without one.
  int boundRoomPort() const;
  // The session key phones must use (the payload's).
  const std::string& sessionKey() const { return state_.payload.sessionKey; }

  // Names and models that carry no information ("Player 2", "Kestrune Mobile", blank).
  static bool isGenericPlayerName(const std::optional<std::string>& name) {
    return PlayerSlotTable::isGenericPlayerName(name);
  }
  static bool isGenericModelName(const std::optional<std::string>& model) {
    return PlayerSlotTable::isGenericModelName(model);
  }
  // Physical LAN addresses first; host-only adapters (192.168.56., 192.168.137.) last.
  static std::vector<std::string> prioritizePhysicalLanIps(std::vector<std::string> addresses);

  // ---- output mode, pushes and the local profile (room_output_mode.cpp, room_pushes.cpp) ----
  using SnapshotDone = std::function<void(const PairingRoomSnapshot&)>;
  // Mounts or unmounts the virtual gamepads, then stores and saves the mode and tells every phone.
  // Virtual gamepads the host cannot make are not turned on: the room stays on DSU only, saves
  // nothing, tells every phone the mode in use and says why (DesktopOutputModeRefusedEvent).
  // `triggeredByPlayerNumber` names the player whose phone asked for the change.
  void configureOutputMode(std::optional<bool> isVirtualGamepadEnabled,
                           std::optional<app::NativeGamepadPersona> persona,
                           std::optional<int> triggeredByPlayerNumber = std::nullopt, SnapshotDone done = nullptr);
  PairingRoomSnapshot pushLayoutToPlayer(int playerNumber, RemoteLayoutPreset preset);
  PairingRoomSnapshot pushCustomLayoutToPlayer(int playerNumber, const CockpitLayoutConfig& config,
                                               const std::optional<std::string>& layoutSlug);
  PairingRoomSnapshot pushCockpitThemeToPlayer(int playerNumber, const CockpitThemeModel& theme, bool embedLayout);
  // The signed-in desktop user's own name, avatar and card; a null argument keeps its value.
  PairingRoomSnapshot updateLocalPlayerAppearance(const std::optional<std::string>& avatarUrl,
                                                  const std::optional<std::string>& cardBackgroundId,
                                                  const std::optional<std::string>& displayName);
  PairingRoomSnapshot clearLocalPlayerAppearance();

  // ---- quick deck (quick_deck_service.cpp) ----
  PairingRoomSnapshot setDeckWidgetSpan(int slotIndex, QuickDeckWidgetSpan span);
  PairingRoomSnapshot setDeckButtonAction(int index, app::NativeDeckActionType action);
  PairingRoomSnapshot swapDeckButtons(int a, int b);
  // Runs the action on the desktop, refreshes the live values and sends the deck to the phones.
  void triggerDeckAction(app::NativeDeckActionType action, SnapshotDone done = nullptr);
  // The deck to every phone with an endpoint; `notifyUser` (the user asked for it) raises
  // DesktopQuickDeckSyncedEvent and sends even to a phone that has this deck already.
  PairingRoomSnapshot pushDeckConfigToPhones(bool notifyUser = false);
  // The live values (volume, media, CPU) are gathered only while something shows them: a phone in
  // the room, or a screen that says so here (counted: each `true` needs its `false`). Turning one
  // on refreshes them at once.
  void setLiveValuesShown(bool shown);

  // ---- LAN radar, invites and the realtime relay (lan_radar.cpp, room_invites.cpp, realtime_relay.cpp) ----
  static constexpr const char* kRealtimeTopic = "realtime:kestrune_lan_bridge";
  static constexpr const char* kRealtimeEvent = "lan_signal";
  static constexpr std::int64_t kRealtimeBeaconIntervalMs = 2'500;
  // How long an invite waits for the relay channel's join before it is dropped.
  static constexpr RoomInstant kRelayInviteWait = std::chrono::seconds(10);
  // Device beacons heard on the relay are answered with a host beacon at most this often, however
  // many ids send them: every desktop on the shared channel answers, so each answer is multiplied.
  static constexpr RoomInstant kRelayBeaconAnswerInterval = std::chrono::seconds(5);
  static constexpr int kPhoneRoomPort = 26759;
  // Reserves a slot for a phone the radar lists and calls it in, on the LAN and through the relay.
  void inviteDiscoveredDevice(const LanDiscoveredDevice& device, std::optional<int> preferredSlot = std::nullopt,
                              SnapshotDone done = nullptr);
  // The first of the phone's addresses on one of the host's /24 networks (not the host's own).
  static std::optional<std::string> findMatchingLanIp(const std::vector<std::string>& hostIps,
                                                      const std::vector<std::string>& remoteIps);
  // 255.255.255.255 and the x.y.z.255 of every non-loopback host address, each once.
  static std::vector<std::string> lanBeaconBroadcastTargets(const std::vector<std::string>& hostIps);

 private:
  struct PhoneIdentity {
    std::optional<std::string> avatarUrl;
    std::optional<std::string> cardBackgroundId;
    std::string playerName;
  };
  using Continuation = std::function<void()>;

  // life (pairing_room_service.cpp)
  RoomInstant now() const { return clock_->monotonicNow(); }
  // What the frame path needs of the slots, built from the state as it is now.
  FrameRoutes currentRoutes() const;
  // Publishes the routes to the frame path when they changed.
  void syncRoutes();
  // Runs `work` on the frame path after the routes as they are now.
  void toFramePath(std::function<void(RoomFramePath&)> work);
  // The mailbox's deliveries (UI thread).
  void onForwardedDatagram(UdpDatagram&& datagram) override;
  void onFrameTakenForPlayer(int playerNumber, UdpDatagram&& datagram) override;
  void onPlayerTouch(int playerNumber, const DsuTouchPoint& touch) override;
  void onFrameReport(const FrameReport& report) override;
  void onPadFrameWithoutSink(const app::VirtualControllerFrame& frame) override;
  std::int64_t nowMs() const { return clock_->wallMillisSinceEpoch(); }
  void emit();
  void loadPersistedPorts();
  void savePersistedPorts();
  void applyPortCollisionRule();
  void bindRoomUdpSocket(int port);
  // Makes `socket` the room socket and listens on it.
  void adoptRoomSocket(std::shared_ptr<RoomSocket> socket);
  static UdpBindOptions roomSocketOptions();
  void tick();
  void autoRotateSessionIfExpired();
  // The machine's networks changed: a started room takes its new addresses (a new code when its
  // first address changed; the beacons go where the addresses now are). Connected phones stay.
  void followNetworks();
  void addConnectionEvent(bool isConnected, const RoomPlayerSlot& slot);
  void addCrossDeviceEvent(DesktopCrossDeviceEvent event);
  bool isLoopbackOrHostAddress(const std::string& address) const;
  // One of the room's own sockets (the room port or a relay port on this machine): the room never
  // sends there, or a request it answers could make it answer itself without end.
  bool isOwnSocket(const UdpEndpoint& endpoint) const;
  // The current key, or the previous one within its hello grace.
  bool isAcceptedKey(const std::string& key) const;
  std::uint32_t sessionSenderId() const;

  // dispatch (room_datagram_dispatch.cpp)
  void listenToRoomSocket();
  void handleIncomingDatagram(UdpDatagram&& datagram);
  void handleLanControlMessage(const LanControlMessage& message, const UdpEndpoint& source);
  void handlePhoneBeacon(const LanDeviceBeaconMessage& beacon, const UdpEndpoint& source);
  void handleJoin(const LanControlJoinMessage& join, const UdpEndpoint& source);
  void handleLeave(const LanControlLeaveMessage& leave, const UdpEndpoint& source, bool keyOk);
  void handleSecondScreenControl(const LanSecondScreenControlMessage& message, const UdpEndpoint& source, bool keyOk);
  void sendDirect(std::span<const std::uint8_t> bytes, const UdpEndpoint& to);
  // Through the outgoing queue, unless it is addressed to nobody or to one of the room's own sockets.
  void enqueueOrSendDatagram(std::vector<std::uint8_t> bytes, const UdpEndpoint& to);

  // pair hello (pair_hello_handling.cpp)
  void handlePairHelloDatagram(const UdpDatagram& datagram);
  // False for a verified hello whose very bytes were taken before from another address.
  bool isFirstSightOrSameSender(const UdpDatagram& datagram, std::int64_t validUntilMs);
  void handlePairHello(const DsuParsedPairHello& hello, const UdpEndpoint& source, const DsuPairingSession& session);
  // Tells the desktop that a phone was turned away from the full room: once per phone and minute,
  // however often it asks.
  void tellRoomFull(const std::string& deviceId, const std::string& playerName);
  // The hello's phone (its DSU id) plays from another address: a second phone on the code the
  // playing one paired from, or a replay of the playing one's hello.
  bool playsElsewhere(const DsuParsedPairHello& hello, const UdpEndpoint& source) const;
  // A hello on a code another phone already paired from: refused as the full room refuses (the
  // pair ack's only refusal), and the desktop is told once per address and minute.
  void refuseSpentCode(const DsuParsedPairHello& hello, const UdpEndpoint& source, const DsuPairingSession& session);
  void sendPairAck(const std::vector<std::uint8_t>& ack, const std::string& address, const std::vector<int>& ports);
  void cancelAckResends(int playerNumber);

  // DSU ports and keep-alives (dsu_relay_ports.cpp); the server itself runs on the network thread
  void ensureInternalRelayPort(int port);
  // A DSU socket on the port (the wildcard address, else loopback); none while another program holds it.
  std::unique_ptr<RoomSocket> bindRelaySocket(int port);
  void adoptRelaySocket(int port, std::unique_ptr<RoomSocket> socket);
  // The DSU ports the room serves at `base`: the base, and the next one while one of players 5..8
  // is connected or reserved.
  std::vector<int> neededRelayPorts(int base) const;
  void syncInternalRelayPorts();
  void closeRelayPort(int port);
  void closeAllRelayPorts();
  void forwardRumbleToPhone(const app::NativeRumbleEvent& event);
  std::vector<std::uint8_t> keepAliveRequest() const;
  // Asks the frame path to subscribe again to the phone's pad data (see RoomFramePath).
  void renewKeepAlive(int playerNumber, bool force);
  // Where a phone is reached: its endpoint, its listening port and, on another machine, the
  // well-known ports; each once.
  std::vector<int> phonePortsFor(const UdpEndpoint& endpoint, int listeningPort) const;

  // pad intake (pad_data_intake.cpp): frames the frame path could not route on its own
  // `relayedFor`: the player the frame path already relayed the frame for (0: none).
  void handlePadDatagram(const UdpDatagram& datagram, int relayedFor = 0);
  void handlePadFrame(int playerNumber, const DsuParsedPadPacket& packet, const UdpEndpoint& source, bool relayed);
  // Rebuilds a streaming slot from what is remembered of its phone; true when the snapshot changes.
  bool refreshStreamingSlot(int playerNumber, std::optional<std::uint32_t> serverId,
                            const std::optional<std::string>& address);
  std::optional<int> resolvePlayerForPadPacket(const DsuParsedPadPacket& packet, const UdpEndpoint& source);

  // slots (player_slots.cpp)
  // "DSU-" and the phone's DSU server id in 8 upper-case hexadecimal digits.
  static std::string dsuDeviceIdOf(std::uint32_t serverId);
  static PhoneIdentity reconcileIncomingPhoneIdentity(const std::optional<std::string>& avatarUrl,
                                                      const std::optional<std::string>& cardBackgroundId,
                                                      const std::string& playerName);
  // A slot taken over by another device: the previous device no longer reaches it, nor do its
  // acks, and the frame path forgets the player's phone.
  void releaseSlotFromOtherDevices(int playerNumber, const std::string& newDeviceId);
  void assignOrRestoreDevice(const std::string& deviceId, const std::optional<std::string>& deviceModelName,
                             const std::optional<std::string>& playerName, const std::string& remoteIp,
                             const std::optional<std::string>& avatarUrl, std::optional<int> batteryPercent,
                             const std::optional<std::string>& cardBackgroundId, Continuation then);
  void clearPlayerRuntime(int playerNumber);
  void mountInNativeBridge(const std::string& deviceId, const std::string& playerName, int playerNumber,
                           Continuation then);
  // The same, telling whether the gamepad was made (true while virtual gamepads are off).
  void mountInNativeBridge(const std::string& deviceId, const std::string& playerName, int playerNumber,
                           std::function<void(bool)> then);
  void syncMountedSlotInNativeBridge(int playerNumber);
  bool isVirtualGamepadEnabled() const { return state_.virtualGamepadEnabled.value_or(false); }
  // The "joined" notice, queued to the phone's endpoint and listening port.
  void sendPlayerAssignmentNotice(int playerNumber);
  // Runs `body` later only while the room still exists.
  std::function<void(bool)> guarded(Continuation body);

  // output mode and pushes (room_output_mode.cpp, room_pushes.cpp)
  void handleOutputModeRequest(const LanControlOutputModeMessage& request, const UdpEndpoint& source);
  // Mounts every connected player's gamepad from `playerNumber` on; `then` hears whether all were
  // made (the first that was not ends the walk).
  void mountConnectedSlotsFrom(int playerNumber, std::function<void(bool)> then);
  // Direct to the player's endpoint and to its listening port when that differs; false without both.
  bool sendDirectToPlayer(int playerNumber, std::span<const std::uint8_t> bytes);
  // Records whether the player's slot layout reached its phone (a push or the joined notice).
  void noteLayoutDelivery(int playerNumber, bool delivered);
  static std::string unsentLayoutKey(const RoomPlayerSlot& slot);
  void pushProfileAppearanceToPhones();

  // quick deck (quick_deck_service.cpp)
  void handleDeckTrigger(const LanControlDeckTriggerMessage& trigger, const UdpEndpoint& source);
  void refreshLiveSystemTelemetry(Continuation then = nullptr);
  PairingRoomSnapshot finishDeckEdit();
  // The deck to one player's phone (its endpoint, listening port and the phone DSU port); unless
  // `always`, not when that phone got the same bytes within kDeckRepeatInterval.
  void sendDeckToPlayer(int playerNumber, const std::vector<std::uint8_t>& body, bool always);
  // The deck to the phone that just joined or asked for it.
  void pushDeckConfigToPlayer(int playerNumber);

  // radar, invites, relay (lan_radar.cpp, room_invites.cpp, realtime_relay.cpp)
  void tickLanRadar();
  // A phone heard through a LAN or relay beacon: remembered, its slot refreshed when it plays from
  // `address`, listed on the radar otherwise. Ignored when a slot holds its id from elsewhere.
  // `onRelay`: heard on the relay channel, where `address` is only the sender's claim.
  enum class PhoneSighting { ignored, playing, listed };
  PhoneSighting notePhoneSighting(const std::string& deviceId, const std::string& address,
                         const std::optional<std::string>& avatarUrl,
                         const std::optional<std::string>& cardBackgroundId, const std::string& playerName,
                         const std::string& model, int listeningPort, int battery, bool onRelay);
  void ensureRealtimeLanBridge();
  void broadcastRealtimeHostBeacon(int roomPort);
  void handleRealtimeLanSignal(const nlohmann::ordered_json& payload);
  void broadcastRealtimeLanInvite(const LanDiscoveredDevice& device, int playerNumber, int roomPort,
                                  std::int64_t seq);
  void sendInvitePulse(const std::string& address, const std::vector<int>& ports, const std::vector<std::uint8_t>& invite);

  NetworkInterfaceService& interfaces_;
  // The room's boundary: joins, pair hellos and every other datagram the frame path hands over are
  // taken only from the host's own networks and loopback.
  LocalNetworkGate localNetworks_;
  NativeBridgeService& bridge_;
  std::unique_ptr<Clock> ownedClock_;
  std::unique_ptr<TimerScheduler> ownedTimers_;
  const Clock* clock_;
  TimerScheduler* timers_;
  std::shared_ptr<RoomTransport> transport_;
  std::shared_ptr<StateStore> store_;
  SecureRandomSource random_;
  DsuPairingQrCodec qrCodec_;

  RoomState state_;
  PlayerSlotTable players_;
  std::unique_ptr<RoomOutgoingQueue> outgoing_;
  QuickDeckHost deck_;
  LanRadarList radar_;
  BroadcastStream<PairingRoomSnapshot> snapshots_;
  BroadcastStream<PlayerConnectionEvent> connectionEvents_;
  BroadcastStream<DesktopCrossDeviceEvent> crossDeviceEvents_;
  std::unique_ptr<SecondScreenLink> secondScreen_;
  StreamSubscription rumbleSubscription_;
  TimerHandle tickTimer_;
  std::shared_ptr<void> networkWatch_;  // followNetworks while it lives
  bool networkWatched_ = false;         // asked for at the first start
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The frame path and its thread; the frame path is made here and dies on its own thread.
  std::shared_ptr<RoomMailbox> mailbox_;
  std::unique_ptr<RoomNetworkThread> network_;
  std::unique_ptr<RoomFramePath> framePath_;
  std::optional<FrameRoutes> publishedRoutes_;
  RoomFragmentSender fragmentSender_;
  // The phone the desktop was last told of as turned away, and when.
  std::string roomFullTold_;
  std::optional<RoomInstant> roomFullToldAt_;
  // Addresses told about lately (a minute), at most a few.
  std::map<std::string, RoomInstant> spentCodeTold_;
};

}  // namespace kestrune
