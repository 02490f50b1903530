/*
 * Defines the eleven bridge message classes as GObjects, together with the table that lets one set
 * of routines serve them. An instance struct gives the storage, an offset array lists its fields
 * in schema order, and kBindings joins that array to the schema entry and the type function.
 * Disposal, equality, hashing and text form walk the schema and the offsets side by side, and the
 * codec reaches the same table through the Binding functions, so the orders must agree.
 * Constructors copy text and bytes into the new object, getters lend them out, and dispose frees
 * them.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"

#include "linux/runner/bridge/kestrune_bridge_messages.h"

#include <cmath>
#include <cstring>

#include "linux/runner/bridge/kestrune_bridge_message_fields.h"

using kestrune::bridge::BridgeFieldKind;
using kestrune::bridge::kBridgeMessages;
using kestrune_bridge::detail::FieldAt;
using kestrune_bridge::detail::MessageBinding;

// The numbers come from the schema constants, so they are kept in one place. In C++ a const at
// namespace scope has internal linkage unless an earlier declaration makes it extern, which
// matters to users of these names in other sources.
const int kestrune_bridge_native_gamepad_persona_type_id = kestrune::bridge::kNativeGamepadPersonaTypeId;
const int kestrune_bridge_native_driver_readiness_type_id = kestrune::bridge::kNativeDriverReadinessTypeId;
const int kestrune_bridge_native_deck_action_type_type_id = kestrune::bridge::kNativeDeckActionTypeTypeId;
const int kestrune_bridge_second_screen_touch_mode_type_id = kestrune::bridge::kSecondScreenTouchModeTypeId;
const int kestrune_bridge_stylus_phase_type_id = kestrune::bridge::kStylusPhaseTypeId;
// The five ids above belong to enumerations; from here on they belong to messages, in the same
// order as kBindings.
const int kestrune_bridge_native_driver_health_type_id = kestrune::bridge::kNativeDriverHealthTypeId;
const int kestrune_bridge_virtual_controller_mount_request_type_id =
    kestrune::bridge::kVirtualControllerMountRequestTypeId;
const int kestrune_bridge_virtual_controller_frame_type_id = kestrune::bridge::kVirtualControllerFrameTypeId;
const int kestrune_bridge_native_rumble_event_type_id = kestrune::bridge::kNativeRumbleEventTypeId;
const int kestrune_bridge_native_player_led_event_type_id = kestrune::bridge::kNativePlayerLedEventTypeId;
const int kestrune_bridge_native_deck_action_request_type_id = kestrune::bridge::kNativeDeckActionRequestTypeId;
const int kestrune_bridge_native_system_telemetry_snapshot_type_id =
    kestrune::bridge::kNativeSystemTelemetrySnapshotTypeId;
const int kestrune_bridge_capturable_window_info_type_id = kestrune::bridge::kCapturableWindowInfoTypeId;
const int kestrune_bridge_second_screen_capture_config_type_id =
    kestrune::bridge::kSecondScreenCaptureConfigTypeId;
const int kestrune_bridge_captured_window_frame_type_id = kestrune::bridge::kCapturedWindowFrameTypeId;
const int kestrune_bridge_native_stylus_injection_request_type_id =
    kestrune::bridge::kNativeStylusInjectionRequestTypeId;

// ---- instance layouts: the GObject header, then the fields in wire order ------------------

struct _KestruneBridgeNativeDriverHealth {
  // The parent must stay the first member of each instance struct, because GObject treats a
  // pointer to the instance as a pointer to its parent.
  GObject parent_instance;
  // The shared routines read and write enumeration fields as int, so the C enumeration must have
  // the size of an int.
  KestruneBridgeNativeDriverReadiness readiness;
  // Text fields hold copies owned by the instance, made with GLib's allocator and released with
  // g_free in DisposeFields. Do not store a literal or a borrowed pointer here.
  gchar* backend_name;
  int64_t mounted_controller_count;
  // gboolean is a typedef of int, which is why the shared routines reach these fields with
  // FieldAt<int> and not with bool. A one-byte bool member would be read past its end.
  gboolean can_inject_mouse_and_keyboard;
  gchar* status_message;
};

struct _KestruneBridgeVirtualControllerMountRequest {
  GObject parent_instance;
  int64_t player_number;
  KestruneBridgeNativeGamepadPersona persona;
  gchar* device_id;
  gchar* display_name;
  gboolean enable_gyroscope;
  gboolean enable_rumble;
};

// Twenty-six plain numbers and flags, with no text or buffer, so disposing a frame has nothing to
// free. A new field needs a place here, in kFrameOffsets, in the schema, in the constructor and in
// the getter list.
struct _KestruneBridgeVirtualControllerFrame {
  GObject parent_instance;
  int64_t player_number;
  int64_t button_mask1;
  int64_t button_mask2;
  gboolean home_button;
  gboolean touch_click_button;
  int64_t left_stick_x;
  int64_t left_stick_y;
  int64_t right_stick_x;
  int64_t right_stick_y;
  int64_t l2_analog;
  int64_t r2_analog;
  double gyro_pitch;
  double gyro_yaw;
  double gyro_roll;
  double accel_x;
  double accel_y;
  double accel_z;
  int64_t timestamp_us;
  // Nothing here ties the touch position to its active flag. Two frames that are both inactive but
  // differ in touch1_x still compare as unequal.
  gboolean touch1_active;
  int64_t touch1_id;
  int64_t touch1_x;
  int64_t touch1_y;
  gboolean touch2_active;
  int64_t touch2_id;
  int64_t touch2_x;
  int64_t touch2_y;
};

struct _KestruneBridgeNativeRumbleEvent {
  GObject parent_instance;
  int64_t player_number;
  int64_t left_motor_intensity;
  int64_t right_motor_intensity;
};

// The colour parts are full 64-bit integers and are kept as given. Neither the constructor nor the
// decoder limits them to a range, so a consumer that needs bytes must narrow them itself.
struct _KestruneBridgeNativePlayerLedEvent {
  GObject parent_instance;
  int64_t player_number;
  int64_t red;
  int64_t green;
  int64_t blue;
};

struct _KestruneBridgeNativeDeckActionRequest {
  GObject parent_instance;
  gchar* action_id;
  // This int-sized member sits between two pointers, so a 64-bit build pads after it. The offset
  // table uses offsetof and therefore follows the padding by itself.
  KestruneBridgeNativeDeckActionType action_type;
  gchar* custom_key_code;
  gboolean ctrl_modifier;
  gboolean alt_modifier;
  gboolean shift_modifier;
  gboolean meta_modifier;
};

// Mixes flags, four owned texts and integers. The routines learn which member is which from the
// schema kind alone, so a member whose C type changes needs its schema kind changed with it.
struct _KestruneBridgeNativeSystemTelemetrySnapshot {
  GObject parent_instance;
  gboolean has_active_media;
  gboolean is_playing;
  gchar* track_title;
  gchar* artist_name;
  gchar* album_name;
  gchar* source_app_name;
  int64_t volume_percent;
  gboolean is_muted;
  int64_t cpu_usage_percent;
};

struct _KestruneBridgeCapturableWindowInfo {
  GObject parent_instance;
  int64_t window_id;
  gchar* window_title;
  gchar* owner_app_name;
  gchar* bundle_or_exe_id;
  int64_t width;
  int64_t height;
  gboolean is_on_screen;
  gboolean is_emulator_candidate;
};

// Five 64-bit integers and nothing else. Since they share one type, an exchanged pair in the
// offset table or in a constructor call compiles without complaint.
struct _KestruneBridgeSecondScreenCaptureConfig {
  GObject parent_instance;
  int64_t window_id;
  int64_t target_width;
  int64_t target_height;
  int64_t jpeg_quality;
  int64_t previous_frame_hash;
};

struct _KestruneBridgeCapturedWindowFrame {
  GObject parent_instance;
  int64_t window_id;
  // Owned buffer, null when there is no image. The constructor and the decoder both keep the rule
  // that a null buffer goes with length 0 and a non-null one with a positive length.
  uint8_t* jpeg_bytes;
  // The length is not a schema field and does not travel as an entry of its own. The binding has
  // room for one such offset, so a message can hold only one byte list.
  size_t jpeg_bytes_length;
  int64_t source_width;
  int64_t source_height;
  int64_t encoded_width;
  int64_t encoded_height;
  int64_t frame_hash;
  gboolean is_unchanged;
  gboolean is_window_closed;
};

struct _KestruneBridgeNativeStylusInjectionRequest {
  GObject parent_instance;
  int64_t window_id;
  // Stored without a range check, and NaN is possible; DoublesEqual and DoubleHash are written to
  // cope with it.
  double normalized_u;
  double normalized_v;
  KestruneBridgeStylusPhase phase;
  gboolean restore_cursor_on_release;
};

// ---- field tables -------------------------------------------------------------------------

#define KB_OFF(T, f) offsetof(_##T, f)

namespace {

// The order must match the schema's field list, not just the struct. Exchanging backend_name and
// status_message would compile and silently swap two texts, while exchanging a text with an
// integer would make dispose free a number.
const size_t kDriverHealthOffsets[] = {
    KB_OFF(KestruneBridgeNativeDriverHealth, readiness),
    KB_OFF(KestruneBridgeNativeDriverHealth, backend_name),
    KB_OFF(KestruneBridgeNativeDriverHealth, mounted_controller_count),
    KB_OFF(KestruneBridgeNativeDriverHealth, can_inject_mouse_and_keyboard),
    KB_OFF(KestruneBridgeNativeDriverHealth, status_message)};
// The persona comes second, between an integer and a text. The codec expects a nested enumeration
// value at that list position and refuses the message if it finds a plain integer.
const size_t kMountRequestOffsets[] = {
    KB_OFF(KestruneBridgeVirtualControllerMountRequest, player_number),
    KB_OFF(KestruneBridgeVirtualControllerMountRequest, persona),
    KB_OFF(KestruneBridgeVirtualControllerMountRequest, device_id),
    KB_OFF(KestruneBridgeVirtualControllerMountRequest, display_name),
    KB_OFF(KestruneBridgeVirtualControllerMountRequest, enable_gyroscope),
    KB_OFF(KestruneBridgeVirtualControllerMountRequest, enable_rumble)};
#define KB_FRAME(f) KB_OFF(KestruneBridgeVirtualControllerFrame, f)
// The loops run to the schema's field count and not to the length of this array, so a missing
// entry would be read past the end. There must be twenty-six entries, one for each member after
// the parent.
const size_t kFrameOffsets[] = {
    KB_FRAME(player_number), KB_FRAME(button_mask1),  KB_FRAME(button_mask2), KB_FRAME(home_button),
    KB_FRAME(touch_click_button), KB_FRAME(left_stick_x), KB_FRAME(left_stick_y), KB_FRAME(right_stick_x),
    KB_FRAME(right_stick_y), KB_FRAME(l2_analog),  KB_FRAME(r2_analog),    KB_FRAME(gyro_pitch),
    KB_FRAME(gyro_yaw),      KB_FRAME(gyro_roll),  KB_FRAME(accel_x),      KB_FRAME(accel_y),
    KB_FRAME(accel_z),       KB_FRAME(timestamp_us), KB_FRAME(touch1_active), KB_FRAME(touch1_id),
    KB_FRAME(touch1_x),      KB_FRAME(touch1_y),   KB_FRAME(touch2_active), KB_FRAME(touch2_id),
    KB_FRAME(touch2_x),      KB_FRAME(touch2_y)};
#undef KB_FRAME
// On a usual 64-bit build the GObject header takes 24 bytes, so these offsets are 24, 32 and 40.
const size_t kRumbleOffsets[] = {KB_OFF(KestruneBridgeNativeRumbleEvent, player_number),
                                 KB_OFF(KestruneBridgeNativeRumbleEvent, left_motor_intensity),
                                 KB_OFF(KestruneBridgeNativeRumbleEvent, right_motor_intensity)};
const size_t kLedOffsets[] = {
    KB_OFF(KestruneBridgeNativePlayerLedEvent, player_number), KB_OFF(KestruneBridgeNativePlayerLedEvent, red),
    KB_OFF(KestruneBridgeNativePlayerLedEvent, green), KB_OFF(KestruneBridgeNativePlayerLedEvent, blue)};
// With a 24-byte header and 8-byte pointers the offsets are 24, 32, 40, 48, 52, 56 and 60. The
// enumeration at 32 takes four bytes and is followed by four of padding, while the four flags are
// packed together.
const size_t kDeckOffsets[] = {KB_OFF(KestruneBridgeNativeDeckActionRequest, action_id),
                               KB_OFF(KestruneBridgeNativeDeckActionRequest, action_type),
                               KB_OFF(KestruneBridgeNativeDeckActionRequest, custom_key_code),
                               KB_OFF(KestruneBridgeNativeDeckActionRequest, ctrl_modifier),
                               KB_OFF(KestruneBridgeNativeDeckActionRequest, alt_modifier),
                               KB_OFF(KestruneBridgeNativeDeckActionRequest, shift_modifier),
                               KB_OFF(KestruneBridgeNativeDeckActionRequest, meta_modifier)};
#define KB_TEL(f) KB_OFF(KestruneBridgeNativeSystemTelemetrySnapshot, f)
// The two leading flags share eight bytes, at 24 and 28 on a 64-bit build, so the first text
// starts at 32. Counting eight bytes per field would give wrong offsets here.
const size_t kTelemetryOffsets[] = {KB_TEL(has_active_media), KB_TEL(is_playing),     KB_TEL(track_title),
                                    KB_TEL(artist_name),      KB_TEL(album_name),     KB_TEL(source_app_name),
                                    KB_TEL(volume_percent),   KB_TEL(is_muted),       KB_TEL(cpu_usage_percent)};
#undef KB_TEL
#define KB_WIN(f) KB_OFF(KestruneBridgeCapturableWindowInfo, f)
// Three texts stand next to each other, and an exchanged pair among them would show up only as
// mixed-up values. Check any edit against the schema order.
const size_t kWindowOffsets[] = {KB_WIN(window_id), KB_WIN(window_title), KB_WIN(owner_app_name),
                                 KB_WIN(bundle_or_exe_id), KB_WIN(width), KB_WIN(height),
                                 KB_WIN(is_on_screen), KB_WIN(is_emulator_candidate)};
#undef KB_WIN
#define KB_CFG(f) KB_OFF(KestruneBridgeSecondScreenCaptureConfig, f)
const size_t kCaptureConfigOffsets[] = {KB_CFG(window_id), KB_CFG(target_width), KB_CFG(target_height),
                                        KB_CFG(jpeg_quality), KB_CFG(previous_frame_hash)};
#undef KB_CFG
#define KB_CWF(f) KB_OFF(KestruneBridgeCapturedWindowFrame, f)
// Nine entries for ten members: jpeg_bytes_length is left out on purpose, because an extra entry
// would shift the later fields against the schema. Its offset is given in kBindings instead.
const size_t kCapturedFrameOffsets[] = {KB_CWF(window_id),     KB_CWF(jpeg_bytes),     KB_CWF(source_width),
                                        KB_CWF(source_height), KB_CWF(encoded_width),  KB_CWF(encoded_height),
                                        KB_CWF(frame_hash),    KB_CWF(is_unchanged),   KB_CWF(is_window_closed)};
#undef KB_CWF
#define KB_STY(f) KB_OFF(KestruneBridgeNativeStylusInjectionRequest, f)
// The phase and the flag are both four bytes wide, at 48 and 52 on a 64-bit build, after three
// eight-byte members.
const size_t kStylusOffsets[] = {KB_STY(window_id), KB_STY(normalized_u), KB_STY(normalized_v), KB_STY(phase),
                                 KB_STY(restore_cursor_on_release)};
#undef KB_STY

// In type-id order (134 first), parallel to kBridgeMessages.
const MessageBinding kBindings[] = {
    {&kBridgeMessages[0], kestrune_bridge_native_driver_health_get_type, kDriverHealthOffsets, 0},
    {&kBridgeMessages[1], kestrune_bridge_virtual_controller_mount_request_get_type, kMountRequestOffsets, 0},
    {&kBridgeMessages[2], kestrune_bridge_virtual_controller_frame_get_type, kFrameOffsets, 0},
    {&kBridgeMessages[3], kestrune_bridge_native_rumble_event_get_type, kRumbleOffsets, 0},
    {&kBridgeMessages[4], kestrune_bridge_native_player_led_event_get_type, kLedOffsets, 0},
    {&kBridgeMessages[5], kestrune_bridge_native_deck_action_request_get_type, kDeckOffsets, 0},
    {&kBridgeMessages[6], kestrune_bridge_native_system_telemetry_snapshot_get_type, kTelemetryOffsets, 0},
    {&kBridgeMessages[7], kestrune_bridge_capturable_window_info_get_type, kWindowOffsets, 0},
    {&kBridgeMessages[8], kestrune_bridge_second_screen_capture_config_get_type, kCaptureConfigOffsets, 0},
    {&kBridgeMessages[9], kestrune_bridge_captured_window_frame_get_type, kCapturedFrameOffsets,
     KB_OFF(KestruneBridgeCapturedWindowFrame, jpeg_bytes_length)},
    {&kBridgeMessages[10], kestrune_bridge_native_stylus_injection_request_get_type, kStylusOffsets, 0},
};

// ---- the operations every message shares ---------------------------------------------------

void DisposeFields(gpointer self, const MessageBinding& b) {
  // GObject may run dispose more than once on the same instance. Each release therefore also
  // resets the field, so that a second pass finds null and does nothing.
  for (size_t i = 0; i < b.schema->fields.size(); ++i) {
    switch (b.schema->fields[i].kind) {
      case BridgeFieldKind::kString:
      case BridgeFieldKind::kNullableString:
        g_clear_pointer(&FieldAt<gchar*>(self, b.offsets[i]), g_free);
        break;
      case BridgeFieldKind::kBytes:
        g_clear_pointer(&FieldAt<uint8_t*>(self, b.offsets[i]), g_free);
        // The length is reset along with the pointer. Otherwise a getter called after dispose
        // would report a size for a buffer that is gone.
        FieldAt<size_t>(self, b.bytes_length_offset) = 0;
        break;
      // Numbers, flags and enumerations own no memory and keep their values after dispose.
      default:
        break;
    }
  }
}

// One function serves as dispose for all eleven classes. It receives only the object, so it finds
// the field table from the instance's type at run time.
void DisposeMessage(GObject* object) {
  if (const MessageBinding* b = kestrune_bridge::detail::BindingForInstance(object)) DisposeFields(object, *b);
  // Chains up to GObject's own dispose, which is the direct parent's for each class here. The
  // shared function has no per-class parent pointer to use. A message class derived from another
  // message would have its middle level skipped by this call.
  G_OBJECT_CLASS(g_type_class_peek(G_TYPE_OBJECT))->dispose(object);
}

// Plain == makes NaN unequal to itself, so a message holding NaN would differ from an exact copy.
// Here NaN matches NaN, and 0.0 matches -0.0 as usual.
bool DoublesEqual(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Both instances must be of the binding's type, since the offsets are applied without a type
// check. Any rule changed here must be changed in MessageHash too: messages that compare equal
// have to hash alike.
gboolean MessagesEqual(gconstpointer a, gconstpointer b, const MessageBinding& binding) {
  // Two null pointers count as equal here, so the next line only meets the case where one side is
  // null.
  if (a == b) return TRUE;
  if (a == nullptr || b == nullptr) return FALSE;
  for (size_t i = 0; i < binding.schema->fields.size(); ++i) {
    const size_t off = binding.offsets[i];
    switch (binding.schema->fields[i].kind) {
      case BridgeFieldKind::kInt64:
        if (FieldAt<int64_t>(a, off) != FieldAt<int64_t>(b, off)) return FALSE;
        break;
      case BridgeFieldKind::kDouble:
        if (!DoublesEqual(FieldAt<double>(a, off), FieldAt<double>(b, off))) return FALSE;
        break;
      case BridgeFieldKind::kBool:  // any non-zero gboolean is true
        if ((FieldAt<int>(a, off) != 0) != (FieldAt<int>(b, off) != 0)) return FALSE;
        break;
      case BridgeFieldKind::kEnum:
        if (FieldAt<int>(a, off) != FieldAt<int>(b, off)) return FALSE;
        break;
      case BridgeFieldKind::kString:
      case BridgeFieldKind::kNullableString:
        // g_strcmp0 accepts null and treats it as different from an empty text. A required text
        // that is null is sent as empty, so such a message does not equal its own decoded copy.
        if (g_strcmp0(FieldAt<gchar*>(a, off), FieldAt<gchar*>(b, off)) != 0) return FALSE;
        break;
      case BridgeFieldKind::kBytes: {
        const uint8_t* ba = FieldAt<uint8_t*>(a, off);
        const uint8_t* bb = FieldAt<uint8_t*>(b, off);
        const size_t la = FieldAt<size_t>(a, binding.bytes_length_offset);
        const size_t lb = FieldAt<size_t>(b, binding.bytes_length_offset);
        // Two separate messages meet this condition when both buffers are null. It has to come
        // before the null test below, which would otherwise call two absent images different.
        if (ba == bb) break;
        // The lengths are compared before memcmp, so memcmp does not read past the shorter buffer.
        if (ba == nullptr || bb == nullptr || la != lb || std::memcmp(ba, bb, la) != 0) return FALSE;
        break;
      }
    }
  }
  return TRUE;
}

// Hashes a double in step with DoublesEqual. NaN has many bit patterns that count as equal there,
// so they share one fixed result.
guint32 DoubleHash(double v) {
  if (std::isnan(v)) return 0x7FF80000u;
  if (v == 0.0) return 0;  // 0.0 and -0.0 are equal, so they hash alike
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  // Folds the upper half into the lower one. For 1.0 the bits are 0x3FF0000000000000 and the
  // result is 0x3FF00000. Taking the low half alone would give 0 for 1.0, 2.0, 0.5 and many other
  // common values.
  return static_cast<guint32>(bits ^ (bits >> 32));
}

// Combines the fields in wire order as h * 31 + field, wrapping at 32 bits, which is well defined
// for unsigned numbers. Three integers 1, 2 and 3 give 1, then 33, then 1026. The instance must be
// of the binding's type.
guint MessageHash(gconstpointer self, const MessageBinding& binding) {
  guint32 h = 0;
  for (size_t i = 0; i < binding.schema->fields.size(); ++i) {
    const size_t off = binding.offsets[i];
    switch (binding.schema->fields[i].kind) {
      case BridgeFieldKind::kInt64:
        // Only the low 32 bits take part, so 5 and 4294967301 hash alike. That is allowed, because
        // equality compares the full values.
        h = h * 31 + static_cast<guint32>(static_cast<uint64_t>(FieldAt<int64_t>(self, off)));
        break;
      case BridgeFieldKind::kDouble:
        h = h * 31 + DoubleHash(FieldAt<double>(self, off));
        break;
      case BridgeFieldKind::kBool:
        // Reduced to 0 or 1 because MessagesEqual treats a gboolean of 1 and one of 2 as the same.
        h = h * 31 + (FieldAt<int>(self, off) != 0 ? 1u : 0u);
        break;
      case BridgeFieldKind::kEnum:
        h = h * 31 + static_cast<guint32>(FieldAt<int>(self, off));
        break;
      case BridgeFieldKind::kString:
      case BridgeFieldKind::kNullableString: {
        const gchar* s = FieldAt<gchar*>(self, off);
        // g_str_hash must not be given null. An absent text adds 0 and an empty one adds 5381, the
        // hash's start value, which fits their being unequal.
        h = h * 31 + (s != nullptr ? g_str_hash(s) : 0u);
        break;
      }
      case BridgeFieldKind::kBytes: {
        const uint8_t* bytes = FieldAt<uint8_t*>(self, off);
        const size_t length = FieldAt<size_t>(self, binding.bytes_length_offset);
        // Every byte of the image is mixed in, so the cost grows with its size. A null buffer
        // leaves h as it was.
        for (size_t k = 0; bytes != nullptr && k < length; ++k) h = h * 31 + bytes[k];
        break;
      }
    }
  }
  return h;
}

// Builds text of the form Name(first: 1, second: "x") for the binding's message. The caller owns
// the result and frees it with g_free.
gchar* MessageToString(gconstpointer self, const MessageBinding& binding) {
  GString* out = g_string_new(nullptr);
  // The length is passed explicitly, so the schema name does not have to end in a NUL.
  g_string_append_len(out, binding.schema->name.data(), static_cast<gssize>(binding.schema->name.size()));
  g_string_append_c(out, '(');
  for (size_t i = 0; i < binding.schema->fields.size(); ++i) {
    const auto& field = binding.schema->fields[i];
    const size_t off = binding.offsets[i];
    if (i > 0) g_string_append(out, ", ");
    g_string_append_len(out, field.snake_name.data(), static_cast<gssize>(field.snake_name.size()));
    g_string_append(out, ": ");
    switch (field.kind) {
      case BridgeFieldKind::kInt64:
        // The cast makes the argument match G_GINT64_FORMAT even where int64_t and gint64 are
        // different C types, such as long and long long.
        g_string_append_printf(out, "%" G_GINT64_FORMAT, static_cast<gint64>(FieldAt<int64_t>(self, off)));
        break;
      case BridgeFieldKind::kDouble: {
        // Locale-independent "%g": a German desktop must not turn 0.5 into "0,5" in logs.
        char buffer[G_ASCII_DTOSTR_BUF_SIZE];
        // "%g" keeps six significant digits, so 0.123456789 prints as 0.123457. Two messages that
        // compare as unequal can therefore print the same text.
        g_string_append(out, g_ascii_formatd(buffer, sizeof buffer, "%g", FieldAt<double>(self, off)));
        break;
      }
      case BridgeFieldKind::kBool:
        g_string_append(out, FieldAt<int>(self, off) ? "true" : "false");
        break;
      case BridgeFieldKind::kEnum:
        // Prints the bare index, not a name. This also works for indices outside the known range,
        // which the decoder lets through.
        g_string_append_printf(out, "%d", FieldAt<int>(self, off));
        break;
      case BridgeFieldKind::kString:
      case BridgeFieldKind::kNullableString: {
        const gchar* s = FieldAt<gchar*>(self, off);
        if (s != nullptr) {
          // The quotes tell a text that reads null from a text that is absent.
          g_string_append_printf(out, "\"%s\"", s);
        } else {
          g_string_append(out, "null");
        }
        break;
      }
      case BridgeFieldKind::kBytes: {
        const uint8_t* bytes = FieldAt<uint8_t*>(self, off);
        // The constructor and the decoder store an empty image as a null buffer, so both an empty
        // and an absent image print as null.
        if (bytes == nullptr) {
          g_string_append(out, "null");
          break;
        }
        const size_t length = FieldAt<size_t>(self, binding.bytes_length_offset);
        g_string_append_c(out, '[');
        // The separator is part of the format from the second byte on, so the bytes 255 and 216
        // print as [255, 216]. The whole buffer is written out, which makes the text of a large
        // image several times longer than the image.
        for (size_t k = 0; k < length; ++k) g_string_append_printf(out, k == 0 ? "%u" : ", %u", bytes[k]);
        g_string_append_c(out, ']');
        break;
      }
    }
  }
  g_string_append_c(out, ')');
  // FALSE frees only the GString wrapper and hands its character buffer to the caller.
  return g_string_free(out, FALSE);
}

// Returns null for a null source and for a zero length, whichever it is, so callers have a single
// form of "no bytes" to handle. A non-null result belongs to the caller and is released with
// g_free.
uint8_t* CopyBytes(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return nullptr;
  return static_cast<uint8_t*>(g_memdup2(bytes, length));
}

}  // namespace

namespace kestrune_bridge::detail {

// Looks a binding up by position: with 134 as the first message id, 137 gives index 3, the rumble
// event. The range test must come first, because an enumeration id such as 133 would give index
// -1.
const MessageBinding* BindingForTypeId(int type_id) {
  if (!kestrune::bridge::IsBridgeMessageTypeId(type_id)) return nullptr;
  return &kBindings[type_id - kestrune::bridge::kFirstBridgeMessageTypeId];
}

// Tries the classes in table order and returns the first match, after at most eleven checks. A
// non-null pointer must refer to a real GObject instance, because the type check reads its header.
// An object of some other class gives nullptr.
const MessageBinding* BindingForInstance(gconstpointer instance) {
  if (instance == nullptr) return nullptr;
  for (const MessageBinding& b : kBindings) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(instance, b.get_type())) return &b;
  }
  return nullptr;
}

// GObject clears instance memory before use and the init functions are empty, so texts and buffers
// start as null, and numbers, flags and enumerations as 0. The caller owns the one reference.
gpointer NewEmptyMessage(const MessageBinding& binding) { return g_object_new(binding.get_type(), nullptr); }

}  // namespace kestrune_bridge::detail

// ---- per-type boilerplate ------------------------------------------------------------------

#define KB_DEFINE_MESSAGE(T, t, IS, index)                                                       \
  G_DEFINE_TYPE(T, kestrune_bridge_##t, G_TYPE_OBJECT)                                            \
  static void kestrune_bridge_##t##_class_init(T##Class* klass) {                                 \
    G_OBJECT_CLASS(klass)->dispose = DisposeMessage;                                              \
  }                                                                                               \
  static void kestrune_bridge_##t##_init(T*) {}                                                   \
  gboolean kestrune_bridge_##t##_equals(T* a, T* b) { return MessagesEqual(a, b, kBindings[index]); } \
  guint kestrune_bridge_##t##_hash(T* self) {                                                     \
    g_return_val_if_fail(IS(self), 0);                                                            \
    return MessageHash(self, kBindings[index]);                                                   \
  }                                                                                               \
  gchar* kestrune_bridge_##t##_to_string(T* self) {                                               \
    g_return_val_if_fail(IS(self), nullptr);                                                      \
    return MessageToString(self, kBindings[index]);                                               \
  }

// Text fields are lent, not copied: the pointer is valid while the object keeps the field, and the
// caller must not free it. A null or wrong object logs a critical message and returns the zero
// argument, so that result alone does not prove the field held it.
#define KB_GETTER(T, t, IS, ctype, field, zero)                \
  ctype kestrune_bridge_##t##_get_##field(T* self) {           \
    g_return_val_if_fail(IS(self), zero);                      \
    return self->field;                                        \
  }

// The type function registers the class on its first call, so no separate set-up is needed. The
// trailing nullptr ends an empty property list.
#define KB_NEW(T, t) static_cast<T*>(g_object_new(kestrune_bridge_##t##_get_type(), nullptr))

// NativeDriverHealth
KB_DEFINE_MESSAGE(KestruneBridgeNativeDriverHealth, native_driver_health, KESTRUNE_BRIDGE_IS_NATIVE_DRIVER_HEALTH, 0)
#define KB_HEALTH_GETTER(ctype, field, zero)                                             \
  KB_GETTER(KestruneBridgeNativeDriverHealth, native_driver_health, KESTRUNE_BRIDGE_IS_NATIVE_DRIVER_HEALTH, \
            ctype, field, zero)
KB_HEALTH_GETTER(KestruneBridgeNativeDriverReadiness, readiness, KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_READY)
KB_HEALTH_GETTER(const gchar*, backend_name, nullptr)
KB_HEALTH_GETTER(int64_t, mounted_controller_count, 0)
KB_HEALTH_GETTER(gboolean, can_inject_mouse_and_keyboard, FALSE)
KB_HEALTH_GETTER(const gchar*, status_message, nullptr)
#undef KB_HEALTH_GETTER

KestruneBridgeNativeDriverHealth* kestrune_bridge_native_driver_health_new(
    KestruneBridgeNativeDriverReadiness readiness, const gchar* backend_name, int64_t mounted_controller_count,
    gboolean can_inject_mouse_and_keyboard, const gchar* status_message) {
  // The new object starts with one reference, which passes to the caller and is released with
  // g_object_unref.
  auto* self = KB_NEW(KestruneBridgeNativeDriverHealth, native_driver_health);
  self->readiness = readiness;
  // g_strdup copies the text, so the caller may free or reuse its own at once. Given null it
  // returns null, so absent texts need no special case here.
  self->backend_name = g_strdup(backend_name);
  self->mounted_controller_count = mounted_controller_count;
  self->can_inject_mouse_and_keyboard = can_inject_mouse_and_keyboard;
  self->status_message = g_strdup(status_message);
  return self;
}

// VirtualControllerMountRequest
KB_DEFINE_MESSAGE(KestruneBridgeVirtualControllerMountRequest, virtual_controller_mount_request,
                  KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_MOUNT_REQUEST, 1)
#define KB_MOUNT_GETTER(ctype, field, zero)                                                          \
  KB_GETTER(KestruneBridgeVirtualControllerMountRequest, virtual_controller_mount_request,          \
            KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_MOUNT_REQUEST, ctype, field, zero)
KB_MOUNT_GETTER(int64_t, player_number, 0)
KB_MOUNT_GETTER(KestruneBridgeNativeGamepadPersona, persona, KESTRUNE_BRIDGE_NATIVE_GAMEPAD_PERSONA_DUALSENSE)
KB_MOUNT_GETTER(const gchar*, device_id, nullptr)
KB_MOUNT_GETTER(const gchar*, display_name, nullptr)
KB_MOUNT_GETTER(gboolean, enable_gyroscope, FALSE)
KB_MOUNT_GETTER(gboolean, enable_rumble, FALSE)
#undef KB_MOUNT_GETTER

KestruneBridgeVirtualControllerMountRequest* kestrune_bridge_virtual_controller_mount_request_new(
    int64_t player_number, KestruneBridgeNativeGamepadPersona persona, const gchar* device_id,
    const gchar* display_name, gboolean enable_gyroscope, gboolean enable_rumble) {
  // The fields are filled directly in the struct, since these classes register no GObject
  // properties. The cleared memory from g_object_new means there is no old text to free before the
  // assignments below.
  auto* self = KB_NEW(KestruneBridgeVirtualControllerMountRequest, virtual_controller_mount_request);
  self->player_number = player_number;
  // Stored as given, without checking that it names a known persona. Rejecting unknown values is
  // left to the consumer, as it is for decoded messages.
  self->persona = persona;
  self->device_id = g_strdup(device_id);
  self->display_name = g_strdup(display_name);
  self->enable_gyroscope = enable_gyroscope;
  self->enable_rumble = enable_rumble;
  return self;
}

// VirtualControllerFrame
KB_DEFINE_MESSAGE(KestruneBridgeVirtualControllerFrame, virtual_controller_frame,
                  KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_FRAME, 2)
#define KB_FRAME_GETTER(ctype, field)                                                              \
  KB_GETTER(KestruneBridgeVirtualControllerFrame, virtual_controller_frame,                       \
            KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_FRAME, ctype, field, 0)
KB_FRAME_GETTER(int64_t, player_number)
KB_FRAME_GETTER(int64_t, button_mask1)
KB_FRAME_GETTER(int64_t, button_mask2)
KB_FRAME_GETTER(gboolean, home_button)
KB_FRAME_GETTER(gboolean, touch_click_button)
KB_FRAME_GETTER(int64_t, left_stick_x)
KB_FRAME_GETTER(int64_t, left_stick_y)
KB_FRAME_GETTER(int64_t, right_stick_x)
KB_FRAME_GETTER(int64_t, right_stick_y)
KB_FRAME_GETTER(int64_t, l2_analog)
KB_FRAME_GETTER(int64_t, r2_analog)
KB_FRAME_GETTER(double, gyro_pitch)
KB_FRAME_GETTER(double, gyro_yaw)
KB_FRAME_GETTER(double, gyro_roll)
KB_FRAME_GETTER(double, accel_x)
KB_FRAME_GETTER(double, accel_y)
KB_FRAME_GETTER(double, accel_z)
KB_FRAME_GETTER(int64_t, timestamp_us)
KB_FRAME_GETTER(gboolean, touch1_active)
KB_FRAME_GETTER(int64_t, touch1_id)
KB_FRAME_GETTER(int64_t, touch1_x)
KB_FRAME_GETTER(int64_t, touch1_y)
KB_FRAME_GETTER(gboolean, touch2_active)
KB_FRAME_GETTER(int64_t, touch2_id)
KB_FRAME_GETTER(int64_t, touch2_x)
KB_FRAME_GETTER(int64_t, touch2_y)
#undef KB_FRAME_GETTER

KestruneBridgeVirtualControllerFrame* kestrune_bridge_virtual_controller_frame_new(
    int64_t player_number, int64_t button_mask1, int64_t button_mask2, gboolean home_button,
    gboolean touch_click_button, int64_t left_stick_x, int64_t left_stick_y, int64_t right_stick_x,
    int64_t right_stick_y, int64_t l2_analog, int64_t r2_analog, double gyro_pitch, double gyro_yaw,
    double gyro_roll, double accel_x, double accel_y, double accel_z, int64_t timestamp_us,
    gboolean touch1_active, int64_t touch1_id, int64_t touch1_x, int64_t touch1_y, gboolean touch2_active,
    int64_t touch2_id, int64_t touch2_x, int64_t touch2_y) {
  // Most of the twenty-six arguments are neighbours of the same type, so the compiler cannot catch
  // two in the wrong order. Keep the parameters in struct order when adding one.
  auto* self = KB_NEW(KestruneBridgeVirtualControllerFrame, virtual_controller_frame);
  self->player_number = player_number;
  self->button_mask1 = button_mask1;
  self->button_mask2 = button_mask2;
  // Flags are kept exactly as passed: a 2 stays 2 for the getter, although encoding, equality and
  // hashing all see it as true.
  self->home_button = home_button;
  self->touch_click_button = touch_click_button;
  self->left_stick_x = left_stick_x;
  self->left_stick_y = left_stick_y;
  self->right_stick_x = right_stick_x;
  self->right_stick_y = right_stick_y;
  self->l2_analog = l2_analog;
  self->r2_analog = r2_analog;
  // The six motion values are copied bit for bit, so NaN and infinity are kept as well.
  self->gyro_pitch = gyro_pitch;
  self->gyro_yaw = gyro_yaw;
  self->gyro_roll = gyro_roll;
  self->accel_x = accel_x;
  self->accel_y = accel_y;
  self->accel_z = accel_z;
  self->timestamp_us = timestamp_us;
  // Touch data is stored even when the flag is false. A caller that wants idle frames to compare
  // as equal should pass the same id and position each time.
  self->touch1_active = touch1_active;
  self->touch1_id = touch1_id;
  self->touch1_x = touch1_x;
  self->touch1_y = touch1_y;
  self->touch2_active = touch2_active;
  self->touch2_id = touch2_id;
  self->touch2_x = touch2_x;
  self->touch2_y = touch2_y;
  return self;
}

// NativeRumbleEvent
KB_DEFINE_MESSAGE(KestruneBridgeNativeRumbleEvent, native_rumble_event, KESTRUNE_BRIDGE_IS_NATIVE_RUMBLE_EVENT, 3)
#define KB_RUMBLE_GETTER(field)                                                                        \
  KB_GETTER(KestruneBridgeNativeRumbleEvent, native_rumble_event, KESTRUNE_BRIDGE_IS_NATIVE_RUMBLE_EVENT, \
            int64_t, field, 0)
KB_RUMBLE_GETTER(player_number)
KB_RUMBLE_GETTER(left_motor_intensity)
KB_RUMBLE_GETTER(right_motor_intensity)
#undef KB_RUMBLE_GETTER

KestruneBridgeNativeRumbleEvent* kestrune_bridge_native_rumble_event_new(int64_t player_number,
                                                                         int64_t left_motor_intensity,
                                                                         int64_t right_motor_intensity) {
  auto* self = KB_NEW(KestruneBridgeNativeRumbleEvent, native_rumble_event);
  self->player_number = player_number;
  // Intensities are not clamped or scaled, so the receiver sees the caller's numbers.
  self->left_motor_intensity = left_motor_intensity;
  self->right_motor_intensity = right_motor_intensity;
  return self;
}

// NativePlayerLedEvent
KB_DEFINE_MESSAGE(KestruneBridgeNativePlayerLedEvent, native_player_led_event,
                  KESTRUNE_BRIDGE_IS_NATIVE_PLAYER_LED_EVENT, 4)
#define KB_LED_GETTER(field)                                                               \
  KB_GETTER(KestruneBridgeNativePlayerLedEvent, native_player_led_event,                  \
            KESTRUNE_BRIDGE_IS_NATIVE_PLAYER_LED_EVENT, int64_t, field, 0)
KB_LED_GETTER(player_number)
KB_LED_GETTER(red)
KB_LED_GETTER(green)
KB_LED_GETTER(blue)
#undef KB_LED_GETTER

KestruneBridgeNativePlayerLedEvent* kestrune_bridge_native_player_led_event_new(int64_t player_number,
                                                                               int64_t red, int64_t green,
                                                                               int64_t blue) {
  auto* self = KB_NEW(KestruneBridgeNativePlayerLedEvent, native_player_led_event);
  self->player_number = player_number;
  // The three colour parts share one type and stand side by side, so a wrong order in a call shows
  // up only as a wrong colour.
  self->red = red;
  self->green = green;
  self->blue = blue;
  return self;
}

// NativeDeckActionRequest
KB_DEFINE_MESSAGE(KestruneBridgeNativeDeckActionRequest, native_deck_action_request,
                  KESTRUNE_BRIDGE_IS_NATIVE_DECK_ACTION_REQUEST, 5)
#define KB_DECK_GETTER(ctype, field, zero)                                                        \
  KB_GETTER(KestruneBridgeNativeDeckActionRequest, native_deck_action_request,                   \
            KESTRUNE_BRIDGE_IS_NATIVE_DECK_ACTION_REQUEST, ctype, field, zero)
KB_DECK_GETTER(const gchar*, action_id, nullptr)
KB_DECK_GETTER(KestruneBridgeNativeDeckActionType, action_type, KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_MEDIA_PLAY_PAUSE)
KB_DECK_GETTER(const gchar*, custom_key_code, nullptr)
KB_DECK_GETTER(gboolean, ctrl_modifier, FALSE)
KB_DECK_GETTER(gboolean, alt_modifier, FALSE)
KB_DECK_GETTER(gboolean, shift_modifier, FALSE)
KB_DECK_GETTER(gboolean, meta_modifier, FALSE)
#undef KB_DECK_GETTER

KestruneBridgeNativeDeckActionRequest* kestrune_bridge_native_deck_action_request_new(
    const gchar* action_id, KestruneBridgeNativeDeckActionType action_type, const gchar* custom_key_code,
    gboolean ctrl_modifier, gboolean alt_modifier, gboolean shift_modifier, gboolean meta_modifier) {
  auto* self = KB_NEW(KestruneBridgeNativeDeckActionRequest, native_deck_action_request);
  // Both texts in this request are private copies, and DisposeFields frees them because the schema
  // marks them as text. A field of another kind would not be freed.
  self->action_id = g_strdup(action_id);
  self->action_type = action_type;
  // A request without a key code passes null, which is kept as null and is not turned into an
  // empty text.
  self->custom_key_code = g_strdup(custom_key_code);
  self->ctrl_modifier = ctrl_modifier;
  self->alt_modifier = alt_modifier;
  self->shift_modifier = shift_modifier;
  self->meta_modifier = meta_modifier;
  return self;
}

// NativeSystemTelemetrySnapshot
KB_DEFINE_MESSAGE(KestruneBridgeNativeSystemTelemetrySnapshot, native_system_telemetry_snapshot,
                  KESTRUNE_BRIDGE_IS_NATIVE_SYSTEM_TELEMETRY_SNAPSHOT, 6)
#define KB_TEL_GETTER(ctype, field, zero)                                                          \
  KB_GETTER(KestruneBridgeNativeSystemTelemetrySnapshot, native_system_telemetry_snapshot,        \
            KESTRUNE_BRIDGE_IS_NATIVE_SYSTEM_TELEMETRY_SNAPSHOT, ctype, field, zero)
KB_TEL_GETTER(gboolean, has_active_media, FALSE)
KB_TEL_GETTER(gboolean, is_playing, FALSE)
KB_TEL_GETTER(const gchar*, track_title, nullptr)
KB_TEL_GETTER(const gchar*, artist_name, nullptr)
KB_TEL_GETTER(const gchar*, album_name, nullptr)
KB_TEL_GETTER(const gchar*, source_app_name, nullptr)
KB_TEL_GETTER(int64_t, volume_percent, 0)
KB_TEL_GETTER(gboolean, is_muted, FALSE)
KB_TEL_GETTER(int64_t, cpu_usage_percent, 0)
#undef KB_TEL_GETTER

KestruneBridgeNativeSystemTelemetrySnapshot* kestrune_bridge_native_system_telemetry_snapshot_new(
    gboolean has_active_media, gboolean is_playing, const gchar* track_title, const gchar* artist_name,
    const gchar* album_name, const gchar* source_app_name, int64_t volume_percent, gboolean is_muted,
    int64_t cpu_usage_percent) {
  // Nothing here queries the system: the snapshot holds just what the caller measured.
  auto* self = KB_NEW(KestruneBridgeNativeSystemTelemetrySnapshot, native_system_telemetry_snapshot);
  self->has_active_media = has_active_media;
  self->is_playing = is_playing;
  // Null and empty stay apart in the four texts below, both for the getters and in comparisons.
  self->track_title = g_strdup(track_title);
  self->artist_name = g_strdup(artist_name);
  self->album_name = g_strdup(album_name);
  self->source_app_name = g_strdup(source_app_name);
  // Not limited to 0..100; a reading of 130 is stored and sent as 130.
  self->volume_percent = volume_percent;
  self->is_muted = is_muted;
  self->cpu_usage_percent = cpu_usage_percent;
  return self;
}

// CapturableWindowInfo
KB_DEFINE_MESSAGE(KestruneBridgeCapturableWindowInfo, capturable_window_info,
                  KESTRUNE_BRIDGE_IS_CAPTURABLE_WINDOW_INFO, 7)
#define KB_WIN_GETTER(ctype, field, zero)                                                        \
  KB_GETTER(KestruneBridgeCapturableWindowInfo, capturable_window_info,                         \
            KESTRUNE_BRIDGE_IS_CAPTURABLE_WINDOW_INFO, ctype, field, zero)
KB_WIN_GETTER(int64_t, window_id, 0)
KB_WIN_GETTER(const gchar*, window_title, nullptr)
KB_WIN_GETTER(const gchar*, owner_app_name, nullptr)
KB_WIN_GETTER(const gchar*, bundle_or_exe_id, nullptr)
KB_WIN_GETTER(int64_t, width, 0)
KB_WIN_GETTER(int64_t, height, 0)
KB_WIN_GETTER(gboolean, is_on_screen, FALSE)
KB_WIN_GETTER(gboolean, is_emulator_candidate, FALSE)
#undef KB_WIN_GETTER

KestruneBridgeCapturableWindowInfo* kestrune_bridge_capturable_window_info_new(
    int64_t window_id, const gchar* window_title, const gchar* owner_app_name, const gchar* bundle_or_exe_id,
    int64_t width, int64_t height, gboolean is_on_screen, gboolean is_emulator_candidate) {
  // The object keeps its own copies and no link to the window, so a title that changes later needs
  // a new message.
  auto* self = KB_NEW(KestruneBridgeCapturableWindowInfo, capturable_window_info);
  self->window_id = window_id;
  self->window_title = g_strdup(window_title);
  self->owner_app_name = g_strdup(owner_app_name);
  self->bundle_or_exe_id = g_strdup(bundle_or_exe_id);
  // Sizes are taken as they come, including zero or negative ones, so code that divides by them or
  // allocates from them must check first.
  self->width = width;
  self->height = height;
  self->is_on_screen = is_on_screen;
  self->is_emulator_candidate = is_emulator_candidate;
  return self;
}

// SecondScreenCaptureConfig
KB_DEFINE_MESSAGE(KestruneBridgeSecondScreenCaptureConfig, second_screen_capture_config,
                  KESTRUNE_BRIDGE_IS_SECOND_SCREEN_CAPTURE_CONFIG, 8)
#define KB_CFG_GETTER(field)                                                                     \
  KB_GETTER(KestruneBridgeSecondScreenCaptureConfig, second_screen_capture_config,              \
            KESTRUNE_BRIDGE_IS_SECOND_SCREEN_CAPTURE_CONFIG, int64_t, field, 0)
KB_CFG_GETTER(window_id)
KB_CFG_GETTER(target_width)
KB_CFG_GETTER(target_height)
KB_CFG_GETTER(jpeg_quality)
KB_CFG_GETTER(previous_frame_hash)
#undef KB_CFG_GETTER

KestruneBridgeSecondScreenCaptureConfig* kestrune_bridge_second_screen_capture_config_new(
    int64_t window_id, int64_t target_width, int64_t target_height, int64_t jpeg_quality,
    int64_t previous_frame_hash) {
  // None of the five values is checked here, neither the target size nor the quality. The code
  // that carries out the capture has to apply its own limits.
  auto* self = KB_NEW(KestruneBridgeSecondScreenCaptureConfig, second_screen_capture_config);
  self->window_id = window_id;
  self->target_width = target_width;
  self->target_height = target_height;
  self->jpeg_quality = jpeg_quality;
  self->previous_frame_hash = previous_frame_hash;
  return self;
}

// CapturedWindowFrame
KB_DEFINE_MESSAGE(KestruneBridgeCapturedWindowFrame, captured_window_frame,
                  KESTRUNE_BRIDGE_IS_CAPTURED_WINDOW_FRAME, 9)
#define KB_CWF_GETTER(ctype, field, zero)                                                       \
  KB_GETTER(KestruneBridgeCapturedWindowFrame, captured_window_frame,                          \
            KESTRUNE_BRIDGE_IS_CAPTURED_WINDOW_FRAME, ctype, field, zero)
KB_CWF_GETTER(int64_t, window_id, 0)
KB_CWF_GETTER(int64_t, source_width, 0)
KB_CWF_GETTER(int64_t, source_height, 0)
KB_CWF_GETTER(int64_t, encoded_width, 0)
KB_CWF_GETTER(int64_t, encoded_height, 0)
KB_CWF_GETTER(int64_t, frame_hash, 0)
KB_CWF_GETTER(gboolean, is_unchanged, FALSE)
KB_CWF_GETTER(gboolean, is_window_closed, FALSE)
#undef KB_CWF_GETTER

const uint8_t* kestrune_bridge_captured_window_frame_get_jpeg_bytes(KestruneBridgeCapturedWindowFrame* self,
                                                                   size_t* length) {
  // When this check fails the function returns before writing *length, so a caller that cannot be
  // sure of the object should set its variable to 0 beforehand.
  g_return_val_if_fail(KESTRUNE_BRIDGE_IS_CAPTURED_WINDOW_FRAME(self), nullptr);
  // The length pointer is optional. For a frame without an image it receives 0 and the result is
  // null.
  if (length != nullptr) *length = self->jpeg_bytes_length;
  // The buffer is borrowed from the frame; copy it if it must outlive the object.
  return self->jpeg_bytes;
}

// Copies the image, so the caller keeps ownership of jpeg_bytes and the cost of a call grows with
// the image size.
KestruneBridgeCapturedWindowFrame* kestrune_bridge_captured_window_frame_new(
    int64_t window_id, const uint8_t* jpeg_bytes, size_t jpeg_bytes_length, int64_t source_width,
    int64_t source_height, int64_t encoded_width, int64_t encoded_height, int64_t frame_hash,
    gboolean is_unchanged, gboolean is_window_closed) {
  auto* self = KB_NEW(KestruneBridgeCapturedWindowFrame, captured_window_frame);
  self->window_id = window_id;
  // An empty image keeps no buffer, so it compares and hashes like an absent one.
  self->jpeg_bytes = CopyBytes(jpeg_bytes, jpeg_bytes_length);
  // Derived from the copy and not taken from the argument: a null image passed with length 10 is
  // stored with length 0, which keeps pointer and length in step.
  self->jpeg_bytes_length = self->jpeg_bytes != nullptr ? jpeg_bytes_length : 0;
  self->source_width = source_width;
  self->source_height = source_height;
  self->encoded_width = encoded_width;
  self->encoded_height = encoded_height;
  // Supplied by the caller and not computed from the bytes. It is one more field to compare and is
  // unrelated to the value that the class's own hash function returns.
  self->frame_hash = frame_hash;
  // Neither flag affects the image: a frame marked unchanged or closed keeps whatever bytes were
  // passed with it.
  self->is_unchanged = is_unchanged;
  self->is_window_closed = is_window_closed;
  return self;
}

// NativeStylusInjectionRequest
KB_DEFINE_MESSAGE(KestruneBridgeNativeStylusInjectionRequest, native_stylus_injection_request,
                  KESTRUNE_BRIDGE_IS_NATIVE_STYLUS_INJECTION_REQUEST, 10)
#define KB_STY_GETTER(ctype, field, zero)                                                          \
  KB_GETTER(KestruneBridgeNativeStylusInjectionRequest, native_stylus_injection_request,          \
            KESTRUNE_BRIDGE_IS_NATIVE_STYLUS_INJECTION_REQUEST, ctype, field, zero)
KB_STY_GETTER(int64_t, window_id, 0)
KB_STY_GETTER(double, normalized_u, 0.0)
KB_STY_GETTER(double, normalized_v, 0.0)
KB_STY_GETTER(KestruneBridgeStylusPhase, phase, KESTRUNE_BRIDGE_STYLUS_PHASE_DOWN)
KB_STY_GETTER(gboolean, restore_cursor_on_release, FALSE)
#undef KB_STY_GETTER

KestruneBridgeNativeStylusInjectionRequest* kestrune_bridge_native_stylus_injection_request_new(
    int64_t window_id, double normalized_u, double normalized_v, KestruneBridgeStylusPhase phase,
    gboolean restore_cursor_on_release) {
  auto* self = KB_NEW(KestruneBridgeNativeStylusInjectionRequest, native_stylus_injection_request);
  self->window_id = window_id;
  // Neither coordinate is limited to 0..1 here, so 1.2 or NaN reaches the consumer unchanged.
  self->normalized_u = normalized_u;
  self->normalized_v = normalized_v;
  // Each request carries a single phase, and no order between requests is tracked or enforced
  // here.
  self->phase = phase;
  self->restore_cursor_on_release = restore_cursor_on_release;
  return self;
}
