/*
 * Constant tables describe each value that crosses the bridge, and small lookups turn a codec type
 * id into its table entry. A lookup checks the id's range and then subtracts the first id of that
 * range to get an array index, so the ids must stay contiguous and each table must list its
 * entries in id order. A message entry points to its field list, and an enumeration field there
 * carries the id that leads on to the value names. The tables are immutable and the spans refer to
 * arrays of static lifetime, so entries can be kept and read from any thread.
 */
#pragma once
// The vocabulary both ends of the native bridge agree on: channel names, codec type ids, the
// field lists of the bridge messages and the value names of the enumerations. The host program
// and the application library each include this header and nothing of the other side, so one
// edit here changes both ends at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::bridge {

// Every bridge channel is "<prefix>.kestrune_desktop.<Api>.<method>[.<suffix>]".
inline constexpr std::string_view kBridgeChannelPrefix = "dev.kestrune.bridge";

inline constexpr std::string_view kVirtualControllerHostApiName = "VirtualControllerHostApi";
inline constexpr std::string_view kHostSystemBridgeApiName = "HostSystemBridgeApi";
inline constexpr std::string_view kVirtualControllerUiApiName = "VirtualControllerUiApi";

// `suffix` empty means no suffix (both ends of this system use none).
inline std::string BridgeChannelName(std::string_view api, std::string_view method,
                                     std::string_view suffix = {}) {
  // For example, kVirtualControllerUiApiName with "onControllerRumble" gives
  // "dev.kestrune.bridge.kestrune_desktop.VirtualControllerUiApi.onControllerRumble". Both ends
  // must arrive at exactly the same text, since the name is what joins them.
  std::string name;
  // 18 is the length of ".kestrune_desktop." and 2 covers the dots before the method and the
  // suffix. The example above needs 19 + 18 + 22 + 1 + 18 = 78 characters and reserves 79. A wrong
  // figure here would cost a reallocation but not change the name.
  name.reserve(kBridgeChannelPrefix.size() + 18 + api.size() + method.size() + suffix.size() + 2);
  name.append(kBridgeChannelPrefix).append(".kestrune_desktop.").append(api).append(".").append(method);
  // The dot is added together with the suffix, so a name without one does not end in a dot.
  if (!suffix.empty()) name.append(".").append(suffix);
  return name;
}

// Methods in slot order; the order is also the order in which handlers are installed.
inline constexpr std::array<std::string_view, 6> kVirtualControllerHostApiMethods = {
    "getDriverHealth",         "setupOrRepairDriver",   "mountVirtualController",
    "unmountVirtualController", "unmountAllControllers", "pushControllerFrame"};
// The size is written out: one name too many fails to compile, but one too few leaves an empty
// name at the end without an error, so change the number together with the list.
inline constexpr std::array<std::string_view, 11> kHostSystemBridgeApiMethods = {
    "isUdpPortAllowedInFirewall",     "ensureUdpPortAllowedInFirewall",
    "hasDesktopInputPermission",      "requestDesktopInputPermission",
    "hasScreenRecordingPermission",   "requestScreenRecordingPermission",
    "triggerDeckAction",              "getSystemTelemetrySnapshot",
    "listCapturableWindows",          "captureWindowFrame",
    "injectWindowStylusEvent"};
inline constexpr std::array<std::string_view, 3> kVirtualControllerUiApiMethods = {
    "onControllerRumble", "onPlayerLedUpdated", "onDriverHealthChanged"};

// Codec type ids. 129..133 are enumerations, 134..144 messages.
enum BridgeTypeId : uint8_t {
  // The order of these five ids is also the order of kBridgeEnums, which FindBridgeEnum indexes by
  // distance from this one.
  kNativeGamepadPersonaTypeId = 129,
  kNativeDriverReadinessTypeId = 130,
  kNativeDeckActionTypeTypeId = 131,
  kSecondScreenTouchModeTypeId = 132,
  kStylusPhaseTypeId = 133,
  // From here on the order is that of kBridgeMessages, counted from this id.
  kNativeDriverHealthTypeId = 134,
  kVirtualControllerMountRequestTypeId = 135,
  kVirtualControllerFrameTypeId = 136,
  kNativeRumbleEventTypeId = 137,
  kNativePlayerLedEventTypeId = 138,
  kNativeDeckActionRequestTypeId = 139,
  kNativeSystemTelemetrySnapshotTypeId = 140,
  kCapturableWindowInfoTypeId = 141,
  kSecondScreenCaptureConfigTypeId = 142,
  kCapturedWindowFrameTypeId = 143,
  kNativeStylusInjectionRequestTypeId = 144,
};
inline constexpr uint8_t kFirstBridgeTypeId = 129;
// Messages begin right after the last enumeration, so a sixth enumeration would need this id and
// push every message id up by one. A new message can instead take the id after kLastBridgeTypeId,
// with that constant and the size of kBridgeMessages raised to match.
inline constexpr uint8_t kFirstBridgeMessageTypeId = 134;
inline constexpr uint8_t kLastBridgeTypeId = 144;

// Takes an int so that a large value is compared before any narrowing: 400 is rejected here, while
// cut to a byte it would become 144 and pass.
constexpr bool IsBridgeTypeId(int type_id) {
  return type_id >= kFirstBridgeTypeId && type_id <= kLastBridgeTypeId;
}
// The upper bound is exclusive: 133 is an enumeration and 134 is already a message.
constexpr bool IsBridgeEnumTypeId(int type_id) {
  return type_id >= kFirstBridgeTypeId && type_id < kFirstBridgeMessageTypeId;
}
constexpr bool IsBridgeMessageTypeId(int type_id) {
  return type_id >= kFirstBridgeMessageTypeId && type_id <= kLastBridgeTypeId;
}

// ---- enumerations ------------------------------------------------------------------------

struct BridgeEnumSchema {
  // The name and the values are views, so whatever they refer to must outlive the entry; the
  // tables here use literals and static arrays.
  std::string_view name;
  uint8_t type_id;
  std::span<const std::string_view> values;  // index order = wire order
};

inline constexpr std::array<std::string_view, 3> kNativeGamepadPersonaValues = {
    "dualsense", "xboxSeries", "switchPro"};
inline constexpr std::array<std::string_view, 4> kNativeDriverReadinessValues = {
    "ready", "driverMissing", "permissionDenied", "unsupportedPlatform"};
// A value is identified by its position, for instance "takeScreenshot" by 7. Inserting or
// reordering names changes the meaning of the later numbers, whereas appending after
// "customShortcut" (15) leaves the existing ones alone.
inline constexpr std::array<std::string_view, 16> kNativeDeckActionTypeValues = {
    "mediaPlayPause", "mediaNextTrack", "mediaPreviousTrack", "volumeUp",
    "volumeDown",     "volumeMute",     "discordMicMute",     "takeScreenshot",
    "saveInstantReplay", "toggleRecording", "steamOverlay",   "altTabWindow",
    "showDesktop",    "quickSaveF5",    "quickLoadF9",        "customShortcut"};
inline constexpr std::array<std::string_view, 2> kSecondScreenTouchModeValues = {
    "dsuTouchOnly", "windowStylusClick"};
inline constexpr std::array<std::string_view, 3> kStylusPhaseValues = {"down", "move", "up"};

// Entry i must have type id 129 + i. The type_id stored in an entry is not compared during lookup,
// so a swapped pair would hand out the wrong value names without an error.
inline constexpr std::array<BridgeEnumSchema, 5> kBridgeEnums = {{
    {"NativeGamepadPersona", kNativeGamepadPersonaTypeId, kNativeGamepadPersonaValues},
    {"NativeDriverReadiness", kNativeDriverReadinessTypeId, kNativeDriverReadinessValues},
    {"NativeDeckActionType", kNativeDeckActionTypeTypeId, kNativeDeckActionTypeValues},
    {"SecondScreenTouchMode", kSecondScreenTouchModeTypeId, kSecondScreenTouchModeValues},
    {"StylusPhase", kStylusPhaseTypeId, kStylusPhaseValues},
}};

constexpr const BridgeEnumSchema* FindBridgeEnum(int type_id) {
  // The range check comes first and guards the index: 131 gives index 2, NativeDeckActionType,
  // while a message id such as 134 gives null instead of reading past the five entries. Callers
  // have to handle the null.
  return IsBridgeEnumTypeId(type_id) ? &kBridgeEnums[type_id - kFirstBridgeTypeId] : nullptr;
}

// ---- messages ----------------------------------------------------------------------------

enum class BridgeFieldKind : uint8_t { kInt64, kDouble, kBool, kString, kNullableString, kBytes, kEnum };

struct BridgeFieldSchema {
  // The two spellings name the same field, so a rename on one side leaves the other valid, but
  // both belong to the same position.
  std::string_view camel_name;  // the application's name
  std::string_view snake_name;  // the host's getter suffix and text-form name
  BridgeFieldKind kind;
  // Stays 0 for the other kinds. 0 is not an enumeration id, so FindBridgeEnum returns null for
  // it.
  uint8_t enum_type_id = 0;  // for kEnum
};

struct BridgeMessageSchema {
  std::string_view name;
  uint8_t type_id;
  // A field's place in this span is its place in the message, so both ends must read and write the
  // fields in this order.
  std::span<const BridgeFieldSchema> fields;  // wire order
};

namespace schema_detail {
using K = BridgeFieldKind;
// The first field shows the link between tables: its kind is kEnum, and id 130 leads
// FindBridgeEnum to the readiness names. The last one may be null, unlike backendName.
inline constexpr std::array<BridgeFieldSchema, 5> kNativeDriverHealth = {{
    {"readiness", "readiness", K::kEnum, kNativeDriverReadinessTypeId},
    {"backendName", "backend_name", K::kString},
    {"mountedControllerCount", "mounted_controller_count", K::kInt64},
    {"canInjectMouseAndKeyboard", "can_inject_mouse_and_keyboard", K::kBool},
    {"statusMessage", "status_message", K::kNullableString},
}};
inline constexpr std::array<BridgeFieldSchema, 6> kVirtualControllerMountRequest = {{
    {"playerNumber", "player_number", K::kInt64},
    {"persona", "persona", K::kEnum, kNativeGamepadPersonaTypeId},
    {"deviceId", "device_id", K::kString},
    {"displayName", "display_name", K::kString},
    {"enableGyroscope", "enable_gyroscope", K::kBool},
    {"enableRumble", "enable_rumble", K::kBool},
}};
// The 26 fields are told apart by position: the sticks start at index 5, motion at 11, the
// timestamp is 17, the first touch starts at 18 and the second at 22. Inserting a field shifts all
// that follow it, and where neighbours share a kind, as the four stick values do, a swap would not
// show up as a type mismatch.
inline constexpr std::array<BridgeFieldSchema, 26> kVirtualControllerFrame = {{
    {"playerNumber", "player_number", K::kInt64},
    {"buttonMask1", "button_mask1", K::kInt64},
    {"buttonMask2", "button_mask2", K::kInt64},
    {"homeButton", "home_button", K::kBool},
    {"touchClickButton", "touch_click_button", K::kBool},
    {"leftStickX", "left_stick_x", K::kInt64},
    {"leftStickY", "left_stick_y", K::kInt64},
    {"rightStickX", "right_stick_x", K::kInt64},
    {"rightStickY", "right_stick_y", K::kInt64},
    {"l2Analog", "l2_analog", K::kInt64},
    {"r2Analog", "r2_analog", K::kInt64},
    {"gyroPitch", "gyro_pitch", K::kDouble},
    {"gyroYaw", "gyro_yaw", K::kDouble},
    {"gyroRoll", "gyro_roll", K::kDouble},
    {"accelX", "accel_x", K::kDouble},
    {"accelY", "accel_y", K::kDouble},
    {"accelZ", "accel_z", K::kDouble},
    {"timestampUs", "timestamp_us", K::kInt64},
    {"touch1Active", "touch1_active", K::kBool},
    {"touch1Id", "touch1_id", K::kInt64},
    {"touch1X", "touch1_x", K::kInt64},
    {"touch1Y", "touch1_y", K::kInt64},
    {"touch2Active", "touch2_active", K::kBool},
    {"touch2Id", "touch2_id", K::kInt64},
    {"touch2X", "touch2_x", K::kInt64},
    {"touch2Y", "touch2_y", K::kInt64},
}};
// Intensities are declared as kInt64 like every whole number in these tables; the schema sets no
// range, so limits have to be applied by the code that uses the values.
inline constexpr std::array<BridgeFieldSchema, 3> kNativeRumbleEvent = {{
    {"playerNumber", "player_number", K::kInt64},
    {"leftMotorIntensity", "left_motor_intensity", K::kInt64},
    {"rightMotorIntensity", "right_motor_intensity", K::kInt64},
}};
inline constexpr std::array<BridgeFieldSchema, 4> kNativePlayerLedEvent = {{
    {"playerNumber", "player_number", K::kInt64},
    {"red", "red", K::kInt64},
    {"green", "green", K::kInt64},
    {"blue", "blue", K::kInt64},
}};
// customKeyCode is nullable, so a reader must accept null there, whatever the action type; the
// four modifiers are always plain booleans.
inline constexpr std::array<BridgeFieldSchema, 7> kNativeDeckActionRequest = {{
    {"actionId", "action_id", K::kString},
    {"actionType", "action_type", K::kEnum, kNativeDeckActionTypeTypeId},
    {"customKeyCode", "custom_key_code", K::kNullableString},
    {"ctrlModifier", "ctrl_modifier", K::kBool},
    {"altModifier", "alt_modifier", K::kBool},
    {"shiftModifier", "shift_modifier", K::kBool},
    {"metaModifier", "meta_modifier", K::kBool},
}};
// The four text fields are kString, not kNullableString, so null has no place in them even when
// hasActiveMedia is false.
inline constexpr std::array<BridgeFieldSchema, 9> kNativeSystemTelemetrySnapshot = {{
    {"hasActiveMedia", "has_active_media", K::kBool},
    {"isPlaying", "is_playing", K::kBool},
    {"trackTitle", "track_title", K::kString},
    {"artistName", "artist_name", K::kString},
    {"albumName", "album_name", K::kString},
    {"sourceAppName", "source_app_name", K::kString},
    {"volumePercent", "volume_percent", K::kInt64},
    {"isMuted", "is_muted", K::kBool},
    {"cpuUsagePercent", "cpu_usage_percent", K::kInt64},
}};
inline constexpr std::array<BridgeFieldSchema, 8> kCapturableWindowInfo = {{
    {"windowId", "window_id", K::kInt64},
    {"windowTitle", "window_title", K::kString},
    {"ownerAppName", "owner_app_name", K::kString},
    {"bundleOrExeId", "bundle_or_exe_id", K::kString},
    {"width", "width", K::kInt64},
    {"height", "height", K::kInt64},
    {"isOnScreen", "is_on_screen", K::kBool},
    {"isEmulatorCandidate", "is_emulator_candidate", K::kBool},
}};
// previousFrameHash has the same kind as frameHash in kCapturedWindowFrame, so the hash from one
// answer can go back unchanged in the next request. As both are signed, a 64-bit hash with its top
// bit set appears as a negative number and must not be treated as invalid for that.
inline constexpr std::array<BridgeFieldSchema, 5> kSecondScreenCaptureConfig = {{
    {"windowId", "window_id", K::kInt64},
    {"targetWidth", "target_width", K::kInt64},
    {"targetHeight", "target_height", K::kInt64},
    {"jpegQuality", "jpeg_quality", K::kInt64},
    {"previousFrameHash", "previous_frame_hash", K::kInt64},
}};
// jpegBytes is the one field of kind kBytes in these tables. isUnchanged and isWindowClosed are
// separate fields, so a reader can check them before it looks at the picture.
inline constexpr std::array<BridgeFieldSchema, 9> kCapturedWindowFrame = {{
    {"windowId", "window_id", K::kInt64},
    {"jpegBytes", "jpeg_bytes", K::kBytes},
    {"sourceWidth", "source_width", K::kInt64},
    {"sourceHeight", "source_height", K::kInt64},
    {"encodedWidth", "encoded_width", K::kInt64},
    {"encodedHeight", "encoded_height", K::kInt64},
    {"frameHash", "frame_hash", K::kInt64},
    {"isUnchanged", "is_unchanged", K::kBool},
    {"isWindowClosed", "is_window_closed", K::kBool},
}};
// phase travels as an enumeration of its own type, 133, and its names are those of
// kStylusPhaseValues: down, move, up.
inline constexpr std::array<BridgeFieldSchema, 5> kNativeStylusInjectionRequest = {{
    {"windowId", "window_id", K::kInt64},
    {"normalizedU", "normalized_u", K::kDouble},
    {"normalizedV", "normalized_v", K::kDouble},
    {"phase", "phase", K::kEnum, kStylusPhaseTypeId},
    {"restoreCursorOnRelease", "restore_cursor_on_release", K::kBool},
}};
}  // namespace schema_detail

// Entry i must have type id 134 + i, and the size 11 must equal 144 - 134 + 1. If the last id were
// raised without adding an entry, FindBridgeMessage would accept an id that has no description.
inline constexpr std::array<BridgeMessageSchema, 11> kBridgeMessages = {{
    {"NativeDriverHealth", kNativeDriverHealthTypeId, schema_detail::kNativeDriverHealth},
    {"VirtualControllerMountRequest", kVirtualControllerMountRequestTypeId,
     schema_detail::kVirtualControllerMountRequest},
    {"VirtualControllerFrame", kVirtualControllerFrameTypeId, schema_detail::kVirtualControllerFrame},
    {"NativeRumbleEvent", kNativeRumbleEventTypeId, schema_detail::kNativeRumbleEvent},
    {"NativePlayerLedEvent", kNativePlayerLedEventTypeId, schema_detail::kNativePlayerLedEvent},
    {"NativeDeckActionRequest", kNativeDeckActionRequestTypeId, schema_detail::kNativeDeckActionRequest},
    {"NativeSystemTelemetrySnapshot", kNativeSystemTelemetrySnapshotTypeId,
     schema_detail::kNativeSystemTelemetrySnapshot},
    {"CapturableWindowInfo", kCapturableWindowInfoTypeId, schema_detail::kCapturableWindowInfo},
    {"SecondScreenCaptureConfig", kSecondScreenCaptureConfigTypeId,
     schema_detail::kSecondScreenCaptureConfig},
    {"CapturedWindowFrame", kCapturedWindowFrameTypeId, schema_detail::kCapturedWindowFrame},
    {"NativeStylusInjectionRequest", kNativeStylusInjectionRequestTypeId,
     schema_detail::kNativeStylusInjectionRequest},
}};

constexpr const BridgeMessageSchema* FindBridgeMessage(int type_id) {
  // VirtualControllerFrame, 136, gives index 2, and 144 gives 10, the last entry. 133 and 145 fall
  // outside the range and give null, which callers must check before reading the fields.
  return IsBridgeMessageTypeId(type_id) ? &kBridgeMessages[type_id - kFirstBridgeMessageTypeId]
                                        : nullptr;
}

// The one text both ends use when a message payload cannot be built.
inline constexpr std::string_view kInvalidMessageDataText = "Invalid data received for MessageData";

}  // namespace kestrune::bridge
