#pragma once
// The host's native bridge on Linux: serves VirtualControllerHostApi and HostSystemBridgeApi on the
// engine's messenger, owns the uinput back end, and sends rumble and driver-health changes back
// to the application. One per window; created when the host activates and destroyed when it is
// disposed, both on the GTK main thread.
//
// Handlers run on the main thread. Work that may wait on the user (the privilege prompt) runs on
// a detached worker that holds shares of what it needs, never the bridge itself, and answers
// through a one-shot idle callback. Lock order: display before cursor, display before the back
// end's lock; the telemetry lock is never held with another lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/binary_messenger.h"
#include "linux/runner/bridge/kestrune_bridge_channels.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/host_system_handlers.h"
#include "linux/runner/linux_bridge/second_screen_host.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

namespace kestrune_bridge {

inline constexpr char kDriverBackendName[] = "Linux uinput + Evdev (SteamOS)";
inline constexpr char kDriverReadyText[] =
    "Linux /dev/uinput + Evdev Virtual Gamepad Bridge Ready (SteamOS / Proton Compatible)";
inline constexpr char kDriverMissingText[] =
    "Kernel module uinput is not loaded. Click Repair to run modprobe uinput.";
inline constexpr char kDriverPermissionText[] =
    "Write permission required on /dev/uinput. Click Repair to install the uaccess udev rule.";

// What the bridge shares with its workers and pending replies; lives until the last of them lets
// go, so a worker still in the privilege prompt when the window closes touches nothing released.
struct LinuxBridgeShared;

// Where deck actions, telemetry and the firewall meet the system (their tools and files).
struct HostSystemSeams {
  std::shared_ptr<CommandRunner> commands = SystemCommandRunner();
  std::string proc_stat = "/proc/stat";
  std::string ufw_config = "/etc/ufw/ufw.conf";
  std::string helper_dir = PrivilegedHelperDir();  // the fixed privileged scripts
  std::string media_bus = kUserSessionBus;  // see SystemTelemetrySeams
  std::string audio_server = kUserAudioServer;
};

class KestruneLinuxBridge {
 public:
  explicit KestruneLinuxBridge(std::shared_ptr<kestrune::engine::BinaryMessenger> messenger,
                               UinputPadBackendSeams seams = {}, HostSystemSeams host = {});
  ~KestruneLinuxBridge();
  KestruneLinuxBridge(const KestruneLinuxBridge&) = delete;
  KestruneLinuxBridge& operator=(const KestruneLinuxBridge&) = delete;

  // A new snapshot, owned by the caller.
  KestruneBridgeNativeDriverHealth* BuildDriverHealthSnapshot();

  // While the application asks for telemetry, the cache is refreshed this often; once it has not
  // asked for kTelemetryIdleAfter, nothing runs until it asks again (telemetry_poller.h).
  static constexpr std::chrono::milliseconds kTelemetryPeriod{1500};
  static constexpr std::chrono::milliseconds kTelemetryIdleAfter{5000};

 private:

  // VirtualControllerHostApi.
  static void HandleGetDriverHealth(KestruneBridgeVirtualControllerHostApiResponseHandle* handle, gpointer self);
  static void HandleSetupOrRepairDriver(KestruneBridgeVirtualControllerHostApiResponseHandle* handle, gpointer self);
  static void HandleMountVirtualController(KestruneBridgeVirtualControllerMountRequest* request,
                                           KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                           gpointer self);
  static void HandleUnmountVirtualController(int64_t player_number,
                                             KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                             gpointer self);
  static void HandleUnmountAllControllers(KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                          gpointer self);
  static KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* HandlePushControllerFrame(
      KestruneBridgeVirtualControllerFrame* frame, gpointer self);
  // HostSystemBridgeApi: desktop-input and screen-recording permissions.
  static void HandleHasDesktopInputPermission(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                              gpointer self);
  static void HandleRequestDesktopInputPermission(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                  gpointer self);
  static void HandleHasScreenRecordingPermission(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                 gpointer self);
  static void HandleRequestScreenRecordingPermission(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                     gpointer self);
  // HostSystemBridgeApi: firewall, deck actions and telemetry (host_system_handlers.h).
  static void HandleIsUdpPortAllowedInFirewall(int64_t port, KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                               gpointer self);
  static void HandleEnsureUdpPortAllowedInFirewall(const gchar* rule_label, int64_t port,
                                                   KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                   gpointer self);
  static void HandleTriggerDeckAction(KestruneBridgeNativeDeckActionRequest* request,
                                      KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer self);
  static void HandleGetSystemTelemetrySnapshot(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                               gpointer self);

  // HostSystemBridgeApi: the second screen.
  static void HandleListCapturableWindows(KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer self);
  static void HandleCaptureWindowFrame(KestruneBridgeSecondScreenCaptureConfig* config,
                                       KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer self);
  static void HandleInjectWindowStylusEvent(KestruneBridgeNativeStylusInjectionRequest* request,
                                            KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer self);

  static const KestruneBridgeVirtualControllerHostApiVTable kControllerVTable;
  static const KestruneBridgeHostSystemBridgeApiVTable kSystemVTable;

  std::shared_ptr<kestrune::engine::BinaryMessenger> messenger_;
  // Holds ui_api_, backend_ and stopping_ (fields 2-4) in shared ownership with the workers.
  std::shared_ptr<LinuxBridgeShared> shared_;

  // The telemetry cache and its lock live in shared_->host.telemetry.

  // Window list, capture worker and stylus connection with its geometry cache and stroke state.
  std::unique_ptr<SecondScreenHost> second_screen_;
};

}  // namespace kestrune_bridge
