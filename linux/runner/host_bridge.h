// Creates the host's side of the native bridge on the engine's messenger.
#pragma once

#include <memory>

#include "engine/binary_messenger.h"

// The Linux bridge object (KestruneLinuxBridge). The returned object is destroyed in the
// application's dispose step, which runs the bridge's ordered shutdown.
std::shared_ptr<void> CreateHostBridge(std::shared_ptr<kestrune::engine::BinaryMessenger> messenger);
