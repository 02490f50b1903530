#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with accounts: the backend data source, AuthRepository, five use cases and AuthCubit (which also adds the account to the router's gate).
void registerAuthModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
