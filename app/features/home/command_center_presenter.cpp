/*
 * Turns the room's state, its player slots and the devices heard nearby into plain values a view
 * can draw: texts, colours, picture addresses, card counts and sizes. The functions keep no state
 * of their own; the one thing remembered between calls is the retry pace in QrRotationBackoff.
 * slotBoardLayout decides how many cards show and presentSlotCard fills each, leaving beside a
 * device's picture the address it was heard from, which the holder functions then translate for
 * the picture request. The growth worked out from the page's size feeds slotCardShape, which sets
 * the cards' height, scale and form.
 */
#include "app/features/home/command_center_presenter.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/core/util/stranger_pictures.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {
// A slot's model equal to this, case included, counts as none when its title is picked, so the
// choice falls through to the default player name.
constexpr std::string_view kDefaultModel = "Kestrune Mobile";

// Lowers A to Z only, whatever the locale, so a Turkish locale cannot change how "I" compares; the
// bytes of other UTF-8 letters pass unchanged.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}
}  // namespace

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string commandCenterHeadline(const PairingRoomState& room) {
  if (room.isBaseDsuPortBlocked()) return AppStrings::desktopWelcomeDsuNotStartedTitle();
  if (room.connectedPlayerCount() > 0) return AppStrings::desktopWelcomeConnectedTitle();
  return room.isReachableFromLan() ? AppStrings::desktopWelcomeWaitingTitle() : AppStrings::desktopNoLanTitle();
}

// Does not look at the player count as the headline does, so a reachable room gets the same text
// while it waits and while players are connected.
std::string commandCenterSubtitle(const PairingRoomState& room) {
  if (room.isBaseDsuPortBlocked()) return AppStrings::desktopWelcomeDsuNotStartedSubtitle(room.baseRelayPort);
  return room.isReachableFromLan() ? AppStrings::desktopWelcomeConnectedSubtitle() : AppStrings::desktopNoLanBody();
}

SlotBoardLayout slotBoardLayout(const std::vector<RoomPlayerSlot>& players) {
  SlotBoardLayout layout;
  for (const RoomPlayerSlot& slot : players) {
    if (!slot.isConnected) continue;
    ++layout.connectedCount;
    layout.highestConnected = std::max(layout.highestConnected, slot.playerNumber);
  }
  // The view reveals cards 1 to cardCount in two columns, so the count is even and must reach the
  // highest connected player: 3 gives 4 cards, 5 gives 6, 7 gives 8. Players 1 and 5 alone already
  // bring the banner and 6 cards, though only two are connected.
  layout.showSecondPortBanner = layout.connectedCount >= 5 || layout.highestConnected >= 5;
  if (layout.highestConnected >= 6) {
    layout.cardCount = 8;
  } else if (layout.highestConnected >= 4 || layout.connectedCount >= 4) {
    layout.cardCount = 6;
  } else {
    layout.cardCount = 4;
  }
  return layout;
}

// With players 1 and 3 connected and 3 inspected the result is 3; once 3 leaves it is 1, and with
// nobody connected there is none.
std::optional<int> highlightedPlayerNumber(const std::vector<RoomPlayerSlot>& players, int inspectedPlayer) {
  std::optional<int> first;
  for (const RoomPlayerSlot& slot : players) {
    if (!slot.isConnected) continue;
    if (slot.playerNumber == inspectedPlayer) return inspectedPlayer;
    if (!first) first = slot.playerNumber;
  }
  return first;
}

bool isGenericCardName(std::string_view name, int playerNumber) {
  // Built once, since compiling a regex is costly. The number need not be the seat's own: "Player
  // 7" is generic on seat 2 as well, while "Pat" is not, because the whole name has to match.
  static const std::regex generic(R"(^(oyuncu|player|p)(\s*\d+)?$)", std::regex::icase);
  if (name.empty()) return true;
  if (std::regex_match(name.begin(), name.end(), generic)) return true;
  if (name == AppStrings::desktopPlayerDefaultName(playerNumber)) return true;
  return lowered(name) == "kestrune mobile";
}

// The first three colours follow the theme; the others are fixed. The default branch serves player
// 8 and also takes a number out of range.
Argb playerAccent(int playerNumber, const AppColors& colors) {
  switch (playerNumber) {
    case 1:
      return colors.statusGreen;
    case 2:
      return colors.cyan;
    case 3:
      return colors.yellow;
    case 4:
      return Argb(0xFFFF6B8B);
    case 5:
      return Argb(0xFFA78BFA);
    case 6:
      return Argb(0xFF38BDF8);
    case 7:
      return Argb(0xFFA3E635);
    default:
      return Argb(0xFFF472B6);
  }
}

SlotCardView presentSlotCard(const RoomPlayerSlot& slot, int dsuServerPort, bool isHighlighted, bool isDropHover,
                             const LocalProfileView& local, const AppColors& colors, const SlotCardFacts& facts) {
  const int n = slot.playerNumber;
  const bool isLocal = n == 1;
  const std::string name = trimmed(slot.playerName.value_or(""));
  const std::string model = trimmed(slot.deviceModelName.value_or(""));
  const bool generic = isGenericCardName(name, n);
  // The seat's own name may have come from the room, which names an unnamed phone as the wire does.
  const bool localNamed = !local.displayName.empty() && !isGenericCardName(local.displayName, n);

  // The first usable name wins: the phone's own, the local profile's on seat 1, the model, then
  // the default. A phone on seat 2 named "Player 2" with model "Model A" is titled "Model A".
  std::string displayName;
  if (!generic) {
    displayName = name;
  } else if (isLocal && localNamed) {
    displayName = local.displayName;
  } else if (!model.empty() && model != kDefaultModel) {
    displayName = model;
  } else {
    displayName = AppStrings::desktopPlayerDefaultName(n);
  }
  // Keeps the model from standing in both title and subtitle: "Model A" is left out of the
  // subtitle when it is already the title, and shown there when the title is "Nova".
  const bool showModel = !model.empty() && model != kDefaultModel && model != displayName;

  SlotCardView view;
  view.playerNumber = n;
  view.accent = playerAccent(n, colors);
  view.badge = "P" + std::to_string(n);
  view.isActive = slot.isConnected;
  view.isHighlighted = isHighlighted && slot.isConnected;

  // An empty seat other than the user's own gets no pictures, even if its slot still holds some.
  if (slot.isConnected || slot.isReconnectReserved || isLocal) {
    // The slot's pictures are held to the address its device was heard from; to none of its own
    // when that address is only claimed.
    const std::string heardFrom = slot.remoteIpClaimed ? std::string() : slot.remoteIp.value_or("");
    const std::string slotAvatar = trimmed(slot.avatarUrl.value_or(""));
    // For the avatar the user's own picture comes before the slot's, while for the background
    // below the slot's choice comes first. A local picture leaves the announcing address unset,
    // which devicePictureHolder and the card take to mean the user's own; an empty address would
    // mean the relay.
    if (isLocal && !local.avatarUrl.empty()) {
      view.avatarUrl = local.avatarUrl;
    } else if (!slotAvatar.empty()) {
      view.avatarUrl = slotAvatar;
      view.avatarAnnouncedBy = heardFrom;
    }
    const std::string slotBackground = trimmed(slot.cardBackgroundId.value_or(""));
    if (!slotBackground.empty()) {
      view.cardBackgroundId = slotBackground;
      view.cardBackgroundNamedBy = heardFrom;
    } else if (isLocal && !local.cardBackgroundId.empty()) {
      view.cardBackgroundId = local.cardBackgroundId;
    }
    if (isLocal && !local.bannerUrl.empty()) view.fallbackBannerUrl = local.bannerUrl;
  }

  // A connected card keeps its name while something is dragged over it; the drop text appears on
  // empty and reserved cards.
  if (slot.isConnected) {
    view.title = displayName;
  } else if (isDropHover) {
    view.title = AppStrings::desktopDropAsPlayer(n);
  } else if (!slot.isReconnectReserved) {
    view.title = isLocal && localNamed ? displayName : AppStrings::desktopEmptySlot();
  } else {
    // Kept for its phone: never "Empty Slot", even when the phone gave no name of its own.
    view.title = displayName;
  }

  if (slot.isConnected) {
    std::string preset = AppStrings::remotePresetLabel(slot.activeLayout.name());
    if (facts.layoutNotSent) preset = AppStrings::desktopLayoutNotSentTag(preset);
    view.subtitle = showModel ? model + "  " + preset : preset;
    // A silent phone's last latency would say it is heard: the card says it is not.
    const std::string heard = facts.notHeard ? AppStrings::desktopSlotNotHeard()
                                             : std::to_string(static_cast<long long>(std::llround(slot.pingMs))) + "ms";
    view.meta = heard + "  " + AppStrings::percent(slot.batteryPercent);
  } else {
    if (slot.isReconnectReserved && !model.empty()) {
      view.subtitle = model;
    } else if (facts.dsuPortBlocked) {
      view.subtitle = AppStrings::desktopSlotPortNotStarted(dsuServerPort);
    } else {
      // Each DSU port carries four pads, so the pad number starts again at 1 on the second port:
      // player 4 is pad 4, player 5 is pad 1 and player 6 is (5 & 3) + 1 = 2.
      view.subtitle = AppStrings::desktopSlotCardPortSlot(dsuServerPort, ((n - 1) & 3) + 1);
    }
    if (slot.isReconnectReserved) view.meta = AppStrings::desktopSlotReservedOffline();
  }
  return view;
}

RadarPillView presentRadarPill(const LanDiscoveredDevice& device) {
  RadarPillView view;
  view.title = device.effectiveDisplayName();
  // A device heard on the relay is not shown as on the LAN: its address is only what it says.
  view.badge = device.heardOnRelay ? AppStrings::partyLobbyLanRadarRelayBadge() : std::string("LAN");
  const std::string address =
      device.heardOnRelay ? AppStrings::partyLobbyLanRadarClaimedAddress(device.localAddress) : device.localAddress;
  const std::string model = trimmed(device.deviceModelName);
  if (!model.empty() && model != kDefaultModel && model != view.title) {
    view.subtitle = model + "  " + address;
  } else {
    view.subtitle = address;
  }
  view.meta = AppStrings::percent(device.batteryPercent);
  if (device.avatarUrl && !trimmed(*device.avatarUrl).empty()) view.avatarUrl = trimmed(*device.avatarUrl);
  // Where the device was heard from; none for the relay, so its picture may come from no address
  // it claims.
  view.avatarAnnouncedBy = device.heardOnRelay ? std::string() : device.localAddress;
  if (device.cardBackgroundId && !trimmed(*device.cardBackgroundId).empty()) {
    view.cardBackgroundId = trimmed(*device.cardBackgroundId);
  }
  return view;
}

std::optional<std::string> devicePictureHolder(const std::optional<std::string>& address,
                                               const std::optional<std::string>& announcedBy) {
  // No announcing address means the picture is the user's own and has no holder. An empty one is
  // different: it selects the relay's door below.
  if (!announcedBy) return std::nullopt;
  if (!address) return announcedBy;
  return intake::pictureHolder(announcedBy->empty() ? intake::Door::relayDevice : intake::Door::lanDevice, *announcedBy);
}

std::optional<std::string> cardBannerHolder(const std::optional<std::string>& banner,
                                            const std::optional<std::string>& namedBy) {
  if (!banner || !namedBy) return std::nullopt;
  return intake::pictureHolder(intake::Door::deviceCardBackground, *namedBy);
}

// With a design row of 960, a page of 800 gives 800, 1200 gives 960 (three quarters is only 900)
// and 1600 gives 1200.
int commandCenterRowWidth(int pageWidth, int designRowWidth) {
  return std::max(0, std::min(pageWidth, std::max(designRowWidth, pageWidth * 3 / 4)));
}

// A row of 1200 on a design of 960 allows 1.25; if the height allows 1.34, the result is still
// 1.25, so the dock outgrows neither direction. A design size of zero or less gives 1 instead of
// dividing by it.
double commandCenterGrowth(int rowWidth, int designRowWidth, int pageHeight, int designPageHeight) {
  if (designRowWidth <= 0 || designPageHeight <= 0) return 1.0;
  const double byWidth = static_cast<double>(rowWidth) / designRowWidth;
  const double byHeight = static_cast<double>(pageHeight) / designPageHeight;
  return std::clamp(std::min(byWidth, byHeight), 1.0, 2.0);
}

SlotCardShape slotCardShape(int freeHeight, int rows, int rowGap, int naturalHeight, int cardWidth, double growth) {
  // how far the page is past the design's, 0 to 1
  const double past = std::clamp((growth - 1.0) * 4.0, 0.0, 1.0);
  SlotCardShape shape;
  // Growth 1.125 is halfway and gives 1.3. Rounding to tenths keeps small resize steps on the same
  // scale, as a new scale makes the view build every card's content again.
  shape.scale = std::round((1.0 + 0.6 * past) * 10) / 10;
  const int own = static_cast<int>(std::lround(naturalHeight * shape.scale));
  const int banner = cardWidth * 3 / 5;
  // A banner height below the card's own adds nothing, so the upper bound never falls under the
  // lower one, which std::clamp requires.
  const int tallest = own + static_cast<int>(std::lround(std::max(0, banner - own) * past));
  const int shared = rows > 0 ? freeHeight / rows - rowGap : own;
  // At growth 1.25, a natural height of 80 and a width of 450 give own 128 and tallest 270; three
  // rows in 900 with gaps of 10 offer 290 each, so the height is 270, past 256, and the card is
  // stacked. A share too small, even negative, falls back to the card's own height.
  shape.height = std::clamp(shared, own, std::max(own, tallest));
  // a stacked card's column is about 1.6 times as tall as the row it replaces
  shape.stacked = shape.height >= own * 2;
  return shape;
}

std::string formatSessionRemaining(std::chrono::milliseconds remaining) {
  if (remaining.count() <= 0) return "00:00";
  // Part seconds are dropped: 90500 ms reads "01:30" and 999 ms already reads "00:00".
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  char text[8];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>((total / 60) % 60),
                static_cast<long long>(total % 60));
  return text;
}

bool isSessionRemainingWarning(std::chrono::milliseconds remaining) {
  // Drops part seconds as the countdown's text does, so the colour turns just as it reads "00:30":
  // 30999 ms warns, 31000 ms does not.
  return std::chrono::duration_cast<std::chrono::seconds>(remaining).count() <= 30;
}

// Has to be called while time is left too, since that call resets the pace. Once the code has run
// out at 0 s, calls every second return true at 0, 1, 3, 7, 15 and 31 s, then every 30 s. A true
// result counts as a request made, so the caller should act on it.
bool QrRotationBackoff::shouldRequest(std::chrono::milliseconds remaining, std::chrono::milliseconds monotonicNow) {
  if (remaining.count() > 0) {
    nextAllowedAt_.reset();
    retry_ = kFirstRetry;
    return false;
  }
  if (nextAllowedAt_ && monotonicNow < *nextAllowedAt_) return false;
  nextAllowedAt_ = monotonicNow + retry_;
  retry_ = std::min(retry_ * 2, kLongestRetry);
  return true;
}

// Narrower than isGenericCardName: on seat 2, "Player 3" or "p2" counts as a real name here but as
// generic on the card.
bool isGenericDialogName(std::string_view name, int playerNumber) {
  const std::string n = std::to_string(playerNumber);
  return name.empty() || name == "Oyuncu " + n || name == "Player " + n ||
         name == AppStrings::desktopPlayerDefaultName(playerNumber) || name == kDefaultModel;
}

std::string slotDialogDisplayName(const RoomPlayerSlot& slot, const std::string& localUserName) {
  const std::string name = trimmed(slot.playerName.value_or(""));
  if (!isGenericDialogName(name, slot.playerNumber)) return name;
  if (slot.playerNumber == 1 && !localUserName.empty()) return localUserName;
  if (slot.deviceModelName && !trimmed(*slot.deviceModelName).empty() && *slot.deviceModelName != kDefaultModel) {
    return *slot.deviceModelName;
  }
  return AppStrings::desktopPlayerDefaultName(slot.playerNumber);
}

std::string slotDialogSubtitle(const RoomPlayerSlot& slot, int dsuServerPort) {
  const std::string address = slot.remoteIp && !slot.remoteIp->empty() ? *slot.remoteIp : "LAN";
  return AppStrings::desktopSlotDialogPortLine(address, dsuServerPort);
}

// Picks as presentSlotCard does but without the local profile, so seats 2 to 8 read as on their
// cards, while seat 1 without a name of its own falls to its model or the default.
std::string slotShownName(const RoomPlayerSlot& slot) {
  const std::string name = trimmed(slot.playerName.value_or(""));
  if (!isGenericCardName(name, slot.playerNumber)) return name;
  const std::string model = trimmed(slot.deviceModelName.value_or(""));
  if (!model.empty() && model != kDefaultModel) return model;
  return AppStrings::desktopPlayerDefaultName(slot.playerNumber);
}

}  // namespace kestrune
