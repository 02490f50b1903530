#pragma once
// The cloud start-up step, the first one after the UI binding: brings up the process-wide backend
// client when an address and key are configured (waiting at most 2 s for it to restore the kept
// session), starts the first load that needs the backend, and installs the hook that receives every
// error raised inside a UI callback. It never fails: a backend problem is logged and the program
// runs without one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/cloud/session_token_store.h"
#include "core/src/cloud/crashlytics_service.h"

namespace kestrune {

struct CloudBootstrapOptions {
  std::chrono::milliseconds initializeTimeout{2'000};
  // Where the session's refresh token is kept; the desktop keyring (file fallback) when none.
  std::shared_ptr<SessionTokenStore> tokenStore;
  // Where a sign-out the backend has not confirmed is kept; beside the session's when none.
  std::shared_ptr<SessionTokenStore> signOutStore;
  // Runs once the client is up within the wait (the first card-background refresh).
  std::function<void()> onBackendReady;
  bool installUiErrorHook = true;
};

class KestruneCloudBootstrap {
 public:
  // Answers the registry's crash service when it holds one; asked anew at every error.
  using CrashServiceProvider = std::function<std::shared_ptr<CrashlyticsService>()>;

  using Options = CloudBootstrapOptions;

  // `done` runs when start-up may go on: at once without a backend, else when the client is ready
  // or the wait is over.
  static void initialize(CrashServiceProvider crashService, const std::string& backendUrl,
                         const std::string& backendKey, std::function<void()> done, Options options = {});
  static void initializeFirebase(std::function<void()> done) { done(); }

  // What the UI error hook does with one error: print it, log it, and record it as fatal with the
  // crash service when there is one.
  static void reportUiError(const std::string& error, const std::optional<std::string>& context,
                            const CrashServiceProvider& crashService);
};

// The start-up sequence's cloud step: the build's backend address and key with the environment's
// overrides (KESTRUNE_BACKEND_URL, KESTRUNE_BACKEND_KEY).
void runCloudStartup(KestruneCloudBootstrap::CrashServiceProvider crashService, std::function<void()> done,
                     KestruneCloudBootstrap::Options options = {});

// The same step for a start-up sequence that runs its steps one after the other: it turns the main
// loop until the step is done (at most the 2 s wait when the backend is slow), so the loop keeps
// serving while it waits.
void runCloudStartupAndWait(KestruneCloudBootstrap::CrashServiceProvider crashService,
                            KestruneCloudBootstrap::Options options = {});

}  // namespace kestrune
