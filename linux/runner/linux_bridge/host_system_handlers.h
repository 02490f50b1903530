#pragma once
// The work behind the host-system bridge methods for deck actions, telemetry and the firewall.
// The bridge's handlers (KestruneLinuxBridge::Handle<method>) call these on the main thread;
// none of them blocks it: deck actions run in order on one worker, firewall checks each on their own thread (a prompt may
// wait on the user), and every answer is sent from the main loop. The telemetry snapshot copies
// the cache: at once while the passes run, after a fresh pass when it is the first request after
// a pause.

#include <glib.h>

#include <cstdint>
#include <memory>

#include "linux/runner/bridge/kestrune_bridge_channels.h"
#include "linux/runner/linux_bridge/command_runner.h"
#include "engine/encodable_value.h"
#include "linux/runner/linux_bridge/firewall_rules.h"
#include "linux/runner/linux_bridge/privileged_helpers.h"
#include "linux/runner/linux_bridge/serial_worker.h"
#include "linux/runner/linux_bridge/system_telemetry.h"
#include "linux/runner/linux_bridge/telemetry_poller.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

namespace kestrune_bridge {

// What the handlers use; workers hold shared references, never the bridge itself.
struct HostSystemServices {
  std::shared_ptr<UinputPadBackend> backend;
  std::shared_ptr<SystemTelemetry> telemetry;
  std::shared_ptr<FirewallRules> firewall;
  std::shared_ptr<CommandRunner> commands = SystemCommandRunner();
  std::shared_ptr<SerialWorker> deck_worker;
  // Refreshes `telemetry` while snapshots are asked for; without it the cache is sent as it is.
  std::shared_ptr<TelemetryPoller> telemetry_poller;
};

// Answers a privileged step that changed nothing (cancelled, no prompt could be shown, no
// pkexec, or failed) with the error reply that says which: the code PrivilegedErrorCode gives, an
// English message for logs, and as details [pkexec's exit status, the command to run in a
// terminal instead]. The application tells the user from the code.
template <typename Handle>
void RespondPrivilegedStepError(Handle* response_handle, const PrivilegedStep& step,
                                void (*reply)(Handle*, const gchar*, const gchar*, const kestrune::engine::EncodableValue*)) {
  const kestrune::engine::EncodableValue details(
      kestrune::engine::EncodableList{kestrune::engine::EncodableValue(static_cast<int64_t>(step.exit_status)),
                                      kestrune::engine::EncodableValue(step.command)});
  reply(response_handle, PrivilegedErrorCode(step.outcome), PrivilegedErrorMessage(step).c_str(), &details);
}

void ServeTriggerDeckAction(KestruneBridgeNativeDeckActionRequest* request,
                             KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                             const HostSystemServices& services);
void ServeGetSystemTelemetrySnapshot(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                      const HostSystemServices& services);
void ServeIsUdpPortAllowedInFirewall(int64_t port, KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                      const HostSystemServices& services);
// The rule label is not used: nothing from outside reaches a command but the checked port.
void ServeEnsureUdpPortAllowedInFirewall(const gchar* rule_label, int64_t port,
                                          KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle,
                                          const HostSystemServices& services);

}  // namespace kestrune_bridge
