#pragma once
// Registers the account data layer and the session holder in the service registry (lazy
// singletons, in this order): SupabaseRpcDatasource, AuthRepository, GetCurrentUserProfileUseCase,
// UpsertUserProfileUseCase, SignInWithEmailUseCase, SignUpWithEmailUseCase, SignOutUseCase,
// AuthCubit. The auth module of the shell calls it, after the pairing module and before the
// onboarding module.

namespace kestrune {

class ServiceRegistry;

void registerAuthServices(ServiceRegistry& registry);

}  // namespace kestrune
