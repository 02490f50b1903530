/*
 * Describes the deck's actions through one constant table and turns buttons, live values and whole
 * deck pushes into JSON and back. Incoming bytes go through tryDecodeControlDatagram, which gives
 * a JSON object; tryDecodeConfigPush then checks its "t" and passes the parts to the two
 * fromProtocolJson methods, and a refusal from either refuses the whole push. Action names for the
 * wire come straight from the table, while titles, labels and translated badges go through
 * themeText with an English text as fallback. The functions keep no state of their own between
 * calls.
 */
#include "core/src/protocol/quick_deck_models.h"

#include <algorithm>

#include "core/src/cockpit_theme/theme_text_source.h"
#include "core/src/common/bounded_json.h"
#include "core/src/layout/json_values.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// Catalogue key of a badge that is translated; fixed badges have none.
struct ActionRow {
  std::string_view name;
  std::string_view fixedBadge;
  std::string_view badgeKey;
  std::string_view badgeFallback;
  QuickDeckWidgetSpan span;
  // The three flags are independent, so an action can appear under several categories:
  // saveInstantReplay is in liveWidgets and in captureGame. The rows with this flag are also the
  // ones with span W.
  bool liveWidgets;
  bool mediaAudio;
  bool captureGame;
  std::string_view title;
  std::string_view shortLabel;
  std::string_view subtitle;
};

constexpr auto W = QuickDeckWidgetSpan::twoByOne;
constexpr auto N = QuickDeckWidgetSpan::oneByOne;

// One row per action, in enumeration order.
constexpr std::array<ActionRow, 16> kActions{{
    {"takeScreenshot", "WIN+PRTSCN", {}, {}, N, false, false, true, "Take Screenshot", "Screenshot",
     "Captures full-screen image"},
    {"saveInstantReplay", "ALT+F10", {}, {}, W, true, false, true, "Instant Clip & Capture Pod",
     "30s Clip", "Saves the last 30 seconds of gameplay as an instant replay clip"},
    {"toggleRecording", "WIN+ALT+R", {}, {}, N, false, false, true, "Toggle Video Record", "Record",
     "Toggles video capture"},
    {"mediaPlayPause", {}, "quickDeck.badgeNowPlaying", "NOW PLAYING", W, true, true, false,
     "Now Playing Media Widget", "Media",
     "Live track title, artist, album & prev/play/next transport controls"},
    {"mediaNextTrack", {}, "quickDeck.badgeNext", "NEXT", N, false, true, false, "Next Track", "Next",
     "Skips to next media track"},
    {"mediaPreviousTrack", {}, "quickDeck.badgePrev", "PREV", N, false, true, false, "Previous Track",
     "Prev", "Returns to previous track"},
    {"volumeUp", "VOL +", {}, {}, N, false, true, false, "Volume Up", "Vol +",
     "Steps PC master volume up"},
    {"volumeDown", "VOL -", {}, {}, N, false, true, false, "Volume Down", "Vol \u2212",
     "Steps PC master volume down"},
    {"volumeMute", {}, "quickDeck.badgeAudioBar", "AUDIO BAR", W, true, true, false,
     "PC Volume & Mute Bar", "PC Audio", "Live Windows master volume bar with - / Mute / + controls"},
    {"discordMicMute", "CTRL+SHIFT+M", {}, {}, N, false, true, false, "Discord Mic Mute",
     "Discord Mic", "Toggles Discord microphone"},
    {"steamOverlay", "SHIFT+TAB", {}, {}, N, false, false, true, "Steam Overlay", "Steam UI",
     "Opens in-game Steam overlay"},
    {"altTabWindow", "ALT+TAB", {}, {}, N, false, false, true, "Switch Window (Alt+Tab)", "Alt + Tab",
     "Switches active window"},
    {"showDesktop", "WIN+D", {}, {}, N, false, false, true, "Show Desktop", "Desktop",
     "Shows PC desktop"},
    {"quickSaveF5", "F5", {}, {}, N, false, false, true, "Quick Save (F5)", "Quick Save",
     "Sends in-game Quick Save"},
    {"quickLoadF9", "F9", {}, {}, N, false, false, true, "Quick Load (F9)", "Quick Load",
     "Sends in-game Quick Load"},
    {"customShortcut", {}, "quickDeck.badgeTelemetry", "TELEMETRY", W, true, false, true,
     "PC System & Vitals Monitor", "PC Vitals",
     "Live PC CPU usage (%) and real-time system vitals readout"},
}};

// Uses the enumeration value as the row index, so a new action needs its row at the same position.
// volumeMute has value 8 and reads the ninth row; a shifted row would put one action's name on the
// wire for another.
const ActionRow& rowOf(QuickDeckActionType action) {
  return kActions[static_cast<std::size_t>(action)];
}

// "quickDeck.title" + "TakeScreenshot", and so on.
std::string actionKey(std::string_view prefix, std::string_view name) {
  std::string key(prefix);
  // Raises the first letter by ASCII arithmetic, which needs a name that is not empty and starts
  // with a to z: 'v' is 118, minus 97 plus 65 gives 86, 'V', so "volumeUp" under "quickDeck.short"
  // becomes "quickDeck.shortVolumeUp".
  key.push_back(static_cast<char>(name.front() - 'a' + 'A'));
  key.append(name.substr(1));
  return key;
}

}  // namespace

namespace quick_deck_action {

std::string_view name(QuickDeckActionType action) { return rowOf(action).name; }

QuickDeckActionType fromName(std::optional<std::string_view> name) {
  if (name) {
    for (auto action : kAllQuickDeckActions) {
      if (rowOf(action).name == *name) return action;
    }
  }
  return QuickDeckActionType::takeScreenshot;
}

// The badge key decides: mediaPlayPause asks themeText with "NOW PLAYING" as fallback, while
// takeScreenshot has no key and returns its key combination untranslated.
std::string shortcutBadge(QuickDeckActionType action) {
  const auto& row = rowOf(action);
  if (!row.badgeKey.empty()) return themeText(row.badgeKey, row.badgeFallback);
  return std::string(row.fixedBadge);
}

std::string title(QuickDeckActionType action) {
  const auto& row = rowOf(action);
  return themeText(actionKey("quickDeck.title", row.name), row.title);
}

std::string shortLabel(QuickDeckActionType action) {
  const auto& row = rowOf(action);
  return themeText(actionKey("quickDeck.short", row.name), row.shortLabel);
}

std::string librarySubtitle(QuickDeckActionType action) {
  const auto& row = rowOf(action);
  return themeText(actionKey("quickDeck.sub", row.name), row.subtitle);
}

QuickDeckWidgetSpan defaultSpan(QuickDeckActionType action) { return rowOf(action).span; }

bool matchesCategory(QuickDeckActionType action, QuickDeckLibraryCategory category) {
  const auto& row = rowOf(action);
  switch (category) {
    case QuickDeckLibraryCategory::all: return true;
    case QuickDeckLibraryCategory::liveWidgets: return row.liveWidgets;
    case QuickDeckLibraryCategory::mediaAudio: return row.mediaAudio;
    case QuickDeckLibraryCategory::captureGame: return row.captureGame;
  }
  return false;
}

}  // namespace quick_deck_action

namespace quick_deck_span {
int columns(QuickDeckWidgetSpan span) { return span == QuickDeckWidgetSpan::twoByOne ? 2 : 1; }
std::string_view label(QuickDeckWidgetSpan span) {
  return span == QuickDeckWidgetSpan::twoByOne ? "2\u00D71" : "1\u00D71";
}
}  // namespace quick_deck_span

namespace quick_deck_category {
std::string_view name(QuickDeckLibraryCategory category) {
  switch (category) {
    case QuickDeckLibraryCategory::all: return "all";
    case QuickDeckLibraryCategory::liveWidgets: return "liveWidgets";
    case QuickDeckLibraryCategory::mediaAudio: return "mediaAudio";
    case QuickDeckLibraryCategory::captureGame: return "captureGame";
  }
  return "all";
}
std::string label(QuickDeckLibraryCategory category) {
  switch (category) {
    case QuickDeckLibraryCategory::liveWidgets: return themeText("quickDeck.catLiveWidgets", "2\u00D71 LIVE");
    case QuickDeckLibraryCategory::mediaAudio: return themeText("quickDeck.catMediaAudio", "MEDIA");
    case QuickDeckLibraryCategory::captureGame: return themeText("quickDeck.catCaptureGame", "GAMING");
    case QuickDeckLibraryCategory::all: break;
  }
  // Shared by `all` and by a value outside the enumeration; name() treats the two alike as well.
  return themeText("quickDeck.catAll", "ALL");
}
}  // namespace quick_deck_category

std::string QuickDeckButtonItem::badge() const {
  return explicitBadge ? *explicitBadge : quick_deck_action::shortcutBadge(action);
}

// Writes the resolved badge, not the optional one, so "b" is present even when no badge was
// chosen. Reading the result back therefore sets explicitBadge where it was none, and the two
// items no longer compare equal.
Json QuickDeckButtonItem::toProtocolJson() const {
  Json j = Json::object();
  j["i"] = index;
  j["a"] = quick_deck_action::name(action);
  j["s"] = quick_deck_span::columns(span);
  j["b"] = badge();
  j["e"] = enabled;
  return j;
}

// Reads a button in two steps: first the type of each present field is checked, then the values
// are converted, so the typed reads below cannot meet a wrong type. An absent field takes a
// default, a wrongly typed one refuses the button.
std::optional<QuickDeckButtonItem> QuickDeckButtonItem::fromProtocolJson(const Json& object,
                                                                         int position) {
  if (!object.is_object()) return std::nullopt;
  QuickDeckButtonItem item;
  const Json* a = jsonv::member(object, "a");
  const Json* i = jsonv::member(object, "i");
  const Json* s = jsonv::member(object, "s");
  const Json* b = jsonv::member(object, "b");
  const Json* e = jsonv::member(object, "e");
  if ((a && !a->is_string()) || (i && !i->is_number()) || (s && !s->is_number()) ||
      (b && !b->is_string()) || (e && !e->is_boolean())) {
    return std::nullopt;
  }
  item.action = a ? quick_deck_action::fromName(a->get_ref<const std::string&>())
                  : QuickDeckActionType::takeScreenshot;
  item.index = i ? jsonv::saturateToInt(jsonv::truncatedInt(*i)) : position;
  if (s) {
    // Only 2 gives the wide form; 1, 0 or 3 become oneByOne.
    item.span = jsonv::truncatedInt(*s) == 2 ? QuickDeckWidgetSpan::twoByOne
                                             : QuickDeckWidgetSpan::oneByOne;
  } else {
    // Needs the action decoded first: volumeMute without "s" becomes twoByOne, volumeUp oneByOne.
    item.span = quick_deck_action::defaultSpan(item.action);
  }
  if (b) item.explicitBadge = b->get<std::string>();
  item.enabled = e ? e->get<bool>() : true;
  return item;
}

// Swaps an empty title and the two stock texts, Turkish and English, for the themed one. The
// comparison is exact, and the field itself is left as it is, so toProtocolJson still sends the
// stock text.
std::string QuickDeckLiveState::displayTrackTitle() const {
  if (title.empty() || title == "Medya \u00C7alm\u0131yor" || title == "No Media Playing") {
    return themeText("quickDeck.noMediaPlaying", "No Media Playing");
  }
  return title;
}

std::string QuickDeckLiveState::displayArtistName() const {
  if (artist.empty() || artist == "Beklemede" || artist == "Standby") {
    return themeText("quickDeck.mediaStandby", "Standby");
  }
  return artist;
}

Json QuickDeckLiveState::toProtocolJson() const {
  Json j = Json::object();
  j["title"] = title;
  j["artist"] = artist;
  j["album"] = album;
  j["app"] = app;
  j["playing"] = playing;
  j["vol"] = vol;
  j["muted"] = muted;
  j["cpu"] = cpu;
  j["gpuTemp"] = gpuTemp;
  return j;
}

// Treats the three kinds of field differently. A text or number of the wrong type refuses the
// object, while a flag of the wrong type just reads as false. Absent texts and numbers keep the
// struct's defaults, and volKnown is not read, so it stays true.
std::optional<QuickDeckLiveState> QuickDeckLiveState::fromProtocolJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  QuickDeckLiveState live;
  for (auto [key, field] : {std::pair{"title", &live.title}, std::pair{"artist", &live.artist},
                            std::pair{"album", &live.album}, std::pair{"app", &live.app}}) {
    const Json* v = jsonv::member(object, key);
    if (!v) continue;
    if (!v->is_string()) return std::nullopt;
    *field = std::string(jsonv::trimBlank(v->get_ref<const std::string&>()));
  }
  for (auto [key, field] : {std::pair{"playing", &live.playing}, std::pair{"muted", &live.muted}}) {
    auto it = object.find(key);
    *field = it != object.end() && it->is_boolean() && it->get<bool>();
  }
  struct Bounded { const char* key; int* field; int hi; };
  for (auto [key, field, hi] : {Bounded{"vol", &live.vol, 100}, Bounded{"cpu", &live.cpu, 100},
                                Bounded{"gpuTemp", &live.gpuTemp, 120}}) {
    // Starts from the default, so a missing "vol" stays 65. The value is held in 64 bits and
    // narrowed only after the clamp: 140 for "vol" becomes 100, -5 becomes 0, and 130 for
    // "gpuTemp" becomes 120.
    std::int64_t value = *field;
    if (const Json* v = jsonv::member(object, key)) {
      if (!v->is_number()) return std::nullopt;
      value = jsonv::truncatedInt(*v);
    }
    *field = static_cast<int>(std::clamp<std::int64_t>(value, 0, hi));
  }
  return live;
}

std::vector<QuickDeckButtonItem> defaultQuickDeckButtons() {
  return {
      {0, QuickDeckActionType::mediaPlayPause, QuickDeckWidgetSpan::twoByOne, std::nullopt, true},
      {1, QuickDeckActionType::discordMicMute, QuickDeckWidgetSpan::oneByOne, std::nullopt, true},
      {2, QuickDeckActionType::volumeMute, QuickDeckWidgetSpan::twoByOne, std::nullopt, true},
      {3, QuickDeckActionType::takeScreenshot, QuickDeckWidgetSpan::oneByOne, std::nullopt, true},
  };
}

std::vector<std::uint8_t> QuickDeckProtocolCodec::encodeConfigPush(const std::vector<Json>& buttons,
                                                                   const QuickDeckLiveState& live,
                                                                   std::string_view roomKey) {
  Json j = Json::object();
  j["t"] = "deck_config_push";
  j["k"] = roomKey;
  // Set before the loop so that an empty list still writes the key, as [].
  j["buttons"] = Json::array();
  for (const auto& b : buttons) j["buttons"].push_back(b);
  j["live"] = live.toProtocolJson();
  std::string text = jsonv::dumpText(j);
  return {text.begin(), text.end()};
}

std::optional<QuickDeckSnapshot> QuickDeckProtocolCodec::tryDecodeConfigPush(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto t = object.find("t");
  if (t == object.end() || !t->is_string() || t->get_ref<const std::string&>() != "deck_config_push") {
    return std::nullopt;
  }
  QuickDeckSnapshot snapshot;
  auto buttons = object.find("buttons");
  // A missing or non-array "buttons" is no refusal; the list stays empty and the default deck is
  // put in below.
  if (buttons != object.end() && buttons->is_array()) {
    int position = 0;
    for (const auto& element : *buttons) {
      if (element.is_object()) {
        auto item = QuickDeckButtonItem::fromProtocolJson(element, position);
        // One malformed button refuses the whole push, so no partly decoded deck gets out.
        if (!item) return std::nullopt;
        snapshot.buttons.push_back(std::move(*item));
      }
      // Counts skipped elements as well: in [button, null, button] the second button gets position
      // 2, not 1.
      ++position;
    }
  }
  auto live = object.find("live");
  // A "live" that is absent or not an object leaves the default values, but an object with a bad
  // text or number refuses the push.
  if (live != object.end() && live->is_object()) {
    auto decoded = QuickDeckLiveState::fromProtocolJson(*live);
    if (!decoded) return std::nullopt;
    snapshot.live = std::move(*decoded);
  }
  if (const Json* k = jsonv::member(object, "k")) {
    if (!k->is_string()) return std::nullopt;
    snapshot.roomKey = k->get<std::string>();
  }
  // A push with an empty list therefore does not clear the deck; it yields the four default
  // buttons.
  if (snapshot.buttons.empty()) snapshot.buttons = defaultQuickDeckButtons();
  snapshot.fromPush = true;
  return snapshot;
}

std::optional<Json> QuickDeckProtocolCodec::tryDecodeControlDatagram(
    std::span<const std::uint8_t> bytes) {
  // Stricter than JSON itself, which permits leading whitespace: the first byte has to be the
  // brace, so other traffic is dropped before the parser runs.
  if (bytes.empty() || bytes.front() != '{') return std::nullopt;
  // The parser rejects malformed UTF-8 inside texts; outside texts it is a syntax error anyway.
  // A NUL byte anywhere refuses the datagram (the parser would stop reading at it).
  auto parsed = jsonv::readJsonObject<Json>(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed.value);
}

}  // namespace kestrune
