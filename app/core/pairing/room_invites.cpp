// The desktop user inviting a phone the radar lists: a slot is kept for it and the room calls it
// in directly, a few times in the first half second, and through the relay.
#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/common/stranger_intake.h"

namespace kestrune {
namespace {

// The pulse repeats, as datagrams on a busy network get lost; the phone answers the first it hears.
constexpr std::array<std::chrono::milliseconds, 2> kPulseRepeats{std::chrono::milliseconds(200),
                                                                 std::chrono::milliseconds(500)};

}  // namespace

// The repeats reach this from a timer, so the session is looked up anew at each pulse, and
// sessionSenderId() stands in when there is none by then. Each port gets the invite first and the
// pad data request behind it.
void PairingRoomService::sendInvitePulse(const std::string& address, const std::vector<int>& ports,
                                         const std::vector<std::uint8_t>& invite) {
  const std::uint32_t clientId = state_.session ? state_.session->cid : sessionSenderId();
  const auto padRequest = DsuPacketBuilder::buildClientPadDataRequest(clientId);
  for (int port : ports) {
    const UdpEndpoint to{address, static_cast<uint16_t>(port)};
    enqueueOrSendDatagram(invite, to);
    enqueueOrSendDatagram(padRequest, to);
  }
}

// Picks a player number, reserves its slot unless someone is connected there, then sends one
// invite by both ways. `done` gets its snapshot on every path, before the repeats have run.
void PairingRoomService::inviteDiscoveredDevice(const LanDiscoveredDevice& device, std::optional<int> preferredSlot,
                                                SnapshotDone done) {
  if (!state_.session) initializeRoom(true);
  if (!state_.roomSocket || !state_.session) {
    if (done) done(currentSnapshot());
    return;
  }
  players_.rememberProfile(device.deviceId, device.playerName, device.deviceModelName, device.localAddress,
                           device.avatarUrl, device.cardBackgroundId, device.batteryPercent, false,
                           device.listeningPort, nowMs());

  // A slot reserved for another phone still counts as free here; only the search further down
  // passes over reservations.
  const auto isFreeToTake = [&](int player) {
    return PlayerSlotTable::isPlayer(player) && !players_.slot(player).isConnected;
  };
  // 0 stands for "none yet". With slot 3 preferred but connected and the device mapped to an
  // unconnected 5, the result is 5.
  int player = 0;
  if (preferredSlot && isFreeToTake(*preferredSlot)) {
    player = *preferredSlot;
  } else if (auto mapped = players_.playerOfDeviceId(device.deviceId); mapped && isFreeToTake(*mapped)) {
    player = *mapped;
  } else {
    for (const auto& slot : players_.slots()) {
      if (!slot.isConnected && !slot.isReconnectReserved) {
        player = slot.playerNumber;
        break;
      }
    }
  }
  // Reached with 0 when every slot is connected or reserved; the calls below need a real player
  // number.
  if (player == 0) player = 1;

  players_.mapDeviceToPlayer(device.deviceId, player);
  const RoomPlayerSlot& old = players_.slot(player);
  if (!old.isConnected) {
    releaseSlotFromOtherDevices(player, device.deviceId);
    // Edited as a copy of the old slot, so a name, model, avatar or card the device does not
    // supply keeps its earlier value, while address and battery are overwritten even so.
    RoomPlayerSlot slot = old;
    // Makes the search above skip this slot for the next phone invited, before this one has
    // connected.
    slot.isReconnectReserved = true;
    slot.deviceId = device.deviceId;
    if (auto name = intake::deviceNameOrNone(device.playerName)) slot.playerName = name;
    if (auto model = intake::deviceNameOrNone(device.deviceModelName)) slot.deviceModelName = model;
    slot.remoteIp = device.localAddress;
    slot.remoteIpClaimed = device.heardOnRelay;
    slot.batteryPercent = device.batteryPercent;
    if (device.avatarUrl) slot.avatarUrl = device.avatarUrl;
    if (device.cardBackgroundId) slot.cardBackgroundId = device.cardBackgroundId;
    players_.setSlot(player, std::move(slot));
    syncInternalRelayPorts();
  }

  // The relay, the first pulse and the repeats all carry this one number.
  const std::int64_t seq = SecondScreenLink::nextLanSequence();
  const int port = boundRoomPort();
  const auto invite = LanControlProtocolCodec::encodeDirectInvite(state_.payload.hostIps, state_.payload.hostName,
                                                                  player, port, seq, sessionKey());
  broadcastRealtimeLanInvite(device, player, port, seq);

  if (room_text::isIpAddress(device.localAddress)) {
    std::vector<int> ports;
    // A port outside the list's rule is left out and a repeated one is used once: a listening port
    // of 0 leaves the two fixed ports.
    for (int candidate : {device.listeningPort, kPhoneDsuPort, kPhoneRoomPort}) {
      if (candidate >= 1 && std::find(ports.begin(), ports.end(), candidate) == ports.end()) ports.push_back(candidate);
    }
    sendInvitePulse(device.localAddress, ports, invite);
    // Drops only handles that have fired or stopped; repeats of earlier invites still pending go
    // on.
    std::erase_if(state_.invitePulseTimers, [](const TimerHandle& timer) { return !timer.isActive(); });
    for (const auto delay : kPulseRepeats) {
      // Both delays count from now, so pulses leave at 0, 200 and 500 ms. The address is copied,
      // as `device` may be gone by then.
      state_.invitePulseTimers.push_back(
          timers_->oneShot(delay, [this, player, address = device.localAddress, ports, invite] {
            // A phone that connected meanwhile has heard us.
            if (snapshots_.isClosed() || players_.slot(player).isConnected) return;
            sendInvitePulse(address, ports, invite);
          }));
    }
  }
  emit();
  if (done) done(currentSnapshot());
}

}  // namespace kestrune
