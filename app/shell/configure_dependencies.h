#pragma once

#include "app/core/di/service_registry.h"
#include "app/core/di/shell_environment.h"

namespace kestrune {

// Fills the registry once at start-up: the shell's own entries (crash service, loading state,
// toasts, route pages), then each feature module in a fixed order (see configure_dependencies.cpp).
// Registration creates nothing except what a module states it starts at once.
void configureDependencies(ServiceRegistry& registry, const ShellEnvironment& environment);

}  // namespace kestrune
