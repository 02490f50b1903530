#include "app/features/auth/auth_services.h"

#include "app/core/di/service_registry.h"
#include "app/features/auth/auth_cubit.h"

namespace kestrune {

void registerAuthServices(ServiceRegistry& registry) {
  registry.registerLazySingleton<SupabaseRpcDatasource>([] { return std::make_shared<SupabaseRpcDatasource>(); });
  registry.registerLazySingleton<AuthRepository>([&registry] {
    return std::make_shared<SupabaseAuthRepository>(registry.get<SupabaseRpcDatasource>());
  });
  registry.registerLazySingleton<GetCurrentUserProfileUseCase>(
      [&registry] { return std::make_shared<GetCurrentUserProfileUseCase>(registry.get<AuthRepository>()); });
  registry.registerLazySingleton<UpsertUserProfileUseCase>(
      [&registry] { return std::make_shared<UpsertUserProfileUseCase>(registry.get<AuthRepository>()); });
  registry.registerLazySingleton<SignInWithEmailUseCase>(
      [&registry] { return std::make_shared<SignInWithEmailUseCase>(registry.get<AuthRepository>()); });
  registry.registerLazySingleton<SignUpWithEmailUseCase>(
      [&registry] { return std::make_shared<SignUpWithEmailUseCase>(registry.get<AuthRepository>()); });
  registry.registerLazySingleton<SignOutUseCase>(
      [&registry] { return std::make_shared<SignOutUseCase>(registry.get<AuthRepository>()); });
  registry.registerLazySingleton<AuthCubit>([&registry] {
    return std::make_shared<AuthCubit>(registry.get<AuthRepository>(), registry.get<GetCurrentUserProfileUseCase>(),
                                       registry.get<UpsertUserProfileUseCase>(), registry.get<SignInWithEmailUseCase>(),
                                       registry.get<SignUpWithEmailUseCase>(), registry.get<SignOutUseCase>());
  });
}

}  // namespace kestrune
