/*
 * Brings up the backend client at start-up and lets the program go on whether or not that works.
 * Control runs from resolving the address and key, through choosing the token stores and creating
 * and installing the client, to a race between the session restore and a timer. Each path ends in
 * the same finishing step, which installs the UI error hook if asked and then calls the caller's
 * completion. The blocking variant wraps this flow by turning the main loop until that completion
 * has run.
 */
#include "app/core/cloud/kestrune_cloud_bootstrap.h"

#include <glib.h>
#include <glibmm/error.h>
#include <glibmm/exceptionhandler.h>

#include <exception>
#include <utility>

#include "app/core/cloud/backend_config.h"
#include "app/core/cloud/supabase_client.h"
#include "app/core/platform/app_paths.h"
#include "app/core/platform/main_loop_source.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

constexpr const char kUiLogDomain[] = "kestrune-ui";

void logSkipped(const std::string& why) {
  g_log(log_domain::kCloud, G_LOG_LEVEL_WARNING, "Supabase.initialize skipped or failed: %s", why.c_str());
}

KestruneCloudBootstrap::CrashServiceProvider& hookProvider() {
  static KestruneCloudBootstrap::CrashServiceProvider provider;
  return provider;
}

// The Glib handler is added once per process, as a second one would stay registered beside the
// first. Later calls only replace the provider, which the handler looks up at each error.
void installUiErrorHook(KestruneCloudBootstrap::CrashServiceProvider crashService) {
  static bool installed = false;
  hookProvider() = std::move(crashService);
  if (installed) return;
  installed = true;
  Glib::add_exception_handler([] {
    std::string text;
    try {
      // Glib calls the handler while the exception is still being handled, so a bare throw raises
      // it again and the clauses below can tell its type. Returning normally counts as handled.
      throw;
    } catch (const std::exception& error) {
      text = error.what();
    } catch (const Glib::Error& error) {
      text = error.what();
    } catch (...) {
      text = "unknown exception";
    }
    KestruneCloudBootstrap::reportUiError(text, std::string("while running a UI callback"), hookProvider());
  });
}

}  // namespace

void KestruneCloudBootstrap::reportUiError(const std::string& error, const std::optional<std::string>& context,
                                           const CrashServiceProvider& crashService) {
  g_printerr("Unhandled error in the user interface%s%s: %s\n", context ? " " : "", context ? context->c_str() : "",
             error.c_str());
  // The text goes in as an argument, never as the format, so a percent sign in an error message is
  // printed as it is.
  g_log(kUiLogDomain, G_LOG_LEVEL_WARNING, "%s", error.c_str());
  if (!crashService) return;
  if (auto service = crashService()) service->recordError(error, {}, context, true);
}

void KestruneCloudBootstrap::initialize(CrashServiceProvider crashService, const std::string& backendUrl,
                                        const std::string& backendKey, std::function<void()> done, Options options) {
  // Shared by all outcomes, so the hook is in place before the caller's completion runs, even
  // without a backend.
  auto finish = [crashService, install = options.installUiErrorHook, done = std::move(done)]() mutable {
    if (install) installUiErrorHook(crashService);
    if (done) done();
  };
  initializeFirebase([] {});
  if (backendUrl.empty() || backendKey.empty()) {
    finish();
    return;
  }

  SupabaseClient::Options clientOptions;
  clientOptions.url = backendUrl;
  clientOptions.key = backendKey;
  clientOptions.tokenStore = options.tokenStore;
  if (!clientOptions.tokenStore || !options.signOutStore) {
    // What the last version kept under names without the address is this address's when it is the
    // build's own (the only one that version knew of unless told otherwise).
    KeyringTokenStore::adoptUnscopedFiles(applicationSupportDir(), backendUrl, buildBackendConfig().url);
  }
  if (!clientOptions.tokenStore) {
    clientOptions.tokenStore = KeyringTokenStore::create(backendUrl, KeyringTokenStore::defaultFallbackFile(backendUrl));
  }
  clientOptions.signOutStore = options.signOutStore;
  if (!clientOptions.signOutStore) {
    // The suffixes keep a pending sign-out apart from the session's token, in the keyring name as
    // well as in the fallback file.
    clientOptions.signOutStore = KeyringTokenStore::create(backendUrl + "#sign-out",
                                                           KeyringTokenStore::defaultFallbackFile(backendUrl) + "_sign_out");
  }
  std::string error;
  auto client = SupabaseClient::create(std::move(clientOptions), &error);
  if (!client) {
    logSkipped(error);
    finish();
    return;
  }
  // The client is in place at once, so holders created during a slow restore hear its outcome.
  SupabaseClient::install(client);

  // Whichever comes first, the restored session or the end of the wait, lets start-up go on.
  struct Race {
    // Set by whichever side comes first; the other then does nothing, which keeps the finishing
    // step to a single run.
    bool settled = false;
    SourceHandle timer;
    std::function<void()> finish;
  };
  auto race = std::make_shared<Race>();
  race->finish = std::move(finish);
  const auto wait = options.initializeTimeout;
  // Armed before the restore starts, so a restore that answers at once finds a timer to cancel.
  // With the default wait, an answer after 2500 ms comes too late: start-up went on at 2000 ms,
  // and the ready callback is not run.
  race->timer = scheduleTimeout(wait, [race, wait] {
    if (!race->settled) {
      race->settled = true;
      logSkipped("timed out after " + std::to_string(wait.count()) + " ms");
      race->finish();
    }
    return false;
  });
  client->initialize([race, ready = std::move(options.onBackendReady)] {
    if (race->settled) return;  // too late for start-up; the client works from now on
    race->settled = true;
    race->timer.reset();
    if (ready) ready();
    race->finish();
  });
}

void runCloudStartup(KestruneCloudBootstrap::CrashServiceProvider crashService, std::function<void()> done,
                     KestruneCloudBootstrap::Options options) {
  const BackendConfig config = resolveBackendConfig();
  KestruneCloudBootstrap::initialize(std::move(crashService), config.url, config.key, std::move(done),
                                     std::move(options));
}

void runCloudStartupAndWait(KestruneCloudBootstrap::CrashServiceProvider crashService,
                            KestruneCloudBootstrap::Options options) {
  bool done = false;
  // Capturing the local flag by reference relies on this function not returning before the flag is
  // set. Without a backend it is already set here and the loop below never turns; otherwise each
  // turn blocks until a source is ready instead of spinning.
  runCloudStartup(std::move(crashService), [&done] { done = true; }, std::move(options));
  GMainContext* context = g_main_context_ref_thread_default();
  while (!done) g_main_context_iteration(context, TRUE);
  g_main_context_unref(context);
}

}  // namespace kestrune
