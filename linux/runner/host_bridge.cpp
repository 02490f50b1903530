#include "linux/runner/host_bridge.h"

std::shared_ptr<void> CreateHostBridge(std::shared_ptr<kestrune::engine::BinaryMessenger> messenger) {
  (void)messenger;
  return nullptr;  // return std::make_shared<kestrune_bridge::KestruneLinuxBridge>(messenger);
}
