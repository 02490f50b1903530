// What the desktop sends a phone besides the handshake and the deck: layouts, cockpit themes and
// the signed-in desktop user's own profile.
#include <algorithm>
#include <set>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/localization/app_strings.h"
#include "core/src/common/stranger_intake.h"

namespace kestrune {
namespace {

using room_text::isIpAddress;
using room_text::trimmedOrNone;

// The card picture phones load. Only a card given as an address has one here; a built-in card is
// named by its id, which phones resolve themselves.
std::optional<std::string> cardImageUrl(const std::optional<std::string>& cardBackgroundId) {
  if (!cardBackgroundId) return std::nullopt;
  if (cardBackgroundId->starts_with("https://") || cardBackgroundId->starts_with("http://")) return cardBackgroundId;
  return std::nullopt;
}

}  // namespace

bool PairingRoomService::sendDirectToPlayer(int playerNumber, std::span<const std::uint8_t> bytes) {
  const auto& endpoint = players_.endpoint(playerNumber);
  if (!endpoint || !state_.roomSocket) return false;
  sendDirect(bytes, *endpoint);
  const int listening = players_.listeningPort(playerNumber);
  if (listening > 0 && listening != endpoint->port) {
    sendDirect(bytes, {endpoint->address, static_cast<uint16_t>(listening)});
  }
  return true;
}

PairingRoomSnapshot PairingRoomService::pushLayoutToPlayer(int playerNumber, RemoteLayoutPreset preset) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return currentSnapshot();
  // Kept even when nothing can be sent: the phone gets it with its next joined notice.
  RoomPlayerSlot slot = players_.slot(playerNumber);
  slot.activeLayout = preset;
  players_.setSlot(playerNumber, std::move(slot));
  bool sent = false;
  if (players_.endpoint(playerNumber) && state_.roomSocket) {
    sent = sendDirectToPlayer(playerNumber,
                              LanControlProtocolCodec::encodeLayoutPush(preset.toCockpitLayoutConfig(), preset, playerNumber,
                                                                        SecondScreenLink::nextLanSequence(), sessionKey()));
  }
  noteLayoutDelivery(playerNumber, sent);
  addCrossDeviceEvent(DesktopLayoutPushedEvent{playerNumber, AppStrings::remotePresetLabel(preset.name()), sent});
  emit();
  return currentSnapshot();
}

std::string PairingRoomService::unsentLayoutKey(const RoomPlayerSlot& slot) {
  return slot.deviceId.value_or("#" + std::to_string(slot.playerNumber));
}

void PairingRoomService::noteLayoutDelivery(int playerNumber, bool delivered) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return;
  const RoomPlayerSlot& slot = players_.slot(playerNumber);
  const std::string key = unsentLayoutKey(slot);
  if (delivered) {
    state_.unsentLayouts.erase(key);
    return;
  }
  // Only the slots' own keys stay: at most one entry per slot, however many devices came and went.
  std::erase_if(state_.unsentLayouts, [this](const auto& entry) {
    return std::none_of(players_.slots().begin(), players_.slots().end(),
                        [&](const RoomPlayerSlot& s) { return unsentLayoutKey(s) == entry.first; });
  });
  state_.unsentLayouts[key] = slot.activeLayout;
}

PairingRoomSnapshot PairingRoomService::pushCustomLayoutToPlayer(int playerNumber, const CockpitLayoutConfig& config,
                                                                 const std::optional<std::string>& layoutSlug) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return currentSnapshot();
  if (players_.endpoint(playerNumber) && state_.roomSocket) {
    const auto slug = layoutSlug && !layoutSlug->empty() ? layoutSlug : std::nullopt;
    sendDirectToPlayer(playerNumber, LanControlProtocolCodec::encodeLayoutPush(
                                         config, players_.slot(playerNumber).activeLayout, playerNumber,
                                         SecondScreenLink::nextLanSequence(), sessionKey(), slug));
  }
  emit();
  return currentSnapshot();
}

PairingRoomSnapshot PairingRoomService::pushCockpitThemeToPlayer(int playerNumber, const CockpitThemeModel& theme,
                                                                 bool embedLayout) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return currentSnapshot();
  bool sent = false;
  if (players_.endpoint(playerNumber) && state_.roomSocket) {
    sent = sendDirectToPlayer(playerNumber, LanControlProtocolCodec::encodeThemePush(
                                                embedLayout, playerNumber, SecondScreenLink::nextLanSequence(),
                                                sessionKey(), theme));
  }
  // The theme studio says itself when its player is not there; only a theme that went out is
  // reported as sent.
  if (sent) addCrossDeviceEvent(DesktopLayoutPushedEvent{playerNumber, theme.title});
  emit();
  return currentSnapshot();
}

// ---- the desktop user's own profile -------------------------------------------------------------

PairingRoomSnapshot PairingRoomService::updateLocalPlayerAppearance(const std::optional<std::string>& avatarUrl,
                                                                    const std::optional<std::string>& cardBackgroundId,
                                                                    const std::optional<std::string>& displayName) {
  // Shown on the same slot cards as the phones' names, and held to their bound.
  if (displayName) state_.localDisplayName = intake::deviceNameOrNone(displayName);
  if (avatarUrl) state_.localAvatarUrl = trimmedOrNone(avatarUrl);
  if (auto card = trimmedOrNone(cardBackgroundId)) state_.localCardBackgroundId = std::move(card);

  // Only the desktop user's own seat shows the profile: player 1 while no phone holds or keeps it.
  // The names of phones, remembered or discovered, are their owners' and stay as they are.
  const RoomPlayerSlot& first = players_.slot(1);
  if (!first.isConnected && !first.isReconnectReserved && !first.deviceId) {
    RoomPlayerSlot slot = first;
    if (state_.localDisplayName) slot.playerName = state_.localDisplayName;
    if (state_.localAvatarUrl) slot.avatarUrl = state_.localAvatarUrl;
    if (state_.localCardBackgroundId) slot.cardBackgroundId = state_.localCardBackgroundId;
    if (!(slot == first)) players_.setSlot(1, std::move(slot));
  }
  pushProfileAppearanceToPhones();
  emit();
  return currentSnapshot();
}

PairingRoomSnapshot PairingRoomService::clearLocalPlayerAppearance() {
  state_.localDisplayName.reset();
  state_.localAvatarUrl.reset();
  state_.localCardBackgroundId.reset();
  emit();
  return currentSnapshot();
}

void PairingRoomService::pushProfileAppearanceToPhones() {
  if (!state_.roomSocket) return;
  if (!state_.localDisplayName && !state_.localAvatarUrl && !state_.localCardBackgroundId) return;
  const auto push = LanControlProtocolCodec::encodeProfilePush(
      state_.localAvatarUrl, cardImageUrl(state_.localCardBackgroundId), state_.localCardBackgroundId,
      state_.localDisplayName, SecondScreenLink::nextLanSequence(), sessionKey());
  // Two players on one phone share its address and ports: each pair gets the push once.
  std::set<std::pair<std::string, int>> sent;
  const auto sendTo = [&](const std::string& address, int port) {
    if (port < 1 || port > 65535 || !sent.emplace(address, port).second) return;
    sendDirect(push, {address, static_cast<uint16_t>(port)});
  };
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    const auto& endpoint = players_.endpoint(player);
    if (!endpoint) continue;
    sendTo(endpoint->address, endpoint->port);
    if (players_.listeningPort(player) > 0) sendTo(endpoint->address, players_.listeningPort(player));
    sendTo(endpoint->address, kPhoneDsuPort);
  }
  for (const auto& [key, device] : radar_.entries()) {
    if (!isIpAddress(device.localAddress)) continue;
    sendTo(device.localAddress, device.listeningPort > 0 ? device.listeningPort : kPhoneDsuPort);
    sendTo(device.localAddress, kPhoneDsuPort);
  }
}

}  // namespace kestrune
