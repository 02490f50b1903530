#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
// Readiness of /dev/uinput and the one-step set-up through the desktop's privilege prompt: the
// bundle's fixed script kUinputSetupHelper (privileged_helpers.h), which loads uinput now and at
// every boot and lets the user of the active seat open it.

#include <glib.h>

#include "linux/runner/linux_bridge/uinput_pad_backend.h"

namespace kestrune_bridge {

DriverReadiness UinputPadBackend::CheckReadiness() const {
  if (!seams_.io->Exists(seams_.device_path)) return DriverReadiness::kDriverMissing;
  if (!seams_.io->CanReadWrite(seams_.device_path)) return DriverReadiness::kPermissionDenied;
  return DriverReadiness::kReady;
}

bool UinputPadBackend::SetupOrRepairDriverInteractive(PrivilegedStep* step) const {
  // One prompt at a time: a second request waits for the first and then finds the device ready.
  static std::mutex setup_mutex;
  std::lock_guard<std::mutex> lock(setup_mutex);
  if (step != nullptr) *step = PrivilegedStep{};
  if (CheckReadiness() == DriverReadiness::kReady) return true;
  const std::vector<std::string> argv = {"pkexec", seams_.helper_dir + "/" + kUinputSetupHelper};
  const CommandResult run = seams_.commands->Run(argv, kDriverSetupTimeout);
  if (!run.succeeded()) {
    g_message("Driver set-up did not complete (cancelled or failed, status %d)", run.exit_status);
  }
  // The command's status says little (a cancelled prompt and a failed udev step look alike); the
  // device itself answers.
  const bool ready = CheckReadiness() == DriverReadiness::kReady;
  if (step != nullptr) {
    *step = PrivilegedStepOf(argv, run);
    // The script did its part and the device still refuses us: no seat of ours is active (a remote
    // session, a switched user), or the rule waits for a new login.
    if (!ready && step->outcome == PrivilegedOutcome::kDone) step->outcome = PrivilegedOutcome::kNoEffect;
  }
  if (!ready && run.succeeded()) g_message("Driver set-up ran, but the device is still not usable");
  return ready;
}

}  // namespace kestrune_bridge
