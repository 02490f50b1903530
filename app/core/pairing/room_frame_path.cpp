// The frame path's sockets and intake: a datagram on the room socket is either a controller frame
// of a routed phone, taken here from top to bottom (credited, relayed, handed to the virtual pad
// and the second screen), or something the control side decides on, handed over through the
// mailbox. Keep-alive subscriptions to the phones go out from here too.
#include "app/core/pairing/room_frame_path.h"

#include <glib.h>

#include <algorithm>
#include <atomic>

#include "app/core/pairing/phone_ports.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

// `s` as the virtual pads read it: motion already in the pad's axes (see turnIntoPadAxes).
app::VirtualControllerFrame toVirtualControllerFrame(int playerNumber, const DsuPadState& s) {
  app::VirtualControllerFrame frame;
  frame.playerNumber = playerNumber;
  frame.buttonMask1 = s.buttons1();
  frame.buttonMask2 = s.buttons2();
  frame.homeButton = s.homePressed();
  frame.touchClickButton = s.touchButtonPressed();
  frame.leftStickX = s.leftStickX();
  frame.leftStickY = s.leftStickY();
  frame.rightStickX = s.rightStickX();
  frame.rightStickY = s.rightStickY();
  frame.l2Analog = s.analogL2();
  frame.r2Analog = s.analogR2();
  frame.gyroPitch = s.gyroscope().x;
  frame.gyroYaw = s.gyroscope().y;
  frame.gyroRoll = s.gyroscope().z;
  frame.accelX = s.accelerometer().x;
  frame.accelY = s.accelerometer().y;
  frame.accelZ = s.accelerometer().z;
  frame.timestampUs = s.motionTimestampUs();
  frame.touch1Active = s.touch1().active;
  frame.touch1Id = s.touch1().id;
  frame.touch1X = s.touch1().x;
  frame.touch1Y = s.touch1().y;
  frame.touch2Active = s.touch2().active;
  frame.touch2Id = s.touch2().id;
  frame.touch2X = s.touch2().x;
  frame.touch2Y = s.touch2().y;
  return frame;
}

// Raises a socket's receive buffer and says once per run what the kernel granted (it caps the
// request at net.core.rmem_max).
void raiseReceiveBuffer(RoomSocket& socket, const char* what) {
  static std::atomic<bool> logged{false};
  const int granted = socket.raiseReceiveBuffer(RoomFramePath::kReceiveBufferBytes);
  if (granted > 0 && !logged.exchange(true)) {
    g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "%s receive buffer: asked for %d KiB, the kernel granted %d KiB", what,
          RoomFramePath::kReceiveBufferBytes / 1024, granted / 1024);
  }
}

}  // namespace

RoomFramePath::RoomFramePath(const Clock& clock, std::shared_ptr<RoomMailbox> mailbox,
                             std::shared_ptr<PadFrameSink> padSink, std::uint32_t relayRunId,
                             std::shared_ptr<StylusSink> stylusSink)
    : clock_(clock),
      mailbox_(std::move(mailbox)),
      padSink_(std::move(padSink)),
      relayRunId_(relayRunId),
      stylusSink_(std::move(stylusSink)) {
}

RoomFramePath::~RoomFramePath() {
  // A finger still down when the room goes would leave the button pressed.
  for (const StylusStroke& lift : stylus_.releaseAll(stylusTarget_.windowId)) stroke(lift);
  dropRoomSocket();
  for (auto& [port, relay] : relayPorts_) relay.socket->setReceiveHandler(nullptr);
}

// ---- sockets and routes -------------------------------------------------------------------------

void RoomFramePath::setRoutes(FrameRoutes routes) { routes_ = std::move(routes); }

void RoomFramePath::adoptRoomSocket(std::shared_ptr<RoomSocket> socket) {
  dropRoomSocket();
  roomSocket_ = std::move(socket);
  if (!roomSocket_) return;
  raiseReceiveBuffer(*roomSocket_, "room socket");
  roomSocket_->setReceiveHandler([this](UdpDatagram&& datagram) { handleRoomDatagram(std::move(datagram)); });
}

void RoomFramePath::dropRoomSocket() {
  if (roomSocket_) roomSocket_->setReceiveHandler(nullptr);
  roomSocket_.reset();
}

void RoomFramePath::adoptRelaySocket(int port, std::shared_ptr<RoomSocket> socket) {
  if (!socket) return;
  raiseReceiveBuffer(*socket, "DSU socket");
  socket->setReceiveHandler([this, port](UdpDatagram&& datagram) { handleRelayClientDatagram(port, datagram); });
  relayPorts_[port] = RelayPort{std::move(socket), {}};
}

void RoomFramePath::closeRelaySocket(int port) {
  auto it = relayPorts_.find(port);
  if (it == relayPorts_.end()) return;
  it->second.socket->setReceiveHandler(nullptr);
  relayPorts_.erase(it);
}

std::size_t RoomFramePath::subscriberCount(int port) const {
  const auto it = relayPorts_.find(port);
  return it == relayPorts_.end() ? 0 : it->second.subscribers.size();
}

// ---- intake -------------------------------------------------------------------------------------

void RoomFramePath::handleRoomDatagram(UdpDatagram&& datagram) {
  const auto& data = datagram.data;
  if (data.empty()) return;
  // Control messages and pair hellos are the control side's; so is a frame the routes do not cover
  // (a phone's first that did not pair, or a stranger's, which the control side refuses).
  if (data[0] != '{') {
    if (const auto packet = DsuPacketParser::parseServerPadPacket(data)) {
      if (const auto player = routedPlayer(*packet, datagram.sender)) {
        takeFrame(*player, packet->padState, false);
        return;
      }
      // A playing phone from a new port: its frames go out now, and the control side learns the
      // port from them (and publishes the route that covers the next ones).
      if (const auto player = playerAtNewPort(*packet, datagram.sender)) {
        takeFrame(*player, packet->padState, false);
        mailbox_->pushTakenFrame(*player, std::move(datagram));
        return;
      }
    }
  }
  mailbox_->pushDatagram(std::move(datagram));
}

std::optional<int> RoomFramePath::routedPlayer(const DsuParsedPadPacket& packet, const UdpEndpoint& source) const {
  const auto it = routes_.playerByServerId.find(packet.senderId);
  if (it == routes_.playerByServerId.end()) return std::nullopt;
  const auto& player = routes_.players[it->second];
  if (!player.connected || player.remoteIp != source.address || player.endpoint != source) return std::nullopt;
  return it->second;
}

std::optional<int> RoomFramePath::playerAtNewPort(const DsuParsedPadPacket& packet, const UdpEndpoint& source) const {
  if (routes_.cooldowns) return std::nullopt;
  const auto it = routes_.playerByServerId.find(packet.senderId);
  if (it == routes_.playerByServerId.end()) return std::nullopt;
  // A phone may move to another port, never to another address.
  const auto& player = routes_.players[it->second];
  if (!player.connected || !player.remoteIp || *player.remoteIp != source.address) return std::nullopt;
  return it->second;
}

void RoomFramePath::acceptFrame(int playerNumber, const DsuPadState& state, bool endpointChanged) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return;
  takeFrame(playerNumber, state, endpointChanged);
}

void RoomFramePath::takeFrame(int n, const DsuPadState& s, bool forceKeepAlive) {
  padStates_[n] = s;
  const RoomInstant at = now();
  lastFrameAt_[n] = at;
  letGo_[n] = false;
  if (!silenceWatch_) silenceWatch_ = std::make_unique<DeadlineSource>([this] { checkSilence(); });
  if (!silenceWatch_->armed()) silenceWatch_->armIn(kSilentAfter);
  // The first frame after a keep-alive tells how long the phone took to hear it and answer.
  std::optional<double> ping;
  if (pingPending_[n] && keepAliveSentAt_[n]) {
    pingPending_[n] = false;
    ping = std::max(double((at - *keepAliveSentAt_[n]).count()), 1.0) / 1000.0;
  }
  renewKeepAlive(n, forceKeepAlive, at);
  // Noted before anything leaves: whoever sees the relayed frame can rely on the room knowing it.
  noteStreamed(n, s, ping);
  relayOrHold(n, at);
  if (routes_.virtualGamepads) submitToPad(n, s);
  // The second screen hears a touch when it changes; a held, unmoving finger says nothing new.
  if (lastTouch_[n] != s.touch1()) {
    const bool first = !lastTouch_[n];
    lastTouch_[n] = s.touch1();
    if (!first || s.touch1().active) takeTouch(n, s.touch1());
  }
}

void RoomFramePath::setShaping(const PadShaping& shaping) { shaping_ = shaping; }

void RoomFramePath::submitToPad(int n, const DsuPadState& s) {
  const auto frame = toVirtualControllerFrame(
      n, shapePadState(turnIntoPadAxes(s, false), shaping_, routes_.players[n].portraitLayout));
  if (!padSink_ || !padSink_->submit(frame)) mailbox_->pushPadFrame(frame);
}

void RoomFramePath::relayOrHold(int n, RoomInstant at) {
  const auto period = shaping_.broadcastPeriod();
  const auto& last = lastRelayedAt_[n];
  if (period.count() <= 0 || !last || at - *last >= period) {
    relayNow(n, at);
    return;
  }
  // Within the period the newest state waits (padStates_ holds it) until the period is over.
  if (relayHeld_[n]) return;
  relayHeld_[n] = true;
  releaseAtUs_[n] = g_get_monotonic_time() + (period - (at - *last)).count();
  if (!release_) release_ = std::make_unique<DeadlineSource>([this] { releaseHeld(); });
  std::int64_t first = releaseAtUs_[n];
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    if (relayHeld_[player]) first = std::min(first, releaseAtUs_[player]);
  }
  release_->armIn(std::chrono::microseconds(first - g_get_monotonic_time()));
}

void RoomFramePath::relayNow(int n, RoomInstant at) {
  relayHeld_[n] = false;
  lastRelayedAt_[n] = at;
  if (padStates_[n]) relayPadStateToSubscribers(n, *padStates_[n]);
}

void RoomFramePath::releaseHeld() {
  const std::int64_t current = g_get_monotonic_time();
  std::optional<std::int64_t> next;
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    if (!relayHeld_[player]) continue;
    if (releaseAtUs_[player] <= current) {
      // Counted from when it was due, so that a wake-up a little late does not slow the rate.
      const RoomInstant at = now();
      const auto period = shaping_.broadcastPeriod();
      const auto& last = lastRelayedAt_[player];
      relayNow(player, last && period.count() > 0 && at - (*last + period) < period ? *last + period : at);
    } else {
      next = std::min(next.value_or(releaseAtUs_[player]), releaseAtUs_[player]);
    }
  }
  if (next) release_->armIn(std::chrono::microseconds(*next - current));
}

void RoomFramePath::checkSilence() {
  const RoomInstant current = now();
  std::optional<RoomInstant> next;
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    if (!lastFrameAt_[player] || letGo_[player]) continue;
    const RoomInstant quiet = current - *lastFrameAt_[player];
    if (quiet >= kSilentAfter) {
      letGo(player);
    } else {
      next = std::min(next.value_or(kSilentAfter - quiet), kSilentAfter - quiet);
    }
  }
  if (next) silenceWatch_->armIn(*next);
}

void RoomFramePath::letGo(int n) {
  letGo_[n] = true;
  // The control side hears it at once, newer than anything streamed before.
  report_.players[n] = {};
  report_.players[n].silent = true;
  reportDirty_ = true;
  reportTimer_.reset();
  sendReport();
  if (!padStates_[n]) return;
  const DsuPadState resting = restingPadState(*padStates_[n]);
  padStates_[n] = resting;
  relayNow(n, now());
  if (routes_.virtualGamepads) submitToPad(n, resting);
  if (lastTouch_[n] && *lastTouch_[n] != resting.touch1()) {
    lastTouch_[n] = resting.touch1();
    takeTouch(n, resting.touch1());
  }
}

void RoomFramePath::takeTouch(int n, const DsuTouchPoint& touch) {
  if (!stylusSink_ || !stylusSink_->available()) {
    mailbox_->pushTouch(n, touch);
    return;
  }
  stroke(stylus_.touch(n, touch, stylusTarget_));
}

void RoomFramePath::stroke(const std::optional<StylusStroke>& stroke) {
  if (stroke && stylusSink_) stylusSink_->submit(*stroke);
}

void RoomFramePath::setStylusTarget(StylusTarget target) {
  for (const StylusStroke& lift : stylus_.retarget(stylusTarget_, target)) stroke(lift);
  stylusTarget_ = std::move(target);
}

void RoomFramePath::noteStreamed(int n, const DsuPadState& s, std::optional<double> pingMs) {
  auto& entry = report_.players[n];
  const RoomInstant at = now();
  entry.streamed = true;
  entry.silent = false;
  entry.lastSeenAt = at;
  entry.gyro = s.gyroscope();
  if (pingMs) entry.pingMs = pingMs;
  reportDirty_ = true;
  // A phone heard again after a pause is told at once: the control side evicts silent phones.
  auto& reported = lastReportedSeenAt_[n];
  if (!reported || at - *reported >= kReportAtOnceAfter) {
    reported = at;
    reportTimer_.reset();
    sendReport();
    return;
  }
  if (reportTimer_.active()) return;
  // The control side hears at most ~30 times a second what streamed: the newest of each player.
  reportTimer_ = scheduleTimeout(kReportInterval, [this] {
    sendReport();
    return false;
  });
}

void RoomFramePath::sendReport() {
  if (!reportDirty_) return;
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    if (report_.players[player].streamed) lastReportedSeenAt_[player] = report_.players[player].lastSeenAt;
  }
  mailbox_->pushReport(report_);
  report_ = FrameReport{};
  reportDirty_ = false;
}

void RoomFramePath::clearPlayer(int n) {
  if (n < 1 || n > RoomState::kPlayers) return;
  keepAliveSentAt_[n].reset();
  pingPending_[n] = false;
  padStates_[n].reset();
  lastTouch_[n].reset();
  stroke(stylus_.release(n, stylusTarget_.windowId));
  lastReportedSeenAt_[n].reset();
  report_.players[n] = {};
  lastRelayedAt_[n].reset();
  relayHeld_[n] = false;
  lastFrameAt_[n].reset();
  letGo_[n] = false;
}

void RoomFramePath::swapPlayers(int a, int b) {
  std::swap(padStates_[a], padStates_[b]);
  std::swap(keepAliveSentAt_[a], keepAliveSentAt_[b]);
  std::swap(pingPending_[a], pingPending_[b]);
  std::swap(relayPacketCounters_[a], relayPacketCounters_[b]);
  std::swap(lastRelayTimestampsUs_[a], lastRelayTimestampsUs_[b]);
  std::swap(lastTouch_[a], lastTouch_[b]);
  stylus_.swap(a, b);
  std::swap(lastReportedSeenAt_[a], lastReportedSeenAt_[b]);
  std::swap(report_.players[a], report_.players[b]);
  std::swap(lastRelayedAt_[a], lastRelayedAt_[b]);
  std::swap(relayHeld_[a], relayHeld_[b]);
  std::swap(releaseAtUs_[a], releaseAtUs_[b]);
  std::swap(lastFrameAt_[a], lastFrameAt_[b]);
  std::swap(letGo_[a], letGo_[b]);
}

// ---- sending and keep-alives ----------------------------------------------------------------------

bool RoomFramePath::isLoopbackOrHostAddress(const std::string& address) const {
  return kestrune::isLoopbackOrHostAddress(address, routes_.hostIps);
}

bool RoomFramePath::isOwnSocket(const UdpEndpoint& endpoint) const {
  const bool ownPort = (roomSocket_ && endpoint.port == routes_.boundRoomPort) || relayPorts_.count(endpoint.port) > 0;
  return ownPort && isLoopbackOrHostAddress(endpoint.address);
}

void RoomFramePath::sendDirect(std::span<const std::uint8_t> bytes, const UdpEndpoint& to) {
  if (roomSocket_ && to.port > 0 && !isOwnSocket(to)) roomSocket_->send(bytes, to);
}

std::vector<int> RoomFramePath::phonePortsFor(const UdpEndpoint& endpoint, int listeningPort) const {
  return kestrune::phonePortsFor(endpoint, listeningPort, routes_.roomPort, routes_.boundRoomPort, routes_.hostIps);
}

std::vector<std::uint8_t> RoomFramePath::keepAliveRequest() const {
  return DsuPacketBuilder::buildClientPadDataRequest(routes_.keepAliveClientId);
}

void RoomFramePath::renewKeepAlive(int playerNumber, bool force, RoomInstant current) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return;
  const auto& route = routes_.players[playerNumber];
  if (!route.endpoint || !roomSocket_) return;
  auto& sentAt = keepAliveSentAt_[playerNumber];
  if (!force && sentAt && current - *sentAt < RoomState::kKeepAliveRenewal) return;
  sentAt = current;
  pingPending_[playerNumber] = true;
  const auto request = keepAliveRequest();
  for (int port : phonePortsFor(*route.endpoint, route.listeningPort)) {
    sendDirect(request, {route.endpoint->address, static_cast<uint16_t>(port)});
  }
}

void RoomFramePath::tick(RoomInstant current) {
  for (int player = 1; player <= RoomState::kPlayers; ++player) renewKeepAlive(player, false, current);
  for (auto& [port, relay] : relayPorts_) {
    std::erase_if(relay.subscribers,
                  [&](const Subscriber& s) { return current - s.lastSeen > RoomState::kSubscriberLifetime; });
  }
}

}  // namespace kestrune
