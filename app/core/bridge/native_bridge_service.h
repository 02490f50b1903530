#pragma once
// The application's one way to the native host. Every host operation goes through this service,
// which never fails towards its caller: each operation completes its callback exactly once, on the
// main loop, with the host's answer or with a fixed default when the host cannot answer.
//
// Defaults when the host cannot answer are honest: status queries report "not ready" or "not
// allowed", actions report false, and data queries report nothing. A test that needs a host's yes
// answers on the messenger's channels as the host would.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge.h"
#include "app/core/state/broadcast_stream.h"
#include "engine/binary_messenger.h"

namespace kestrune {

using app::CapturableWindowInfo;
using app::CapturedWindowFrame;
using app::NativeDeckActionRequest;
using app::NativeDriverHealth;
using app::NativeDriverReadiness;
using app::NativePlayerLedEvent;
using app::NativeRumbleEvent;
using app::NativeStylusInjectionRequest;
using app::NativeSystemTelemetrySnapshot;
using app::SecondScreenCaptureConfig;
using app::VirtualControllerFrame;
using app::VirtualControllerMountRequest;

// A step that asked through the desktop's privilege prompt (pkexec) and changed nothing, as the
// host answered it: how it ended, pkexec's exit status, and the command a user can run in a
// terminal instead.
struct PrivilegedStepNotice {
  enum class Step { desktopInput, firewall, driver };
  enum class Outcome {
    cancelled,    // the user dismissed the prompt
    couldNotAsk,  // no prompt could be shown or authorized (no authentication agent, no system bus)
    noPrompt,     // pkexec is not installed
    failed,       // the privileged script failed
    noEffect,     // the script ran and ended well, yet the device is still not usable
  };
  Step step = Step::desktopInput;
  Outcome outcome = Outcome::failed;
  int64_t exitStatus = -1;
  std::string command;

  // The notice an error reply of the host stands for; none for any other failure.
  static std::optional<PrivilegedStepNotice> of(Step step, const app::BridgeFailure& failure);
  bool operator==(const PrivilegedStepNotice&) const = default;
};

class NativeBridgeService final : public app::VirtualControllerUiApi {
 public:
  // Backend name of the health reported when the host cannot answer.
  static constexpr const char* kFallbackBackendName = "SDL3 + Linux uinput";
  // Status text of that health.
  static constexpr const char* kHostUnavailableMessage =
      "The native host is not answering; the driver status is unknown.";
  // The room's ports until the room tells otherwise.
  static constexpr int kDefaultRoomPort = 26759;
  static constexpr int kDefaultBaseRelayPort = 26760;

  template <typename T>
  using Done = std::function<void(T)>;

  // `messenger` must outlive the service, which answers the host's callbacks on it until it is
  // destroyed.
  explicit NativeBridgeService(engine::BinaryMessenger* messenger);
  ~NativeBridgeService() override;
  NativeBridgeService(const NativeBridgeService&) = delete;
  NativeBridgeService& operator=(const NativeBridgeService&) = delete;

  // ---- driver and virtual gamepads ----
  void getDriverHealth(Done<NativeDriverHealth> done);
  // May show the system's privilege prompt: runs after any other prompt in flight, and two
  // requests while one is pending share its answer.
  void setupOrRepairDriver(Done<NativeDriverHealth> done);
  // True when the host created (or kept) the gamepad. Only confirmed mounts count towards the
  // controller count of the fallback health.
  void mountVirtualController(const VirtualControllerMountRequest& request, Done<bool> done = nullptr);
  void unmountVirtualController(int64_t playerNumber, Done<bool> done = nullptr);
  // Completes in every case.
  void unmountAllControllers(std::function<void()> done = nullptr);
  // Sends the frame and returns at once; the reply is never waited for, so the controller path
  // never waits on the host. Frames reach the host in call order.
  void pushControllerFrame(const VirtualControllerFrame& frame);

  // ---- firewall ----
  // Asks the host whether `port` is open and, only when it is not, asks it to open it (which may
  // show the privilege prompt). Serialised with every other prompt; false when the host cannot
  // answer or the port stays closed.
  void ensureUdpPortAllowedInFirewall(int64_t port, Done<bool> done);
  // The same for several ports, one after the other; true when all of them are open.
  void ensureUdpPortsAllowedInFirewall(std::vector<int64_t> ports, Done<bool> done);
  // Read-only: true when every port is open. Shows no prompt.
  void isUdpPortsAllowedInFirewall(std::vector<int64_t> ports, Done<bool> done);

  // The ports the room actually uses; the room calls this whenever they change.
  void setRoomUdpPorts(int roomPort, int baseRelayPort);
  // The room port and both relay ports (base and base + 1).
  std::vector<int64_t> roomUdpPorts() const;
  void ensureRoomUdpPortsAllowedInFirewall(Done<bool> done) { ensureUdpPortsAllowedInFirewall(roomUdpPorts(), std::move(done)); }
  void isRoomUdpPortsAllowedInFirewall(Done<bool> done) { isUdpPortsAllowedInFirewall(roomUdpPorts(), std::move(done)); }

  // ---- desktop input, deck, telemetry ----
  void hasDesktopInputPermission(Done<bool> done);
  // May show the privilege prompt (serialised like the others).
  void requestDesktopInputPermission(Done<bool> done);
  void triggerDeckAction(const NativeDeckActionRequest& request, Done<bool> done);
  void getSystemTelemetrySnapshot(Done<std::optional<NativeSystemTelemetrySnapshot>> done);

  // ---- second screen ----
  void listCapturableWindows(Done<std::vector<CapturableWindowInfo>> done);
  // None when the host has no frame for us or cannot answer.
  void captureWindowFrame(const SecondScreenCaptureConfig& config, Done<std::optional<CapturedWindowFrame>> done);
  void injectWindowStylusEvent(const NativeStylusInjectionRequest& request, Done<bool> done = nullptr);

  // ---- host events ----
  // Rumble of the virtual gamepads and driver-health changes, as the host reports them. A value
  // reaches the listeners subscribed when it arrives; nothing is kept for later ones.
  BroadcastStream<NativeRumbleEvent>& rumbleEvents() { return rumbleEvents_; }
  BroadcastStream<NativeDriverHealth>& driverHealthEvents() { return driverHealthEvents_; }
  // Every privileged step that changed nothing (cancelled, no prompt, failed), for the screens to
  // tell the user; the step's own callback still gets its usual "not done" answer.
  BroadcastStream<PrivilegedStepNotice>& privilegedStepNotices() { return privilegedStepNotices_; }

  // What the host hands us through its callbacks.
  std::optional<app::BridgeCallError> onControllerRumble(const NativeRumbleEvent& event) override;
  std::optional<app::BridgeCallError> onPlayerLedUpdated(const NativePlayerLedEvent& event) override;
  std::optional<app::BridgeCallError> onDriverHealthChanged(const NativeDriverHealth& event) override;

 private:
  NativeDriverHealth fallbackHealth() const;
  // Wraps a completion so it never runs once the service is gone.
  template <typename T>
  std::function<void(app::BridgeResult<T>)> guarded(std::function<void(app::BridgeResult<T>)> body);

  // Work that may show the privilege prompt runs one job at a time; a job calls `finish` once.
  using PromptResult = std::variant<bool, NativeDriverHealth>;
  using PromptFinish = std::function<void(PromptResult)>;
  struct PromptJob {
    std::string key;  // a request with the same key joins the job in flight or queued
    std::function<void(PromptFinish finish)> run;
    std::vector<std::function<void(const PromptResult&)>> waiters;
  };
  void enqueuePrompt(std::string key, std::function<void(PromptFinish)> run,
                     std::function<void(const PromptResult&)> done);
  void startNextPrompt();
  void checkThenEnsure(std::vector<int64_t> ports, size_t index, bool allOpen, Done<bool> done);

  engine::BinaryMessenger* messenger_;
  app::VirtualControllerHostApi controllerHostApi_;
  app::HostSystemBridgeApi systemBridgeApi_;
  BroadcastStream<NativeRumbleEvent> rumbleEvents_;
  BroadcastStream<NativePlayerLedEvent> ledEvents_;  // the Linux host never sends any
  BroadcastStream<NativeDriverHealth> driverHealthEvents_;
  BroadcastStream<PrivilegedStepNotice> privilegedStepNotices_;
  // Tells of a privileged step's error reply; true when the failure was one.
  bool noticePrivilegedStep(PrivilegedStepNotice::Step step, const app::BridgeFailure& failure);
  // Players whose gamepad the host confirmed and that were not unmounted since.
  std::set<int64_t> mountedPlayers_;
  // Bumped by every mount and unmount of a player (unmount-all bumps them all): a mount answer
  // that comes back after a later unmount does not count the player again.
  std::map<int64_t, uint64_t> mountGeneration_;
  int roomPort_ = kDefaultRoomPort;
  int baseRelayPort_ = kDefaultBaseRelayPort;
  std::deque<PromptJob> prompts_;  // front is the one in flight while promptRunning_
  bool promptRunning_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
