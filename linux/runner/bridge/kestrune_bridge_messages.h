/*
 * Declares the C-linkage interface for typed values that cross the bridge between the host and its
 * peer, together with the numeric ids that label them on the wire. There are no setters, so
 * changing a value means building a new message from the old one's getters. Messages are tied
 * together by plain fields rather than by pointers: player_number links the controller messages
 * and window_id links the window, capture and stylus messages. Value equality and hashing come
 * with every message type, so two separately built messages can be compared by content. Field
 * widths are wider than most uses need, which leaves range checks to the code that consumes a
 * value.
 */
#pragma once
// Host-side values of the native bridge: five enumerations and eleven immutable, reference-counted
// message types (GObject, final, no properties). Build with `_new` (every argument is copied),
// read with the getters, release with g_object_unref. A message may be built on any thread.

#include <glib-object.h>

#include <cstddef>
#include <cstdint>

// Gives the declarations below C linkage when compiled as C++, so their symbols are unmangled and
// GObject's C callbacks and macros can use them. The matching G_END_DECLS must stay the last
// declaration line. Functions inside cannot be overloaded, which is why each name spells out its
// message stem.
G_BEGIN_DECLS

// ---- enumerations (the C value is the wire index) -----------------------------------------
// A fixed underlying type: a peer may send an index past the last value (the readers pass it on
// and their consumers reject it), and such a value must be representable.

typedef enum : int {
  // These numbers travel on the wire, so renumbering or inserting a value changes what an existing
  // peer means by the same index. Zero is a real persona, and a getter called on the wrong object
  // type also returns zero, so that failure reads as DUALSENSE.
  KESTRUNE_BRIDGE_NATIVE_GAMEPAD_PERSONA_DUALSENSE = 0,
  KESTRUNE_BRIDGE_NATIVE_GAMEPAD_PERSONA_XBOX_SERIES = 1,
  KESTRUNE_BRIDGE_NATIVE_GAMEPAD_PERSONA_SWITCH_PRO = 2,
} KestruneBridgeNativeGamepadPersona;

typedef enum : int {
  // Zero is the success value here. Because a getter returns zero after logging a critical for a
  // wrong-type argument, READY alone does not prove that a real health message was read.
  KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_READY = 0,
  KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_DRIVER_MISSING = 1,
  KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_PERMISSION_DENIED = 2,
  KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_UNSUPPORTED_PLATFORM = 3,
} KestruneBridgeNativeDriverReadiness;

typedef enum : int {
  // The values run from 0 to 15 without gaps, so a table indexed by action works once the index is
  // checked. The underlying type is a signed int, so check both ends: -1 and 16 are both
  // representable and both out of range.
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_MEDIA_PLAY_PAUSE = 0,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_MEDIA_NEXT_TRACK = 1,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_MEDIA_PREVIOUS_TRACK = 2,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_VOLUME_UP = 3,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_VOLUME_DOWN = 4,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_VOLUME_MUTE = 5,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_DISCORD_MIC_MUTE = 6,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_TAKE_SCREENSHOT = 7,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_SAVE_INSTANT_REPLAY = 8,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_TOGGLE_RECORDING = 9,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_STEAM_OVERLAY = 10,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_ALT_TAB_WINDOW = 11,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_SHOW_DESKTOP = 12,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_QUICK_SAVE_F5 = 13,
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_QUICK_LOAD_F9 = 14,
  // This is the upper bound of the range. Adding an action after it means raising the limit in
  // consumers that compare against 15, or they will reject the new index.
  KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_CUSTOM_SHORTCUT = 15,
} KestruneBridgeNativeDeckActionType;

typedef enum : int {
  // Zero is DOWN, so a zero-valued phase is a press and not a neutral state. There is no "none"
  // value; code that needs one has to keep it separately.
  KESTRUNE_BRIDGE_STYLUS_PHASE_DOWN = 0,
  KESTRUNE_BRIDGE_STYLUS_PHASE_MOVE = 1,
  KESTRUNE_BRIDGE_STYLUS_PHASE_UP = 2,
} KestruneBridgeStylusPhase;

// Codec type ids (129..133 enumerations, 134..144 messages).
extern const int kestrune_bridge_native_gamepad_persona_type_id;
// The extern is required: a namespace-scope const in C++ otherwise has internal linkage, and each
// source file would need its own value. Since the values are not visible through these
// declarations, they cannot serve as case labels; compare with if instead.
extern const int kestrune_bridge_native_driver_readiness_type_id;
extern const int kestrune_bridge_native_deck_action_type_type_id;
extern const int kestrune_bridge_second_screen_touch_mode_type_id;
extern const int kestrune_bridge_stylus_phase_type_id;
// From here the ids belong to messages and follow the order of the sections below, from 134 to 134
// + 10 = 144. The id tells a reader which type to build, so it must stay unique and agree with the
// peer's table.
extern const int kestrune_bridge_native_driver_health_type_id;
extern const int kestrune_bridge_virtual_controller_mount_request_type_id;
extern const int kestrune_bridge_virtual_controller_frame_type_id;
extern const int kestrune_bridge_native_rumble_event_type_id;
extern const int kestrune_bridge_native_player_led_event_type_id;
extern const int kestrune_bridge_native_deck_action_request_type_id;
extern const int kestrune_bridge_native_system_telemetry_snapshot_type_id;
extern const int kestrune_bridge_capturable_window_info_type_id;
extern const int kestrune_bridge_second_screen_capture_config_type_id;
extern const int kestrune_bridge_captured_window_frame_type_id;
extern const int kestrune_bridge_native_stylus_injection_request_type_id;

// Every message type T (stem t) also has:
//   gboolean kestrune_bridge_t_equals(T* a, T* b);   null-safe; doubles: 0.0 == -0.0, NaN == NaN
//   guint    kestrune_bridge_t_hash(T* self);        agrees with _equals
//   gchar*   kestrune_bridge_t_to_string(T* self);   "T(field: value, ...)", free with g_free
// Getters, _hash and _to_string log a critical and return a zero value for a non-T argument.
#define KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(T, t)            \
  gboolean kestrune_bridge_##t##_equals(T* a, T* b);            \
  guint kestrune_bridge_##t##_hash(T* self);                    \
  gchar* kestrune_bridge_##t##_to_string(T* self);

// ---- NativeDriverHealth (134) -----------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeNativeDriverHealth, kestrune_bridge_native_driver_health,
                     KESTRUNE_BRIDGE, NATIVE_DRIVER_HEALTH, GObject)
KestruneBridgeNativeDriverHealth* kestrune_bridge_native_driver_health_new(
    KestruneBridgeNativeDriverReadiness readiness, const gchar* backend_name,
    int64_t mounted_controller_count, gboolean can_inject_mouse_and_keyboard,
    const gchar* status_message /* nullable */);
// The value may lie outside the named constants, so a switch on it needs a default branch. To tell
// a genuine READY from the zero returned for a wrong object, test first with
// KESTRUNE_BRIDGE_IS_NATIVE_DRIVER_HEALTH, which G_DECLARE_FINAL_TYPE generates along with
// g_autoptr support.
KestruneBridgeNativeDriverReadiness kestrune_bridge_native_driver_health_get_readiness(
    KestruneBridgeNativeDriverHealth* self);
// The const result still belongs to the message: do not free it, and copy it with g_strdup if it
// must outlive the caller's reference.
const gchar* kestrune_bridge_native_driver_health_get_backend_name(KestruneBridgeNativeDriverHealth* self);
int64_t kestrune_bridge_native_driver_health_get_mounted_controller_count(KestruneBridgeNativeDriverHealth* self);
// gboolean is a plain int, so test it for truth rather than comparing it with TRUE; a non-zero
// value other than 1 would fail such a comparison.
gboolean kestrune_bridge_native_driver_health_get_can_inject_mouse_and_keyboard(
    KestruneBridgeNativeDriverHealth* self);
// Null is an ordinary result here, since the constructor accepts a null status message. Check
// before passing it to strcmp or a formatter, or compare with g_strcmp0, which accepts null on
// either side.
const gchar* kestrune_bridge_native_driver_health_get_status_message(KestruneBridgeNativeDriverHealth* self);
// The second argument must be the type's function stem, because it is pasted into the names:
// native_driver_health yields kestrune_bridge_native_driver_health_equals, _hash and _to_string.
// The macro carries its own semicolons, so none follows the call.
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeNativeDriverHealth, native_driver_health)

// ---- VirtualControllerMountRequest (135) ------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeVirtualControllerMountRequest, kestrune_bridge_virtual_controller_mount_request,
                     KESTRUNE_BRIDGE, VIRTUAL_CONTROLLER_MOUNT_REQUEST, GObject)
KestruneBridgeVirtualControllerMountRequest* kestrune_bridge_virtual_controller_mount_request_new(
    int64_t player_number, KestruneBridgeNativeGamepadPersona persona, const gchar* device_id,
    const gchar* display_name, gboolean enable_gyroscope, gboolean enable_rumble);
// The frame, rumble and LED messages carry the same field, and it is what pairs them with a
// mounted controller. The type sets no bounds, so check the number before using it as an array
// index; a negative value is representable.
int64_t kestrune_bridge_virtual_controller_mount_request_get_player_number(
    KestruneBridgeVirtualControllerMountRequest* self);
// May be an index past SWITCH_PRO (2), as explained above the enumerations. Reject such a value
// before choosing a device layout from it.
KestruneBridgeNativeGamepadPersona kestrune_bridge_virtual_controller_mount_request_get_persona(
    KestruneBridgeVirtualControllerMountRequest* self);
// Unlike the nullable strings elsewhere in this header, this argument has no null marker in the
// constructor. The getter can still return null, but that is its zero value for a wrong-type
// object and comes with a logged critical.
const gchar* kestrune_bridge_virtual_controller_mount_request_get_device_id(
    KestruneBridgeVirtualControllerMountRequest* self);
const gchar* kestrune_bridge_virtual_controller_mount_request_get_display_name(
    KestruneBridgeVirtualControllerMountRequest* self);
// Independent of the rumble flag, so all four combinations can be requested. Both are gboolean and
// sit next to each other in the constructor, where swapping them compiles without a warning.
gboolean kestrune_bridge_virtual_controller_mount_request_get_enable_gyroscope(
    KestruneBridgeVirtualControllerMountRequest* self);
gboolean kestrune_bridge_virtual_controller_mount_request_get_enable_rumble(
    KestruneBridgeVirtualControllerMountRequest* self);
// Since _hash agrees with _equals, the pair can back a GHashTable keyed by content once cast to
// GHashFunc and GEqualFunc. Using one without the other breaks lookups, because equal messages at
// different addresses would land in different buckets.
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeVirtualControllerMountRequest, virtual_controller_mount_request)

// ---- VirtualControllerFrame (136) -------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeVirtualControllerFrame, kestrune_bridge_virtual_controller_frame,
                     KESTRUNE_BRIDGE, VIRTUAL_CONTROLLER_FRAME, GObject)
KestruneBridgeVirtualControllerFrame* kestrune_bridge_virtual_controller_frame_new(
    int64_t player_number, int64_t button_mask1, int64_t button_mask2, gboolean home_button,
    gboolean touch_click_button, int64_t left_stick_x, int64_t left_stick_y, int64_t right_stick_x,
    int64_t right_stick_y, int64_t l2_analog, int64_t r2_analog, double gyro_pitch, double gyro_yaw,
    double gyro_roll, double accel_x, double accel_y, double accel_z, int64_t timestamp_us,
    gboolean touch1_active, int64_t touch1_id, int64_t touch1_x, int64_t touch1_y,
    gboolean touch2_active, int64_t touch2_id, int64_t touch2_x, int64_t touch2_y);
// Stamps out one getter prototype per field by pasting the field name onto a fixed prefix:
// (double, gyro_pitch) becomes double
// kestrune_bridge_virtual_controller_frame_get_gyro_pitch(...). It is undefined after the list so
// that the helper does not leak into files that include this header.
#define KESTRUNE_BRIDGE_FRAME_GETTER(ctype, field) \
  ctype kestrune_bridge_virtual_controller_frame_get_##field(KestruneBridgeVirtualControllerFrame* self);
// The 26 getters follow the constructor's parameter order, which makes the list a checklist for
// call sites. That matters because long runs of parameters share a type: passing left_stick_y
// before left_stick_x, or touch1_x where touch1_id belongs, compiles silently. A new field needs a
// line here and a parameter in the same position above.
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, player_number)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, button_mask1)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, button_mask2)
KESTRUNE_BRIDGE_FRAME_GETTER(gboolean, home_button)
KESTRUNE_BRIDGE_FRAME_GETTER(gboolean, touch_click_button)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, left_stick_x)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, left_stick_y)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, right_stick_x)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, right_stick_y)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, l2_analog)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, r2_analog)
KESTRUNE_BRIDGE_FRAME_GETTER(double, gyro_pitch)
KESTRUNE_BRIDGE_FRAME_GETTER(double, gyro_yaw)
KESTRUNE_BRIDGE_FRAME_GETTER(double, gyro_roll)
KESTRUNE_BRIDGE_FRAME_GETTER(double, accel_x)
KESTRUNE_BRIDGE_FRAME_GETTER(double, accel_y)
KESTRUNE_BRIDGE_FRAME_GETTER(double, accel_z)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, timestamp_us)
KESTRUNE_BRIDGE_FRAME_GETTER(gboolean, touch1_active)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, touch1_id)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, touch1_x)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, touch1_y)
KESTRUNE_BRIDGE_FRAME_GETTER(gboolean, touch2_active)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, touch2_id)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, touch2_x)
KESTRUNE_BRIDGE_FRAME_GETTER(int64_t, touch2_y)
#undef KESTRUNE_BRIDGE_FRAME_GETTER
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeVirtualControllerFrame, virtual_controller_frame)

// ---- NativeRumbleEvent (137) ------------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeNativeRumbleEvent, kestrune_bridge_native_rumble_event, KESTRUNE_BRIDGE,
                     NATIVE_RUMBLE_EVENT, GObject)
KestruneBridgeNativeRumbleEvent* kestrune_bridge_native_rumble_event_new(int64_t player_number,
                                                                         int64_t left_motor_intensity,
                                                                         int64_t right_motor_intensity);
int64_t kestrune_bridge_native_rumble_event_get_player_number(KestruneBridgeNativeRumbleEvent* self);
// The type does not limit the intensity. Clamp before narrowing to a device's field: 256 cast
// straight to uint8_t becomes 0, which would turn a strong rumble into none.
int64_t kestrune_bridge_native_rumble_event_get_left_motor_intensity(KestruneBridgeNativeRumbleEvent* self);
int64_t kestrune_bridge_native_rumble_event_get_right_motor_intensity(KestruneBridgeNativeRumbleEvent* self);
// Equality covers message content, so two separate events with the same player and intensities
// compare equal. Do not use _equals to decide whether two pointers are the same event object.
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeNativeRumbleEvent, native_rumble_event)

// ---- NativePlayerLedEvent (138) ---------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeNativePlayerLedEvent, kestrune_bridge_native_player_led_event,
                     KESTRUNE_BRIDGE, NATIVE_PLAYER_LED_EVENT, GObject)
KestruneBridgeNativePlayerLedEvent* kestrune_bridge_native_player_led_event_new(int64_t player_number,
                                                                               int64_t red, int64_t green,
                                                                               int64_t blue);
int64_t kestrune_bridge_native_player_led_event_get_player_number(KestruneBridgeNativePlayerLedEvent* self);
// The three channels arrive as separate signed 64-bit numbers, not as a packed colour. Bound each
// one before packing: 300 narrowed to eight bits becomes 300 - 256 = 44, and an unmasked shift
// would spill into the neighbouring channel.
int64_t kestrune_bridge_native_player_led_event_get_red(KestruneBridgeNativePlayerLedEvent* self);
int64_t kestrune_bridge_native_player_led_event_get_green(KestruneBridgeNativePlayerLedEvent* self);
int64_t kestrune_bridge_native_player_led_event_get_blue(KestruneBridgeNativePlayerLedEvent* self);
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeNativePlayerLedEvent, native_player_led_event)

// ---- NativeDeckActionRequest (139) ------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeNativeDeckActionRequest, kestrune_bridge_native_deck_action_request,
                     KESTRUNE_BRIDGE, NATIVE_DECK_ACTION_REQUEST, GObject)
KestruneBridgeNativeDeckActionRequest* kestrune_bridge_native_deck_action_request_new(
    const gchar* action_id, KestruneBridgeNativeDeckActionType action_type,
    const gchar* custom_key_code /* nullable */, gboolean ctrl_modifier, gboolean alt_modifier,
    gboolean shift_modifier, gboolean meta_modifier);
// Borrowed from the message like the other strings, so an action finished later needs its own copy
// or its own reference taken with g_object_ref.
const gchar* kestrune_bridge_native_deck_action_request_get_action_id(KestruneBridgeNativeDeckActionRequest* self);
// Not range-checked: an application may send any index; consumers reject what they do not know.
KestruneBridgeNativeDeckActionType kestrune_bridge_native_deck_action_request_get_action_type(
    KestruneBridgeNativeDeckActionRequest* self);
// Null means no key code was given, which the constructor allows. Handle it before parsing,
// whatever the action type says, since the two fields are declared independently.
const gchar* kestrune_bridge_native_deck_action_request_get_custom_key_code(
    KestruneBridgeNativeDeckActionRequest* self);
// Modifiers are four separate flags rather than a bit mask. Ctrl+Shift is ctrl TRUE, alt FALSE,
// shift TRUE, meta FALSE, in the constructor's order; as they share a type, a swapped pair is not
// caught at compile time.
gboolean kestrune_bridge_native_deck_action_request_get_ctrl_modifier(KestruneBridgeNativeDeckActionRequest* self);
gboolean kestrune_bridge_native_deck_action_request_get_alt_modifier(KestruneBridgeNativeDeckActionRequest* self);
gboolean kestrune_bridge_native_deck_action_request_get_shift_modifier(KestruneBridgeNativeDeckActionRequest* self);
gboolean kestrune_bridge_native_deck_action_request_get_meta_modifier(KestruneBridgeNativeDeckActionRequest* self);
// The string from _to_string is newly allocated, unlike those from the getters, so the caller must
// release it with g_free or hold it in a g_autofree variable.
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeNativeDeckActionRequest, native_deck_action_request)

// ---- NativeSystemTelemetrySnapshot (140) ------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeNativeSystemTelemetrySnapshot,
                     kestrune_bridge_native_system_telemetry_snapshot, KESTRUNE_BRIDGE,
                     NATIVE_SYSTEM_TELEMETRY_SNAPSHOT, GObject)
KestruneBridgeNativeSystemTelemetrySnapshot* kestrune_bridge_native_system_telemetry_snapshot_new(
    gboolean has_active_media, gboolean is_playing, const gchar* track_title, const gchar* artist_name,
    const gchar* album_name, const gchar* source_app_name, int64_t volume_percent, gboolean is_muted,
    int64_t cpu_usage_percent);
// Same pasting technique as the frame getters, but with its own macro because the self type and
// prefix differ. For example, (gboolean, is_muted) becomes
// kestrune_bridge_native_system_telemetry_snapshot_get_is_muted. The return type is a macro
// argument too, which is how const gchar* fits beside the numeric fields.
#define KESTRUNE_BRIDGE_TELEMETRY_GETTER(ctype, field)                    \
  ctype kestrune_bridge_native_system_telemetry_snapshot_get_##field( \
      KestruneBridgeNativeSystemTelemetrySnapshot* self);
// The nine getters follow the constructor's order. The four strings are adjacent parameters of one
// type, so a title and an artist can be exchanged unnoticed. The media flags are separate fields
// from the strings: has_active_media FALSE alongside a non-empty title is representable, so read
// the flag instead of inferring it from the text.
KESTRUNE_BRIDGE_TELEMETRY_GETTER(gboolean, has_active_media)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(gboolean, is_playing)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(const gchar*, track_title)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(const gchar*, artist_name)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(const gchar*, album_name)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(const gchar*, source_app_name)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(int64_t, volume_percent)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(gboolean, is_muted)
KESTRUNE_BRIDGE_TELEMETRY_GETTER(int64_t, cpu_usage_percent)
#undef KESTRUNE_BRIDGE_TELEMETRY_GETTER
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeNativeSystemTelemetrySnapshot, native_system_telemetry_snapshot)

// ---- CapturableWindowInfo (141) ---------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeCapturableWindowInfo, kestrune_bridge_capturable_window_info,
                     KESTRUNE_BRIDGE, CAPTURABLE_WINDOW_INFO, GObject)
KestruneBridgeCapturableWindowInfo* kestrune_bridge_capturable_window_info_new(
    int64_t window_id, const gchar* window_title, const gchar* owner_app_name, const gchar* bundle_or_exe_id,
    int64_t width, int64_t height, gboolean is_on_screen, gboolean is_emulator_candidate);
// The same 64-bit field appears in the capture config, captured frame and stylus request. Keep the
// full width when carrying it from one to another; two ids that differ above bit 31 would become
// equal in a 32-bit variable.
int64_t kestrune_bridge_capturable_window_info_get_window_id(KestruneBridgeCapturableWindowInfo* self);
// The three strings are borrowed. A window list that keeps them after dropping the message must
// copy them or hold a reference to the message.
const gchar* kestrune_bridge_capturable_window_info_get_window_title(KestruneBridgeCapturableWindowInfo* self);
const gchar* kestrune_bridge_capturable_window_info_get_owner_app_name(KestruneBridgeCapturableWindowInfo* self);
const gchar* kestrune_bridge_capturable_window_info_get_bundle_or_exe_id(KestruneBridgeCapturableWindowInfo* self);
// Signed and without a declared minimum, so exclude zero and negative sizes before dividing by
// them, for instance when computing an aspect ratio.
int64_t kestrune_bridge_capturable_window_info_get_width(KestruneBridgeCapturableWindowInfo* self);
int64_t kestrune_bridge_capturable_window_info_get_height(KestruneBridgeCapturableWindowInfo* self);
gboolean kestrune_bridge_capturable_window_info_get_is_on_screen(KestruneBridgeCapturableWindowInfo* self);
gboolean kestrune_bridge_capturable_window_info_get_is_emulator_candidate(KestruneBridgeCapturableWindowInfo* self);
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeCapturableWindowInfo, capturable_window_info)

// ---- SecondScreenCaptureConfig (142) ----------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeSecondScreenCaptureConfig, kestrune_bridge_second_screen_capture_config,
                     KESTRUNE_BRIDGE, SECOND_SCREEN_CAPTURE_CONFIG, GObject)
KestruneBridgeSecondScreenCaptureConfig* kestrune_bridge_second_screen_capture_config_new(
    int64_t window_id, int64_t target_width, int64_t target_height, int64_t jpeg_quality,
    int64_t previous_frame_hash);
int64_t kestrune_bridge_second_screen_capture_config_get_window_id(KestruneBridgeSecondScreenCaptureConfig* self);
// A requested size, distinct from the source and encoded sizes reported in the captured frame.
// Read the frame's own dimensions when laying out its image instead of reusing this one.
int64_t kestrune_bridge_second_screen_capture_config_get_target_width(KestruneBridgeSecondScreenCaptureConfig* self);
int64_t kestrune_bridge_second_screen_capture_config_get_target_height(KestruneBridgeSecondScreenCaptureConfig* self);
int64_t kestrune_bridge_second_screen_capture_config_get_jpeg_quality(KestruneBridgeSecondScreenCaptureConfig* self);
// Has the same type as the captured frame's frame_hash, so that value can be handed back unchanged
// in the next request. Compare it for equality over all 64 bits: 4294967301 cut to 32 bits is 5
// and would match a different hash. A negative value is a valid bit pattern, not an error mark.
int64_t kestrune_bridge_second_screen_capture_config_get_previous_frame_hash(
    KestruneBridgeSecondScreenCaptureConfig* self);
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeSecondScreenCaptureConfig, second_screen_capture_config)

// ---- CapturedWindowFrame (143) ----------------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeCapturedWindowFrame, kestrune_bridge_captured_window_frame,
                     KESTRUNE_BRIDGE, CAPTURED_WINDOW_FRAME, GObject)
KestruneBridgeCapturedWindowFrame* kestrune_bridge_captured_window_frame_new(
    int64_t window_id, const uint8_t* jpeg_bytes, size_t jpeg_bytes_length, int64_t source_width,
    int64_t source_height, int64_t encoded_width, int64_t encoded_height, int64_t frame_hash,
    gboolean is_unchanged, gboolean is_window_closed);
int64_t kestrune_bridge_captured_window_frame_get_window_id(KestruneBridgeCapturedWindowFrame* self);
// Borrowed buffer (may be null when empty); the byte count goes to *length.
const uint8_t* kestrune_bridge_captured_window_frame_get_jpeg_bytes(KestruneBridgeCapturedWindowFrame* self,
                                                                   size_t* length);
// Source and encoded sizes are carried separately because they can differ, and the encoded image
// alone does not reveal the original size.
int64_t kestrune_bridge_captured_window_frame_get_source_width(KestruneBridgeCapturedWindowFrame* self);
int64_t kestrune_bridge_captured_window_frame_get_source_height(KestruneBridgeCapturedWindowFrame* self);
// Use this with the source width to map image positions back to the window: with a source width of
// 1280 and an encoded width of 640, x = 100 in the image corresponds to 100 * 1280 / 640 = 200.
// Guard against zero before dividing.
int64_t kestrune_bridge_captured_window_frame_get_encoded_width(KestruneBridgeCapturedWindowFrame* self);
int64_t kestrune_bridge_captured_window_frame_get_encoded_height(KestruneBridgeCapturedWindowFrame* self);
// A field of the message, not to be confused with the _hash function declared below, which returns
// a guint for the message as a value.
int64_t kestrune_bridge_captured_window_frame_get_frame_hash(KestruneBridgeCapturedWindowFrame* self);
// Separate from is_window_closed, so look at both flags, and at the byte count, before decoding. A
// frame may hold no JPEG bytes, in which case the buffer pointer may be null.
gboolean kestrune_bridge_captured_window_frame_get_is_unchanged(KestruneBridgeCapturedWindowFrame* self);
gboolean kestrune_bridge_captured_window_frame_get_is_window_closed(KestruneBridgeCapturedWindowFrame* self);
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeCapturedWindowFrame, captured_window_frame)

// ---- NativeStylusInjectionRequest (144) -------------------------------------------------
G_DECLARE_FINAL_TYPE(KestruneBridgeNativeStylusInjectionRequest, kestrune_bridge_native_stylus_injection_request,
                     KESTRUNE_BRIDGE, NATIVE_STYLUS_INJECTION_REQUEST, GObject)
KestruneBridgeNativeStylusInjectionRequest* kestrune_bridge_native_stylus_injection_request_new(
    int64_t window_id, double normalized_u, double normalized_v, KestruneBridgeStylusPhase phase,
    gboolean restore_cursor_on_release);
int64_t kestrune_bridge_native_stylus_injection_request_get_window_id(KestruneBridgeNativeStylusInjectionRequest* self);
// A double can hold values outside the intended span, and NaN as well. The test u < 0 || u > 1 is
// false for NaN and lets it through, whereas !(u >= 0 && u <= 1) catches it; the same holds for v.
double kestrune_bridge_native_stylus_injection_request_get_normalized_u(KestruneBridgeNativeStylusInjectionRequest* self);
// On a wrong-type object both coordinates read 0.0 and the phase reads 0, which together look like
// a press at the origin. Check the type before injecting anything from the result.
double kestrune_bridge_native_stylus_injection_request_get_normalized_v(KestruneBridgeNativeStylusInjectionRequest* self);
// Not range-checked (see the deck action type above).
KestruneBridgeStylusPhase kestrune_bridge_native_stylus_injection_request_get_phase(
    KestruneBridgeNativeStylusInjectionRequest* self);
// Stored in each request rather than set once, so a sender states it for DOWN, MOVE and UP alike
// and a consumer can read it from the request it is handling.
gboolean kestrune_bridge_native_stylus_injection_request_get_restore_cursor_on_release(
    KestruneBridgeNativeStylusInjectionRequest* self);
// NaN counts as equal to NaN here, so a request with a NaN coordinate still equals its copy and
// can be found again by hash. A plain == on the two doubles would say otherwise.
KESTRUNE_BRIDGE_DECLARE_MESSAGE_COMMON(KestruneBridgeNativeStylusInjectionRequest, native_stylus_injection_request)

G_END_DECLS
