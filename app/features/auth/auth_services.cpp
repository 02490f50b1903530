/*
 * Tells the registry how to build the account objects, from the datasource up to the session
 * holder. A factory fetches what it needs from the registry when it runs, so asking for AuthCubit
 * pulls in the repository and five of the use cases.
 */
#include "app/features/auth/auth_services.h"

#include "app/core/di/service_registry.h"
#include "app/core/di/use_case.h"
#include "app/features/auth/auth_cubit.h"

namespace kestrune {

void registerAuthServices(ServiceRegistry& registry) {
  registry.registerLazySingleton<SupabaseRpcDatasource>([] { return std::make_shared<SupabaseRpcDatasource>(); });
  // The factory keeps a reference to the registry, so it must not run after the registry is gone.
  registry.registerLazySingleton<AuthRepository>([&registry] {
    return std::make_shared<SupabaseAuthRepository>(registry.get<SupabaseRpcDatasource>());
  });
  registerUseCase<GetCurrentUserProfileUseCase>(registry);
  registerUseCase<UpsertUserProfileUseCase>(registry);
  registerUseCase<SignInWithEmailUseCase>(registry);
  registerUseCase<SignUpWithEmailUseCase>(registry);
  registerUseCase<SignOutUseCase>(registry);
  registry.registerLazySingleton<AuthCubit>([&registry] {
    return std::make_shared<AuthCubit>(registry.get<AuthRepository>(), registry.get<GetCurrentUserProfileUseCase>(),
                                       registry.get<UpsertUserProfileUseCase>(), registry.get<SignInWithEmailUseCase>(),
                                       registry.get<SignUpWithEmailUseCase>(), registry.get<SignOutUseCase>());
  });
}

}  // namespace kestrune
