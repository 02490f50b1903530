#pragma once
// What the command center shows, decided from the room's state without any widget: how many slot
// cards, the banner, each card's texts, the radar pills and the QR dock's countdown.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/pairing/pairing_room_state.h"
#include "core/src/protocol/room_models.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

struct SlotBoardLayout {
  int connectedCount = 0;
  int highestConnected = 0;  // 0 when nobody is connected
  bool showSecondPortBanner = false;
  int cardCount = 4;  // 4, 6 or 8
  bool operator==(const SlotBoardLayout&) const = default;
};

// 8 cards once a player of 6 or above is in, 6 once player 4 or 5 is or four players are, else 4;
// the banner of the second DSU port from five players on or once a player of 5 or above is in.
SlotBoardLayout slotBoardLayout(const std::vector<RoomPlayerSlot>& players);

// The headline: emulators cannot hear the room while another program holds its DSU port; else
// "Controllers Ready!" while a player is connected; with none, that no network a phone can reach is
// up when the machine has none, else that the room waits for players.
std::string commandCenterHeadline(const PairingRoomState& room);
// Under the headline: why emulators cannot hear the room, what to do when no phone can reach it,
// else how to arrange the players.
std::string commandCenterSubtitle(const PairingRoomState& room);

// The card to highlight: the inspected player when connected, else the first connected one.
std::optional<int> highlightedPlayerNumber(const std::vector<RoomPlayerSlot>& players, int inspectedPlayer);

// The DSU server port a player's emulator reads it on: the base port for 1–4, the next for 5–8.
inline int dsuServerPortFor(int playerNumber, int baseRelayPort) {
  return playerNumber <= 4 ? baseRelayPort : baseRelayPort + 1;
}

// Names a phone sends when its user set none: "Player", "p 3", "OYUNCU2", the default "Player n",
// "Kestrune Mobile" (any case). `name` is trimmed.
bool isGenericCardName(std::string_view name, int playerNumber);

// The desktop user's own profile, trimmed; empty texts where none is set.
struct LocalProfileView {
  std::string displayName;
  std::string avatarUrl;
  std::string bannerUrl;
  std::string cardBackgroundId;
};

struct SlotCardView {
  int playerNumber = 1;
  std::string badge;
  std::string title;
  std::string subtitle;
  std::optional<std::string> meta;
  bool isActive = false;
  bool isHighlighted = false;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> avatarAnnouncedBy;  // the phone's address when the avatar is the phone's
  std::optional<std::string> cardBackgroundId;
  // The phone's address when the card background is one the phone named (empty for the relay).
  std::optional<std::string> cardBackgroundNamedBy;
  std::optional<std::string> fallbackBannerUrl;
  Argb accent;
  bool operator==(const SlotCardView&) const = default;
};

Argb playerAccent(int playerNumber, const AppColors& colors);

// What the room knows of a slot beyond the slot itself.
struct SlotCardFacts {
  bool dsuPortBlocked = false;  // another program holds the slot's DSU port: no emulator hears it
  bool layoutNotSent = false;   // the shown layout did not reach the phone
  bool notHeard = false;        // the phone fell silent: its pad was let go
};

// One slot card. Player 1 is the desktop user's own seat: while it is empty or generically named
// it shows the local profile. A slot kept for a phone that is away says so (it is not empty).
SlotCardView presentSlotCard(const RoomPlayerSlot& slot, int dsuServerPort, bool isHighlighted, bool isDropHover,
                             const LocalProfileView& local, const AppColors& colors, const SlotCardFacts& facts = {});

struct RadarPillView {
  std::string badge;  // "LAN", or the relay's badge for a device heard there
  std::string title;
  std::string subtitle;
  std::string meta;
  std::optional<std::string> avatarUrl;
  std::string avatarAnnouncedBy;  // the address the device was heard from; empty for the relay
  std::optional<std::string> cardBackgroundId;
  bool operator==(const RadarPillView&) const = default;
};
RadarPillView presentRadarPill(const LanDiscoveredDevice& device);

// Who a picture a device named is held to (the `announcedBy` of its request), through the stranger
// intake. `announcedBy`: the address the device was heard from, empty for the relay, none when the
// picture is the user's own. An avatar:
std::optional<std::string> devicePictureHolder(const std::optional<std::string>& address,
                                               const std::optional<std::string>& announcedBy);
// The banner a device's card background resolved to (`namedBy` as `announcedBy` above).
std::optional<std::string> cardBannerHolder(const std::optional<std::string>& banner,
                                            const std::optional<std::string>& namedBy);

// ---- how the command center uses its page -------------------------------------------------------
// The board and the dock share one row: 960 design units or three quarters of the page, the larger,
// never wider than the page.
int commandCenterRowWidth(int pageWidth, int designRowWidth);
// How much the dock and its pairing code grow in a page larger than the one they were designed for:
// by the row's width and the page's height past their designed sizes, the smaller of the two,
// between 1 and 2.
double commandCenterGrowth(int rowWidth, int designRowWidth, int pageHeight, int designPageHeight);
// How the slot cards stand. Up to the page the home was designed for they keep their own height;
// as the page grows past it (growth 1 → 1.25) they take more of the height the rest of the board
// leaves free, shared by their rows, up to three fifths of their width (a banner's shape), and
// draw their content larger, up to 1.6 times; a card that is then much taller than its content
// stacks its avatar above its texts.
struct SlotCardShape {
  int height = 0;
  double scale = 1.0;  // in tenths
  bool stacked = false;
  bool operator==(const SlotCardShape&) const = default;
};
// `naturalHeight`: the card's own height at scale 1 and the card's width.
SlotCardShape slotCardShape(int freeHeight, int rows, int rowGap, int naturalHeight, int cardWidth, double growth);

// "MM:SS" of the time left; "00:00" at or below zero.
std::string formatSessionRemaining(std::chrono::milliseconds remaining);
// The countdown turns to the warning colour at 30 whole seconds or less.
bool isSessionRemainingWarning(std::chrono::milliseconds remaining);

// When the dock asks the room for a fresh code. While the code has run out it asks at once, then
// again after 1 s, 2 s, 4 s … at most every 30 s, so a room that cannot rotate is not
// re-initialised every second; a code with time left resets the pace.
class QrRotationBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{30000};

  bool shouldRequest(std::chrono::milliseconds remaining, std::chrono::milliseconds monotonicNow);

 private:
  std::optional<std::chrono::milliseconds> nextAllowedAt_;
  std::chrono::milliseconds retry_ = kFirstRetry;
};

// The player-slot dialog's name test: exactly "", "Oyuncu n", "Player n", the default name or
// "Kestrune Mobile" (case-sensitive). `name` is trimmed.
bool isGenericDialogName(std::string_view name, int playerNumber);
// The name the player-slot dialog shows. The desktop user's name stands in only on player 1, the
// user's own seat: a remote phone with a generic name keeps its model or "Player n".
std::string slotDialogDisplayName(const RoomPlayerSlot& slot, const std::string& localUserName);
// "LAN  Port 26760", or the phone's address instead of "LAN".
std::string slotDialogSubtitle(const RoomPlayerSlot& slot, int dsuServerPort);
// A player as the desktop names it outside its own seat: the phone's own name, else its model, else
// "Player n" in the user's language (the default name phones are given on the wire never shows).
std::string slotShownName(const RoomPlayerSlot& slot);

std::string trimmed(std::string_view text);

}  // namespace kestrune
