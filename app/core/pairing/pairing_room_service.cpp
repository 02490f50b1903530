#include "app/core/pairing/pairing_room_service.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "app/core/pairing/phone_ports.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

int clampInt(int value, int low, int high) { return std::clamp(value, low, high); }

// A room port on the relay ports would steal the emulators' datagrams.
int roomPortAvoidingRelay(int roomPort, int baseRelayPort) {
  if (roomPort == baseRelayPort || roomPort == baseRelayPort + 1) {
    return baseRelayPort == 1024 ? baseRelayPort + 2 : baseRelayPort - 1;
  }
  return roomPort;
}

std::optional<int> intInRange(const nlohmann::json& object, const char* key, int low, int high) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

PairingRoomService::PairingRoomService(NetworkInterfaceService& interfaces, NativeBridgeService& bridge,
                                       SecondScreenService& secondScreen, PairingRoomPlatform platform)
    : interfaces_(interfaces),
      localNetworks_([&interfaces] {
        const auto& lister = interfaces.subnetLister();
        return lister ? lister() : std::nullopt;
      }),
      bridge_(bridge),
      clock_(platform.clock),
      timers_(platform.timers),
      transport_(std::move(platform.transport)),
      store_(std::move(platform.store)),
      random_(std::move(platform.random)) {
  if (clock_ == nullptr) {
    ownedClock_ = std::make_unique<SystemClock>();
    clock_ = ownedClock_.get();
  }
  if (timers_ == nullptr) {
    ownedTimers_ = std::make_unique<GlibTimerScheduler>();
    timers_ = ownedTimers_.get();
  }
  if (!transport_) transport_ = std::make_shared<SystemRoomTransport>();
  outgoing_ = std::make_unique<RoomOutgoingQueue>(*timers_, [this] { return state_.roomSocket.get(); });
  if (!store_) store_ = StateStore::installed();

  std::array<std::uint8_t, 4> runId{};
  if (random_(runId)) {
    state_.relayRunId = std::uint32_t(runId[0]) | std::uint32_t(runId[1]) << 8 | std::uint32_t(runId[2]) << 16 |
                        std::uint32_t(runId[3]) << 24;
  }

  // Until the first initializeRoom the payload holds a fresh key and the loopback address.
  state_.payload.version = 1;
  state_.payload.hostName = interfaces_.hostDisplayName();
  state_.payload.hostIps = {"127.0.0.1"};
  state_.payload.port = state_.roomPort;
  state_.payload.sessionKey = PairingCryptoCodec::generateSessionKey(random_).value_or("");
  state_.payload.issuedAtMs = nowMs();

  loadPersistedPorts();
  state_.payload.port = state_.roomPort;
  state_.encryptedQrToken =
      PairingCryptoCodec::encodeQrUriFromPayload(state_.payload, nowMs(), qrCodec_, random_).value_or("");

  // The frame path's thread starts before any socket is bound: sockets are handed to it as they are.
  mailbox_ = std::make_shared<RoomMailbox>(g_main_context_get_thread_default() ? g_main_context_get_thread_default()
                                                                               : g_main_context_default());
  mailbox_->setReceiver(this);
  auto padSink = platform.padSink ? platform.padSink : hostPadFrameSink();
  auto stylusSink = platform.stylusSink ? platform.stylusSink : hostStylusSink();
  framePath_ = std::make_unique<RoomFramePath>(*clock_, mailbox_, std::move(padSink), state_.relayRunId,
                                               std::move(stylusSink));
  network_ = std::make_unique<RoomNetworkThread>();

  rumbleSubscription_ = bridge_.rumbleEvents().listen([this](const app::NativeRumbleEvent& event) {
    forwardRumbleToPhone(event);
  });
  secondScreen_ = std::make_unique<SecondScreenLink>(
      secondScreen, SecondScreenLink::RoomSide{
                        [this](int player, std::span<const std::uint8_t> bytes) { sendRawDatagramToPlayer(player, bytes); },
                        [this](const std::vector<int>& players, RoomFragmentSender::Datagrams datagrams) {
                          sendFrameToPlayers(players, std::move(datagrams));
                        },
                        [this]() -> std::optional<std::string> {
                          if (sessionKey().empty()) return std::nullopt;
                          return sessionKey();
                        },
                        [this] {
                          std::set<int> players;
                          for (const auto& slot : players_.slots()) {
                            if (slot.isConnected) players.insert(slot.playerNumber);
                          }
                          return players;
                        },
                        [this](const StylusTarget& target) {
                          network_->post([path = framePath_.get(), target] { path->setStylusTarget(target); });
                        }});

  state_.lastTickAt = now();
  tickTimer_ = timers_->periodic(std::chrono::duration_cast<std::chrono::milliseconds>(kTickInterval),
                                 [this] { tick(); });
}

PairingRoomService::~PairingRoomService() {
  *alive_ = false;
  networkWatch_.reset();
  // The frame path closes its sockets on its own thread, then the thread stops; what it left in the
  // mailbox is dropped.
  network_->runAndWait([this] { framePath_.reset(); });
  network_.reset();
  mailbox_->setReceiver(nullptr);
  secondScreen_.reset();
  tickTimer_.cancel();
  for (auto& timers : state_.ackResendTimers) timers.clear();
  outgoing_.reset();
}

// ---- settings -------------------------------------------------------------------------------

void PairingRoomService::applyPortCollisionRule() {
  state_.roomPort = roomPortAvoidingRelay(state_.roomPort, state_.baseRelayPort);
}

void PairingRoomService::loadPersistedPorts() {
  if (state_.portsLoaded) return;
  if (!store_) return;  // tried again at the next initializeRoom
  state_.portsLoaded = true;
  const auto result = store_->read(kSettingsKey);
  if (result.value && result.value->is_object()) {
    const nlohmann::json& map = *result.value;
    if (auto base = intInRange(map, "baseRelayPort", 1024, 65534)) state_.baseRelayPort = *base;
    if (auto room = intInRange(map, "roomPort", 1024, 65535)) state_.roomPort = *room;
    if (auto it = map.find("persona"); it != map.end() && it->is_string()) {
      for (int index = 0; auto persona = app::EnumFromIndex<app::NativeGamepadPersona>(index); ++index) {
        if (app::EnumValueName(*persona) == it->get<std::string>()) {
          state_.persona = *persona;
          break;
        }
      }
    }
    if (auto it = map.find("isVirtualGamepadEnabled"); it != map.end() && it->is_boolean()) {
      state_.virtualGamepadEnabled = it->get<bool>();
    }
    if (auto it = map.find("deckButtons"); it != map.end() && it->is_array() && !it->empty()) {
      std::vector<DeckButtonItem> buttons;
      int position = 0;
      for (const auto& element : *it) {
        const int index = position++;
        if (!element.is_object()) continue;
        const auto item = QuickDeckButtonItem::fromProtocolJson(nlohmann::ordered_json(element), index);
        if (!item) continue;
        const auto action = nativeDeckActionNamed(quick_deck_action::name(item->action));
        if (!action) continue;
        // Numbered by what was kept, so every button can be edited by its index.
        buttons.push_back({static_cast<int>(buttons.size()), *action, item->span, item->enabled});
      }
      if (!buttons.empty()) deck_.restoreButtons(std::move(buttons));
    }
  } else if (result.error) {
    g_log(log_domain::kRoom, G_LOG_LEVEL_WARNING, "room settings unreadable; defaults kept");
  }
  // Also after a partial or failed read: a colliding pair must never stay in effect.
  applyPortCollisionRule();
}

void PairingRoomService::savePersistedPorts() {
  state_.portsLoaded = true;
  if (!store_) return;
  nlohmann::ordered_json map;
  map["roomPort"] = state_.roomPort;
  map["baseRelayPort"] = state_.baseRelayPort;
  map["persona"] = std::string(app::EnumValueName(state_.persona));
  map["isVirtualGamepadEnabled"] = state_.virtualGamepadEnabled.value_or(false);
  auto buttons = nlohmann::ordered_json::array();
  for (const auto& button : deck_.buttons()) buttons.push_back(button.toProtocolJson());
  map["deckButtons"] = std::move(buttons);
  store_->write(kSettingsKey, nlohmann::json(map));
}

PairingRoomSnapshot PairingRoomService::updatePorts(int baseRelayPort, int roomPort) {
  const int base = clampInt(baseRelayPort, 1024, 65534);
  const int room = roomPortAvoidingRelay(clampInt(roomPort, 1024, 65535), base);
  const bool roomChanged = room != state_.roomPort;
  const bool relayChanged = base != state_.baseRelayPort;
  state_.refusedRelayPort.reset();
  state_.refusedRoomPort.reset();
  // The new DSU ports and the room port are opened before the old ones close. One that another
  // program holds leaves everything as it was: the emulators and the phones keep the ports they
  // use, and the saved settings keep them.
  std::vector<std::pair<int, std::unique_ptr<RoomSocket>>> opened;
  if (relayChanged) {
    for (int port : neededRelayPorts(base)) {
      if (state_.relayPorts.count(port)) continue;  // ours already; opened again below
      auto socket = bindRelaySocket(port);
      if (!socket) {
        g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "DSU port %d is in use by another program; ports unchanged", port);
        state_.refusedRelayPort = port;
        emit();
        return currentSnapshot();
      }
      opened.emplace_back(port, std::move(socket));
    }
  }
  // The room socket is opened anew when the room port changes, and also when the room runs on
  // another port than it was given (the one asked for was held when it started). A DSU port of
  // our own that the move frees is opened once the DSU sockets have closed, as before.
  std::unique_ptr<RoomSocket> openedRoom;
  if ((!state_.roomSocket || state_.roomSocketPort != room) && !state_.relayPorts.count(room)) {
    openedRoom = transport_->bind("0.0.0.0", static_cast<uint16_t>(room), roomSocketOptions());
    if (!openedRoom) {
      g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "room port %d is in use by another program; ports unchanged", room);
      state_.refusedRoomPort = room;
      emit();
      return currentSnapshot();
    }
  }
  state_.roomPort = room;
  state_.baseRelayPort = base;
  savePersistedPorts();
  if ((roomChanged || openedRoom) && state_.roomSocket) {
    network_->runAndWait([this] { framePath_->dropRoomSocket(); });
    fragmentSender_.dropAll();
    state_.roomSocket.reset();
  }
  if (openedRoom) adoptRoomSocket(std::move(openedRoom));
  if (relayChanged) {
    closeAllRelayPorts();
    for (auto& [port, socket] : opened) adoptRelaySocket(port, std::move(socket));
    syncInternalRelayPorts();
  }
  return initializeRoom();
}

// ---- the room socket and the session ----------------------------------------------------------

void PairingRoomService::bindRoomUdpSocket(int port) {
  if (state_.roomSocket) {
    state_.roomSocketReady = true;
    return;
  }
  const UdpBindOptions options = roomSocketOptions();
  auto socket = transport_->bind("0.0.0.0", static_cast<uint16_t>(port), options);
  if (!socket) {
    g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "room port %d busy; using a free port", port);
    socket = transport_->bind("0.0.0.0", 0, options);
  }
  if (!socket) {
    g_log(log_domain::kRoom, G_LOG_LEVEL_WARNING, "no room socket could be bound");
    state_.roomSocketReady = false;
    return;
  }
  adoptRoomSocket(std::move(socket));
}

UdpBindOptions PairingRoomService::roomSocketOptions() {
  // Reuse off: a second program on the room port must not split the phones' datagrams with us.
  return UdpBindOptions{.reuseAddress = false, .broadcast = true};
}

void PairingRoomService::adoptRoomSocket(std::shared_ptr<RoomSocket> socket) {
  state_.roomSocketPort = socket->localPort();
  state_.roomSocket = std::move(socket);
  state_.roomSocketReady = true;
  syncRoutes();
  listenToRoomSocket();
}

int PairingRoomService::boundRoomPort() const {
  return state_.roomSocket ? state_.roomSocketPort : 0;
}

std::vector<std::string> PairingRoomService::prioritizePhysicalLanIps(std::vector<std::string> addresses) {
  if (addresses.size() <= 1) return addresses;
  std::stable_partition(addresses.begin(), addresses.end(), [](const std::string& address) {
    return !(address.starts_with("192.168.56.") || address.starts_with("192.168.137."));
  });
  return addresses;
}

// Runs to the end without waiting on anything, so two callers (the user, a rotation, a port
// change) can never interleave their binds or their session replacement.
PairingRoomSnapshot PairingRoomService::initializeRoom(bool preserveConnectedPlayers, bool regenerateSessionKey) {
  (void)preserveConnectedPlayers;  // slots are never touched here
  loadPersistedPorts();
  // From its first start on, the room follows the machine's networks.
  if (!networkWatched_) {
    networkWatched_ = true;
    networkWatch_ = interfaces_.watch([this] { followNetworks(); });
  }
  const auto addresses = prioritizePhysicalLanIps(interfaces_.lanIpv4Addresses());
  const std::string primary = addresses.empty() ? "127.0.0.1" : addresses.front();
  const std::string hostName = interfaces_.hostDisplayName();

  bindRoomUdpSocket(state_.roomPort);
  ensureInternalRelayPort(state_.baseRelayPort);

  const int port = state_.roomSocket ? boundRoomPort() : state_.roomPort;
  // The firewall is asked for the ports in use, relay ports included, once per change: a rotation
  // every five minutes must not bring the privilege prompt back.
  const std::pair<int, int> ports{port, state_.baseRelayPort};
  if (state_.firewallPortsAsked != ports) {
    state_.firewallPortsAsked = ports;
    state_.firewallPortsOpen.reset();
    bridge_.setRoomUdpPorts(port, state_.baseRelayPort);
    bridge_.ensureRoomUdpPortsAllowedInFirewall([alive = std::weak_ptr<bool>(alive_), this, ports](bool open) {
      const auto token = alive.lock();
      // An answer for ports no longer in use tells nothing about the room.
      if (!token || !*token || state_.firewallPortsAsked != ports) return;
      state_.firewallPortsOpen = open;
      if (!open) g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "The firewall keeps the room's UDP ports closed");
      emit();
    });
  }

  const bool needsSession = !state_.session || regenerateSessionKey || state_.session->p != port ||
                            state_.session->ip != primary;
  if (needsSession) {
    auto fresh = DsuPairingSession::createForDesktopHost(primary, hostName, port, nowMs(), random_);
    if (fresh) {
      if (state_.session) state_.previousSession = std::move(state_.session);
      state_.session = std::move(fresh);
      state_.qrUri = qrCodec_.encodeDesktopQrUri(*state_.session, random_).value_or("");
      state_.manualPairingAddress = DsuPairingQrCodec::formatManualPairingAddress(*state_.session);
    } else {
      g_log(log_domain::kRoom, G_LOG_LEVEL_WARNING, "no secure randomness; the pairing session was not renewed");
    }
  }
  PairingQrPayload payload;
  payload.version = 1;
  payload.hostName = hostName;
  payload.hostIps = addresses;
  payload.port = port;
  if (state_.session) {
    payload.sessionKey = state_.session->sec;
    payload.issuedAtMs = state_.session->iat;
    payload.senderId = state_.session->cid;
    payload.expiresAtMs = state_.session->exp;
    payload.slot = state_.session->sl;
  } else {
    payload.sessionKey = state_.payload.sessionKey;
    payload.issuedAtMs = state_.payload.issuedAtMs;
  }
  state_.payload = std::move(payload);
  state_.encryptedQrToken = state_.qrUri;
  emit();
  return currentSnapshot();
}

void PairingRoomService::followNetworks() {
  if (!state_.session) return;  // not started: its start reads the addresses
  if (prioritizePhysicalLanIps(interfaces_.lanIpv4Addresses()) == state_.payload.hostIps) return;
  initializeRoom(/*preserveConnectedPlayers=*/true);
  g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "the machine's networks changed; the room is on %s",
        state_.payload.hostIps.empty() ? "" : state_.payload.hostIps.front().c_str());
}

PairingRoomSnapshot PairingRoomService::rotateSessionKey() { return initializeRoom(true, true); }

bool PairingRoomService::isAcceptedKey(const std::string& key) const {
  if (key.empty()) return false;
  if (key == state_.payload.sessionKey) return true;
  return state_.previousSession && key == state_.previousSession->sec &&
         !state_.previousSession->isExpired(nowMs() - kHelloGraceMs);
}

std::uint32_t PairingRoomService::sessionSenderId() const {
  return PairingCryptoCodec::deriveSessionSenderId(state_.payload.sessionKey);
}

bool PairingRoomService::isLoopbackOrHostAddress(const std::string& address) const {
  return kestrune::isLoopbackOrHostAddress(address, state_.payload.hostIps);
}

bool PairingRoomService::isOwnSocket(const UdpEndpoint& endpoint) const {
  const bool ownPort = (state_.roomSocket && endpoint.port == state_.roomSocketPort) ||
                       state_.relayPorts.count(endpoint.port) > 0;
  return ownPort && isLoopbackOrHostAddress(endpoint.address);
}

// ---- tick ---------------------------------------------------------------------------------------

void PairingRoomService::tick() {
  // What streamed up to now counts before anyone is found silent.
  mailbox_->drain();
  const RoomInstant current = now();
  const auto previous = std::exchange(state_.lastTickAt, current);
  if (!previous || current - *previous <= kTickGapLimit) {
    evictInactivePlayers(current);
  } else {
    // The clock jumped or the machine slept: every phone gets a fresh allowance.
    players_.renewEverySeen(current);
  }
  sendPhoneKeepAliveSubscriptions();
  // A DSU port another program held is tried again every second: once it is free the room serves
  // it, and the screens stop saying that emulators cannot hear the room.
  if (!state_.blockedRelayPorts.empty()) {
    const auto blocked = state_.blockedRelayPorts;
    syncInternalRelayPorts();
    if (state_.blockedRelayPorts != blocked) emit();
  }
  toFramePath([current](RoomFramePath& path) { path.tick(current); });
  tickLanRadar();
  // Nothing asks the host for telemetry while nothing shows it: it then starts no tools at all.
  if (players_.connectedCount() > 0 || deck_.liveValuesShown()) refreshLiveSystemTelemetry();
  // Tables fed from the network age out here as well as where they are read.
  players_.dropExpiredCooldowns(current);
  radar_.dropExpiredBeaconReplies(current);
  radar_.dropStale(nowMs());
  autoRotateSessionIfExpired();
}

void PairingRoomService::autoRotateSessionIfExpired() {
  if (state_.roomSocketReady && state_.session && state_.session->isExpired(nowMs())) initializeRoom(true, true);
}

// ---- snapshot and streams -----------------------------------------------------------------------

PairingRoomSnapshot PairingRoomService::currentSnapshot() const {
  PairingRoomSnapshot snapshot;
  snapshot.payload = state_.payload;
  snapshot.encryptedQrToken = state_.encryptedQrToken;
  snapshot.players.assign(players_.slots().begin(), players_.slots().end());
  snapshot.deckButtons = deck_.buttons();
  snapshot.liveState = deck_.liveState();
  snapshot.isRoomSocketReady = state_.roomSocketReady;
  snapshot.openRelayPorts.assign(state_.relayPorts.begin(), state_.relayPorts.end());
  snapshot.blockedRelayPorts.assign(state_.blockedRelayPorts.begin(), state_.blockedRelayPorts.end());
  snapshot.refusedRelayPort = state_.refusedRelayPort;
  snapshot.refusedRoomPort = state_.refusedRoomPort;
  for (const RoomPlayerSlot& slot : players_.slots()) {
    const auto unsent = state_.unsentLayouts.find(unsentLayoutKey(slot));
    if (unsent != state_.unsentLayouts.end() && unsent->second == slot.activeLayout) {
      snapshot.layoutsNotSent.push_back(slot.playerNumber);
    }
    if (slot.isConnected && state_.notHeard[slot.playerNumber]) snapshot.playersNotHeard.push_back(slot.playerNumber);
  }
  snapshot.lastTriggeredAction = deck_.lastTriggeredAction();
  for (const auto& entry : radar_.entries()) {
    const LanDiscoveredDevice& device = entry.second;
    const bool playing = std::any_of(players_.slots().begin(), players_.slots().end(), [&](const RoomPlayerSlot& slot) {
      return slot.isConnected && (slot.deviceId == device.deviceId || slot.remoteIp == device.localAddress);
    });
    if (!playing) snapshot.discoveredDevices.push_back(device);
  }
  snapshot.session = state_.session;
  snapshot.qrUri = state_.qrUri;
  snapshot.manualPairingAddress = state_.manualPairingAddress;
  const bool anyConnected = players_.connectedCount() > 0;
  if (!state_.roomSocketReady) {
    snapshot.lifecycle = PairingConnectionLifecycle::disconnected;
  } else if (state_.session && state_.session->isExpired(nowMs())) {
    snapshot.lifecycle = PairingConnectionLifecycle::expired;
  } else if (anyConnected) {
    snapshot.lifecycle = PairingConnectionLifecycle::connected;
  } else {
    snapshot.lifecycle = PairingConnectionLifecycle::waitingForConnection;
  }
  snapshot.roomPort = state_.roomPort;
  snapshot.baseRelayPort = state_.baseRelayPort;
  snapshot.persona = state_.persona;
  snapshot.isVirtualGamepadEnabled = isVirtualGamepadEnabled();
  snapshot.isFirewallPortOpen = state_.firewallPortsOpen;
  return snapshot;
}

void PairingRoomService::emit() {
  syncRoutes();
  if (!snapshots_.isClosed()) snapshots_.add(currentSnapshot());
}

// ---- the frame path ------------------------------------------------------------------------------

FrameRoutes PairingRoomService::currentRoutes() const {
  FrameRoutes routes;
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    const RoomPlayerSlot& slot = players_.slot(player);
    auto& route = routes.players[player];
    route.connected = slot.isConnected;
    route.remoteIp = slot.remoteIp;
    route.endpoint = players_.endpoint(player);
    route.listeningPort = players_.listeningPort(player);
    route.batteryPercent = slot.batteryPercent;
    // What the desktop knows of the phone's layout is the preset it gave the slot: the Wii Remote's
    // is the one held upright.
    route.portraitLayout = slot.activeLayout == RemoteLayoutPreset::wiiRemote;
  }
  routes.playerByServerId = players_.playerByServerId();
  routes.virtualGamepads = isVirtualGamepadEnabled();
  routes.roomPort = state_.roomPort;
  routes.boundRoomPort = boundRoomPort();
  routes.baseRelayPort = state_.baseRelayPort;
  routes.hostIps = state_.payload.hostIps;
  routes.keepAliveClientId = state_.session ? state_.session->cid : sessionSenderId();
  routes.cooldowns = players_.hasCooldowns();
  return routes;
}

void PairingRoomService::syncRoutes() {
  if (!network_) return;
  auto routes = currentRoutes();
  if (publishedRoutes_ == routes) return;
  publishedRoutes_ = routes;
  network_->post([path = framePath_.get(), routes = std::move(routes)]() mutable { path->setRoutes(std::move(routes)); });
}

void PairingRoomService::toFramePath(std::function<void(RoomFramePath&)> work) {
  syncRoutes();
  network_->post([path = framePath_.get(), work = std::move(work)] { work(*path); });
}

void PairingRoomService::setPadShaping(const PadShaping& shaping) {
  if (state_.shaping == shaping) return;
  state_.shaping = shaping;
  network_->post([path = framePath_.get(), shaping] { path->setShaping(shaping); });
}

std::size_t PairingRoomService::relaySubscriberCount(int port) {
  std::size_t count = 0;
  network_->runAndWait([&] { count = framePath_->subscriberCount(port); });
  return count;
}

void PairingRoomService::onForwardedDatagram(UdpDatagram&& datagram) {
  handleIncomingDatagram(std::move(datagram));
  syncRoutes();
}

void PairingRoomService::onFrameTakenForPlayer(int playerNumber, UdpDatagram&& datagram) {
  handlePadDatagram(datagram, playerNumber);
  syncRoutes();
}

void PairingRoomService::onPlayerTouch(int playerNumber, const DsuTouchPoint& touch) {
  // A touch of a player who has left since is not the player's any more.
  if (!players_.slot(playerNumber).isConnected) return;
  secondScreen_->handlePlayerTouch(playerNumber, touch);
}

void PairingRoomService::onPadFrameWithoutSink(const app::VirtualControllerFrame& frame) {
  if (isVirtualGamepadEnabled()) bridge_.pushControllerFrame(frame);
}

void PairingRoomService::onFrameReport(const FrameReport& report) {
  bool changed = false;
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    const auto& heard = report.players[player];
    if (!players_.slot(player).isConnected) continue;
    // The card says when the phone is not heard, and its latency again once it is.
    if (heard.silent || heard.streamed) {
      changed |= state_.notHeard[player] != heard.silent;
      state_.notHeard[player] = heard.silent;
    }
    if (!heard.streamed) continue;
    players_.noteSeenNoEarlierThan(player, heard.lastSeenAt);
    // Motion and ping change with every frame and are not worth a snapshot of their own.
    players_.setMotion(player, heard.gyro.x, heard.gyro.y, heard.gyro.z);
    if (heard.pingMs) players_.setPing(player, *heard.pingMs);
    if (!players_.isVerified(player)) {
      changed |= refreshStreamingSlot(player, std::nullopt, players_.slot(player).remoteIp);
    }
  }
  if (changed) emit();
}

void PairingRoomService::addConnectionEvent(bool isConnected, const RoomPlayerSlot& slot) {
  if (!connectionEvents_.isClosed()) connectionEvents_.add(PlayerConnectionEvent{isConnected, slot});
}

void PairingRoomService::addCrossDeviceEvent(DesktopCrossDeviceEvent event) {
  if (!crossDeviceEvents_.isClosed()) crossDeviceEvents_.add(std::move(event));
}

}  // namespace kestrune
