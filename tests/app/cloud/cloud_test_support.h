#pragma once
// Waiting for the backend client's callbacks on the main loop, and clients wired to a stand-in.

#include <memory>
#include <optional>
#include <string>

#include "app/core/cloud/supabase_client.h"
#include "tests/support/main_loop.h"
#include "tests/support/stand_in_backend.h"
#include "tests/support/temp_dir.h"

namespace kestrune::cloud_test {

// Holds the one answer a callback gives.
template <class T>
struct Awaited {
  std::optional<T> value;
  auto callback() {
    return [this](T answer) { value.emplace(std::move(answer)); };
  }
  T& wait(int timeoutMs = kestrune::testing::kWaitDeadlineMs) {
    kestrune::testing::RunMainLoopUntil([&] { return value.has_value(); }, timeoutMs);
    if (!value) throw std::runtime_error("no answer came");
    return *value;
  }
};

inline SupabaseClient::Options standInOptions(const kestrune::testing::StandInBackend& server,
                                              std::shared_ptr<SessionTokenStore> store = nullptr) {
  SupabaseClient::Options options;
  options.url = server.url();
  options.key = kestrune::testing::StandInBackend::kKey;
  options.tokenStore = std::move(store);
  options.requestTimeoutSeconds = 3;
  options.realtime.heartbeatInterval = std::chrono::milliseconds(100);
  options.realtime.joinTimeout = std::chrono::milliseconds(2000);
  options.realtime.reconnectDelays = {std::chrono::milliseconds(20), std::chrono::milliseconds(50)};
  return options;
}

inline std::shared_ptr<SupabaseClient> standInClient(const kestrune::testing::StandInBackend& server,
                                                     std::shared_ptr<SessionTokenStore> store = nullptr) {
  auto client = SupabaseClient::create(standInOptions(server, std::move(store)));
  if (!client) throw std::runtime_error("client not created");
  return client;
}

// A client that keeps the shipped heartbeat and join timeout. For a member that must hear a single
// broadcast while the loop is busy (serving a program, a flood): with the stand-in's tenth-of-a-second
// heartbeat a late answer drops the socket, and a message sent while it reconnects is never heard.
inline SupabaseClient::Options patientStandInOptions(const kestrune::testing::StandInBackend& server) {
  auto options = standInOptions(server);
  options.realtime.heartbeatInterval = RealtimeClient::Options{}.heartbeatInterval;
  options.realtime.joinTimeout = RealtimeClient::Options{}.joinTimeout;
  return options;
}

inline std::shared_ptr<SupabaseClient> patientStandInClient(const kestrune::testing::StandInBackend& server) {
  auto client = SupabaseClient::create(patientStandInOptions(server));
  if (!client) throw std::runtime_error("client not created");
  return client;
}

// A token store on a private file (no keyring).
inline std::shared_ptr<KeyringTokenStore> fileStore(const kestrune::testing::TempDir& dir, const std::string& url) {
  return KeyringTokenStore::create(url, (dir.path() / "data" / "backend_session").string(), false);
}

// Where a sign-out the backend has not confirmed is kept, beside the token store's file.
inline std::shared_ptr<KeyringTokenStore> signOutStore(const kestrune::testing::TempDir& dir, const std::string& url) {
  return KeyringTokenStore::create(url + "#sign-out", (dir.path() / "data" / "backend_session_sign_out").string(), false);
}

// A run that signs in and ends, leaving its session kept in `dir` for the next client.
inline bool signInAndQuit(const kestrune::testing::StandInBackend& server, const kestrune::testing::TempDir& dir,
                          const std::string& email, const std::string& password) {
  auto client = standInClient(server, fileStore(dir, server.url()));
  Awaited<BackendOutcome<BackendSession>> signedIn;
  client->signInWithPassword(email, password, signedIn.callback());
  return signedIn.wait().ok();
}

}  // namespace kestrune::cloud_test
