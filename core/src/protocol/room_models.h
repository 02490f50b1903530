#pragma once
// The values that describe the pairing room: the eight player slots, the phones heard on the LAN
// and the small enumerations that travel between desktop and phone by name. The room's QR payload
// is PairingQrPayload (core/src/pairing/pairing_qr_payload.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {

// The pad the phone shows as emulated; travels by name in "joined", "output_mode" and
// "lan_host_beacon". The host's own persona enumeration carries the same names in the same order.
class GamepadPersona {
 public:
  enum Value { dualsense, xboxSeries, switchPro };
  static constexpr std::array<Value, 3> kValues{dualsense, xboxSeries, switchPro};
  static constexpr Value kDefault = dualsense;

  constexpr GamepadPersona(Value value = kDefault) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view displayText() const;
  std::string_view shortText() const;
  std::string_view name() const;
  std::string toString() const;  // "GamepadPersona.<name>"

  // Exact name match; an unknown name or none gives dualsense.
  static GamepadPersona fromName(std::optional<std::string_view> name);

 private:
  Value value_;
};

// The phone's controller layout chosen by the desktop; travels by name as "l".
class RemoteLayoutPreset {
 public:
  enum Value { standardGamepad, trackpadGyro, racingWheel, arcadeStick, dualScreen4x3, wiiUGamePad16x9, wiiRemote };
  static constexpr std::array<Value, 7> kValues{standardGamepad, trackpadGyro,    racingWheel, arcadeStick,
                                                dualScreen4x3,   wiiUGamePad16x9, wiiRemote};
  static constexpr Value kDefault = standardGamepad;

  constexpr RemoteLayoutPreset(Value value = kDefault) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view name() const;
  std::string toString() const;  // "RemoteLayoutPreset.<name>"
  std::string label() const;     // the catalogue's text for the preset
  CockpitLayoutConfig toCockpitLayoutConfig() const;

  // Exact name match; an unknown name or none gives standardGamepad.
  static RemoteLayoutPreset fromName(std::optional<std::string_view> name);

 private:
  Value value_;
};

// The five built-in player-card backgrounds.
class PlayerCardBackgroundPreset {
 public:
  enum Value { cyberNebula, midnightAurora, crimsonHorizon, emeraldMatrix, solarFlare };
  static constexpr std::array<Value, 5> kValues{cyberNebula, midnightAurora, crimsonHorizon, emeraldMatrix,
                                                solarFlare};

  constexpr PlayerCardBackgroundPreset(Value value = cyberNebula) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view id() const;  // "cyber_nebula"
  std::string_view name() const;
  std::string_view englishTitle() const;
  std::string_view turkishTitle() const;
  std::string_view japaneseTitle() const;
  std::string_view imageFileName() const;
  // The public storage address of the image below the backend's base address (configuration).
  std::string imageUrl(std::string_view backendBaseUrl) const;
  std::string toString() const;  // "PlayerCardBackgroundPreset.<name>"

  // First preset whose id equals the text, else whose value name does; none gives cyberNebula.
  static PlayerCardBackgroundPreset fromId(std::string_view text);

 private:
  Value value_;
};

// The room's connection state as the screens see it.
enum class PairingConnectionLifecycle : std::uint8_t { waitingForConnection, connected, expired, disconnected };
std::string toString(PairingConnectionLifecycle lifecycle);  // "PairingConnectionLifecycle.<name>"

// Named changes for RoomPlayerSlot::copyWith; unset fields keep their value.
struct RoomPlayerSlotChanges {
  std::optional<int> playerNumber{};
  std::optional<bool> isConnected{};
  std::optional<bool> isReconnectReserved{};
  std::optional<std::string> deviceId{};
  std::optional<std::string> playerName{};
  std::optional<std::string> deviceModelName{};
  std::optional<std::string> remoteIp{};
  std::optional<int> batteryPercent{};
  std::optional<RemoteLayoutPreset> activeLayout{};
  std::optional<double> gyroPitch{};
  std::optional<double> gyroYaw{};
  std::optional<double> gyroRoll{};
  std::optional<std::string> avatarUrl{};
  std::optional<std::string> cardBackgroundId{};
  bool clearAvatarUrl = false;         // wins over avatarUrl
  bool clearCardBackgroundId = false;  // wins over cardBackgroundId
};

struct RoomPlayerSlot {
  int playerNumber = 1;
  bool isConnected = false;
  bool isReconnectReserved = false;
  std::optional<std::string> deviceId;
  std::optional<std::string> playerName;
  std::optional<std::string> deviceModelName;
  std::optional<std::string> remoteIp;
  // `remoteIp` is only what a device heard on the relay says of itself (a slot kept for it when
  // it was invited): nothing has come from that address, so it holds none of the slot's pictures.
  bool remoteIpClaimed = false;
  int batteryPercent = 100;
  double pingMs = 1.2;  // set only when a slot value is created; copyWith carries it over
  RemoteLayoutPreset activeLayout;
  double gyroPitch = 0;
  double gyroYaw = 0;
  double gyroRoll = 0;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;

  RoomPlayerSlot copyWith(const RoomPlayerSlotChanges& changes) const;
  nlohmann::ordered_json toJson() const;
  // True when anything but the player number, the ping figure and the gyro angles differs: a slot
  // that only reports new motion is not a new snapshot for the screens.
  bool hasConnectionMetadataChanged(const RoomPlayerSlot& other) const;

  bool operator==(const RoomPlayerSlot&) const = default;
};

// The device name under which the host creates the slot's virtual gamepad:
// "Kestrune #<n> - <label> - <persona label>". Control characters of the phone's name and model
// are left out: the name reaches the kernel and every program that lists input devices.
std::string formatVirtualControllerName(const RoomPlayerSlot& slot, std::string_view personaLabel);

// `text` without C0 and C1 control characters and DEL (UTF-8 in, UTF-8 out).
std::string withoutControlCharacters(std::string_view text);

// A phone heard through LAN or relay beacons.
struct LanDiscoveredDevice {
  std::string deviceId;
  std::string playerName;
  std::string deviceModelName;
  std::string localAddress;
  int listeningPort = 26760;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;
  int batteryPercent = 100;
  std::int64_t lastSeenMs = 0;
  // Heard through the relay channel only: its address is what it claims, not where it was heard
  // from, so it proves nothing about the device being on this network.
  bool heardOnRelay = false;

  // The label on the radar: a real name, else a real model, else the address.
  std::string effectiveDisplayName() const;

  bool operator==(const LanDiscoveredDevice&) const = default;
};

}  // namespace kestrune
