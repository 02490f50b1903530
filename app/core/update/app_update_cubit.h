#pragma once
// The self-updater's state holder: finds the newest release (the backend's release table, then the
// release endpoint), downloads the package for the way the program was installed, checks its
// signature and checksum, stages it beside the installed copy and, when the user agrees, hands over
// to the restart helper (the host program's --apply-update mode) and quits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/state/hydrated_cubit.h"
#include "app/core/update/update_fetch.h"
#include "core/src/cloud/hosted_backend.h"
#include "core/src/update/app_update_state.h"
#include "core/src/update/release_source.h"

namespace kestrune {

// What the updater takes from the process and the build; tests replace parts of it.
struct AppUpdateEnvironment {
  std::string version;           // the running version; default: the build's
  std::string backendAddress;    // default: the build's
  std::string releasePublicKey;  // base64 Ed25519 key; default: the build's
  // The process-wide backend client, or none.
  std::function<std::shared_ptr<HostedBackendClient>()> backend;
  std::function<std::optional<std::string>(const std::string& name)> environment;  // default: getenv
  std::string executablePath;  // default: the running program
  int processId = 0;           // default: this process
  std::string caFile;          // trust only this certificate authority (tests)
  bool allowLoopbackHttp = false;
  std::chrono::milliseconds connectTimeout{8000};
  std::chrono::milliseconds downloadIdleTimeout{30000};
  std::uint64_t maxPackageBytes = 512ull * 1024 * 1024;
  // Where the restart helper leaves its result for the next start; default in the application's folder.
  std::string resultFile;
  // The folder each download gets a private folder in; default: the system's temporary folder.
  std::string downloadFolder;
  // Starts the restart helper detached; default g_spawn_async. Returns the failure, if any.
  std::function<std::optional<std::string>(const std::vector<std::string>& argv)> spawnDetached;
  // Ends the application once the helper runs; default: save pending state and exit(0).
  std::function<void()> quitApplication;
  std::function<std::int64_t()> wallMillis;  // default: the system clock

  // Every unset member filled with its default.
  AppUpdateEnvironment resolved() const;
};

class AppUpdateCubit : public HydratedCubit<AppUpdateState> {
 public:
  explicit AppUpdateCubit(AppUpdateEnvironment environment = {});
  ~AppUpdateCubit() override;

  // Reads the running version and the result of the last installation, then starts a silent check.
  void initialize();
  void checkForUpdates(bool silent = false);
  // Checks that have come to an end (found a version, found none or failed), silent ones too.
  int finishedChecks() const { return finishedChecks_; }
  void downloadAndInstallUpdate(bool autoRestart = false);
  void restartToApplyUpdate();
  void dismissUpdateDialog();
  void setAutoInstallUpdates(bool enabled);
  void close() override;

  // How the running program was installed: an AppImage only when APPIMAGE names a file and the
  // running program lives inside that AppImage's mounted folder (APPDIR); otherwise a tarball.
  InstallKind installKind() const;
  // Whether this build can update itself at all: it has a place to look for releases (the backend
  // or its release endpoint) and the public key a release must be signed with. Without them a
  // check finds nothing and installs nothing.
  bool updatesItself() const;
  // The same for the running build's own address and key, for screens built before the updater.
  static bool buildUpdatesItself();
  static bool updatesItselfWith(std::string_view backendAddress, std::string_view releasePublicKey);

 protected:
  std::optional<AppUpdateState> fromJson(const nlohmann::json& json) override;
  nlohmann::json toJson(const AppUpdateState& state) override;

 private:
  using Config = std::map<std::string, std::string>;
  int finishedChecks_ = 0;
  void emitChange(const AppUpdateStateChange& change);
  // Every request of the updater: its user agent, the answer time-out and the trusted authorities.
  UpdateFetchOptions fetchOptions(std::vector<std::pair<std::string, std::string>> headers,
                                  std::chrono::milliseconds idleTimeout, std::uint64_t maxBytes) const;
  void fetchRemoteConfig(std::function<void(Config)> then);
  // The package address when the release names none; empty when none can be formed.
  std::string fallbackAssetUrl(const Config& config) const;
  void checkEndpoint(bool silent, const Config& config, AppUpdateStatus before);
  void endCheckWithoutSource(bool silent, AppUpdateStatus before);
  void endCheckWithNothingPublished(bool silent, AppUpdateStatus before);
  void handleDiscoveredVersion(const ReleaseCandidate& release, bool silent);
  void startDownload(const std::string& baseUrl, bool autoRestart);
  void fetchCompanions(const std::string& url, const std::string& folder, const std::string& packagePath,
                       const std::string& sha256, bool autoRestart);
  void stage(const std::string& folder, const std::string& packagePath, const std::string& sha256,
             const std::string& checksumText, const std::string& signatureText, bool autoRestart);
  void failDownload(const std::string& message);
  void readLastInstallResult();
  std::function<bool()> aliveCheck() const;

  // An update staged by this run: where it waits and the restart helper's arguments.
  struct StagedPlan {
    std::string container;
    std::string staged;
    std::vector<std::string> argv;
  };

  AppUpdateEnvironment env_;
  std::optional<StagedPlan> staged_;
  std::vector<std::shared_ptr<UpdateFetch>> fetches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool lastInstallFailed_ = false;
  std::vector<std::string> stagedLeftovers_;  // the staged copy's folder and the download folder
};

}  // namespace kestrune
