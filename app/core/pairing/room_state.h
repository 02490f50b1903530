#pragma once
// What the pairing room's service itself keeps between two events on the control side (UI
// thread): the sockets, the pairing session, the settings and the relay. The player slots, the
// quick deck, the radar's lists and the outgoing queue are owned by their collaborators
// (player_slot_table.h, quick_deck_host.h, lan_radar_list.h, room_outgoing_queue.h). The frame path keeps its own state on the
// network thread (room_frame_path.h). Player tables are indexed by player number 1..8 (index 0
// unused). Every table fed from the network has a bound and ages out.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "app/core/pairing/announced_picture_limit.h"
#include "app/core/pairing/deck_button_item.h"
#include "app/core/pairing/room_transport.h"
#include "app/core/platform/timer_scheduler.h"
#include "core/src/cloud/hosted_backend.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/pad_shaping.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/pairing_qr_payload.h"
#include "core/src/protocol/lan_control_protocol.h"
#include "core/src/protocol/quick_deck_models.h"
#include "core/src/protocol/room_models.h"

namespace kestrune {

using RoomInstant = std::chrono::microseconds;  // monotonic time

// A pair hello the room took, by its tag: the same signed bytes are taken again only from the
// address they first came from, until the session that signed them stops pairing.
struct AcceptedPairHello {
  std::array<std::uint8_t, DsuPairingHandshakeCodec::kTagBytes> tag{};
  std::string address;
  std::int64_t validUntilMs = 0;
};

struct RoomState {
  static constexpr int kPlayers = 8;
  static constexpr int kPhoneDsuPort = 26760;
  static constexpr std::chrono::microseconds kKeepAliveRenewal{750'000};
  static constexpr std::chrono::microseconds kSubscriberLifetime{15'000'000};
  static constexpr std::size_t kMaxSubscribersPerPort = 32;
  // An emulator asks from one or two ports, or from one per pad it shows: room for two such on one
  // machine (emulators usually run on the desktop itself), and still most of the table for others.
  static constexpr std::size_t kMaxSubscribersPerAddress = 8;
  // Places on each DSU port only this machine's emulators (loopback, or one of the host's own
  // addresses) can take: other hosts together get the rest, however many addresses they ask from.
  static constexpr std::size_t kLocalSubscriberPlaces = kMaxSubscribersPerAddress;
  template <class T>
  using PerPlayer = std::array<T, kPlayers + 1>;

  // ---- life and settings ----
  std::optional<RoomInstant> lastTickAt;
  // Shared with the network thread, which reads it; the UI thread sends on it too.
  std::shared_ptr<RoomSocket> roomSocket;
  int roomSocketPort = 0;  // the port roomSocket is bound to
  int roomPort = 26759;
  int baseRelayPort = 26760;
  bool portsLoaded = false;
  // The DSU ports open on the network thread.
  std::set<int> relayPorts;
  // DSU ports the room needs and could not bind (another program holds them): emulators cannot
  // reach the room's players there, which the screens say.
  std::set<int> blockedRelayPorts;
  // The DSU port the last port change asked for and could not open: that change was not made.
  std::optional<int> refusedRelayPort;
  // The room port the last port change asked for and could not open: that change was not made.
  std::optional<int> refusedRoomPort;
  std::optional<DsuPairingSession> session;
  std::optional<DsuPairingSession> previousSession;
  std::string qrUri;
  std::string manualPairingAddress;
  PairingQrPayload payload;
  std::string encryptedQrToken;
  // Layouts kept for a slot but not sent (no phone was there to take them), by the slot's device id
  // ("#<player>" without one): the screens say so until the phone gets a layout.
  std::map<std::string, RemoteLayoutPreset> unsentLayouts;
  app::NativeGamepadPersona persona = app::NativeGamepadPersona::dualsense;
  std::optional<bool> virtualGamepadEnabled;
  bool roomSocketReady = false;
  int demoCounter = 0;
  // Mixed into the relay server ids; drawn once per run so emulators see one server throughout.
  std::uint32_t relayRunId = 0;
  // The ports last handed to the firewall check (room, base relay): asked again only on change.
  std::optional<std::pair<int, int>> firewallPortsAsked;
  // The firewall's answer for those ports: open, closed, or none until it comes.
  std::optional<bool> firewallPortsOpen;
  // The player's controller settings as the frame path applies them (and the virtual pads' rumble
  // here).
  PadShaping shaping;

  // ---- incoming ----
  LanControlDeduplicator deduplicator;

  // ---- players (the slots themselves are the PlayerSlotTable's) ----
  PerPlayer<std::vector<TimerHandle>> ackResendTimers;
  // Playing phones the frame path let go because they fell silent, until they are heard again.
  PerPlayer<bool> notHeard{};
  std::vector<AcceptedPairHello> acceptedHellos;
  // Codes a phone paired from (the screen then showed a fresh one), kept until their expiry plus
  // the hello grace only to answer a second phone that still uses one: it pairs from none of them.
  std::vector<DsuPairingSession> spentSessions;

  // ---- the desktop user, the radar and the relay ----
  std::optional<std::string> localDisplayName;
  std::optional<std::string> localAvatarUrl;
  std::optional<std::string> localCardBackgroundId;
  std::shared_ptr<HostedBackendRealtimeChannel> realtimeChannel;
  std::int64_t lastRealtimeBeaconMs = 0;
  // When a device beacon on the relay was last answered with a host beacon.
  std::optional<RoomInstant> lastRelayBeaconAnswer;
  // The picture addresses each sender named lately (a LAN address, "relay <device id>").
  AnnouncedPictureLimit announcedPictures;
  std::vector<TimerHandle> invitePulseTimers;
};

}  // namespace kestrune
