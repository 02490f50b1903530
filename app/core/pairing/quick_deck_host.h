#pragma once
// The quick deck the room hosts for the phones (UI thread): its buttons, the live media and system
// values it shows, the action last run from it, how many screens show the live values, and the
// deck each phone was last sent. The room routes edits, triggers and telemetry here and sends the
// body this gives to the phones this lets it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "app/core/pairing/deck_button_item.h"
#include "core/src/protocol/quick_deck_models.h"

namespace kestrune {

class QuickDeckHost {
 public:
  static constexpr int kPlayers = 8;
  // A phone is not sent the deck it already got within this time; a lost copy is sent again after
  // it, and a phone that asks (or joins) always gets it.
  static constexpr std::chrono::microseconds kRepeatInterval{2'000'000};
  using Instant = std::chrono::microseconds;  // monotonic time

  QuickDeckHost();

  const std::vector<DeckButtonItem>& buttons() const { return buttons_; }
  // The saved deck, when one was read.
  void restoreButtons(std::vector<DeckButtonItem> buttons) { buttons_ = std::move(buttons); }
  // The edits from the deck editor; false (nothing changed) for an edit the deck cannot take.
  bool setWidgetSpan(int slotIndex, QuickDeckWidgetSpan span);
  bool setButtonAction(int index, app::NativeDeckActionType action);
  bool swapButtons(int a, int b);

  const QuickDeckLiveState& liveState() const { return live_; }
  // Takes the host's telemetry when it changed enough to be worth sending to the phones (media,
  // volume, or the CPU by a few points): true when it did.
  bool takeTelemetry(const app::NativeSystemTelemetrySnapshot& telemetry);

  const std::optional<app::NativeDeckActionType>& lastTriggeredAction() const { return lastTriggered_; }
  void noteTriggered(app::NativeDeckActionType action) { lastTriggered_ = action; }

  // Screens showing the live values, counted: each `true` needs its `false`.
  void noteLiveValuesShown(bool shown);
  bool liveValuesShown() const { return liveViewers_ > 0; }

  // The deck push as it goes on the wire (buttons, live values, session key).
  std::vector<std::uint8_t> configBody(const std::string& sessionKey) const;
  // Whether `body` goes to the player's phone now, noting it when it does: unless `always`, not
  // when that phone got the same bytes within kRepeatInterval.
  bool takeSend(int playerNumber, const std::vector<std::uint8_t>& body, Instant at, bool always);

 private:
  template <class T>
  using PerPlayer = std::array<T, kPlayers + 1>;  // by player number; index 0 unused

  std::vector<DeckButtonItem> buttons_;
  QuickDeckLiveState live_;
  std::optional<app::NativeDeckActionType> lastTriggered_;
  int liveViewers_ = 0;
  // The deck each phone was last sent, and when: each join once sent the deck to every phone, ten
  // copies within a millisecond.
  PerPlayer<std::vector<std::uint8_t>> lastSent_;
  PerPlayer<std::optional<Instant>> lastSentAt_;
};

}  // namespace kestrune
