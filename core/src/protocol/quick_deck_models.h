#pragma once
// The quick deck as phones see it: the sixteen desktop actions, one button on the wire, the live
// media/system values, and the "deck_config_push" datagram with its decoder.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

// Travels by name, never by index: the desktop's native enumeration orders the same names
// differently.
enum class QuickDeckActionType : std::uint8_t {
  takeScreenshot,
  saveInstantReplay,
  toggleRecording,
  mediaPlayPause,
  mediaNextTrack,
  mediaPreviousTrack,
  volumeUp,
  volumeDown,
  volumeMute,
  discordMicMute,
  steamOverlay,
  altTabWindow,
  showDesktop,
  quickSaveF5,
  quickLoadF9,
  customShortcut,
};

enum class QuickDeckWidgetSpan : std::uint8_t { oneByOne, twoByOne };

enum class QuickDeckLibraryCategory : std::uint8_t { all, liveWidgets, mediaAudio, captureGame };

inline constexpr std::array<QuickDeckActionType, 16> kAllQuickDeckActions{
    QuickDeckActionType::takeScreenshot,     QuickDeckActionType::saveInstantReplay,
    QuickDeckActionType::toggleRecording,    QuickDeckActionType::mediaPlayPause,
    QuickDeckActionType::mediaNextTrack,     QuickDeckActionType::mediaPreviousTrack,
    QuickDeckActionType::volumeUp,           QuickDeckActionType::volumeDown,
    QuickDeckActionType::volumeMute,         QuickDeckActionType::discordMicMute,
    QuickDeckActionType::steamOverlay,       QuickDeckActionType::altTabWindow,
    QuickDeckActionType::showDesktop,        QuickDeckActionType::quickSaveF5,
    QuickDeckActionType::quickLoadF9,        QuickDeckActionType::customShortcut,
};

namespace quick_deck_action {
std::string_view name(QuickDeckActionType action);
// Exact name match; anything else, absence included, gives takeScreenshot.
QuickDeckActionType fromName(std::optional<std::string_view> name);
std::string shortcutBadge(QuickDeckActionType action);
std::string title(QuickDeckActionType action);
std::string shortLabel(QuickDeckActionType action);
std::string librarySubtitle(QuickDeckActionType action);
QuickDeckWidgetSpan defaultSpan(QuickDeckActionType action);
bool matchesCategory(QuickDeckActionType action, QuickDeckLibraryCategory category);
}  // namespace quick_deck_action

namespace quick_deck_span {
int columns(QuickDeckWidgetSpan span);
std::string_view label(QuickDeckWidgetSpan span);
}  // namespace quick_deck_span

namespace quick_deck_category {
std::string_view name(QuickDeckLibraryCategory category);
std::string label(QuickDeckLibraryCategory category);
}  // namespace quick_deck_category

struct QuickDeckButtonItem {
  int index = 0;
  QuickDeckActionType action = QuickDeckActionType::takeScreenshot;
  QuickDeckWidgetSpan span = QuickDeckWidgetSpan::oneByOne;
  std::optional<std::string> explicitBadge;  // an empty text still counts as chosen
  bool enabled = true;

  // The explicit badge when present, else the action's own badge.
  std::string badge() const;
  nlohmann::ordered_json toProtocolJson() const;
  // Nothing when a field holds a value of the wrong JSON type.
  static std::optional<QuickDeckButtonItem> fromProtocolJson(const nlohmann::ordered_json& object,
                                                             int position);

  bool operator==(const QuickDeckButtonItem&) const = default;
};

struct QuickDeckLiveState {
  std::string title;
  std::string artist;
  std::string album;
  std::string app;
  bool playing = false;
  int vol = 65;
  // False while the desktop has no reading of its volume (no audio server answers): its screens
  // say so instead of showing `vol`. Not sent to phones.
  bool volKnown = true;
  bool muted = false;
  int cpu = 12;
  int gpuTemp = 48;

  std::string displayTrackTitle() const;
  std::string displayArtistName() const;
  nlohmann::ordered_json toProtocolJson() const;
  static std::optional<QuickDeckLiveState> fromProtocolJson(const nlohmann::ordered_json& object);

  bool operator==(const QuickDeckLiveState&) const = default;
};

struct QuickDeckSnapshot {
  std::vector<QuickDeckButtonItem> buttons;
  QuickDeckLiveState live;
  std::string roomKey;
  bool fromPush = true;

  bool operator==(const QuickDeckSnapshot&) const = default;
};

// Used when a decoded deck holds no button.
std::vector<QuickDeckButtonItem> defaultQuickDeckButtons();

struct QuickDeckProtocolCodec {
  // UTF-8 JSON: "t", "k", "buttons" (passed through unchanged), "live". No "seq": phones take
  // the deck as a whole state, not as an acknowledged message.
  static std::vector<std::uint8_t> encodeConfigPush(const std::vector<nlohmann::ordered_json>& buttons,
                                                    const QuickDeckLiveState& live,
                                                    std::string_view roomKey);
  static std::optional<QuickDeckSnapshot> tryDecodeConfigPush(const nlohmann::ordered_json& object);
  // First step for every datagram on the room socket: a JSON object, or nothing.
  static std::optional<nlohmann::ordered_json> tryDecodeControlDatagram(
      std::span<const std::uint8_t> bytes);
};

}  // namespace kestrune
