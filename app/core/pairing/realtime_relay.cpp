// The same announcements as the LAN radar, exchanged through the hosted backend's realtime
// broadcast channel: it reaches phones whose datagrams do not cross to the desktop. Without a
// configured backend the relay stays off and the radar works alone.
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/common/log_domains.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune {
namespace {

// The relay channel is shared beyond the LAN: over-long texts are taken as absent.
constexpr std::size_t kMaxRelayText = 256;
// The one sender the picture allowance knows for everything heard on the relay (no LAN address
// has this form).
constexpr const char* kRelayPictureSender = "relay";

std::optional<std::string> textAt(const nlohmann::ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().size() > kMaxRelayText) {
    return std::nullopt;
  }
  return room_text::trimmed(it->get<std::string>());
}

// A number truncated to an integer and clamped; the default when absent or not a finite number.
int intAt(const nlohmann::ordered_json& payload, const char* key, int fallback, int low, int high) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return fallback;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return fallback;
  return static_cast<int>(std::clamp(std::trunc(value), double(low), double(high)));
}

nlohmann::ordered_json hostIpsJson(const std::vector<std::string>& hostIps) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& ip : hostIps) list.push_back(ip);
  return list;
}

}  // namespace

// The channel is kept for the whole run. A join that was refused (say, with a token that expired
// while the network was away) or timed out is tried again on the next tick, with the token current
// by then.
void PairingRoomService::ensureRealtimeLanBridge() {
  if (!state_.realtimeChannel) {
    const auto client = HostedBackend::client();
    if (!client) return;  // no backend configured: the radar works alone
    auto channel = client->channel(kRealtimeTopic);
    if (!channel) return;
    channel->onBroadcast(kRealtimeEvent, [alive = std::weak_ptr<bool>(alive_), this](const nlohmann::ordered_json& payload) {
      if (auto flag = alive.lock(); flag && *flag) handleRealtimeLanSignal(payload);
    });
    state_.realtimeChannel = channel;
  } else if (state_.realtimeChannel->isJoinedOrJoining()) {
    return;
  }
  state_.realtimeChannel->subscribe([](BackendStatus status) {
    if (status) g_log(log_domain::kRoom, G_LOG_LEVEL_DEBUG, "relay channel not joined (%s); trying again", status->c_str());
  });
}

void PairingRoomService::broadcastRealtimeHostBeacon(int roomPort) {
  if (!state_.realtimeChannel || state_.payload.hostIps.empty()) return;
  nlohmann::ordered_json payload;
  payload["kind"] = "host_beacon";
  payload["hostName"] = state_.payload.hostName;
  payload["roomPort"] = roomPort;
  payload["sessionKey"] = sessionKey();
  payload["hostIps"] = hostIpsJson(state_.payload.hostIps);
  payload["connectedPlayers"] = players_.connectedCount();
  payload["isVirtualGamepadEnabled"] = isVirtualGamepadEnabled();
  payload["activePersona"] = std::string(app::EnumValueName(state_.persona));
  state_.realtimeChannel->sendBroadcast(kRealtimeEvent, payload, [](BackendStatus) {});
}

void PairingRoomService::broadcastRealtimeLanInvite(const LanDiscoveredDevice& device, int playerNumber,
                                                    int roomPort, std::int64_t seq) {
  ensureRealtimeLanBridge();
  if (!state_.realtimeChannel) return;
  nlohmann::ordered_json payload;
  payload["kind"] = "lan_invite";
  payload["targetDeviceId"] = device.deviceId;
  payload["targetRemoteIp"] = device.localAddress;
  payload["hostName"] = state_.payload.hostName;
  payload["roomPort"] = roomPort;
  payload["sessionKey"] = sessionKey();
  payload["hostIps"] = hostIpsJson(state_.payload.hostIps);
  payload["preferredSlot"] = playerNumber;
  payload["seq"] = seq;
  // Sent once the channel is joined: at once when it is, else when the join under way (the run's
  // first, or a rejoin after the socket dropped) is accepted. An invite that waited too long, or
  // whose phone has connected meanwhile, is dropped.
  state_.realtimeChannel->subscribe([alive = std::weak_ptr<bool>(alive_), this, payload = std::move(payload),
                                     playerNumber, invitedAt = now()](BackendStatus notJoined) {
    const auto flag = alive.lock();
    if (notJoined || !flag || !*flag || snapshots_.isClosed() || !state_.realtimeChannel) return;
    if (players_.slot(playerNumber).isConnected || now() - invitedAt > kRelayInviteWait) return;
    state_.realtimeChannel->sendBroadcast(kRealtimeEvent, payload, [](BackendStatus) {});
  });
}

void PairingRoomService::handleRealtimeLanSignal(const nlohmann::ordered_json& payload) {
  if (snapshots_.isClosed() || !state_.roomSocketReady || !payload.is_object()) return;
  if (textAt(payload, "kind").value_or("") != "device_beacon") return;
  const auto ips = payload.find("remoteIps");
  if (ips == payload.end() || !ips->is_array()) return;
  std::vector<std::string> remoteIps;
  for (const auto& entry : *ips) {
    if (entry.is_string()) remoteIps.push_back(entry.get<std::string>());
  }
  // Only phones that say they are on one of our own networks: the channel is shared far beyond this
  // LAN, and anyone on it can say so (every host beacon names our addresses). What a device says
  // earns it a place on the radar, marked as heard on the relay, and nothing that takes the address
  // for where it is.
  const auto address = findMatchingLanIp(state_.payload.hostIps, remoteIps);
  if (!address) return;

  std::string deviceId = textAt(payload, "deviceId").value_or("");
  if (deviceId.empty()) deviceId = *address;
  const std::string model = textAt(payload, "deviceModelName").value_or("Kestrune Mobile");
  const int listeningPort = intAt(payload, "listeningPort", kPhoneDsuPort, 0, 65535);
  const int battery = intAt(payload, "batteryPercent", 100, 0, 100);
  // Whoever joins the shared channel can claim any address, so a picture it names must be
  // https: plain http to a claimed address would let a stranger far away send this program's
  // requests into the LAN. The device id is the sender's choice too: every device heard on the
  // relay shares one allowance of new pictures.
  std::optional<std::string> avatar = textAt(payload, "avatarUrl");
  if (avatar && !text::trimmedAscii(*avatar).starts_with("https://")) avatar.reset();
  avatar = state_.announcedPictures.admit(kRelayPictureSender, avatar, now());
  const auto background = state_.announcedPictures.admit(kRelayPictureSender, textAt(payload, "cardBackgroundId"), now());
  const auto sighting = notePhoneSighting(deviceId, *address, avatar, background,
                                          textAt(payload, "playerName").value_or(""), model, listeningPort, battery,
                                          /*onRelay=*/true);
  if (sighting != PhoneSighting::listed || !state_.roomSocket) return;
  // The regular beacon goes out every few seconds anyway; an answer only brings it forward for a
  // phone that just arrived, and one outsider cycling through ids must not turn it into a stream.
  const RoomInstant at = now();
  if (state_.lastRelayBeaconAnswer && at - *state_.lastRelayBeaconAnswer < kRelayBeaconAnswerInterval) return;
  state_.lastRelayBeaconAnswer = at;
  broadcastRealtimeHostBeacon(boundRoomPort());
}

}  // namespace kestrune
