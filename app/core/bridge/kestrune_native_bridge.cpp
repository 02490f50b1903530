/*
 * Carries calls to the host and callbacks from it over one messenger channel per method. A client
 * method names its position in a method table, its arguments and a converter; the shared call path
 * encodes the request, keeps the callback alive in a pending object and turns the reply bytes into
 * a typed result or a failure. In the other direction, a handler decodes the event, runs the
 * application's method and encodes its outcome as a reply. Both directions tell success from error
 * by the length of the reply list, so the code that builds replies and the code that reads them
 * must agree.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"

#include "app/core/bridge/kestrune_native_bridge.h"

#include <glib.h>

#include <exception>

#include "app/core/bridge/bridge_message_codec.h"
#include "core/src/bridge/bridge_schema.h"

namespace kestrune::app {

using kestrune::engine::BinaryMessenger;
using kestrune::engine::BinaryReplyPtr;
using kestrune::engine::Bytes;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;
namespace schema = kestrune::bridge;

namespace {

// How a reply becomes the operation's value or failure:
//  - no reply at all: "channel-error";
//  - two or more elements: the host's error [code, message, details];
//  - [null] where a value is required: "null-error";
//  - otherwise element 0 (null for an empty list).
std::variant<EncodableValue, BridgeFailure> ExtractReplyValue(const Bytes& reply, const std::string& channel,
                                                              bool result_may_be_null) {
  // This has to come before decoding: no bytes means nobody answered, which callers must be able
  // to tell from an unreadable reply.
  if (reply.empty()) {
    return BridgeFailure(BridgeCallError{"channel-error", kestrune::engine::UnhandledChannelMessage(channel), {}});
  }
  std::string error;
  std::optional<EncodableValue> decoded = BridgeMessageCodec::Instance().DecodeMessage(reply, &error);
  if (!decoded) return BridgeFailure(BridgeDecodeError{"Undecodable reply on " + channel + ": " + error});
  const auto* list = decoded->GetIf<EncodableList>();
  if (list == nullptr) return BridgeFailure(BridgeDecodeError{"Reply on " + channel + " is not a list"});
  // The length alone marks an error, so a result that is itself a list must arrive nested: two
  // windows come as [[w1, w2]], one element, while [w1, w2] would be taken for an error reply.
  if (list->size() >= 2) {
    const auto* code = (*list)[0].GetIf<std::string>();
    const auto* message = (*list)[1].GetIf<std::string>();
    // The code is mandatory and must be a string; the message may be null, but any other kind
    // makes the reply malformed.
    if (code == nullptr || (message == nullptr && !(*list)[1].IsNull())) {
      return BridgeFailure(BridgeDecodeError{"Malformed error reply on " + channel});
    }
    return BridgeFailure(BridgeCallError{*code, message != nullptr ? std::optional<std::string>(*message) : std::nullopt,
                                         list->size() >= 3 ? (*list)[2] : EncodableValue()});
  }
  // Only an explicit [null] is caught here. An empty list passes on as null and is left to the
  // converter to accept or refuse.
  if (!result_may_be_null && !list->empty() && (*list)[0].IsNull()) {
    return BridgeFailure(
        BridgeCallError{"null-error", std::string("Host platform returned null value for non-null return value."), {}});
  }
  return list->empty() ? EncodableValue() : (*list)[0];
}

// Result converters: nullopt when the value is not of the operation's result type.
std::optional<bool> AsBool(const EncodableValue& v) {
  const auto* b = v.GetIf<bool>();
  return b != nullptr ? std::optional<bool>(*b) : std::nullopt;
}
// Returns a copy, because the pointer leads into the decoded reply, which is gone once the call
// has completed.
template <typename M>
std::optional<M> AsMessage(const EncodableValue& v) {
  const M* m = MessageFromValue<M>(v);
  return m != nullptr ? std::optional<M>(*m) : std::nullopt;
}
// Whatever element 0 holds is ignored, so for these operations any list of fewer than two elements
// counts as success.
std::optional<BridgeVoid> AsVoid(const EncodableValue&) { return BridgeVoid{}; }
// All or nothing: a single entry of another type fails the whole result instead of being skipped.
// An empty list is a valid answer and gives an empty vector.
std::optional<std::vector<CapturableWindowInfo>> AsWindowList(const EncodableValue& v) {
  const auto* list = v.GetIf<EncodableList>();
  if (list == nullptr) return std::nullopt;
  std::vector<CapturableWindowInfo> windows;
  windows.reserve(list->size());
  for (const EncodableValue& entry : *list) {
    const auto* window = MessageFromValue<CapturableWindowInfo>(entry);
    if (window == nullptr) return std::nullopt;
    windows.push_back(*window);
  }
  return windows;
}
// The outer optional says whether the value could be converted, the inner one whether there is a
// frame. Null gives a filled outer optional around an empty inner one, which CallHost's completion
// treats as success.
std::optional<std::optional<CapturedWindowFrame>> AsOptionalFrame(const EncodableValue& v) {
  if (v.IsNull()) return std::optional<CapturedWindowFrame>();
  const auto* frame = MessageFromValue<CapturedWindowFrame>(v);
  if (frame == nullptr) return std::nullopt;
  return std::optional<CapturedWindowFrame>(*frame);
}

// One call in flight. It completes exactly once: with the reply, or as "channel-error" when the
// messenger drops the call without ever answering (after the engine shut down), so no caller
// waits forever.
template <typename T>
struct PendingHostCall {
  PendingHostCall(std::string channel, bool result_may_be_null, std::optional<T> (*convert)(const EncodableValue&),
                  BridgeCallback<T> done)
      : channel(std::move(channel)), result_may_be_null(result_may_be_null), convert(convert), done(std::move(done)) {}
  // A copy would have its own completed flag, and its destructor could run the callback a second
  // time.
  PendingHostCall(const PendingHostCall&) = delete;
  PendingHostCall& operator=(const PendingHostCall&) = delete;

  std::string channel;
  bool result_may_be_null;
  std::optional<T> (*convert)(const EncodableValue&);
  // Must not be empty, since Complete calls it unchecked; CallHost creates this object only when
  // there is a callback.
  BridgeCallback<T> done;
  bool completed = false;

  // Empty bytes take the same path as an unanswered call, so a dropped call needs no failure code
  // of its own. The callback then runs inside a destructor, where an escaping exception would end
  // the program, so callbacks must not throw.
  ~PendingHostCall() {
    if (!completed) Complete(Bytes());
  }

  void Complete(const Bytes& reply) {
    // Set before the callback runs, so that the destructor does not complete the call again if the
    // callback throws.
    completed = true;
    auto extracted = ExtractReplyValue(reply, channel, result_may_be_null);
    if (auto* failure = std::get_if<BridgeFailure>(&extracted)) {
      done(BridgeResult<T>::Failure(std::move(*failure)));
      return;
    }
    // Reached only with a value; an empty optional here means the host answered with another kind
    // than the operation expects.
    std::optional<T> value = convert(std::get<EncodableValue>(extracted));
    if (!value) {
      done(BridgeResult<T>::Failure(BridgeDecodeError{"Unexpected result type on " + channel}));
      return;
    }
    done(BridgeResult<T>::Success(std::move(*value)));
  }
};

// One call: the request is the argument list, or no message at all without arguments.
template <typename T>
void CallHost(BinaryMessenger* messenger, std::string_view api, std::string_view method, const std::string& suffix,
              std::optional<EncodableList> args, bool result_may_be_null,
              std::optional<T> (*convert)(const EncodableValue&), BridgeCallback<T> done) {
  std::string channel = schema::BridgeChannelName(api, method, suffix);
  // The arguments are encoded before the call returns, so the request objects passed by reference
  // are not needed afterwards. No arguments means zero bytes, not an encoded empty list.
  Bytes request = args ? BridgeMessageCodec::Instance().EncodeMessage(EncodableValue(std::move(*args))) : Bytes();
  // Without a callback no reply handler is registered, so a failure of such a call goes unseen.
  if (!done) {
    messenger->Send(channel, std::move(request));
    return;
  }
  auto pending = std::make_shared<PendingHostCall<T>>(channel, result_may_be_null, convert, std::move(done));
  // The handler shares ownership of the pending call. Once the last copy of the handler is
  // destroyed, the destructor reports the call as failed if no reply came.
  messenger->Send(channel, std::move(request), [pending](const Bytes& reply) { pending->Complete(reply); });
}

// The numbers in the client methods below are positions in these tables. Reordering a table
// without changing the numbers would send calls to the wrong channel, and calls with equal result
// types would not even fail to convert.
constexpr auto& kControllerMethods = schema::kVirtualControllerHostApiMethods;
constexpr auto& kSystemMethods = schema::kHostSystemBridgeApiMethods;

}  // namespace

// ---- VirtualControllerHostApi ---------------------------------------------------------------

VirtualControllerHostApi::VirtualControllerHostApi(BinaryMessenger* messenger, std::string suffix)
    : messenger_(messenger), suffix_(std::move(suffix)) {}

// Relies on messenger_ and suffix_ of the enclosing class, and moves from done, which must not be
// used after it.
#define KB_CONTROLLER_CALL(index, args, may_be_null, convert, done)                                              \
  CallHost(messenger_, schema::kVirtualControllerHostApiName, kControllerMethods[index], suffix_, args, may_be_null, \
           convert, std::move(done))

void VirtualControllerHostApi::getDriverHealth(BridgeCallback<NativeDriverHealth> done) {
  KB_CONTROLLER_CALL(0, std::nullopt, false, &AsMessage<NativeDriverHealth>, done);
}
void VirtualControllerHostApi::setupOrRepairDriver(BridgeCallback<NativeDriverHealth> done) {
  KB_CONTROLLER_CALL(1, std::nullopt, false, &AsMessage<NativeDriverHealth>, done);
}
void VirtualControllerHostApi::mountVirtualController(const VirtualControllerMountRequest& request,
                                                      BridgeCallback<bool> done) {
  KB_CONTROLLER_CALL(2, EncodableList{MessageToValue(request)}, false, &AsBool, done);
}
void VirtualControllerHostApi::unmountVirtualController(int64_t playerNumber, BridgeCallback<bool> done) {
  KB_CONTROLLER_CALL(3, EncodableList{EncodableValue(playerNumber)}, false, &AsBool, done);
}
// Null is allowed because an operation without a result has nothing else to return; with false
// here, a [null] reply would end as "null-error".
void VirtualControllerHostApi::unmountAllControllers(BridgeCallback<BridgeVoid> done) {
  KB_CONTROLLER_CALL(4, std::nullopt, true, &AsVoid, done);
}
void VirtualControllerHostApi::pushControllerFrame(const VirtualControllerFrame& frame,
                                                   BridgeCallback<BridgeVoid> done) {
  KB_CONTROLLER_CALL(5, EncodableList{MessageToValue(frame)}, true, &AsVoid, done);
}
#undef KB_CONTROLLER_CALL

// ---- HostSystemBridgeApi --------------------------------------------------------------------

HostSystemBridgeApi::HostSystemBridgeApi(BinaryMessenger* messenger, std::string suffix)
    : messenger_(messenger), suffix_(std::move(suffix)) {}

#define KB_SYSTEM_CALL(index, args, may_be_null, convert, done)                                                 \
  CallHost(messenger_, schema::kHostSystemBridgeApiName, kSystemMethods[index], suffix_, args, may_be_null, convert, \
           std::move(done))

void HostSystemBridgeApi::isUdpPortAllowedInFirewall(int64_t port, BridgeCallback<bool> done) {
  KB_SYSTEM_CALL(0, EncodableList{EncodableValue(port)}, false, &AsBool, done);
}
void HostSystemBridgeApi::ensureUdpPortAllowedInFirewall(int64_t port, BridgeCallback<bool> done) {
  // The extra parentheses keep the comma inside the braces from splitting the macro argument. The
  // host receives the label first and the port second, so the order matters.
  KB_SYSTEM_CALL(1, (EncodableList{EncodableValue(kFirewallRuleLabel), EncodableValue(port)}), false, &AsBool, done);
}
void HostSystemBridgeApi::hasDesktopInputPermission(BridgeCallback<bool> done) {
  KB_SYSTEM_CALL(2, std::nullopt, false, &AsBool, done);
}
void HostSystemBridgeApi::requestDesktopInputPermission(BridgeCallback<bool> done) {
  KB_SYSTEM_CALL(3, std::nullopt, false, &AsBool, done);
}
void HostSystemBridgeApi::triggerDeckAction(const NativeDeckActionRequest& request, BridgeCallback<bool> done) {
  // The index jumps from 3 to 6 because this class has no method for table positions 4 and 5.
  KB_SYSTEM_CALL(6, EncodableList{MessageToValue(request)}, false, &AsBool, done);
}
void HostSystemBridgeApi::getSystemTelemetrySnapshot(BridgeCallback<NativeSystemTelemetrySnapshot> done) {
  KB_SYSTEM_CALL(7, std::nullopt, false, &AsMessage<NativeSystemTelemetrySnapshot>, done);
}
void HostSystemBridgeApi::listCapturableWindows(BridgeCallback<std::vector<CapturableWindowInfo>> done) {
  KB_SYSTEM_CALL(8, std::nullopt, false, &AsWindowList, done);
}
void HostSystemBridgeApi::captureWindowFrame(const SecondScreenCaptureConfig& config,
                                             BridgeCallback<std::optional<CapturedWindowFrame>> done) {
  // Null must get past the reply check to reach AsOptionalFrame, which turns it into a successful
  // answer without a frame.
  KB_SYSTEM_CALL(9, EncodableList{MessageToValue(config)}, true, &AsOptionalFrame, done);
}
void HostSystemBridgeApi::injectWindowStylusEvent(const NativeStylusInjectionRequest& request,
                                                  BridgeCallback<bool> done) {
  KB_SYSTEM_CALL(10, EncodableList{MessageToValue(request)}, false, &AsBool, done);
}
#undef KB_SYSTEM_CALL

// ---- VirtualControllerUiApi -----------------------------------------------------------------

VirtualControllerUiApi::~VirtualControllerUiApi() = default;

// Counterpart of ExtractReplyValue: success has no elements, while an error always has three, with
// null filling an absent message, so it can never be mistaken for a result.
EncodableValue wrapResponse(const BridgeCallError* error) {
  if (error == nullptr) return EncodableValue(EncodableList{});
  return EncodableValue(EncodableList{EncodableValue(error->code),
                                      error->message ? EncodableValue(*error->message) : EncodableValue(),
                                      error->details});
}

namespace {

// The Event parameter ties the method to the type its channel must carry; a message of another
// type is rejected before the method is called.
template <typename Event>
kestrune::engine::BinaryMessageHandler UiHandler(
    std::string channel, VirtualControllerUiApi* api,
    std::optional<BridgeCallError> (VirtualControllerUiApi::*method)(const Event&)) {
  return [channel = std::move(channel), api, method](const Bytes& message, BinaryReplyPtr reply) {
    const BridgeMessageCodec& codec = BridgeMessageCodec::Instance();
    std::optional<EncodableValue> decoded = codec.DecodeMessage(message);
    const auto* list = decoded ? decoded->GetIf<EncodableList>() : nullptr;
    // Undecodable bytes, a non-list, an empty list and a wrong type all end as null here. The
    // pointer leads into decoded, which stays alive until the method has returned.
    const Event* event = list != nullptr && !list->empty() ? MessageFromValue<Event>((*list)[0]) : nullptr;
    if (event == nullptr) {
      // Not the event this channel carries: the handler is not called and no reply is built.
      g_warning("Ignoring a malformed callback on %s", channel.c_str());
      return;
    }
    std::optional<BridgeCallError> error;
    // An exception is turned into an error reply, so it does not unwind into the messenger and the
    // host still gets its answer.
    try {
      error = (api->*method)(*event);
    } catch (const std::exception& e) {
      error = BridgeCallError{"error", std::string(e.what()), {}};
    } catch (...) {
      error = BridgeCallError{"error", std::string("unknown failure"), {}};
    }
    reply->Send(codec.EncodeMessage(wrapResponse(error ? &*error : nullptr)));
  };
}

}  // namespace

void VirtualControllerUiApi::setUp(BinaryMessenger* messenger, VirtualControllerUiApi* api,
                                   const std::string& suffix) {
  const auto& methods = schema::kVirtualControllerUiApiMethods;
  // Built once for both installing and removing, so the two always address the same channels.
  const std::string names[3] = {schema::BridgeChannelName(schema::kVirtualControllerUiApiName, methods[0], suffix),
                                schema::BridgeChannelName(schema::kVirtualControllerUiApiName, methods[1], suffix),
                                schema::BridgeChannelName(schema::kVirtualControllerUiApiName, methods[2], suffix)};
  if (api == nullptr) {
    // Handlers keep the raw api pointer, so this removal has to happen before the api object is
    // destroyed.
    for (const std::string& name : names) messenger->SetMessageHandler(name, nullptr);
    return;
  }
  // Name and method are paired by hand: each index must match the position of that callback in the
  // method table.
  messenger->SetMessageHandler(names[0], UiHandler(names[0], api, &VirtualControllerUiApi::onControllerRumble));
  messenger->SetMessageHandler(names[1], UiHandler(names[1], api, &VirtualControllerUiApi::onPlayerLedUpdated));
  messenger->SetMessageHandler(names[2], UiHandler(names[2], api, &VirtualControllerUiApi::onDriverHealthChanged));
}

}  // namespace kestrune::app
