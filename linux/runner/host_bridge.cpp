/*
 * Builds the bridge on the given messenger; the untyped shared pointer still runs its destructor.
 */
#include "linux/runner/host_bridge.h"

#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"

std::shared_ptr<void> CreateHostBridge(std::shared_ptr<kestrune::engine::BinaryMessenger> messenger) {
  return std::make_shared<kestrune_bridge::KestruneLinuxBridge>(std::move(messenger));
}
