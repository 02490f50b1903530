#pragma once
// The application's half of the native bridge: the clients that call the host
// (VirtualControllerHostApi, HostSystemBridgeApi) and the receiving side of the host's callbacks
// (VirtualControllerUiApi). Every call is asynchronous on the main loop and completes its
// callback exactly once with a value or a failure; the clients never hide a failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

namespace kestrune::app {

// The error a call fails with: "channel-error" (nobody answered), "null-error" (a required
// result came back null), or the code of the host's error reply, passed on unchanged.
struct BridgeCallError {
  std::string code;
  std::optional<std::string> message;
  kestrune::engine::EncodableValue details;  // null when absent
};

// A reply that could not be read (undecodable bytes, a value of the wrong kind, an enumeration
// index beyond its last value).
struct BridgeDecodeError {
  std::string reason;
};

using BridgeFailure = std::variant<BridgeCallError, BridgeDecodeError>;

template <typename T>
class BridgeResult {
 public:
  static BridgeResult Success(T value) { return BridgeResult(std::move(value)); }
  static BridgeResult Failure(BridgeFailure failure) { return BridgeResult(std::move(failure)); }

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  const BridgeFailure& failure() const { return std::get<BridgeFailure>(state_); }
  // The call error, or null for a success or a decoding failure.
  const BridgeCallError* call_error() const {
    const auto* failure = std::get_if<BridgeFailure>(&state_);
    return failure != nullptr ? std::get_if<BridgeCallError>(failure) : nullptr;
  }

 private:
  explicit BridgeResult(T value) : state_(std::move(value)) {}
  explicit BridgeResult(BridgeFailure failure) : state_(std::move(failure)) {}
  std::variant<T, BridgeFailure> state_;
};

template <typename T>
using BridgeCallback = std::function<void(BridgeResult<T>)>;
// Operations without a result complete with std::monostate.
using BridgeVoid = std::monostate;

class VirtualControllerHostApi {
 public:
  // `messenger` must outlive the client; replies of calls still in flight when the client goes
  // are delivered all the same. `suffix` empty means none.
  explicit VirtualControllerHostApi(kestrune::engine::BinaryMessenger* messenger, std::string suffix = {});

  void getDriverHealth(BridgeCallback<NativeDriverHealth> done);
  void setupOrRepairDriver(BridgeCallback<NativeDriverHealth> done);
  void mountVirtualController(const VirtualControllerMountRequest& request, BridgeCallback<bool> done);
  void unmountVirtualController(int64_t playerNumber, BridgeCallback<bool> done);
  void unmountAllControllers(BridgeCallback<BridgeVoid> done);
  // `done` may be empty: the frame is sent and its reply not waited for.
  void pushControllerFrame(const VirtualControllerFrame& frame, BridgeCallback<BridgeVoid> done = nullptr);

 private:
  kestrune::engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

class HostSystemBridgeApi {
 public:
  // The rule label the firewall request carries; the port is the caller's.
  static constexpr const char* kFirewallRuleLabel = "Kestrune Desktop Room Host";

  explicit HostSystemBridgeApi(kestrune::engine::BinaryMessenger* messenger, std::string suffix = {});

  void isUdpPortAllowedInFirewall(int64_t port, BridgeCallback<bool> done);
  void ensureUdpPortAllowedInFirewall(int64_t port, BridgeCallback<bool> done);
  void hasDesktopInputPermission(BridgeCallback<bool> done);
  void requestDesktopInputPermission(BridgeCallback<bool> done);
  void triggerDeckAction(const NativeDeckActionRequest& request, BridgeCallback<bool> done);
  void getSystemTelemetrySnapshot(BridgeCallback<NativeSystemTelemetrySnapshot> done);
  void listCapturableWindows(BridgeCallback<std::vector<CapturableWindowInfo>> done);
  // No frame (nullopt) is an answer, not a failure.
  void captureWindowFrame(const SecondScreenCaptureConfig& config,
                          BridgeCallback<std::optional<CapturedWindowFrame>> done);
  void injectWindowStylusEvent(const NativeStylusInjectionRequest& request, BridgeCallback<bool> done);

 private:
  kestrune::engine::BinaryMessenger* messenger_;
  std::string suffix_;
};

// What the application does for the host's callbacks. Return nullopt when handled, or the error
// to answer with; a thrown std::exception is answered ["error", what(), null].
class VirtualControllerUiApi {
 public:
  virtual ~VirtualControllerUiApi();
  virtual std::optional<BridgeCallError> onControllerRumble(const NativeRumbleEvent& event) = 0;
  virtual std::optional<BridgeCallError> onPlayerLedUpdated(const NativePlayerLedEvent& event) = 0;
  virtual std::optional<BridgeCallError> onDriverHealthChanged(const NativeDriverHealth& event) = 0;

  // Installs the three callback handlers (`api` null removes them). `api` must outlive them.
  static void setUp(kestrune::engine::BinaryMessenger* messenger, VirtualControllerUiApi* api,
                    const std::string& suffix = {});
};

// A callback reply: the empty list on success, [code, message, details] for an error.
kestrune::engine::EncodableValue wrapResponse(const BridgeCallError* error);

}  // namespace kestrune::app
