#pragma once
// The whole account stack (client, data source, repository, use cases, AuthCubit) over a stand-in
// backend or none, with a private state store.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/core/storage/state_store.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/auth/auth_repository.h"
#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune::auth_test {

using kestrune::testing::RunMainLoopUntil;
using kestrune::testing::StandInBackend;
using Json = nlohmann::json;

class AuthStack {
 public:
  explicit AuthStack(StandInBackend* server) : server_(server) {
    StateStore::install(nullptr);
    std::string error;
    store_ = StateStore::open((folder().path() / "state").string(), &error);
    StateStore::install(store_);
    if (server_) client = cloud_test::standInClient(*server_, cloud_test::fileStore(folder(), server_->url()));
  }
  ~AuthStack() {
    if (cubit) cubit->close();
    cubit.reset();
    StateStore::install(nullptr);
  }

  // Whether the client said it had restored the kept session (start's restore ran to its end).
  bool restored = false;

  // A fresh holder, as at the start of a run (the client first restores the kept session).
  AuthCubit& start(bool restore = true) {
    restored = false;
    if (client && restore) {
      client->initialize([this] { restored = true; });
      RunMainLoopUntil([&] { return restored; });
    }
    auto provider = [this] { return client; };
    datasource = std::make_shared<SupabaseRpcDatasource>(provider);
    repository = std::make_shared<SupabaseAuthRepository>(datasource, provider);
    cubit = std::make_shared<AuthCubit>(repository, std::make_shared<GetCurrentUserProfileUseCase>(repository),
                                        std::make_shared<UpsertUserProfileUseCase>(repository),
                                        std::make_shared<SignInWithEmailUseCase>(repository),
                                        std::make_shared<SignUpWithEmailUseCase>(repository),
                                        std::make_shared<SignOutUseCase>(repository));
    return *cubit;
  }

  // Runs a flow to its answer.
  bool run(const std::function<void(AuthCubit::Result)>& flow) {
    std::optional<bool> result;
    flow([&](bool ok) { result = ok; });
    RunMainLoopUntil([&] { return result.has_value(); });
    if (!result) throw std::runtime_error("the flow never answered");
    return *result;
  }
  void runDone(const std::function<void(std::function<void()>)>& flow) {
    bool finished = false;
    flow([&] { finished = true; });
    RunMainLoopUntil([&] { return finished; });
  }

  Json stored() {
    store_->flush();
    return store_->read("AuthCubit").value.value_or(Json());
  }
  std::shared_ptr<StateStore> store() { return store_; }
  testing::TempDir& folder() {
    if (!dir_) dir_ = std::make_unique<testing::TempDir>();
    return *dir_;
  }

  std::shared_ptr<SupabaseClient> client;
  std::shared_ptr<SupabaseRpcDatasource> datasource;
  std::shared_ptr<SupabaseAuthRepository> repository;
  std::shared_ptr<AuthCubit> cubit;

 private:
  StandInBackend* server_;
  std::unique_ptr<testing::TempDir> dir_;
  std::shared_ptr<StateStore> store_;
};

}  // namespace kestrune::auth_test
