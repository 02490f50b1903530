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
  // The client's options as a test adjusts them (its stores in the stack's folder, its retry delays).
  using Tune = std::function<void(SupabaseClient::Options&, testing::TempDir& folder)>;
  // `tune` adjusts the client's options, also for newClient().
  explicit AuthStack(StandInBackend* server, Tune tune = {})
      : server_(server), tune_(std::move(tune)) {
    StateStore::install(nullptr);
    std::string error;
    store_ = StateStore::open((folder().path() / "state").string(), &error);
    StateStore::install(store_);
    if (server_) client = newClient();
  }
  // A client as the next run makes it: the same stores in the same folder.
  std::shared_ptr<SupabaseClient> newClient() {
    auto options = cloud_test::standInOptions(*server_, cloud_test::fileStore(folder(), server_->url()));
    if (tune_) tune_(options, folder());
    auto made = SupabaseClient::create(std::move(options));
    if (!made) throw std::runtime_error("client not created");
    return made;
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
  Tune tune_;
  std::unique_ptr<testing::TempDir> dir_;
  std::shared_ptr<StateStore> store_;
};

}  // namespace kestrune::auth_test
