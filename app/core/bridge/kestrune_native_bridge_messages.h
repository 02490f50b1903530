/*
 * Declares the bridge's values as plain structs and enums, and describes them so that generic code
 * can handle them without knowing each type. A struct carries a type id and kFields, a tuple of
 * member pointers; an enum gets its id and its table of value names through BridgeEnumTraits. Both
 * ids come from the shared schema header. NativeBridgeService fills and passes on these structs,
 * and the matching .cpp builds equality, hash and text from kFields.
 */
#pragma once
// The application's values of the native bridge: five enumerations and eleven immutable message
// types, with the same fields in the same order as the host's. Equality is deep (0.0 == -0.0 and
// NaN == NaN for real fields), hashing agrees with it, and toString() serves logs only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/src/bridge/bridge_schema.h"

namespace kestrune::app {

// ---- enumerations: the wire value is the index ------------------------------------------

enum class NativeGamepadPersona : int { dualsense, xboxSeries, switchPro };
// NativeBridgeService also reports unsupportedPlatform on its own account when a health or repair
// call to the host fails.
enum class NativeDriverReadiness : int { ready, driverMissing, permissionDenied, unsupportedPlatform };
// The position is what travels, so inserting a value in the middle renumbers those after it. One
// put before showDesktop would move that from 12 to 13, and the other end would run a different
// action. The shared schema has to change together with this list.
enum class NativeDeckActionType : int {
  mediaPlayPause,
  mediaNextTrack,
  mediaPreviousTrack,
  volumeUp,
  volumeDown,
  volumeMute,
  discordMicMute,
  takeScreenshot,
  saveInstantReplay,
  toggleRecording,
  steamOverlay,
  altTabWindow,
  showDesktop,
  quickSaveF5,
  quickLoadF9,
  customShortcut,
};
enum class SecondScreenTouchMode : int { dsuTouchOnly, windowStylusClick };
// The phases travel as 0, 1 and 2, and a default-built NativeStylusInjectionRequest starts with
// down.
enum class StylusPhase : int { down, move, up };

// Declared without a body on purpose: an enum that has no specialization below fails the
// BridgeEnum concept, so the helpers that require it reject the type at compile time.
template <typename E>
struct BridgeEnumTraits;
// Pastes the enum's name into the name of its id constant, so StylusPhase needs kStylusPhaseTypeId
// in the shared schema. schema() dereferences the lookup result directly, which requires the
// shared table to hold an entry for that id.
#define KESTRUNE_BRIDGE_ENUM_TRAITS(E)                                                  \
  template <>                                                                          \
  struct BridgeEnumTraits<E> {                                                         \
    static constexpr uint8_t kTypeId = kestrune::bridge::k##E##TypeId;                 \
    static constexpr const kestrune::bridge::BridgeEnumSchema& schema() {              \
      return *kestrune::bridge::FindBridgeEnum(kTypeId);                               \
    }                                                                                  \
  };
// An enum used as a message field needs a line here, because the text form of a field goes through
// these traits.
KESTRUNE_BRIDGE_ENUM_TRAITS(NativeGamepadPersona)
KESTRUNE_BRIDGE_ENUM_TRAITS(NativeDriverReadiness)
KESTRUNE_BRIDGE_ENUM_TRAITS(NativeDeckActionType)
KESTRUNE_BRIDGE_ENUM_TRAITS(SecondScreenTouchMode)
KESTRUNE_BRIDGE_ENUM_TRAITS(StylusPhase)
#undef KESTRUNE_BRIDGE_ENUM_TRAITS

template <typename E>
concept BridgeEnum = requires { BridgeEnumTraits<E>::kTypeId; };

// The value's name ("xboxSeries").
template <BridgeEnum E>
std::string_view EnumValueName(E value) {
  // A value outside the table yields "?" instead of reading past its end. A negative value becomes
  // a very large size_t in the cast and takes the same path.
  const auto& values = BridgeEnumTraits<E>::schema().values;
  const auto index = static_cast<size_t>(value);
  return index < values.size() ? values[index] : std::string_view("?");
}

// The value at `index`, or nothing when the enumeration has no such value.
template <BridgeEnum E>
std::optional<E> EnumFromIndex(int64_t index) {
  // With a table of three names, 0 to 2 convert, while -1 and 3 give nullopt. The check comes
  // before the cast because a static_cast to an enum with a fixed int type accepts numbers that
  // have no enumerator.
  if (index < 0 || static_cast<uint64_t>(index) >= BridgeEnumTraits<E>::schema().values.size()) return std::nullopt;
  return static_cast<E>(index);
}

// ---- messages ---------------------------------------------------------------------------
// Each message lists its members in wire order in kFields; every generic operation (equality,
// hash, text form, codec) walks that list, and a compile-time check ties it to the shared field
// table so the two ends cannot drift apart.

#define KESTRUNE_BRIDGE_MESSAGE_COMMON(M)                                   \
  static constexpr uint8_t kTypeId = kestrune::bridge::k##M##TypeId;        \
  bool operator==(const M& other) const;                                    \
  bool operator!=(const M& other) const { return !(*this == other); }       \
  size_t hash() const;                                                      \
  std::string toString() const;

// Reported by the host on request, after a repair, or unasked as an event. When a request fails,
// the service builds one itself.
struct NativeDriverHealth {
  NativeDriverReadiness readiness = NativeDriverReadiness::ready;
  std::string backendName;
  // The host's own count in a host report; in the service's fallback it is the number of players
  // the service believes are mounted.
  int64_t mountedControllerCount = 0;
  bool canInjectMouseAndKeyboard = false;
  // Null means there is nothing to say, and it replaces an earlier message in the bridge state.
  // Null and an empty string compare as different.
  std::optional<std::string> statusMessage;

  // A member missing from this tuple would be ignored by equality, hash and text alike, so a new
  // field has to be added both above and here, in the same position as in the shared table.
  static constexpr auto kFields =
      std::make_tuple(&NativeDriverHealth::readiness, &NativeDriverHealth::backendName,
                      &NativeDriverHealth::mountedControllerCount, &NativeDriverHealth::canInjectMouseAndKeyboard,
                      &NativeDriverHealth::statusMessage);
  // Declares the type id and the common members. Their bodies come from the
  // KESTRUNE_BRIDGE_DEFINE_MESSAGE line for the same type in the .cpp.
  KESTRUNE_BRIDGE_MESSAGE_COMMON(NativeDriverHealth)
};

struct VirtualControllerMountRequest {
  // The service tracks mounts by this number: a newer mount or unmount for the same player makes
  // an older pending answer irrelevant to its records.
  int64_t playerNumber = 0;
  NativeGamepadPersona persona = NativeGamepadPersona::dualsense;
  std::string deviceId;
  std::string displayName;
  bool enableGyroscope = false;
  bool enableRumble = false;

  static constexpr auto kFields = std::make_tuple(
      &VirtualControllerMountRequest::playerNumber, &VirtualControllerMountRequest::persona,
      &VirtualControllerMountRequest::deviceId, &VirtualControllerMountRequest::displayName,
      &VirtualControllerMountRequest::enableGyroscope, &VirtualControllerMountRequest::enableRumble);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(VirtualControllerMountRequest)
};

// One complete input state for one player, sent without waiting for an answer. It holds every
// value rather than changes, so a frame does not depend on the one before it.
struct VirtualControllerFrame {
  int64_t playerNumber = 0;
  int64_t buttonMask1 = 0;
  int64_t buttonMask2 = 0;
  bool homeButton = false;
  bool touchClickButton = false;
  int64_t leftStickX = 0;
  int64_t leftStickY = 0;
  int64_t rightStickX = 0;
  int64_t rightStickY = 0;
  int64_t l2Analog = 0;
  int64_t r2Analog = 0;
  // The six motion values are doubles, so the NaN and signed-zero rules of message equality apply
  // to them.
  double gyroPitch = 0;
  double gyroYaw = 0;
  double gyroRoll = 0;
  double accelX = 0;
  double accelY = 0;
  double accelZ = 0;
  int64_t timestampUs = 0;
  bool touch1Active = false;
  int64_t touch1Id = 0;
  int64_t touch1X = 0;
  int64_t touch1Y = 0;
  bool touch2Active = false;
  int64_t touch2Id = 0;
  int64_t touch2X = 0;
  int64_t touch2Y = 0;

  using F = VirtualControllerFrame;
  static constexpr auto kFields = std::make_tuple(
      &F::playerNumber, &F::buttonMask1, &F::buttonMask2, &F::homeButton, &F::touchClickButton, &F::leftStickX,
      &F::leftStickY, &F::rightStickX, &F::rightStickY, &F::l2Analog, &F::r2Analog, &F::gyroPitch, &F::gyroYaw,
      &F::gyroRoll, &F::accelX, &F::accelY, &F::accelZ, &F::timestampUs, &F::touch1Active, &F::touch1Id,
      &F::touch1X, &F::touch1Y, &F::touch2Active, &F::touch2Id, &F::touch2X, &F::touch2Y);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(VirtualControllerFrame)
};

// Passed on whole to the service's rumble listeners. NativeBridgeCubit keeps just the player
// number from it.
struct NativeRumbleEvent {
  int64_t playerNumber = 0;
  int64_t leftMotorIntensity = 0;
  int64_t rightMotorIntensity = 0;

  // All three fields are int64_t, so their types cannot tell them apart. Position alone does:
  // index 1 is the left motor and index 2 the right one.
  static constexpr auto kFields = std::make_tuple(&NativeRumbleEvent::playerNumber,
                                                  &NativeRumbleEvent::leftMotorIntensity,
                                                  &NativeRumbleEvent::rightMotorIntensity);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(NativeRumbleEvent)
};

struct NativePlayerLedEvent {
  int64_t playerNumber = 0;
  int64_t red = 0;
  int64_t green = 0;
  int64_t blue = 0;

  static constexpr auto kFields = std::make_tuple(&NativePlayerLedEvent::playerNumber, &NativePlayerLedEvent::red,
                                                  &NativePlayerLedEvent::green, &NativePlayerLedEvent::blue);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(NativePlayerLedEvent)
};

struct NativeDeckActionRequest {
  std::string actionId;
  NativeDeckActionType actionType = NativeDeckActionType::mediaPlayPause;
  // Optional, so a request without a key code differs from one that carries an empty string.
  std::optional<std::string> customKeyCode;
  bool ctrlModifier = false;
  bool altModifier = false;
  bool shiftModifier = false;
  bool metaModifier = false;

  using F = NativeDeckActionRequest;
  static constexpr auto kFields = std::make_tuple(&F::actionId, &F::actionType, &F::customKeyCode, &F::ctrlModifier,
                                                  &F::altModifier, &F::shiftModifier, &F::metaModifier);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(NativeDeckActionRequest)
};

// The defaults read as no media, volume 0 and idle CPU. A failed read is therefore not shown by a
// default snapshot: the service answers nullopt instead.
struct NativeSystemTelemetrySnapshot {
  bool hasActiveMedia = false;
  bool isPlaying = false;
  std::string trackTitle;
  std::string artistName;
  std::string albumName;
  std::string sourceAppName;
  int64_t volumePercent = 0;
  bool isMuted = false;
  int64_t cpuUsagePercent = 0;

  using F = NativeSystemTelemetrySnapshot;
  static constexpr auto kFields =
      std::make_tuple(&F::hasActiveMedia, &F::isPlaying, &F::trackTitle, &F::artistName, &F::albumName,
                      &F::sourceAppName, &F::volumePercent, &F::isMuted, &F::cpuUsagePercent);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(NativeSystemTelemetrySnapshot)
};

struct CapturableWindowInfo {
  int64_t windowId = 0;
  std::string windowTitle;
  std::string ownerAppName;
  std::string bundleOrExeId;
  int64_t width = 0;
  int64_t height = 0;
  bool isOnScreen = false;
  bool isEmulatorCandidate = false;

  using F = CapturableWindowInfo;
  static constexpr auto kFields = std::make_tuple(&F::windowId, &F::windowTitle, &F::ownerAppName,
                                                  &F::bundleOrExeId, &F::width, &F::height, &F::isOnScreen,
                                                  &F::isEmulatorCandidate);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(CapturableWindowInfo)
};

// Handed to the host as the caller filled it. The zero defaults are mere starting values, and the
// service neither checks nor adjusts them.
struct SecondScreenCaptureConfig {
  int64_t windowId = 0;
  int64_t targetWidth = 0;
  int64_t targetHeight = 0;
  int64_t jpegQuality = 0;
  int64_t previousFrameHash = 0;

  using F = SecondScreenCaptureConfig;
  static constexpr auto kFields =
      std::make_tuple(&F::windowId, &F::targetWidth, &F::targetHeight, &F::jpegQuality, &F::previousFrameHash);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(SecondScreenCaptureConfig)
};

// Describes a picture, or says that there is none because the window is unchanged or closed. The
// service looks at both flags before it searches elsewhere for missing bytes.
struct CapturedWindowFrame {
  int64_t windowId = 0;
  // May arrive empty even though there is a picture. The service then moves the bytes in from the
  // shelf before the caller sees the frame.
  std::vector<uint8_t> jpegBytes;
  int64_t sourceWidth = 0;
  int64_t sourceHeight = 0;
  int64_t encodedWidth = 0;
  int64_t encodedHeight = 0;
  // Also the key under which the service looks for shelved picture bytes, so it has to belong to
  // the same picture.
  int64_t frameHash = 0;
  bool isUnchanged = false;
  bool isWindowClosed = false;

  using F = CapturedWindowFrame;
  static constexpr auto kFields =
      std::make_tuple(&F::windowId, &F::jpegBytes, &F::sourceWidth, &F::sourceHeight, &F::encodedWidth,
                      &F::encodedHeight, &F::frameHash, &F::isUnchanged, &F::isWindowClosed);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(CapturedWindowFrame)
};

// One step of a stylus gesture. A full press takes several requests, each naming its window and
// phase anew.
struct NativeStylusInjectionRequest {
  int64_t windowId = 0;
  double normalizedU = 0;
  double normalizedV = 0;
  StylusPhase phase = StylusPhase::down;
  bool restoreCursorOnRelease = false;

  using F = NativeStylusInjectionRequest;
  static constexpr auto kFields =
      std::make_tuple(&F::windowId, &F::normalizedU, &F::normalizedV, &F::phase, &F::restoreCursorOnRelease);
  KESTRUNE_BRIDGE_MESSAGE_COMMON(NativeStylusInjectionRequest)
};

#undef KESTRUNE_BRIDGE_MESSAGE_COMMON

// Every message type, in type-id order.
using BridgeMessageTypes =
    std::tuple<NativeDriverHealth, VirtualControllerMountRequest, VirtualControllerFrame, NativeRumbleEvent,
               NativePlayerLedEvent, NativeDeckActionRequest, NativeSystemTelemetrySnapshot, CapturableWindowInfo,
               SecondScreenCaptureConfig, CapturedWindowFrame, NativeStylusInjectionRequest>;

}  // namespace kestrune::app
