#pragma once
// The host's channel layer of the native bridge, one engine channel per method:
//  - VirtualControllerHostApi (6 methods) and HostSystemBridgeApi (11 methods), served by the host:
//    a handler table (function pointers + user data) installed with _set_method_handlers and
//    removed with _clear_method_handlers; each request gets a reply handle through which the
//    handler answers exactly once, now or later (take a g_object_ref to answer later; drop it on
//    the main thread after answering);
//  - VirtualControllerUiApi (3 methods), served by the application: a sender object whose calls
//    return at once and complete through GIO (GTask) on the main context.
// Everything here runs on the thread that runs the main loop. The messenger must outlive the
// handler installations made on it (they live inside it).
//
// Reply lists: success [value] ([null] for methods without result), error [code, message, details].

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"

// Errors of the calls to the application (the _finish functions).
#define KESTRUNE_BRIDGE_ERROR (kestrune_bridge_error_quark())
GQuark kestrune_bridge_error_quark();
typedef enum {
  KESTRUNE_BRIDGE_ERROR_CHANNEL_UNAVAILABLE,  // nobody answered the channel
  KESTRUNE_BRIDGE_ERROR_INVALID_REPLY,        // the reply did not decode
  KESTRUNE_BRIDGE_ERROR_SHUT_DOWN,            // the engine went away before the reply
} KestruneBridgeError;

// =========================================================================================
// VirtualControllerHostApi
// =========================================================================================

G_DECLARE_FINAL_TYPE(KestruneBridgeVirtualControllerHostApiResponseHandle,
                     kestrune_bridge_virtual_controller_host_api_response_handle, KESTRUNE_BRIDGE,
                     VIRTUAL_CONTROLLER_HOST_API_RESPONSE_HANDLE, GObject)

// What a pushControllerFrame handler returns; the channel takes it over.
G_DECLARE_FINAL_TYPE(KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse,
                     kestrune_bridge_virtual_controller_host_api_push_controller_frame_response, KESTRUNE_BRIDGE,
                     VIRTUAL_CONTROLLER_HOST_API_PUSH_CONTROLLER_FRAME_RESPONSE, GObject)

// Slots in method order. Message arguments are borrowed for the call: take a reference (or copy
// the fields) to use them after returning. An empty slot leaves that method unanswered.
typedef struct {
  void (*get_driver_health)(KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
                            gpointer user_data);
  void (*setup_or_repair_driver)(KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
                                 gpointer user_data);
  void (*mount_virtual_controller)(KestruneBridgeVirtualControllerMountRequest* request,
                                   KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
                                   gpointer user_data);
  void (*unmount_virtual_controller)(int64_t player_number,
                                     KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
                                     gpointer user_data);
  void (*unmount_all_controllers)(KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
                                  gpointer user_data);
  // Answered inside the call: return a response object (or null: logged, no reply).
  KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* (*push_controller_frame)(
      KestruneBridgeVirtualControllerFrame* frame, gpointer user_data);
} KestruneBridgeVirtualControllerHostApiVTable;

// `suffix` may be null (no suffix). The table must stay valid while installed. When the last
// channel lets go of the installation, `user_data_free_func` (if any) gets `user_data` once.
void kestrune_bridge_virtual_controller_host_api_set_method_handlers(
    kestrune::engine::BinaryMessenger* messenger, const gchar* suffix,
    const KestruneBridgeVirtualControllerHostApiVTable* vtable, gpointer user_data,
    GDestroyNotify user_data_free_func);
void kestrune_bridge_virtual_controller_host_api_clear_method_handlers(kestrune::engine::BinaryMessenger* messenger,
                                                                       const gchar* suffix);

// Replies. Message objects and details are borrowed (the reply takes its own reference).
// `message` and `details` of the error forms may be null ("" and null are sent).
void kestrune_bridge_virtual_controller_host_api_respond_get_driver_health(
    KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
    KestruneBridgeNativeDriverHealth* return_value);
void kestrune_bridge_virtual_controller_host_api_respond_setup_or_repair_driver(
    KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle,
    KestruneBridgeNativeDriverHealth* return_value);
void kestrune_bridge_virtual_controller_host_api_respond_mount_virtual_controller(
    KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle, gboolean return_value);
void kestrune_bridge_virtual_controller_host_api_respond_unmount_virtual_controller(
    KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle, gboolean return_value);
void kestrune_bridge_virtual_controller_host_api_respond_unmount_all_controllers(
    KestruneBridgeVirtualControllerHostApiResponseHandle* response_handle);

#define KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(api, HandleType, method)                              \
  void kestrune_bridge_##api##_respond_error_##method(HandleType* response_handle, const gchar* code, \
                                                      const gchar* message,                           \
                                                      const kestrune::engine::EncodableValue* details);
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(virtual_controller_host_api, KestruneBridgeVirtualControllerHostApiResponseHandle,
                                      get_driver_health)
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(virtual_controller_host_api, KestruneBridgeVirtualControllerHostApiResponseHandle,
                                      setup_or_repair_driver)
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(virtual_controller_host_api, KestruneBridgeVirtualControllerHostApiResponseHandle,
                                      mount_virtual_controller)
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(virtual_controller_host_api, KestruneBridgeVirtualControllerHostApiResponseHandle,
                                      unmount_virtual_controller)
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(virtual_controller_host_api, KestruneBridgeVirtualControllerHostApiResponseHandle,
                                      unmount_all_controllers)

// [null], or the error list.
KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse*
kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new();
KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse*
kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new_error(
    const gchar* code, const gchar* message, const kestrune::engine::EncodableValue* details);

// =========================================================================================
// HostSystemBridgeApi
// =========================================================================================

G_DECLARE_FINAL_TYPE(KestruneBridgeHostSystemBridgeApiResponseHandle,
                     kestrune_bridge_host_system_bridge_api_response_handle, KESTRUNE_BRIDGE,
                     HOST_SYSTEM_BRIDGE_API_RESPONSE_HANDLE, GObject)

typedef struct {
  void (*is_udp_port_allowed_in_firewall)(int64_t port, KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                          gpointer user_data);
  void (*ensure_udp_port_allowed_in_firewall)(const gchar* rule_label, int64_t port,
                                              KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                              gpointer user_data);
  void (*has_desktop_input_permission)(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                       gpointer user_data);
  void (*request_desktop_input_permission)(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                           gpointer user_data);
  void (*has_screen_recording_permission)(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                          gpointer user_data);
  void (*request_screen_recording_permission)(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                              gpointer user_data);
  void (*trigger_deck_action)(KestruneBridgeNativeDeckActionRequest* request,
                              KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle, gpointer user_data);
  void (*get_system_telemetry_snapshot)(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                        gpointer user_data);
  void (*list_capturable_windows)(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                  gpointer user_data);
  void (*capture_window_frame)(KestruneBridgeSecondScreenCaptureConfig* config,
                               KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle, gpointer user_data);
  void (*inject_window_stylus_event)(KestruneBridgeNativeStylusInjectionRequest* request,
                                     KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                     gpointer user_data);
} KestruneBridgeHostSystemBridgeApiVTable;

void kestrune_bridge_host_system_bridge_api_set_method_handlers(kestrune::engine::BinaryMessenger* messenger,
                                                                const gchar* suffix,
                                                                const KestruneBridgeHostSystemBridgeApiVTable* vtable,
                                                                gpointer user_data,
                                                                GDestroyNotify user_data_free_func);
void kestrune_bridge_host_system_bridge_api_clear_method_handlers(kestrune::engine::BinaryMessenger* messenger,
                                                                  const gchar* suffix);

#define KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(method)                                               \
  void kestrune_bridge_host_system_bridge_api_respond_##method(                                         \
      KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle, gboolean return_value);           \
  KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(host_system_bridge_api, KestruneBridgeHostSystemBridgeApiResponseHandle, \
                                        method)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(is_udp_port_allowed_in_firewall)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(ensure_udp_port_allowed_in_firewall)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(has_desktop_input_permission)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(request_desktop_input_permission)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(has_screen_recording_permission)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(request_screen_recording_permission)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(trigger_deck_action)
KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY(inject_window_stylus_event)
#undef KESTRUNE_BRIDGE_DECLARE_SYSTEM_BOOL_REPLY

void kestrune_bridge_host_system_bridge_api_respond_get_system_telemetry_snapshot(
    KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
    KestruneBridgeNativeSystemTelemetrySnapshot* return_value);
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(host_system_bridge_api, KestruneBridgeHostSystemBridgeApiResponseHandle,
                                      get_system_telemetry_snapshot)
// `return_value`: an EncodableList whose elements are MessageValue(window info) values (141).
void kestrune_bridge_host_system_bridge_api_respond_list_capturable_windows(
    KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
    const kestrune::engine::EncodableValue* return_value);
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(host_system_bridge_api, KestruneBridgeHostSystemBridgeApiResponseHandle,
                                      list_capturable_windows)
// `return_value` may be null: sent as [null].
void kestrune_bridge_host_system_bridge_api_respond_capture_window_frame(
    KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
    KestruneBridgeCapturedWindowFrame* return_value);
KESTRUNE_BRIDGE_DECLARE_RESPOND_ERROR(host_system_bridge_api, KestruneBridgeHostSystemBridgeApiResponseHandle,
                                      capture_window_frame)

// =========================================================================================
// VirtualControllerUiApi (the host calls the application)
// =========================================================================================

G_DECLARE_FINAL_TYPE(KestruneBridgeVirtualControllerUiApi, kestrune_bridge_virtual_controller_ui_api,
                     KESTRUNE_BRIDGE, VIRTUAL_CONTROLLER_UI_API, GObject)

// `suffix` may be null. The sender keeps the messenger alive: a main-loop step that still holds
// the sender (a queued rumble event) may call it after its owner is gone.
KestruneBridgeVirtualControllerUiApi* kestrune_bridge_virtual_controller_ui_api_new(
    std::shared_ptr<kestrune::engine::BinaryMessenger> messenger, const gchar* suffix);

// Each call sends [event] and returns at once. With a callback, call the matching _finish in
// it; without one the reply is read and dropped.
#define KESTRUNE_BRIDGE_DECLARE_UI_METHOD(ResponseType, RESPONSE_TYPE, method, EventType)                  \
  G_DECLARE_FINAL_TYPE(ResponseType, kestrune_bridge_virtual_controller_ui_api_##method##_response,          \
                       KESTRUNE_BRIDGE, RESPONSE_TYPE, GObject)                                              \
  void kestrune_bridge_virtual_controller_ui_api_##method(KestruneBridgeVirtualControllerUiApi* api,       \
                                                          EventType* event, GCancellable* cancellable,       \
                                                          GAsyncReadyCallback callback, gpointer user_data); \
  /* The application's reply, or null with `error` set when nothing usable came back. */                    \
  ResponseType* kestrune_bridge_virtual_controller_ui_api_##method##_finish(                                 \
      KestruneBridgeVirtualControllerUiApi* api, GAsyncResult* result, GError** error);                      \
  gboolean kestrune_bridge_virtual_controller_ui_api_##method##_response_is_error(ResponseType* response);   \
  /* The three below are meaningful for an error reply only. */                                              \
  const gchar* kestrune_bridge_virtual_controller_ui_api_##method##_response_get_error_code(                 \
      ResponseType* response);                                                                               \
  const gchar* kestrune_bridge_virtual_controller_ui_api_##method##_response_get_error_message(              \
      ResponseType* response);                                                                               \
  const kestrune::engine::EncodableValue*                                                                    \
      kestrune_bridge_virtual_controller_ui_api_##method##_response_get_error_details(ResponseType* response);

KESTRUNE_BRIDGE_DECLARE_UI_METHOD(KestruneBridgeVirtualControllerUiApiOnControllerRumbleResponse,
                                  VIRTUAL_CONTROLLER_UI_API_ON_CONTROLLER_RUMBLE_RESPONSE, on_controller_rumble,
                                  KestruneBridgeNativeRumbleEvent)
KESTRUNE_BRIDGE_DECLARE_UI_METHOD(KestruneBridgeVirtualControllerUiApiOnPlayerLedUpdatedResponse,
                                  VIRTUAL_CONTROLLER_UI_API_ON_PLAYER_LED_UPDATED_RESPONSE, on_player_led_updated,
                                  KestruneBridgeNativePlayerLedEvent)
KESTRUNE_BRIDGE_DECLARE_UI_METHOD(KestruneBridgeVirtualControllerUiApiOnDriverHealthChangedResponse,
                                  VIRTUAL_CONTROLLER_UI_API_ON_DRIVER_HEALTH_CHANGED_RESPONSE,
                                  on_driver_health_changed, KestruneBridgeNativeDriverHealth)
#undef KESTRUNE_BRIDGE_DECLARE_UI_METHOD
