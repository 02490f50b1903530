#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
#include "linux/runner/linux_bridge/host_system_handlers.h"

#include <thread>
#include <utility>

#include "linux/runner/linux_bridge/deck_actions.h"

namespace kestrune_bridge {
namespace {

using ResponseHandle = KestruneBridgeHostSystemBridgeApiResponseHandle;
using BoolReply = void (*)(ResponseHandle*, gboolean);

// A counted reference to a reply handle that may travel between threads; the last holder drops
// it (on the main thread, after the answer was sent).
using HandleRef = std::shared_ptr<ResponseHandle>;
HandleRef Retain(ResponseHandle* handle) {
  return HandleRef(static_cast<ResponseHandle*>(g_object_ref(handle)), [](ResponseHandle* h) { g_object_unref(h); });
}

void AnswerOnMainThread(HandleRef handle, BoolReply reply, bool value) {
  PostToMainThread([handle = std::move(handle), reply, value]() mutable {
    reply(handle.get(), value ? TRUE : FALSE);
    handle.reset();
  });
}

// A prompt may wait on the user for minutes: every firewall call gets its own thread.
void ServeFirewall(int64_t port, ResponseHandle* response_handle, const HostSystemServices& services,
                   bool (FirewallRules::*work)(int64_t), BoolReply reply) {
  if (!services.firewall || !IsValidUdpPort(port)) {
    reply(response_handle, FALSE);
    return;
  }
  std::thread([firewall = services.firewall, port, work, reply, handle = Retain(response_handle)]() mutable {
    const bool allowed = ((*firewall).*work)(port);
    AnswerOnMainThread(std::move(handle), reply, allowed);
  }).detach();
}


// Opening a port through the prompt: a closed port whose prompt was cancelled, could not be shown
// or failed is answered with the error reply that says which (the application tells the user);
// anything else with whether the port is open.
void ServeFirewallPrompt(int64_t port, ResponseHandle* response_handle, const HostSystemServices& services) {
  if (!services.firewall || !IsValidUdpPort(port)) {
    kestrune_bridge_host_system_bridge_api_respond_ensure_udp_port_allowed_in_firewall(response_handle, FALSE);
    return;
  }
  std::thread([firewall = services.firewall, port, handle = Retain(response_handle)]() mutable {
    PrivilegedStep step;
    const bool allowed = firewall->EnsureUdpPortAllowed(port, &step);
    PostToMainThread([handle = std::move(handle), allowed, step]() mutable {
      if (!allowed && PrivilegedErrorCode(step.outcome) != nullptr) {
        RespondPrivilegedStepError(handle.get(), step,
                                   kestrune_bridge_host_system_bridge_api_respond_error_ensure_udp_port_allowed_in_firewall);
      } else {
        kestrune_bridge_host_system_bridge_api_respond_ensure_udp_port_allowed_in_firewall(handle.get(),
                                                                                          allowed ? TRUE : FALSE);
      }
      handle.reset();
    });
  }).detach();
}

}  // namespace

void ServeTriggerDeckAction(KestruneBridgeNativeDeckActionRequest* request, ResponseHandle* response_handle,
                             const HostSystemServices& services) {
  std::optional<DeckActionRequest> copy = DeckActionRequestFrom(request);
  if (!copy || !services.backend || !services.deck_worker) {
    kestrune_bridge_host_system_bridge_api_respond_trigger_deck_action(response_handle, FALSE);
    return;
  }
  DeckActionTargets targets{services.backend, services.telemetry, services.commands};
  services.deck_worker->Post([copy = std::move(copy), targets, handle = Retain(response_handle)]() mutable {
    const bool done = ExecuteLinuxDeckAction(copy, targets);
    AnswerOnMainThread(std::move(handle), kestrune_bridge_host_system_bridge_api_respond_trigger_deck_action, done);
  });
}

void ServeGetSystemTelemetrySnapshot(ResponseHandle* response_handle, const HostSystemServices& services) {
  auto respond = [telemetry = services.telemetry](ResponseHandle* handle) {
    const TelemetrySnapshot s = telemetry ? telemetry->Snapshot() : TelemetrySnapshot{};
    KestruneBridgeNativeSystemTelemetrySnapshot* message = kestrune_bridge_native_system_telemetry_snapshot_new(
        s.has_active_media, s.is_playing, s.track_title.c_str(), s.artist_name.c_str(), s.album_name.c_str(),
        s.source_app_name.c_str(), s.volume_percent, s.is_muted, s.cpu_usage_percent);
    kestrune_bridge_host_system_bridge_api_respond_get_system_telemetry_snapshot(handle, message);
    g_object_unref(message);
  };
  if (!services.telemetry_poller) {
    respond(response_handle);
    return;
  }
  services.telemetry_poller->Request([respond, handle = Retain(response_handle)]() mutable {
    PostToMainThread([respond, handle = std::move(handle)]() mutable {
      respond(handle.get());
      handle.reset();
    });
  });
}

void ServeIsUdpPortAllowedInFirewall(int64_t port, ResponseHandle* response_handle,
                                     const HostSystemServices& services) {
  ServeFirewall(port, response_handle, services, &FirewallRules::IsUdpPortAllowed,
                kestrune_bridge_host_system_bridge_api_respond_is_udp_port_allowed_in_firewall);
}

void ServeEnsureUdpPortAllowedInFirewall(const gchar* /*rule_label*/, int64_t port, ResponseHandle* response_handle,
                                         const HostSystemServices& services) {
  ServeFirewallPrompt(port, response_handle, services);
}

}  // namespace kestrune_bridge
