/*
 * Gives the room's value types their texts from constant tables, turns a player slot into JSON,
 * and builds the names shown for players and devices. A persona, layout preset or card background
 * uses its value as an index into its table; fromName and fromId lead from text back to a value,
 * with a default for text that matches nothing. Slots are changed through copyWith, which returns
 * a new slot, and hasConnectionMetadataChanged compares two slots without their motion values.
 */
#include "core/src/protocol/room_models.h"

#include "core/src/common/text_sanitize.h"
#include "core/src/layout/json_values.h"
#include "core/src/localization/app_strings.h"
#include "core/src/second_screen/wire_enum_table.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

struct PersonaRow {
  std::string_view name;
  std::string_view displayText;
  std::string_view shortText;
};

// The row position is the persona's value_, so the rows have to follow the enumeration; swapping
// two rows would swap the texts of two personas. The same holds for the preset, card and lifecycle
// tables below.
constexpr std::array<PersonaRow, 3> kPersonas{{
    {"dualsense", "DualSense", "DualSense"},
    {"xboxSeries", "Xbox", "Xbox"},
    {"switchPro", "Switch Pro", "Switch"},
}};

struct NameRow {
  std::string_view name;
};

constexpr std::array<NameRow, 7> kLayoutPresets{{
    {"standardGamepad"},
    {"trackpadGyro"},
    {"racingWheel"},
    {"arcadeStick"},
    {"dualScreen4x3"},
    {"wiiUGamePad16x9"},
    {"wiiRemote"},
}};

struct CardBackgroundRow {
  std::string_view id;
  std::string_view name;
  std::string_view english;
  std::string_view turkish;
  std::string_view japanese;
  std::string_view file;
};

constexpr std::array<CardBackgroundRow, 5> kCardBackgrounds{{
    {"cyber_nebula", "cyberNebula", "Cyber Nebula", "Siber Bulutsu",
     "\u30B5\u30A4\u30D0\u30FC\u30CD\u30D3\u30E5\u30E9", "cyber_nebula.webp"},
    {"midnight_aurora", "midnightAurora", "Midnight Aurora", "Gece Kuzey I\u015F\u0131klar\u0131",
     "\u30DF\u30C3\u30C9\u30CA\u30A4\u30C8\u30AA\u30FC\u30ED\u30E9", "midnight_aurora.webp"},
    {"crimson_horizon", "crimsonHorizon", "Crimson Horizon", "K\u0131z\u0131l Ufuk",
     "\u30AF\u30EA\u30E0\u30BE\u30F3\u30DB\u30E9\u30A4\u30BA\u30F3", "crimson_horizon.webp"},
    {"emerald_matrix", "emeraldMatrix", "Emerald Matrix", "Z\u00FCmr\u00FCt Matris",
     "\u30A8\u30E1\u30E9\u30EB\u30C9\u30DE\u30C8\u30EA\u30C3\u30AF\u30B9", "emerald_matrix.webp"},
    {"solar_flare", "solarFlare", "Solar Flare", "G\u00FCne\u015F Patlamas\u0131",
     "\u30BD\u30FC\u30E9\u30FC\u30D5\u30EC\u30A2", "solar_flare.webp"},
}};

constexpr std::array<std::string_view, 4> kLifecycleNames{"waitingForConnection", "connected", "expired",
                                                          "disconnected"};

const CardBackgroundRow& cardRow(PlayerCardBackgroundPreset::Value v) {
  return kCardBackgrounds[static_cast<std::size_t>(v)];
}

std::string trimmedOrEmpty(const std::optional<std::string>& text) {
  // Control characters go first, so that blanks behind them are trimmed too: a control byte
  // followed by " Nova" ends up as "Nova". The copy into a string has to happen in this same
  // expression, because trimBlank returns a view into the temporary.
  return text ? std::string(jsonv::trimBlank(withoutControlCharacters(*text))) : std::string();
}

// The touchpad canvas of `base` with the touchpad drawn at a fixed aspect (the phone's second
// screen area); the layout then no longer matches a base preset.
CockpitLayoutConfig withTouchpadAspect(const CockpitLayoutConfig& base, double aspect) {
  // Only the aspect ratio is changed; the rest of the placement is carried over. It is read from
  // touchpadLayout and so has to go back with touchpadCanvas set.
  PlacementChanges changes;
  changes.aspectRatio = aspect;
  const auto placement = base.touchpadLayout.placementOf(CockpitElementId::touchpad).copyWith(changes);
  return base.updateElement(CockpitElementId::touchpad, placement, /*touchpadCanvas=*/true);
}

}  // namespace

std::string_view GamepadPersona::displayText() const { return kPersonas[value_].displayText; }
std::string_view GamepadPersona::shortText() const { return kPersonas[value_].shortText; }
std::string_view GamepadPersona::name() const { return kPersonas[value_].name; }
std::string GamepadPersona::toString() const { return "GamepadPersona." + std::string(name()); }
GamepadPersona GamepadPersona::fromName(std::optional<std::string_view> name) {
  return wire_enum::fromName(kPersonas, name, kDefault);
}

std::string_view RemoteLayoutPreset::name() const { return kLayoutPresets[value_].name; }
std::string RemoteLayoutPreset::toString() const { return "RemoteLayoutPreset." + std::string(name()); }
std::string RemoteLayoutPreset::label() const { return AppStrings::remotePresetLabel(name()); }
RemoteLayoutPreset RemoteLayoutPreset::fromName(std::optional<std::string_view> name) {
  return wire_enum::fromName(kLayoutPresets, name, kDefault);
}

// Presets can share a base: trackpadGyro and arcadeStick both give symmetricBottom, so the preset
// cannot be recovered from the config.
CockpitLayoutConfig RemoteLayoutPreset::toCockpitLayoutConfig() const {
  using P = ControllerStickLayoutPreset;
  switch (value_) {
    case standardGamepad: return CockpitLayoutConfig::fromPreset(P::asymmetric);
    case trackpadGyro: return CockpitLayoutConfig::fromPreset(P::symmetricBottom);
    case racingWheel: return CockpitLayoutConfig::fromPreset(P::symmetricTop);
    case arcadeStick: return CockpitLayoutConfig::fromPreset(P::symmetricBottom);
    case dualScreen4x3: return withTouchpadAspect(CockpitLayoutConfig::fromPreset(P::asymmetric), 4.0 / 3.0);
    case wiiUGamePad16x9: return withTouchpadAspect(CockpitLayoutConfig::fromPreset(P::symmetricTop), 16.0 / 9.0);
    case wiiRemote: return CockpitLayoutConfig::wiiRemotePortrait();
  }
  return CockpitLayoutConfig::fromPreset(P::asymmetric);
}

std::string_view PlayerCardBackgroundPreset::id() const { return cardRow(value_).id; }
std::string_view PlayerCardBackgroundPreset::name() const { return cardRow(value_).name; }
std::string_view PlayerCardBackgroundPreset::englishTitle() const { return cardRow(value_).english; }
std::string_view PlayerCardBackgroundPreset::turkishTitle() const { return cardRow(value_).turkish; }
std::string_view PlayerCardBackgroundPreset::japaneseTitle() const { return cardRow(value_).japanese; }
std::string_view PlayerCardBackgroundPreset::imageFileName() const { return cardRow(value_).file; }

// Joins the parts as they are, so the base URL has to come without a trailing slash.
std::string PlayerCardBackgroundPreset::imageUrl(std::string_view backendBaseUrl) const {
  return std::string(backendBaseUrl) + "/storage/v1/object/public/profile-backgrounds/official/" +
         std::string(imageFileName());
}

std::string PlayerCardBackgroundPreset::toString() const {
  return "PlayerCardBackgroundPreset." + std::string(name());
}

// Two passes, ids before names, so an id match wins over a name match. "solar_flare" and
// "solarFlare" both give solarFlare; matching is exact, and other text, the empty one included,
// gives cyberNebula.
PlayerCardBackgroundPreset PlayerCardBackgroundPreset::fromId(std::string_view text) {
  for (auto v : kValues) {
    if (cardRow(v).id == text) return v;
  }
  for (auto v : kValues) {
    if (cardRow(v).name == text) return v;
  }
  return cyberNebula;
}

std::string toString(PairingConnectionLifecycle lifecycle) {
  return "PairingConnectionLifecycle." + std::string(kLifecycleNames[static_cast<std::size_t>(lifecycle)]);
}

// Starts from a full copy and overwrites only what the changes set, so pingMs and remoteIpClaimed
// carry over. A none in the changes means keep, which is why emptying the avatar or card
// background takes its own flag.
RoomPlayerSlot RoomPlayerSlot::copyWith(const RoomPlayerSlotChanges& c) const {
  RoomPlayerSlot s = *this;
  if (c.playerNumber) s.playerNumber = *c.playerNumber;
  if (c.isConnected) s.isConnected = *c.isConnected;
  if (c.isReconnectReserved) s.isReconnectReserved = *c.isReconnectReserved;
  if (c.deviceId) s.deviceId = c.deviceId;
  if (c.playerName) s.playerName = c.playerName;
  if (c.deviceModelName) s.deviceModelName = c.deviceModelName;
  if (c.remoteIp) s.remoteIp = c.remoteIp;
  if (c.batteryPercent) s.batteryPercent = *c.batteryPercent;
  if (c.activeLayout) s.activeLayout = *c.activeLayout;
  if (c.gyroPitch) s.gyroPitch = *c.gyroPitch;
  if (c.gyroYaw) s.gyroYaw = *c.gyroYaw;
  if (c.gyroRoll) s.gyroRoll = *c.gyroRoll;
  if (c.avatarUrl) s.avatarUrl = c.avatarUrl;
  if (c.cardBackgroundId) s.cardBackgroundId = c.cardBackgroundId;
  // The clear flags come after the assignments, so they win when the changes also hold a new
  // value.
  if (c.clearAvatarUrl) s.avatarUrl.reset();
  if (c.clearCardBackgroundId) s.cardBackgroundId.reset();
  return s;
}

Json RoomPlayerSlot::toJson() const {
  Json j = Json::object();
  // Leaves the key out when there is no value; a present but empty text is still written.
  auto optional = [&j](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  j["playerNumber"] = playerNumber;
  j["isConnected"] = isConnected;
  j["isReconnectReserved"] = isReconnectReserved;
  optional("deviceId", deviceId);
  optional("playerName", playerName);
  optional("deviceModelName", deviceModelName);
  optional("remoteIp", remoteIp);
  j["batteryPercent"] = batteryPercent;
  j["pingMs"] = pingMs;
  j["activeLayout"] = activeLayout.name();
  j["gyroPitch"] = gyroPitch;
  j["gyroYaw"] = gyroYaw;
  j["gyroRoll"] = gyroRoll;
  optional("avatarUrl", avatarUrl);
  optional("cardBackgroundId", cardBackgroundId);
  return j;
}

// Leaves out playerNumber, pingMs and the gyro values, so a slot whose motion alone changed counts
// as unchanged. A new connection field has to be added here by hand.
bool RoomPlayerSlot::hasConnectionMetadataChanged(const RoomPlayerSlot& o) const {
  return isConnected != o.isConnected || isReconnectReserved != o.isReconnectReserved || deviceId != o.deviceId ||
         playerName != o.playerName || deviceModelName != o.deviceModelName || remoteIp != o.remoteIp ||
         remoteIpClaimed != o.remoteIpClaimed || batteryPercent != o.batteryPercent || activeLayout != o.activeLayout ||
         avatarUrl != o.avatarUrl || cardBackgroundId != o.cardBackgroundId;
}

std::string withoutControlCharacters(std::string_view text) {
  // Other bytes pass unchanged: invalid UTF-8 is left for the caller to judge.
  return kestrune::text::Sanitize(text, {.repair_utf8 = false, .drop_control = true});
}

// Puts the player number, a label and the persona together. Player 2 named "Nova" on model "Tab"
// with persona "Xbox" gives "Kestrune #2 - Nova - Tab - Xbox"; with the placeholder name "Oyuncu
// 2" it shortens to "Kestrune #2 - Tab - Xbox".
std::string formatVirtualControllerName(const RoomPlayerSlot& slot, std::string_view personaLabel) {
  const std::string model = trimmedOrEmpty(slot.deviceModelName);
  const std::string name = trimmedOrEmpty(slot.playerName);
  const std::string n = std::to_string(slot.playerNumber);
  const bool modelMeaningful = !model.empty() && model != "Kestrune Mobile";
  // The placeholder counts only with the slot's own number: "Oyuncu 3" in slot 2 is taken as a
  // real name.
  const bool nameMeaningful = !name.empty() && name != "Oyuncu " + n;
  std::string label;
  if (modelMeaningful && nameMeaningful && name != model) {
    label = name + " - " + model;
  } else if (modelMeaningful) {
    label = model;
  } else {
    // With no usable model, even the placeholder name is kept as it stands; only an empty name
    // gives "Player 2".
    label = name.empty() ? "Player " + n : name;
  }
  return "Kestrune #" + n + " - " + label + " - " + std::string(personaLabel);
}

// Takes the first usable text of name, model and address. The placeholders are compared whole and
// without a number, so "Player" is passed over while "Player 2" is shown.
std::string LanDiscoveredDevice::effectiveDisplayName() const {
  const std::string_view name = jsonv::trimBlank(playerName);
  if (!name.empty() && name != "Oyuncu" && name != "Player" && name != "Kestrune Mobile") return std::string(name);
  const std::string_view model = jsonv::trimBlank(deviceModelName);
  if (!model.empty() && model != "Kestrune Mobile") return std::string(model);
  return localAddress;
}

}  // namespace kestrune
