/*
 * Links the application's channels to C-style handler tables and back. For a request,
 * InstallHandlers puts one handler per method on the messenger; it lets the method's entry check
 * the decoded arguments and call the table's slot, and the respond functions send a list through
 * the handle's target. For an event to the application, CallApplication sends the encoded message
 * and a PendingCall settles a GTask with the reply, which the finish function turns into a
 * response object. Both directions use one reply shape: a list of one element is a result, a
 * longer one an error.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"

#include "linux/runner/bridge/kestrune_bridge_channels.h"

#include <array>
#include <memory>
#include <string>
#include <thread>

#include "core/src/bridge/bridge_schema.h"
#include "linux/runner/bridge/kestrune_bridge_message_codec.h"

using kestrune::engine::BinaryMessenger;
using kestrune::engine::BinaryReplyPtr;
using kestrune::engine::Bytes;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;
using kestrune_bridge::KestruneBridgeMessageCodec;

// The macro turns its first argument into a string, so the dashes are allowed there; the second
// names the generated function, kestrune_bridge_error_quark().
G_DEFINE_QUARK(kestrune-bridge-error-quark, kestrune_bridge_error)

namespace {

namespace schema = kestrune::bridge;

// The channel a request arrived on: enough to answer it and to name it in warnings.
struct Channel {
  std::string name;
  std::shared_ptr<const KestruneBridgeMessageCodec> codec;
  // Views, not copies: the text behind both names must outlive the channel, so they come from the
  // schema's names.
  std::string_view api_name;
  std::string_view method_name;
};

// What it takes to answer one request. Copies share the channel and the reply handle, so an answer
// sent through one copy shows as answered in the others.
struct ResponseTarget {
  std::shared_ptr<const Channel> channel;
  BinaryReplyPtr reply;
  // Filled in when the target is made, inside the messenger's handler; a copy or move keeps the
  // first value, so ReleaseTarget still finds the right thread after the target has travelled.
  std::thread::id owner = std::this_thread::get_id();
};

// Sends at most one reply per request: a second answer through the same target is dropped with a
// warning, not sent and not treated as fatal.
void SendReply(const ResponseTarget& target, const EncodableList& list) {
  const char* failure = nullptr;
  if (target.reply == nullptr) {
    failure = "no reply handle";
  } else if (target.reply->answered()) {
    failure = "the request was already answered";
  }
  if (failure != nullptr) {
    g_warning("Failed to send response to %.*s.%.*s: %s", static_cast<int>(target.channel->api_name.size()),
              target.channel->api_name.data(), static_cast<int>(target.channel->method_name.size()),
              target.channel->method_name.data(), failure);
    return;
  }
  target.reply->Send(target.channel->codec->EncodeMessage(EncodableValue(list)));
}

// Makes the three-element error shape. Null text becomes an empty string and null details an empty
// value, so the list has three elements whatever is passed: the code "busy" with null message and
// details gives "busy", "" and an empty value. ErrorListOf below tells errors from results by such
// a length.
EncodableList ErrorList(const gchar* code, const gchar* message, const EncodableValue* details) {
  return EncodableList{EncodableValue(std::string(code != nullptr ? code : "")),
                       EncodableValue(std::string(message != nullptr ? message : "")),
                       details != nullptr ? *details : EncodableValue()};
}

// The engine's reply handle is main-thread only; a worker that happens to drop the last
// reference to a response handle must not destroy it there.
void ReleaseTarget(ResponseTarget* target) {
  if (target == nullptr) return;
  if (target->owner == std::this_thread::get_id()) {
    delete target;
    return;
  }
  // The default main context runs this callback, which then owns the target. This takes for
  // granted that the owner thread is the one running that loop. At default priority the callback
  // does not wait behind idle work.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        delete static_cast<ResponseTarget*>(data);
        return G_SOURCE_REMOVE;
      },
      target, nullptr);
}

}  // namespace

// ---- response handles and returned responses ---------------------------------------------

#define KB_DEFINE_RESPONSE_HANDLE(T, t)                                             \
  struct _##T {                                                                     \
    GObject parent_instance;                                                        \
    ResponseTarget* target;                                                         \
  };                                                                                \
  G_DEFINE_TYPE(T, t, G_TYPE_OBJECT)                                                \
  static void t##_finalize(GObject* object) {                                       \
    ReleaseTarget(reinterpret_cast<T*>(object)->target);                            \
    G_OBJECT_CLASS(t##_parent_class)->finalize(object);                             \
  }                                                                                 \
  static void t##_class_init(T##Class* klass) { G_OBJECT_CLASS(klass)->finalize = t##_finalize; } \
  static void t##_init(T*) {}                                                       \
  static T* t##_new(ResponseTarget target) {                                        \
    T* self = static_cast<T*>(g_object_new(t##_get_type(), nullptr));              \
    self->target = new ResponseTarget(std::move(target));                           \
    return self;                                                                    \
  }

// The two handle types have the same layout but are separate GObject types, so the type check in a
// respond function rejects a handle of the other API. The handle owns a heap copy of the target,
// and finalize passes it to ReleaseTarget, so the last unref may come from another thread.
KB_DEFINE_RESPONSE_HANDLE(KestruneBridgeVirtualControllerHostApiResponseHandle,
                          kestrune_bridge_virtual_controller_host_api_response_handle)
KB_DEFINE_RESPONSE_HANDLE(KestruneBridgeHostSystemBridgeApiResponseHandle,
                          kestrune_bridge_host_system_bridge_api_response_handle)

// A GObject that owns one engine list (a reply or an error list).
#define KB_DEFINE_LIST_OBJECT(T, t)                                                  \
  struct _##T {                                                                      \
    GObject parent_instance;                                                         \
    EncodableList* list;                                                             \
  };                                                                                 \
  G_DEFINE_TYPE(T, t, G_TYPE_OBJECT)                                                 \
  static void t##_finalize(GObject* object) {                                        \
    delete reinterpret_cast<T*>(object)->list;                                       \
    G_OBJECT_CLASS(t##_parent_class)->finalize(object);                              \
  }                                                                                  \
  static void t##_class_init(T##Class* klass) { G_OBJECT_CLASS(klass)->finalize = t##_finalize; } \
  static void t##_init(T*) {}                                                        \
  static T* t##_new_with_list(EncodableList* list) {                                 \
    T* self = static_cast<T*>(g_object_new(t##_get_type(), nullptr));               \
    self->list = list;                                                               \
    return self;                                                                     \
  }

KB_DEFINE_LIST_OBJECT(KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse,
                      kestrune_bridge_virtual_controller_host_api_push_controller_frame_response)

KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse*
kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new() {
  // One empty element is a result without a value. The response object takes over the list and
  // deletes it in finalize.
  return kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new_with_list(
      new EncodableList{EncodableValue()});
}

KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse*
kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new_error(
    const gchar* code, const gchar* message, const EncodableValue* details) {
  return kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new_with_list(
      new EncodableList(ErrorList(code, message, details)));
}

// ---- installing handlers -----------------------------------------------------------------

namespace {

// One installation: the table and the user data, shared by the channels that serve it. The
// release function runs when the last channel lets go.
template <typename VTable>
struct ApiObject {
  ApiObject(const VTable* vtable, gpointer user_data, GDestroyNotify user_data_free_func)
      : vtable(vtable), user_data(user_data), user_data_free_func(user_data_free_func) {}
  // A copy would run the release function twice on the same user data.
  ApiObject(const ApiObject&) = delete;
  ApiObject& operator=(const ApiObject&) = delete;

  // Kept as a pointer, not copied: the table must stay valid as long as a channel of this
  // installation can get a message.
  const VTable* vtable;
  gpointer user_data;
  GDestroyNotify user_data_free_func;
  ~ApiObject() {
    if (user_data_free_func != nullptr && user_data != nullptr) user_data_free_func(user_data);
  }
};

// Gives null for a missing list as well as for an index past the end, so the helpers below need
// one test. With a list of one value, index 0 gives its address and index 1 gives null.
const EncodableValue* Arg(const EncodableList* args, size_t index) {
  return args != nullptr && index < args->size() ? &(*args)[index] : nullptr;
}
// Returns an optional so that a sent 0 differs from no number: a list holding 0 gives 0, an empty
// list gives nullopt. Nothing is converted; a string such as "7" gives nullopt too.
std::optional<int64_t> IntArg(const EncodableList* args, size_t index) {
  const EncodableValue* v = Arg(args, index);
  const auto* i = v != nullptr ? std::get_if<int64_t>(v) : nullptr;
  return i != nullptr ? std::optional<int64_t>(*i) : std::nullopt;
}
// Points into the request, so the result is good for the length of the handler call and no longer.
const std::string* StringArg(const EncodableList* args, size_t index) {
  const EncodableValue* v = Arg(args, index);
  return v != nullptr ? std::get_if<std::string>(v) : nullptr;
}
template <typename T>
T* MessageArg(const EncodableList* args, size_t index, int type_id) {
  const EncodableValue* v = Arg(args, index);
  // The cast checks nothing itself: type_id has to be the id of T's message type, and a null from
  // MessageFromValue is what callers read as a mismatch.
  return v != nullptr ? static_cast<T*>(kestrune_bridge::MessageFromValue(*v, type_id)) : nullptr;
}

// How one method turns a request into a handler call. `call` returns false when the arguments
// do not fit the method (nothing was called then).
template <typename VTable>
struct MethodEntry {
  bool (*has_slot)(const VTable& vtable);
  // When false, the message bytes are not decoded at all and `call` gets a null list.
  bool takes_arguments;
  // A plain function pointer, so the lambdas in the tables may not capture; what they need comes
  // in as arguments or as a template parameter.
  bool (*call)(const VTable& vtable, const EncodableList* args, ResponseTarget target, gpointer user_data);
};

// Pairs methods[i] with entries[i] by position alone. Both arrays share N, so a different length
// does not compile, but a different order does and would send requests to the wrong slot.
template <typename VTable, size_t N>
void InstallHandlers(BinaryMessenger* messenger, const gchar* suffix, std::string_view api_name,
                     const std::array<std::string_view, N>& methods, const std::array<MethodEntry<VTable>, N>& entries,
                     const VTable* vtable, gpointer user_data, GDestroyNotify user_data_free_func) {
  // A null messenger returns before the user data is taken over, so the release function is not
  // run in that case.
  g_return_if_fail(messenger != nullptr);
  // Each handler lambda holds a copy of this pointer. With six methods there are six holders once
  // the local one is gone, and the user data is released when the sixth lambda is destroyed.
  auto api = std::make_shared<ApiObject<VTable>>(vtable, user_data, user_data_free_func);
  // One codec serves every channel of the installation.
  auto codec = std::make_shared<const KestruneBridgeMessageCodec>();
  for (size_t i = 0; i < N; ++i) {
    auto channel = std::make_shared<const Channel>(
        Channel{schema::BridgeChannelName(api_name, methods[i], suffix != nullptr ? suffix : ""), codec, api_name,
                methods[i]});
    // The lambda outlives this call and keeps this address, so `entries` must be a table of static
    // lifetime, as both tables below are.
    const MethodEntry<VTable>* entry = &entries[i];
    messenger->SetMessageHandler(channel->name, [api, channel, entry](const Bytes& message, BinaryReplyPtr reply) {
      if (api->vtable == nullptr || !entry->has_slot(*api->vtable)) return;  // left unanswered
      // Declared out here because `args` points into it and must stay valid until the entry's call
      // has returned.
      std::optional<EncodableValue> request;
      const EncodableList* args = nullptr;
      if (entry->takes_arguments) {
        std::string error;
        request = channel->codec->Decode(message, &error);
        // A failed decode leaves `args` null, as does a value that is not a list, so both end in
        // the error reply below.
        if (!request) {
          g_warning("Undecodable request on %s: %s", channel->name.c_str(), error.c_str());
        } else {
          args = std::get_if<EncodableList>(&*request);
        }
      }
      // The entry gets its own copy; this one stays behind for the error reply when the entry
      // refuses the arguments.
      ResponseTarget target{channel, reply};
      if ((entry->takes_arguments && args == nullptr) ||
          !entry->call(*api->vtable, args, target, api->user_data)) {
        // A request the application would never send: say so instead of leaving the caller
        // waiting for a reply that cannot come.
        g_warning("Invalid arguments for %s", channel->name.c_str());
        SendReply(target, ErrorList("invalid-arguments",
                                    ("Invalid arguments received for " + std::string(channel->api_name) + "." +
                                     std::string(channel->method_name))
                                        .c_str(),
                                    nullptr));
      }
    });
  }
}

// Builds the names the same way as InstallHandlers, so the suffix must be the one used there;
// another suffix names other channels and leaves the first ones in place.
template <size_t N>
void ClearHandlers(BinaryMessenger* messenger, const gchar* suffix, std::string_view api_name,
                   const std::array<std::string_view, N>& methods) {
  g_return_if_fail(messenger != nullptr);
  for (std::string_view method : methods) {
    messenger->SetMessageHandler(schema::BridgeChannelName(api_name, method, suffix != nullptr ? suffix : ""),
                                 nullptr);
  }
}

using ControllerTable = KestruneBridgeVirtualControllerHostApiVTable;
using ControllerHandle = KestruneBridgeVirtualControllerHostApiResponseHandle;
using SystemTable = KestruneBridgeHostSystemBridgeApiVTable;
using SystemHandle = KestruneBridgeHostSystemBridgeApiResponseHandle;

// Lets CallWithHandle choose the constructor by type. The specializations below name no template
// argument, since the compiler takes it from their return type.
template <typename Handle>
Handle* MakeHandle(ResponseTarget target);
template <>
ControllerHandle* MakeHandle(ResponseTarget target) {
  return kestrune_bridge_virtual_controller_host_api_response_handle_new(std::move(target));
}
template <>
SystemHandle* MakeHandle(ResponseTarget target) {
  return kestrune_bridge_host_system_bridge_api_response_handle_new(std::move(target));
}

// Reply-handle shape: wrap the target in a handle, call, drop the call's reference (a handler
// that answers later has taken its own).
template <typename Handle, typename Fn>
void CallWithHandle(ResponseTarget target, Fn&& fn) {
  // A new handle starts with one reference. A handler that answers at once leaves it at one and
  // the unref frees it; a handler that answers later takes a second, so the unref leaves one,
  // which that handler must drop after answering.
  Handle* handle = MakeHandle<Handle>(std::move(target));
  fn(handle);
  g_object_unref(handle);
}

// Methods without arguments differ only in their slot.
template <typename VTable, typename Handle, void (*VTable::*Slot)(Handle*, gpointer)>
constexpr MethodEntry<VTable> NoArgumentEntry() {
  // The slot is a template parameter, not a variable, so both lambdas capture nothing and turn
  // into the function pointers MethodEntry holds. The `false` marks a method without arguments, so
  // the lambda ignores its list.
  return {[](const VTable& t) { return t.*Slot != nullptr; }, false,
          [](const VTable& t, const EncodableList*, ResponseTarget target, gpointer user_data) {
            CallWithHandle<Handle>(std::move(target), [&](Handle* h) { (t.*Slot)(h, user_data); });
            return true;
          }};
}

// Methods whose one argument is a message of `TypeId`.
template <typename VTable, typename Handle, typename Message, int TypeId,
          void (*VTable::*Slot)(Message*, Handle*, gpointer)>
constexpr MethodEntry<VTable> MessageArgumentEntry() {
  return {[](const VTable& t) { return t.*Slot != nullptr; }, true,
          [](const VTable& t, const EncodableList* args, ResponseTarget target, gpointer user_data) {
            Message* message = MessageArg<Message>(args, 0, TypeId);
            // Returns before a handle is made, so nothing has been called and InstallHandlers can
            // send the error with its own copy of the target.
            if (message == nullptr) return false;
            CallWithHandle<Handle>(std::move(target), [&](Handle* h) { (t.*Slot)(message, h, user_data); });
            return true;
          }};
}

// Methods whose one argument is an integer.
template <typename VTable, typename Handle, void (*VTable::*Slot)(int64_t, Handle*, gpointer)>
constexpr MethodEntry<VTable> IntArgumentEntry() {
  return {[](const VTable& t) { return t.*Slot != nullptr; }, true,
          [](const VTable& t, const EncodableList* args, ResponseTarget target, gpointer user_data) {
            const std::optional<int64_t> value = IntArg(args, 0);
            // Tests whether a number is there, not its value: 0 goes through to the slot.
            if (!value) return false;
            CallWithHandle<Handle>(std::move(target), [&](Handle* h) { (t.*Slot)(*value, h, user_data); });
            return true;
          }};
}

// ---- VirtualControllerHostApi table --------------------------------------------------------

const std::array<MethodEntry<ControllerTable>, 6> kControllerEntries = {{
    NoArgumentEntry<ControllerTable, ControllerHandle, &ControllerTable::get_driver_health>(),
    NoArgumentEntry<ControllerTable, ControllerHandle, &ControllerTable::setup_or_repair_driver>(),
    MessageArgumentEntry<ControllerTable, ControllerHandle, KestruneBridgeVirtualControllerMountRequest,
                         schema::kVirtualControllerMountRequestTypeId, &ControllerTable::mount_virtual_controller>(),
    IntArgumentEntry<ControllerTable, ControllerHandle, &ControllerTable::unmount_virtual_controller>(),
    NoArgumentEntry<ControllerTable, ControllerHandle, &ControllerTable::unmount_all_controllers>(),
    // Returned-reply shape: the frame is answered inside the call, without a reply handle.
    {[](const ControllerTable& t) { return t.push_controller_frame != nullptr; }, true,
     [](const ControllerTable& t, const EncodableList* args, ResponseTarget target, gpointer user_data) {
       auto* frame = MessageArg<KestruneBridgeVirtualControllerFrame>(args, 0, schema::kVirtualControllerFrameTypeId);
       if (frame == nullptr) return false;
       KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* response =
           t.push_controller_frame(frame, user_data);
       // The slot has run, so this returns true although no reply goes out; false would claim bad
       // arguments and send an error for them.
       if (response == nullptr) {
         g_warning("No response returned to %s.%s", "VirtualControllerHostApi", "pushControllerFrame");
         return true;
       }
       // Sent before the unref, because the list belongs to the response object. The slot hands
       // over its reference, and the next line drops it.
       SendReply(target, *response->list);
       g_object_unref(response);
       return true;
     }},
}};

// ---- HostSystemBridgeApi table -------------------------------------------------------------

template <void (*SystemTable::*Slot)(SystemHandle*, gpointer)>
constexpr MethodEntry<SystemTable> NoArgumentSystemEntry() {
  return NoArgumentEntry<SystemTable, SystemHandle, Slot>();
}

// Entry 0 serves the first name in kHostSystemBridgeApiMethods and entry 10 the last. Writing
// fewer than 11 entries still compiles and fills the rest with null function pointers, which a
// request on those channels would then call.
const std::array<MethodEntry<SystemTable>, 11> kSystemEntries = {{
    IntArgumentEntry<SystemTable, SystemHandle, &SystemTable::is_udp_port_allowed_in_firewall>(),
    {[](const SystemTable& t) { return t.ensure_udp_port_allowed_in_firewall != nullptr; }, true,
     [](const SystemTable& t, const EncodableList* args, ResponseTarget target, gpointer user_data) {
       const std::string* label = StringArg(args, 0);
       const std::optional<int64_t> port = IntArg(args, 1);
       // Both arguments are needed, text first and number second; either one missing or of another
       // type refuses the request before a handle exists.
       if (label == nullptr || !port) return false;
       CallWithHandle<SystemHandle>(std::move(target), [&](SystemHandle* h) {
         // The label's text lives in the request, so a handler that answers later has to copy it
         // first.
         t.ensure_udp_port_allowed_in_firewall(label->c_str(), *port, h, user_data);
       });
       return true;
     }},
    NoArgumentSystemEntry<&SystemTable::has_desktop_input_permission>(),
    NoArgumentSystemEntry<&SystemTable::request_desktop_input_permission>(),
    NoArgumentSystemEntry<&SystemTable::has_screen_recording_permission>(),
    NoArgumentSystemEntry<&SystemTable::request_screen_recording_permission>(),
    MessageArgumentEntry<SystemTable, SystemHandle, KestruneBridgeNativeDeckActionRequest,
                         schema::kNativeDeckActionRequestTypeId, &SystemTable::trigger_deck_action>(),
    NoArgumentSystemEntry<&SystemTable::get_system_telemetry_snapshot>(),
    NoArgumentSystemEntry<&SystemTable::list_capturable_windows>(),
    MessageArgumentEntry<SystemTable, SystemHandle, KestruneBridgeSecondScreenCaptureConfig,
                         schema::kSecondScreenCaptureConfigTypeId, &SystemTable::capture_window_frame>(),
    MessageArgumentEntry<SystemTable, SystemHandle, KestruneBridgeNativeStylusInjectionRequest,
                         schema::kNativeStylusInjectionRequestTypeId, &SystemTable::inject_window_stylus_event>(),
}};

}  // namespace

void kestrune_bridge_virtual_controller_host_api_set_method_handlers(BinaryMessenger* messenger, const gchar* suffix,
                                                                     const ControllerTable* vtable,
                                                                     gpointer user_data,
                                                                     GDestroyNotify user_data_free_func) {
  // The name list and kControllerEntries must both have six elements, or the template argument N
  // cannot be deduced and the call does not compile.
  InstallHandlers(messenger, suffix, schema::kVirtualControllerHostApiName, schema::kVirtualControllerHostApiMethods,
                  kControllerEntries, vtable, user_data, user_data_free_func);
}

void kestrune_bridge_virtual_controller_host_api_clear_method_handlers(BinaryMessenger* messenger,
                                                                       const gchar* suffix) {
  ClearHandlers(messenger, suffix, schema::kVirtualControllerHostApiName, schema::kVirtualControllerHostApiMethods);
}

void kestrune_bridge_host_system_bridge_api_set_method_handlers(BinaryMessenger* messenger, const gchar* suffix,
                                                                const SystemTable* vtable, gpointer user_data,
                                                                GDestroyNotify user_data_free_func) {
  InstallHandlers(messenger, suffix, schema::kHostSystemBridgeApiName, schema::kHostSystemBridgeApiMethods,
                  kSystemEntries, vtable, user_data, user_data_free_func);
}

void kestrune_bridge_host_system_bridge_api_clear_method_handlers(BinaryMessenger* messenger, const gchar* suffix) {
  ClearHandlers(messenger, suffix, schema::kHostSystemBridgeApiName, schema::kHostSystemBridgeApiMethods);
}

// ---- respond functions -------------------------------------------------------------------

#define KB_RESPOND_ERROR(api, Handle, IS_HANDLE, method)                                                    \
  void kestrune_bridge_##api##_respond_error_##method(Handle* response_handle, const gchar* code,            \
                                                      const gchar* message, const EncodableValue* details) { \
    g_return_if_fail(IS_HANDLE(response_handle));                                                           \
    SendReply(*response_handle->target, ErrorList(code, message, details));                                 \
  }

// Ties the error function to the controller API's handle type and type check; KB_SYSTEM_ERROR does
// the same for the other API. A handle of the wrong type, or null, logs a critical warning and
// sends nothing.
#define KB_CONTROLLER_ERROR(method)                                                                  \
  KB_RESPOND_ERROR(virtual_controller_host_api, ControllerHandle,                                    \
                   KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_HOST_API_RESPONSE_HANDLE, method)
#define KB_SYSTEM_ERROR(method) \
  KB_RESPOND_ERROR(host_system_bridge_api, SystemHandle, KESTRUNE_BRIDGE_IS_HOST_SYSTEM_BRIDGE_API_RESPONSE_HANDLE, method)

// `to_value` names the function that turns the C value into an engine value; the result goes out
// as a list of one. The handle is not unreferenced here, so whoever took a reference to answer
// later still has to drop it.
#define KB_RESPOND_VALUE(api, Handle, IS_HANDLE, method, ValueType, to_value)                          \
  void kestrune_bridge_##api##_respond_##method(Handle* response_handle, ValueType return_value) {    \
    g_return_if_fail(IS_HANDLE(response_handle));                                                     \
    SendReply(*response_handle->target, EncodableList{to_value(return_value)});                       \
  }

namespace {
// gboolean is an int, so any nonzero value counts as true: 2 compares unequal to FALSE and is sent
// as true. The comparison also yields a real bool, so the value is not sent as a number.
EncodableValue BoolValue(gboolean value) { return EncodableValue(value != FALSE); }
// Copies the list, which stays the caller's; a null pointer is sent as an empty value.
EncodableValue ListValue(const EncodableValue* value) { return value != nullptr ? *value : EncodableValue(); }
}  // namespace

#define KB_CONTROLLER_VALUE(method, ValueType, to_value)                                               \
  KB_RESPOND_VALUE(virtual_controller_host_api, ControllerHandle,                                      \
                   KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_HOST_API_RESPONSE_HANDLE, method, ValueType, to_value) \
  KB_CONTROLLER_ERROR(method)
#define KB_SYSTEM_VALUE(method, ValueType, to_value)                                                          \
  KB_RESPOND_VALUE(host_system_bridge_api, SystemHandle, KESTRUNE_BRIDGE_IS_HOST_SYSTEM_BRIDGE_API_RESPONSE_HANDLE, \
                   method, ValueType, to_value)                                                               \
  KB_SYSTEM_ERROR(method)

// The method part of the name is not checked against the request: the reply goes to whichever
// request the handle was made for. push_controller_frame has no line here, because its slot
// returns the reply itself.
KB_CONTROLLER_VALUE(get_driver_health, KestruneBridgeNativeDriverHealth*, kestrune_bridge::MessageValue)
KB_CONTROLLER_VALUE(setup_or_repair_driver, KestruneBridgeNativeDriverHealth*, kestrune_bridge::MessageValue)
KB_CONTROLLER_VALUE(mount_virtual_controller, gboolean, BoolValue)
KB_CONTROLLER_VALUE(unmount_virtual_controller, gboolean, BoolValue)
KB_CONTROLLER_ERROR(unmount_all_controllers)

void kestrune_bridge_virtual_controller_host_api_respond_unmount_all_controllers(ControllerHandle* response_handle) {
  g_return_if_fail(KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_HOST_API_RESPONSE_HANDLE(response_handle));
  SendReply(*response_handle->target, EncodableList{EncodableValue()});
}

// These lines cover the 11 slots of kSystemEntries; a slot added there needs one here, or its
// handler has no function to answer with.
KB_SYSTEM_VALUE(is_udp_port_allowed_in_firewall, gboolean, BoolValue)
KB_SYSTEM_VALUE(ensure_udp_port_allowed_in_firewall, gboolean, BoolValue)
KB_SYSTEM_VALUE(has_desktop_input_permission, gboolean, BoolValue)
KB_SYSTEM_VALUE(request_desktop_input_permission, gboolean, BoolValue)
KB_SYSTEM_VALUE(has_screen_recording_permission, gboolean, BoolValue)
KB_SYSTEM_VALUE(request_screen_recording_permission, gboolean, BoolValue)
KB_SYSTEM_VALUE(trigger_deck_action, gboolean, BoolValue)
KB_SYSTEM_VALUE(get_system_telemetry_snapshot, KestruneBridgeNativeSystemTelemetrySnapshot*,
                kestrune_bridge::MessageValue)
KB_SYSTEM_VALUE(list_capturable_windows, const EncodableValue*, ListValue)
KB_SYSTEM_VALUE(capture_window_frame, KestruneBridgeCapturedWindowFrame*, kestrune_bridge::MessageValue)
KB_SYSTEM_VALUE(inject_window_stylus_event, gboolean, BoolValue)

// ---- VirtualControllerUiApi ----------------------------------------------------------------

struct _KestruneBridgeVirtualControllerUiApi {
  GObject parent_instance;
  // Held through a pointer because GObject allocates the instance as zeroed memory and does not
  // run C++ constructors or destructors on it.
  std::shared_ptr<BinaryMessenger>* messenger;
  gchar* suffix;  // "" or the suffix without its dot
};

G_DEFINE_TYPE(KestruneBridgeVirtualControllerUiApi, kestrune_bridge_virtual_controller_ui_api, G_TYPE_OBJECT)

static void kestrune_bridge_virtual_controller_ui_api_finalize(GObject* object) {
  KestruneBridgeVirtualControllerUiApi* self = KESTRUNE_BRIDGE_VIRTUAL_CONTROLLER_UI_API(object);
  delete self->messenger;
  g_free(self->suffix);
  G_OBJECT_CLASS(kestrune_bridge_virtual_controller_ui_api_parent_class)->finalize(object);
}
static void kestrune_bridge_virtual_controller_ui_api_class_init(KestruneBridgeVirtualControllerUiApiClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kestrune_bridge_virtual_controller_ui_api_finalize;
}
static void kestrune_bridge_virtual_controller_ui_api_init(KestruneBridgeVirtualControllerUiApi*) {}

KestruneBridgeVirtualControllerUiApi* kestrune_bridge_virtual_controller_ui_api_new(
    std::shared_ptr<BinaryMessenger> messenger, const gchar* suffix) {
  g_return_val_if_fail(messenger != nullptr, nullptr);
  auto* self = static_cast<KestruneBridgeVirtualControllerUiApi*>(
      g_object_new(kestrune_bridge_virtual_controller_ui_api_get_type(), nullptr));
  self->messenger = new std::shared_ptr<BinaryMessenger>(std::move(messenger));
  // An own copy, so the caller's string may go; null is stored as "" and later calls need no test.
  self->suffix = g_strdup(suffix != nullptr ? suffix : "");
  return self;
}

namespace {

// One call in flight. Completes its task exactly once: with the reply, or with an error when
// the engine drops the call without ever answering (shutdown).
struct PendingCall {
  GTask* task;
  std::shared_ptr<const KestruneBridgeMessageCodec> codec;
  std::string channel;
  // Kept so that the destructor can tell an answered call from a dropped one.
  bool completed = false;

  // Runs when the last holder of the shared pointer is gone, which is the reply callback once
  // CallApplication has returned. An unanswered call thus still settles its task, so the caller's
  // callback is not left waiting.
  ~PendingCall() {
    if (!completed) {
      g_task_return_new_error(task, KESTRUNE_BRIDGE_ERROR, KESTRUNE_BRIDGE_ERROR_SHUT_DOWN,
                              "The engine shut down before %s was answered", channel.c_str());
    }
    g_object_unref(task);
  }

  void Complete(const Bytes& reply) {
    if (completed) return;
    // Set before the branches, since each of them settles the task and a GTask may be settled just
    // once; the destructor then leaves it alone.
    completed = true;
    // No bytes at all is taken as a channel nobody handles, and such a reply does not reach the
    // decoder.
    if (reply.empty()) {
      const std::string text = kestrune::engine::UnhandledChannelMessage(channel);
      g_task_return_new_error(task, KESTRUNE_BRIDGE_ERROR, KESTRUNE_BRIDGE_ERROR_CHANNEL_UNAVAILABLE, "%s",
                              text.c_str());
      return;
    }
    std::string error;
    std::optional<EncodableValue> value = codec->Decode(reply, &error);
    if (!value) {
      g_task_return_new_error(task, KESTRUNE_BRIDGE_ERROR, KESTRUNE_BRIDGE_ERROR_INVALID_REPLY, "%s", error.c_str());
      return;
    }
    // A reply that carries an error list also counts as a success here; the response's is_error
    // tells them apart. The delete function runs if nobody collects the value, for example after
    // the call was cancelled.
    g_task_return_pointer(task, new EncodableValue(std::move(*value)),
                          [](gpointer p) { delete static_cast<EncodableValue*>(p); });
  }
};

void CallApplication(KestruneBridgeVirtualControllerUiApi* self, std::string_view method, gpointer event,
                     GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data,
                     gpointer source_tag) {
  // Shared between this function and the reply callback. The local holder goes at the end of the
  // function, so from then on the callback alone keeps the call alive.
  auto pending = std::make_shared<PendingCall>();
  // The task holds a reference on `self`, so the API object lives at least until the call is
  // settled.
  pending->task = g_task_new(self, cancellable, callback, user_data);
  g_task_set_source_tag(pending->task, source_tag);
  // Every call makes its own codec and channel name; nothing is cached between calls.
  pending->codec = std::make_shared<const KestruneBridgeMessageCodec>();
  pending->channel = schema::BridgeChannelName(schema::kVirtualControllerUiApiName, method, self->suffix);
  Bytes request = pending->codec->EncodeMessage(EncodableValue(EncodableList{kestrune_bridge::MessageValue(event)}));
  const std::string channel = pending->channel;
  (*self->messenger)->Send(channel, std::move(request), [pending](const Bytes& reply) { pending->Complete(reply); });
}

// The reply list, kept only when it is an error (two or more elements).
EncodableList* ErrorListOf(const EncodableValue& reply) {
  const auto* list = std::get_if<EncodableList>(&reply);
  // A list of one, such as a single empty value, gives null; the three elements ErrorList makes
  // give a copy, which the response object then owns.
  return list != nullptr && list->size() >= 2 ? new EncodableList(*list) : nullptr;
}

const gchar* StringAt(const EncodableList* list, size_t index) {
  if (list == nullptr || index >= list->size()) return nullptr;
  const auto* s = std::get_if<std::string>(&(*list)[index]);
  // Points into the list, so the text lives as long as the response object.
  return s != nullptr ? s->c_str() : nullptr;
}

}  // namespace

// Makes one method of the UI API: the call, its finish function, the response type and its
// accessors. Finish takes the reply out of the task and owns it, copies the list if it is an
// error, then deletes the reply. It returns null with `error` set when the task failed; an error
// from the application instead gives a response whose is_error is TRUE. Details need a third
// element, so a reply of code and message alone gives null for them.
#define KB_DEFINE_UI_METHOD(Response, t, IS_RESPONSE, method, EventType, method_name)                                 \
  KB_DEFINE_LIST_OBJECT(Response, t##_response)                                                                       \
  void t(KestruneBridgeVirtualControllerUiApi* api, EventType* event, GCancellable* cancellable,                     \
         GAsyncReadyCallback callback, gpointer user_data) {                                                          \
    g_return_if_fail(KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_UI_API(api));                                              \
    CallApplication(api, method_name, event, cancellable, callback, user_data, reinterpret_cast<gpointer>(t));       \
  }                                                                                                                    \
  Response* t##_finish(KestruneBridgeVirtualControllerUiApi* api, GAsyncResult* result, GError** error) {             \
    g_return_val_if_fail(g_task_is_valid(result, api), nullptr);                                                      \
    auto* reply = static_cast<EncodableValue*>(g_task_propagate_pointer(G_TASK(result), error));                      \
    if (reply == nullptr) return nullptr;                                                                             \
    Response* response = t##_response_new_with_list(ErrorListOf(*reply));                                            \
    delete reply;                                                                                                     \
    return response;                                                                                                  \
  }                                                                                                                    \
  gboolean t##_response_is_error(Response* response) {                                                                \
    g_return_val_if_fail(IS_RESPONSE(response), FALSE);                                                               \
    return response->list != nullptr;                                                                                 \
  }                                                                                                                    \
  const gchar* t##_response_get_error_code(Response* response) {                                                      \
    g_return_val_if_fail(IS_RESPONSE(response), nullptr);                                                             \
    return StringAt(response->list, 0);                                                                               \
  }                                                                                                                    \
  const gchar* t##_response_get_error_message(Response* response) {                                                   \
    g_return_val_if_fail(IS_RESPONSE(response), nullptr);                                                             \
    return StringAt(response->list, 1);                                                                               \
  }                                                                                                                    \
  const EncodableValue* t##_response_get_error_details(Response* response) {                                          \
    g_return_val_if_fail(IS_RESPONSE(response), nullptr);                                                             \
    return response->list != nullptr && response->list->size() >= 3 ? &(*response->list)[2] : nullptr;               \
  }

// The methods are picked from the schema by position: 0 rumble, 1 player LED, 2 driver health. A
// change of order there still compiles, but sends events out on another method's channel.
KB_DEFINE_UI_METHOD(KestruneBridgeVirtualControllerUiApiOnControllerRumbleResponse,
                    kestrune_bridge_virtual_controller_ui_api_on_controller_rumble,
                    KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_UI_API_ON_CONTROLLER_RUMBLE_RESPONSE, on_controller_rumble,
                    KestruneBridgeNativeRumbleEvent, schema::kVirtualControllerUiApiMethods[0])
KB_DEFINE_UI_METHOD(KestruneBridgeVirtualControllerUiApiOnPlayerLedUpdatedResponse,
                    kestrune_bridge_virtual_controller_ui_api_on_player_led_updated,
                    KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_UI_API_ON_PLAYER_LED_UPDATED_RESPONSE, on_player_led_updated,
                    KestruneBridgeNativePlayerLedEvent, schema::kVirtualControllerUiApiMethods[1])
KB_DEFINE_UI_METHOD(KestruneBridgeVirtualControllerUiApiOnDriverHealthChangedResponse,
                    kestrune_bridge_virtual_controller_ui_api_on_driver_health_changed,
                    KESTRUNE_BRIDGE_IS_VIRTUAL_CONTROLLER_UI_API_ON_DRIVER_HEALTH_CHANGED_RESPONSE,
                    on_driver_health_changed, KestruneBridgeNativeDriverHealth,
                    schema::kVirtualControllerUiApiMethods[2])
