/*
 * Holds the deck's buttons and live values and decides what is worth sending to the phones. Span
 * and swap edits build a changed deck first and replace the buttons only if that worked. Telemetry
 * is turned into live values and compared with the last ones taken. The encoded body joins buttons
 * and live values, and the send check compares its bytes with the player's last copy, so a change
 * in either goes out without waiting.
 */
#include "app/core/pairing/quick_deck_host.h"

#include <algorithm>
#include <cstdlib>

#include "app/core/pairing/quick_deck_layout.h"

namespace kestrune {
namespace {

constexpr int kDeckHostCpuChangeWorthPushing = 5;

QuickDeckLiveState deckHostLiveStateFrom(const app::NativeSystemTelemetrySnapshot& telemetry) {
  const auto media = [&](const std::string& text) { return telemetry.hasActiveMedia ? text : std::string(); };
  QuickDeckLiveState live;
  live.title = media(telemetry.trackTitle);
  live.artist = media(telemetry.artistName);
  live.album = media(telemetry.albumName);
  live.app = media(telemetry.sourceAppName);
  live.playing = telemetry.isPlaying;
  // A volume of -1 is shown as 0 but marked unknown, which keeps it apart from a real volume of 0.
  live.vol = static_cast<int>(std::clamp<std::int64_t>(telemetry.volumePercent, 0, 100));
  // The host sends a negative volume when no audio server gave one.
  live.volKnown = telemetry.volumePercent >= 0;
  live.muted = telemetry.isMuted;
  live.cpu = static_cast<int>(std::clamp<std::int64_t>(telemetry.cpuUsagePercent, 0, 100));
  // The host measures no GPU temperature: the deck keeps its fixed figure.
  live.gpuTemp = QuickDeckLiveState{}.gpuTemp;
  return live;
}

bool deckHostMediaOrVolumeChanged(const QuickDeckLiveState& a, const QuickDeckLiveState& b) {
  return a.title != b.title || a.artist != b.artist || a.album != b.album || a.app != b.app ||
         a.playing != b.playing || a.vol != b.vol || a.volKnown != b.volKnown || a.muted != b.muted;
}

}  // namespace

QuickDeckHost::QuickDeckHost() : buttons_(defaultDeckButtons()) {}

bool QuickDeckHost::setWidgetSpan(int slotIndex, QuickDeckWidgetSpan span) {
  auto deck = quick_deck_layout::withSpan(buttons_, slotIndex, span);
  if (!deck) return false;
  buttons_ = std::move(*deck);
  return true;
}

bool QuickDeckHost::setButtonAction(int index, app::NativeDeckActionType action) {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return false;
  buttons_[index].actionType = action;
  return true;
}

bool QuickDeckHost::swapButtons(int a, int b) {
  auto deck = quick_deck_layout::swapped(buttons_, a, b);
  if (!deck) return false;
  buttons_ = std::move(*deck);
  return true;
}

bool QuickDeckHost::takeTelemetry(const app::NativeSystemTelemetrySnapshot& telemetry) {
  const auto next = deckHostLiveStateFrom(telemetry);
  // A noisy cpu reading must not send the deck (three datagrams per phone) every second.
  const bool significant = deckHostMediaOrVolumeChanged(live_, next) ||
                           std::abs(live_.cpu - next.cpu) >= kDeckHostCpuChangeWorthPushing;
  if (significant) live_ = next;
  return significant;
}

// Stopping at zero keeps a surplus `false` from cancelling a later `true`.
void QuickDeckHost::noteLiveValuesShown(bool shown) { liveViewers_ = std::max(0, liveViewers_ + (shown ? 1 : -1)); }

std::vector<std::uint8_t> QuickDeckHost::configBody(const std::string& sessionKey) const {
  std::vector<nlohmann::ordered_json> buttons;
  buttons.reserve(buttons_.size());
  for (const auto& button : buttons_) buttons.push_back(button.toProtocolJson());
  const auto body = QuickDeckProtocolCodec::encodeConfigPush(buttons, live_, sessionKey);
  return {body.begin(), body.end()};
}

bool QuickDeckHost::takeSend(int playerNumber, const std::vector<std::uint8_t>& body, Instant at, bool always) {
  auto& lastAt = lastSentAt_[playerNumber];
  // A refused send leaves the noted time alone: the same body sent at 0 s is refused at 1.5 s and
  // goes again at 2 s.
  if (!always && lastAt && at - *lastAt < kRepeatInterval && lastSent_[playerNumber] == body) return false;
  lastSent_[playerNumber] = body;
  lastAt = at;
  return true;
}

}  // namespace kestrune
