// Creates the host's side of the native bridge on the engine's messenger.
#pragma once

#include <memory>

#include "engine/binary_messenger.h"

// The Linux bridge object (KestruneLinuxBridge) once it lands; until then null, and the host
// serves no bridge channels. The returned object is destroyed in the application's dispose step.
std::shared_ptr<void> CreateHostBridge(std::shared_ptr<kestrune::engine::BinaryMessenger> messenger);
