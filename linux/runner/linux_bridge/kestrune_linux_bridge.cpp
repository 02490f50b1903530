#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"

#include <glib.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <map>

#include "engine/stylus_sink.h"
#include "linux/runner/linux_bridge/pad_frame_message.h"

namespace kestrune_bridge {

struct LinuxBridgeShared {
  KestruneBridgeVirtualControllerUiApi* ui_api = nullptr;  // one reference; keeps the messenger alive
  std::shared_ptr<UinputPadBackend> backend;
  std::atomic<bool> stopping{false};
  // Deck actions, telemetry and firewall; shares the back end above.
  HostSystemServices host;

  // Rumble waiting for the main loop, per player. A game can change effects at 60 Hz or more;
  // only the newest strengths matter, so each player has at most one pending dispatch.
  struct PendingRumble {
    int64_t left = 0;
    int64_t right = 0;
    bool scheduled = false;
  };
  std::mutex rumble_mutex;
  std::map<int64_t, PendingRumble> rumble;

  ~LinuxBridgeShared() {
    backend.reset();  // joins any force-feedback worker before the sender goes
    if (ui_api != nullptr) g_object_unref(ui_api);
  }
};

namespace {

KestruneLinuxBridge* Self(gpointer data) { return static_cast<KestruneLinuxBridge*>(data); }

KestruneBridgeNativeDriverHealth* DriverHealthSnapshot(UinputPadBackend* backend) {
  const DriverReadiness readiness = backend != nullptr ? backend->CheckReadiness() : DriverReadiness::kDriverMissing;
  const int64_t mounted = backend != nullptr ? backend->MountedCount() : 0;
  const char* text = kDriverMissingText;
  if (readiness == DriverReadiness::kReady) text = kDriverReadyText;
  if (readiness == DriverReadiness::kPermissionDenied) text = kDriverPermissionText;
  return kestrune_bridge_native_driver_health_new(static_cast<KestruneBridgeNativeDriverReadiness>(readiness),
                                                  kDriverBackendName, mounted,
                                                  readiness == DriverReadiness::kReady, text);
}

// Adds a one-shot callback at the default idle priority; `destroy` frees `data` after it ran.
void PostToMainLoop(GSourceFunc callback, gpointer data, GDestroyNotify destroy) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, callback, data, destroy);
}

// ---- rumble: force-feedback thread -> main loop -> application ----------------------------

struct RumbleDispatch {
  std::shared_ptr<LinuxBridgeShared> shared;
  int64_t player_number;
};

gboolean DispatchRumbleOnMainThread(gpointer data) {
  auto* record = static_cast<RumbleDispatch*>(data);
  LinuxBridgeShared& shared = *record->shared;
  int64_t left = 0;
  int64_t right = 0;
  {
    std::lock_guard<std::mutex> lock(shared.rumble_mutex);
    LinuxBridgeShared::PendingRumble& pending = shared.rumble[record->player_number];
    left = pending.left;
    right = pending.right;
    pending.scheduled = false;
  }
  if (!shared.stopping.load() && shared.ui_api != nullptr) {
    KestruneBridgeNativeRumbleEvent* event =
        kestrune_bridge_native_rumble_event_new(record->player_number, left, right);
    kestrune_bridge_virtual_controller_ui_api_on_controller_rumble(shared.ui_api, event, nullptr, nullptr, nullptr);
    g_object_unref(event);
  }
  return G_SOURCE_REMOVE;
}

void PostRumble(const std::weak_ptr<LinuxBridgeShared>& weak, int64_t player, int64_t left, int64_t right) {
  std::shared_ptr<LinuxBridgeShared> shared = weak.lock();
  if (!shared || shared->ui_api == nullptr) return;
  std::lock_guard<std::mutex> lock(shared->rumble_mutex);
  LinuxBridgeShared::PendingRumble& pending = shared->rumble[player];
  pending.left = left;
  pending.right = right;
  if (pending.scheduled) return;  // the queued dispatch will carry these strengths
  pending.scheduled = true;
  PostToMainLoop(DispatchRumbleOnMainThread, new RumbleDispatch{shared, player},
                 [](gpointer data) { delete static_cast<RumbleDispatch*>(data); });
}

// ---- privilege-prompt workers -------------------------------------------------------------

struct PendingDriverReply {
  std::shared_ptr<LinuxBridgeShared> shared;
  KestruneBridgeVirtualControllerHostApiResponseHandle* handle;  // one reference
  bool ready = false;
  PrivilegedStep step = {};
};

gboolean AnswerDriverReply(gpointer data) {
  auto* record = static_cast<PendingDriverReply*>(data);
  LinuxBridgeShared& shared = *record->shared;
  if (shared.stopping.load()) return G_SOURCE_REMOVE;  // the window is closing: nobody to tell
  KestruneBridgeNativeDriverHealth* health = DriverHealthSnapshot(shared.backend.get());
  // The event goes first so screens listening for health changes update before the caller resumes.
  if (shared.ui_api != nullptr) {
    kestrune_bridge_virtual_controller_ui_api_on_driver_health_changed(shared.ui_api, health, nullptr, nullptr,
                                                                       nullptr);
  }
  // A prompt that changed nothing says how it ended (the health above already went out).
  if (!record->ready && PrivilegedErrorCode(record->step.outcome) != nullptr) {
    RespondPrivilegedStepError(record->handle, record->step,
                               kestrune_bridge_virtual_controller_host_api_respond_error_setup_or_repair_driver);
  } else {
    kestrune_bridge_virtual_controller_host_api_respond_setup_or_repair_driver(record->handle, health);
  }
  g_object_unref(health);
  return G_SOURCE_REMOVE;
}

void FreeDriverReply(gpointer data) {
  auto* record = static_cast<PendingDriverReply*>(data);
  g_object_unref(record->handle);
  delete record;
}

struct PendingBoolReply {
  std::shared_ptr<LinuxBridgeShared> shared;
  KestruneBridgeHostSystemBridgeApiResponseHandle* handle;  // one reference
  bool result;
  PrivilegedStep step = {};
};

gboolean AnswerBoolReply(gpointer data) {
  auto* record = static_cast<PendingBoolReply*>(data);
  if (!record->shared->stopping.load()) {
    if (!record->result && PrivilegedErrorCode(record->step.outcome) != nullptr) {
      RespondPrivilegedStepError(record->handle, record->step,
                                 kestrune_bridge_host_system_bridge_api_respond_error_request_desktop_input_permission);
    } else {
      kestrune_bridge_host_system_bridge_api_respond_request_desktop_input_permission(record->handle, record->result);
    }
  }
  return G_SOURCE_REMOVE;
}

void FreeBoolReply(gpointer data) {
  auto* record = static_cast<PendingBoolReply*>(data);
  g_object_unref(record->handle);
  delete record;
}

}  // namespace

const KestruneBridgeVirtualControllerHostApiVTable KestruneLinuxBridge::kControllerVTable = {
    .get_driver_health = &KestruneLinuxBridge::HandleGetDriverHealth,
    .setup_or_repair_driver = &KestruneLinuxBridge::HandleSetupOrRepairDriver,
    .mount_virtual_controller = &KestruneLinuxBridge::HandleMountVirtualController,
    .unmount_virtual_controller = &KestruneLinuxBridge::HandleUnmountVirtualController,
    .unmount_all_controllers = &KestruneLinuxBridge::HandleUnmountAllControllers,
    .push_controller_frame = &KestruneLinuxBridge::HandlePushControllerFrame,
};

// Window listing, capture and stylus slots are filled by their own handlers as those land.
const KestruneBridgeHostSystemBridgeApiVTable KestruneLinuxBridge::kSystemVTable = {
    .is_udp_port_allowed_in_firewall = &KestruneLinuxBridge::HandleIsUdpPortAllowedInFirewall,
    .ensure_udp_port_allowed_in_firewall = &KestruneLinuxBridge::HandleEnsureUdpPortAllowedInFirewall,
    .has_desktop_input_permission = &KestruneLinuxBridge::HandleHasDesktopInputPermission,
    .request_desktop_input_permission = &KestruneLinuxBridge::HandleRequestDesktopInputPermission,
    .has_screen_recording_permission = &KestruneLinuxBridge::HandleHasScreenRecordingPermission,
    .request_screen_recording_permission = &KestruneLinuxBridge::HandleRequestScreenRecordingPermission,
    .trigger_deck_action = &KestruneLinuxBridge::HandleTriggerDeckAction,
    .get_system_telemetry_snapshot = &KestruneLinuxBridge::HandleGetSystemTelemetrySnapshot,
    .list_capturable_windows = &KestruneLinuxBridge::HandleListCapturableWindows,
    .capture_window_frame = &KestruneLinuxBridge::HandleCaptureWindowFrame,
    .inject_window_stylus_event = &KestruneLinuxBridge::HandleInjectWindowStylusEvent,
};

KestruneLinuxBridge::KestruneLinuxBridge(std::shared_ptr<kestrune::engine::BinaryMessenger> messenger,
                                         UinputPadBackendSeams seams, HostSystemSeams host)
    : messenger_(std::move(messenger)), shared_(std::make_shared<LinuxBridgeShared>()) {
  shared_->ui_api = kestrune_bridge_virtual_controller_ui_api_new(messenger_, nullptr);
  std::weak_ptr<LinuxBridgeShared> weak = shared_;
  shared_->backend = std::make_shared<UinputPadBackend>(
      [weak](int64_t player, int64_t left, int64_t right) { PostRumble(weak, player, left, right); },
      std::move(seams));
  // The room's network thread hands frames straight to the back end (it locks for itself); the
  // bridge's frame message stays for applications that do not use this path.
  kestrune::engine::RegisterPadFrameSink(KestrunePadFrameSink{
      KESTRUNE_PAD_FRAME_SINK_VERSION, shared_->backend.get(), [](void* backend, const KestrunePadFrame* frame) {
        static_cast<UinputPadBackend*>(backend)->SubmitFrame(PadFrameFromSink(*frame));
      }});
  shared_->host = HostSystemServices{
      .backend = shared_->backend,
      .telemetry = std::make_shared<SystemTelemetry>(
          SystemTelemetrySeams{.commands = host.commands,
                               .proc_stat_path = std::move(host.proc_stat),
                               .media_bus = std::move(host.media_bus),
                               .audio_server = std::move(host.audio_server)}),
      .firewall = std::make_shared<FirewallRules>(
          FirewallSeams{.commands = host.commands,
                        .ufw_config_path = std::move(host.ufw_config),
                        .helper_dir = host.helper_dir}),
      .commands = host.commands,
      .deck_worker = std::make_shared<SerialWorker>(),
      .telemetry_poller = nullptr,  // made below, once the services exist
  };
  // The deck's keyboard is made (and settles) on the deck worker now, so the first chord does not
  // wait for it; where uinput is not usable nothing is tried until a deck action asks.
  if (shared_->backend->CheckReadiness() == DriverReadiness::kReady) {
    shared_->host.deck_worker->Post([backend = shared_->backend] { backend->PrepareVirtualKeyboard(); });
  }
  // Stylus presses use the virtual mouse's left button; without it they go out as synthetic
  // events after the real pointer moved. Our own windows carry our process id.
  second_screen_ = std::make_unique<SecondScreenHost>(
      [backend = shared_->backend](bool pressed) { return backend && backend->SendMouseButton(BTN_LEFT, pressed); },
      OwnWindows{{getpid()}, {}});
  // The room's network thread hands stylus strokes straight to the host's stylus worker; the
  // bridge's stylus message stays for applications that do not use this path.
  kestrune::engine::RegisterStylusSink(KestruneStylusSink{
      KESTRUNE_STYLUS_SINK_VERSION, second_screen_.get(), [](void* host, const KestruneStylusStroke* stroke) {
        static_cast<SecondScreenHost*>(host)->QueueStylusStroke(StylusInjectionRequest{
            .window_id = stroke->window_id,
            .normalized_u = stroke->normalized_u,
            .normalized_v = stroke->normalized_v,
            .phase = stroke->phase,
            .restore_cursor_on_release = stroke->restore_cursor_on_release != 0,
        });
      }});
  // The application owns the bridge, so the installations release nothing.
  kestrune_bridge_virtual_controller_host_api_set_method_handlers(messenger_.get(), nullptr, &kControllerVTable,
                                                                  this, nullptr);
  kestrune_bridge_host_system_bridge_api_set_method_handlers(messenger_.get(), nullptr, &kSystemVTable, this,
                                                             nullptr);
  shared_->host.telemetry_poller = std::make_shared<TelemetryPoller>(
      [telemetry = shared_->host.telemetry] { telemetry->PollOnce(); }, kTelemetryPeriod, kTelemetryIdleAfter);
}

KestruneLinuxBridge::~KestruneLinuxBridge() {
  shared_->stopping.store(true);
  // Ends a running pass first; answers still waiting for one are dropped.
  shared_->host.telemetry_poller.reset();
  // Deck actions not started yet are dropped; the one running (a tool or a held chord) ends first.
  shared_->host.deck_worker.reset();
  // Waits for a running capture (its answer is already on its way to the main loop) and ends an
  // open stylus stroke while the virtual mouse still exists.
  kestrune::engine::UnregisterStylusSink(second_screen_.get());
  second_screen_->Shutdown();
  // No frame reaches the back end from here on (one being handed over finishes first).
  kestrune::engine::UnregisterPadFrameSink(shared_->backend.get());
  // Every force-feedback worker is joined here, so no rumble callback runs past this point.
  if (shared_->backend) shared_->backend->UnmountAll();
  if (messenger_) {
    kestrune_bridge_virtual_controller_host_api_clear_method_handlers(messenger_.get(), nullptr);
    kestrune_bridge_host_system_bridge_api_clear_method_handlers(messenger_.get(), nullptr);
    messenger_.reset();
  }
  // Our share of the sender and the back end; a set-up worker still waiting in the privilege
  // prompt keeps its own share and answers nothing once it returns.
  shared_.reset();
}

KestruneBridgeNativeDriverHealth* KestruneLinuxBridge::BuildDriverHealthSnapshot() {
  return DriverHealthSnapshot(shared_->backend.get());
}

void KestruneLinuxBridge::HandleGetDriverHealth(KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                                gpointer self) {
  KestruneBridgeNativeDriverHealth* health = Self(self)->BuildDriverHealthSnapshot();
  kestrune_bridge_virtual_controller_host_api_respond_get_driver_health(handle, health);
  g_object_unref(health);
}

void KestruneLinuxBridge::HandleSetupOrRepairDriver(KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                                    gpointer self) {
  auto* record = new PendingDriverReply{Self(self)->shared_,
                                        static_cast<KestruneBridgeVirtualControllerHostApiResponseHandle*>(
                                            g_object_ref(handle))};
  std::thread([record] {
    // The reply reads the device state afresh; the step says how a prompt that changed nothing ended.
    if (record->shared->backend) record->ready = record->shared->backend->SetupOrRepairDriverInteractive(&record->step);
    PostToMainLoop(AnswerDriverReply, record, FreeDriverReply);
  }).detach();
}

void KestruneLinuxBridge::HandleMountVirtualController(KestruneBridgeVirtualControllerMountRequest* request,
                                                       KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                                       gpointer self) {
  UinputPadBackend* backend = Self(self)->shared_->backend.get();
  bool mounted = false;
  if (backend != nullptr && request != nullptr) {
    const gchar* name = kestrune_bridge_virtual_controller_mount_request_get_display_name(request);
    mounted = backend->MountController(kestrune_bridge_virtual_controller_mount_request_get_player_number(request),
                                       kestrune_bridge_virtual_controller_mount_request_get_persona(request),
                                       name != nullptr ? name : "");
  }
  kestrune_bridge_virtual_controller_host_api_respond_mount_virtual_controller(handle, mounted);
}

void KestruneLinuxBridge::HandleUnmountVirtualController(int64_t player_number,
                                                         KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                                         gpointer self) {
  UinputPadBackend* backend = Self(self)->shared_->backend.get();
  const bool done = backend != nullptr && backend->UnmountController(player_number);
  kestrune_bridge_virtual_controller_host_api_respond_unmount_virtual_controller(handle, done);
}

void KestruneLinuxBridge::HandleUnmountAllControllers(KestruneBridgeVirtualControllerHostApiResponseHandle* handle,
                                                      gpointer self) {
  if (UinputPadBackend* backend = Self(self)->shared_->backend.get()) backend->UnmountAll();
  kestrune_bridge_virtual_controller_host_api_respond_unmount_all_controllers(handle);
}

KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* KestruneLinuxBridge::HandlePushControllerFrame(
    KestruneBridgeVirtualControllerFrame* frame, gpointer self) {
  UinputPadBackend* backend = Self(self)->shared_->backend.get();
  // Frames stream without waiting for answers; a frame for an unmounted player is simply dropped.
  if (backend != nullptr && frame != nullptr) backend->SubmitFrame(PadFrameFromMessage(frame));
  return kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new();
}

void KestruneLinuxBridge::HandleHasDesktopInputPermission(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                          gpointer self) {
  UinputPadBackend* backend = Self(self)->shared_->backend.get();
  kestrune_bridge_host_system_bridge_api_respond_has_desktop_input_permission(
      handle, backend != nullptr && backend->CheckReadiness() == DriverReadiness::kReady);
}

void KestruneLinuxBridge::HandleRequestDesktopInputPermission(
    KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer self) {
  auto* record = new PendingBoolReply{
      Self(self)->shared_, static_cast<KestruneBridgeHostSystemBridgeApiResponseHandle*>(g_object_ref(handle)), false};
  std::thread([record] {
    record->result = record->shared->backend && record->shared->backend->SetupOrRepairDriverInteractive(&record->step);
    PostToMainLoop(AnswerBoolReply, record, FreeBoolReply);
  }).detach();
}

void KestruneLinuxBridge::HandleHasScreenRecordingPermission(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                             gpointer) {
  // X11 lets any client read other windows: there is nothing to ask for.
  kestrune_bridge_host_system_bridge_api_respond_has_screen_recording_permission(handle, TRUE);
}

void KestruneLinuxBridge::HandleRequestScreenRecordingPermission(
    KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer) {
  kestrune_bridge_host_system_bridge_api_respond_request_screen_recording_permission(handle, TRUE);
}

void KestruneLinuxBridge::HandleListCapturableWindows(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                      gpointer self) {
  Self(self)->second_screen_->ListCapturableWindows(handle);
}

void KestruneLinuxBridge::HandleCaptureWindowFrame(KestruneBridgeSecondScreenCaptureConfig* config,
                                                   KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                   gpointer self) {
  Self(self)->second_screen_->CaptureWindowFrame(config, handle);
}

void KestruneLinuxBridge::HandleInjectWindowStylusEvent(KestruneBridgeNativeStylusInjectionRequest* request,
                                                        KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                        gpointer self) {
  Self(self)->second_screen_->InjectWindowStylusEvent(request, handle);
}

void KestruneLinuxBridge::HandleIsUdpPortAllowedInFirewall(int64_t port,
                                                           KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                           gpointer self) {
  ServeIsUdpPortAllowedInFirewall(port, handle, Self(self)->shared_->host);
}

void KestruneLinuxBridge::HandleEnsureUdpPortAllowedInFirewall(
    const gchar* rule_label, int64_t port, KestruneBridgeHostSystemBridgeApiResponseHandle* handle, gpointer self) {
  ServeEnsureUdpPortAllowedInFirewall(rule_label, port, handle, Self(self)->shared_->host);
}

void KestruneLinuxBridge::HandleTriggerDeckAction(KestruneBridgeNativeDeckActionRequest* request,
                                                  KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                  gpointer self) {
  ServeTriggerDeckAction(request, handle, Self(self)->shared_->host);
}

void KestruneLinuxBridge::HandleGetSystemTelemetrySnapshot(KestruneBridgeHostSystemBridgeApiResponseHandle* handle,
                                                           gpointer self) {
  ServeGetSystemTelemetrySnapshot(handle, Self(self)->shared_->host);
}

}  // namespace kestrune_bridge
