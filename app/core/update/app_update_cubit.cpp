/*
 * Drives a self-update from finding a release to starting the helper that swaps it in. A check
 * asks the backend's table first and the release endpoint second; a newer version goes on to the
 * download, then the checksum and signature files, then verification, then unpacking beside the
 * installed copy on a worker thread. Each stage starts the next from its callback, and the status
 * in the emitted state is what keeps checks and downloads from overlapping. Callbacks ask the
 * shared alive flag before they touch the object. A restart runs only the plan that staging left
 * in memory.
 */
#include "app/core/update/app_update_cubit.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/di/app_lifecycle.h"
#include "app/core/platform/app_paths.h"
#include "app/core/storage/state_store.h"
#include "app/core/update/release_package.h"
#include "core/src/common/log_domains.h"
#include "core/src/common/bounded_json.h"
#include "core/src/common/build_info.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr const char kResultFile[] = "update_result.json";
// Checksum and signature files may be at most 65,536 bytes, the release answer at most 1,048,576
// bytes and 32 levels deep.
constexpr std::uint64_t kCompanionMaxBytes = 64 * 1024;
constexpr std::uint64_t kAnswerMaxBytes = 1024 * 1024;
constexpr std::size_t kAnswerMaxDepth = 32;

std::string trimmedValue(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Both ends are inclusive, hence the + 1: for "  v1\n" the first kept index is 2 and the last is
  // 3, so two characters remain. The npos test above covers blank text, which has no last
  // character to find either.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An unopenable file gives nullopt, while an empty one gives an empty string. The size is not
// limited here, so use it only for files known to be small.
std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A JSON answer from outside: strict UTF-8, bounded in size and nesting.
nlohmann::json parseAnswer(const std::string& body) {
  // Bad input leaves this function as an exception; checkEndpoint() catches it and turns its text
  // into the check's failure message.
  if (!g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) {
    throw std::runtime_error("The release answer is not valid UTF-8.");
  }
  auto read = jsonv::readJson<nlohmann::json>(body, {.maxDepth = kAnswerMaxDepth, .maxBytes = kAnswerMaxBytes});
  if (!read) throw std::runtime_error("The release answer cannot be read: " + read.error);
  return std::move(*read.value);
}

// Resolves links so that two paths can be compared as text. When the path does not exist or cannot
// be resolved, it comes back unchanged instead of as an error.
std::string realPath(const std::string& path) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  return error ? path : canonical.string();
}

// Runs `work` on a worker thread and `then` with its result on the main loop.
void runOffLoop(std::function<std::string()> work, std::function<void(std::string)> then) {
  struct Job {
    std::function<std::string()> work;
    std::function<void(std::string)> then;
    std::string result;
  };
  // GTask delivers this callback in the main context that was the thread's default when the task
  // was created, so runOffLoop() has to be called from the main loop's thread for `then` to run
  // there.
  GTask* task = g_task_new(nullptr, nullptr,
                           [](GObject*, GAsyncResult* result, gpointer) {
                             auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
                             job->then(std::move(job->result));
                           },
                           nullptr);
  // The task owns the job and deletes it with its last reference, so both the worker and the
  // callback can use the plain pointer.
  g_task_set_task_data(task, new Job{std::move(work), std::move(then), {}}, [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    // Failures have to come back in the returned string: the caller of this function is C code,
    // which an exception must not cross.
    job->result = job->work();
    // The boolean only signals completion; the real result travels in the job.
    g_task_return_boolean(t, TRUE);
  });
  // This gives up the creator's reference. GLib holds its own until the callback has run.
  g_object_unref(task);
}

// Downloads ask every cache on the way for a fresh copy.
std::vector<std::pair<std::string, std::string>> noCacheHeaders() {
  return {{"cache-control", "no-cache, no-store, must-revalidate"}, {"pragma", "no-cache"}};
}

// Errors are dropped on purpose, so that a cleanup never replaces the failure being reported; a
// path that is already gone is no problem.
void removeAll(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace

// Works on a copy and fills only what is empty, null or, for the process id, not positive, so a
// value the caller set stays as it is.
AppUpdateEnvironment AppUpdateEnvironment::resolved() const {
  AppUpdateEnvironment env = *this;
  if (env.version.empty()) env.version = std::string(buildVersion());
  if (env.backendAddress.empty()) env.backendAddress = std::string(buildBackendAddress());
  if (env.releasePublicKey.empty()) env.releasePublicKey = std::string(buildReleasePublicKey());
  // The client is looked up at each call and may be null, so callers test the result every time
  // instead of keeping it.
  if (!env.backend) env.backend = [] { return HostedBackend::client(); };
  if (!env.environment) {
    env.environment = [](const std::string& name) -> std::optional<std::string> {
      const char* value = std::getenv(name.c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
  // The link is resolved once, at construction. Reading it after the file had been replaced would
  // give a path that Linux marks as deleted.
  if (env.executablePath.empty()) env.executablePath = realPath("/proc/self/exe");
  if (env.processId <= 0) env.processId = static_cast<int>(getpid());
  if (env.resultFile.empty()) env.resultFile = applicationSupportDir() + "/" + kResultFile;
  if (env.downloadFolder.empty()) env.downloadFolder = g_get_tmp_dir();
  if (!env.spawnDetached) {
    env.spawnDetached = [](const std::vector<std::string>& argv) -> std::optional<std::string> {
      // The array borrows the strings in argv, which outlive the call, and must end with a null
      // pointer. The arguments reach the program directly, without a shell, so spaces and quotes
      // need no escaping.
      std::vector<gchar*> args;
      for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
      args.push_back(nullptr);
      GError* error = nullptr;
      // No search-path flag is given, so the first argument has to be a path. Without
      // G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the program through an intermediate process, so
      // there is no child to wait for here.
      if (g_spawn_async(nullptr, args.data(), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                        nullptr, nullptr, &error)) {
        return std::nullopt;
      }
      std::string message = error->message;
      g_clear_error(&error);
      return message;
    };
  }
  if (!env.quitApplication) {
    // The application's own quit (the store flushed, the window torn down in order), never an
    // exit from inside the dialog's button handler.
    env.quitApplication = [] { kestrune::quitApplication(); };
  }
  if (!env.wallMillis) {
    env.wallMillis = [] { return static_cast<std::int64_t>(g_get_real_time() / 1000); };
  }
  return env;
}

// The base class is built before env_ exists, so the state starts with the build's version;
// initialize() later puts the environment's version in its place.
AppUpdateCubit::AppUpdateCubit(AppUpdateEnvironment environment)
    : HydratedCubit(AppUpdateState::initial(std::string(buildVersion())), "AppUpdateCubit"),
      env_(environment.resolved()) {
  // Called here and not from the base constructor, because only now do virtual calls reach this
  // class's fromJson().
  hydrate();
}

AppUpdateCubit::~AppUpdateCubit() { close(); }

void AppUpdateCubit::close() {
  // The destructor calls close() too, so a second call has to do nothing. The flag is cleared
  // before the fetches are cancelled, so a callback that a cancellation sets off returns without
  // touching the state.
  if (isClosed()) return;
  *alive_ = false;
  for (auto& fetch : fetches_) fetch->cancel();
  HydratedCubit::close();
}

std::optional<AppUpdateState> AppUpdateCubit::fromJson(const nlohmann::json& json) {
  // The running version is handed in from the live state, next to the stored JSON.
  return AppUpdateState::fromJson(json, state().currentVersion);
}

nlohmann::json AppUpdateCubit::toJson(const AppUpdateState& state) { return state.toJson(); }

UpdateFetchOptions AppUpdateCubit::fetchOptions(std::vector<std::pair<std::string, std::string>> headers,
                                                std::chrono::milliseconds idleTimeout, std::uint64_t maxBytes) const {
  headers.insert(headers.begin(), {"user-agent", release_names::kUserAgent});
  return {.headers = std::move(headers),
          .connectTimeout = env_.connectTimeout,
          .idleTimeout = idleTimeout,
          .maxBytes = maxBytes,
          .caFile = env_.caFile,
          .allowLoopbackHttp = env_.allowLoopbackHttp};
}

void AppUpdateCubit::emitChange(const AppUpdateStateChange& change) {
  // The failure's own words stay in the log; the screens tell the reason in the user's language.
  if (change.status == AppUpdateStatus::error && change.errorMessage) {
    g_log(log_domain::kApp, G_LOG_LEVEL_MESSAGE, "update failed: %s", change.errorMessage->c_str());
  }
  // Emitting stops once the holder is closed, while the failure above is still logged.
  if (!isClosed()) emit(state().copyWith(change));
}

std::function<bool()> AppUpdateCubit::aliveCheck() const {
  // The lambda holds the flag weakly and does not capture this, so it can be called after the
  // object is destroyed. It answers false both then and after close(). A callback has to ask it
  // before using any member.
  return [alive = std::weak_ptr<bool>(alive_)] {
    auto flag = alive.lock();
    return flag && *flag;
  };
}

bool AppUpdateCubit::updatesItself() const { return updatesItselfWith(env_.backendAddress, env_.releasePublicKey); }

bool AppUpdateCubit::buildUpdatesItself() { return updatesItselfWith(buildBackendAddress(), buildReleasePublicKey()); }

bool AppUpdateCubit::updatesItselfWith(std::string_view backendAddress, std::string_view releasePublicKey) {
  // Both parts are needed: an address with an empty key gives false, and so does a key without an
  // address that yields an endpoint.
  return !releaseEndpointUrl(backendAddress).empty() && !releasePublicKey.empty();
}

InstallKind AppUpdateCubit::installKind() const {
  const auto image = env_.environment("APPIMAGE");
  if (!image || trimmedValue(*image).empty()) return InstallKind::tarball;
  // APPIMAGE is inherited by every program an AppImage starts; it names this program only when
  // this program runs from that AppImage's mounted folder.
  const auto appDir = env_.environment("APPDIR");
  std::error_code error;
  if (!appDir || trimmedValue(*appDir).empty() || !fs::is_regular_file(trimmedValue(*image), error)) return InstallKind::tarball;
  // The closing slash keeps a sibling folder from matching: with APPDIR /tmp/m1 the prefix is
  // /tmp/m1/, which fits /tmp/m1/usr/bin/app but not /tmp/m10/usr/bin/app. Both sides are resolved
  // first, so a link in either path does not spoil the comparison.
  const std::string mount = realPath(trimmedValue(*appDir)) + "/";
  return realPath(env_.executablePath).rfind(mount, 0) == 0 ? InstallKind::appImage : InstallKind::tarball;
}

void AppUpdateCubit::initialize() {
  const std::string version = trimmedValue(env_.version);
  // A blank version leaves the one from the constructor in place. This comes before the check
  // because the check compares releases with currentVersion.
  if (!version.empty()) emitChange({.currentVersion = version});
  readLastInstallResult();
  // After a failed installation the failure stays on show; the user starts the next try.
  if (!lastInstallFailed_) checkForUpdates(true);
}

void AppUpdateCubit::readLastInstallResult() {
  const auto text = readSmallFile(env_.resultFile);
  if (!text) return;
  // Deleted before it is parsed, so a result is reported at one start only, and unreadable text
  // does not come back at the next.
  g_unlink(env_.resultFile.c_str());
  const auto result = updateInstallResultFromText(*text);
  if (!result || result->applied) return;
  lastInstallFailed_ = true;
  emitChange({.status = AppUpdateStatus::error,
              .errorMessage = "The update to v" + result->version + " was not installed: " + result->message});
}

// Hands `then` the known, non-blank settings from the backend's table. With no backend, or a
// failed query, it passes an empty map, so missing settings are never an error.
void AppUpdateCubit::fetchRemoteConfig(std::function<void(Config)> then) {
  auto backend = env_.backend();
  if (!backend) {
    // Here `then` runs before fetchRemoteConfig() returns, so callers must have finished their own
    // state changes before the call.
    then({});
    return;
  }
  backend->select({.table = release_names::kConfigTable},
                  [then = std::move(then)](BackendResult<std::vector<BackendRow>> rows) {
                    Config config;
                    if (rows) {
                      const auto& keys = remoteUpdateConfigKeys();
                      for (const auto& row : *rows.value) {
                        if (!row.is_object() || !row.contains("key") || !row["key"].is_string()) continue;
                        const std::string key = row["key"].get<std::string>();
                        // Keys outside the known list are ignored, and so are rows of the wrong
                        // shape.
                        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
                        if (!row.contains("value") || !row["value"].is_string()) continue;
                        const std::string value = trimmedValue(row["value"].get<std::string>());
                        // Blank values are not stored, so finding a key means having a usable
                        // value. If a key occurs twice, the later row wins.
                        if (!value.empty()) config[key] = value;
                      }
                    }
                    then(std::move(config));
                  });
}

// Tries three sources in order: the configured override for this install kind, the live client's
// public address, and an address formed from the backend address alone.
std::string AppUpdateCubit::fallbackAssetUrl(const Config& config) const {
  const InstallKind kind = installKind();
  if (auto it = config.find(tarballOverrideKey(kind)); it != config.end()) return it->second;
  const std::string path = std::string(release_names::kStorageFolder) + releaseAssetName(kind);
  if (auto backend = env_.backend()) return backend->publicUrl(release_names::kStorageBucket, path);
  return storagePublicUrl(env_.backendAddress, release_names::kStorageBucket, path);
}

void AppUpdateCubit::checkForUpdates(bool silent) {
  // Taken before the status turns to checking, and passed along the whole check, so that a check
  // that finds nothing can put the earlier status back.
  const AppUpdateStatus before = state().status;
  if (before == AppUpdateStatus::checking || before == AppUpdateStatus::downloading || before == AppUpdateStatus::installing) {
    return;
  }
  // A silent check leaves the status alone, so screens show nothing until it has a result.
  if (!silent) emitChange({.status = AppUpdateStatus::checking, .clearError = true});
  auto alive = aliveCheck();
  fetchRemoteConfig([this, alive, silent, before](Config config) {
    if (!alive()) return;
    auto backend = env_.backend();
    if (!backend) {
      checkEndpoint(silent, config, before);
      return;
    }
    BackendSelectQuery query{.table = release_names::kReleaseTable,
                             .equalsColumn = "is_latest",
                             .equalsValue = true,
                             .orderBy = {{.column = "published_at", .descending = true, .nullsLast = true}}};
    backend->select(query, [this, alive, silent, before, config](BackendResult<std::vector<BackendRow>> rows) {
      if (!alive()) return;
      // A failed query, an empty table and a row that yields no release all fall through to the
      // endpoint.
      if (rows && !rows.value->empty()) {
        if (auto release = releaseFromTableRow(rows.value->front(), installKind())) {
          // This address can be empty; downloadAndInstallUpdate() treats an empty one as missing
          // and reads the settings again.
          if (!release->downloadUrl) release->downloadUrl = fallbackAssetUrl(config);
          handleDiscoveredVersion(*release, silent);
          return;
        }
      }
      checkEndpoint(silent, config, before);
    });
  });
}

void AppUpdateCubit::checkEndpoint(bool silent, const Config& config, AppUpdateStatus before) {
  std::string endpoint;
  if (auto it = config.find(release_names::kEndpointKey); it != config.end()) endpoint = it->second;
  // The configured endpoint goes before the one derived from the backend address.
  if (endpoint.empty()) endpoint = releaseEndpointUrl(env_.backendAddress);
  if (endpoint.empty()) {
    endCheckWithoutSource(silent, before);
    return;
  }
  // The connect time-out, 8 seconds by default, also limits idle waiting here; the longer one is
  // for downloads.
  auto options = fetchOptions({{"accept", "application/vnd.github+json"}}, env_.connectTimeout, kAnswerMaxBytes);
  auto alive = aliveCheck();
  fetches_.push_back(UpdateFetch::start(endpoint, std::move(options), nullptr,
                                        [this, alive, silent, before, config](UpdateFetchResult result) {
    if (!alive()) return;
    // Drops the fetches that nothing but this list still holds. Those still running have another
    // owner and stay, so close() can cancel them.
    std::erase_if(fetches_, [](const auto& fetch) { return fetch.use_count() == 1; });
    auto fail = [&](const std::string& message) {
      // A silent check that fails is counted but leaves the state as it was.
      ++finishedChecks_;
      if (!silent) emitChange({.status = AppUpdateStatus::error, .errorMessage = message});
    };
    if (result.error) return fail(*result.error);
    if (result.status != 200) return fail("HTTP " + std::to_string(result.status));
    std::optional<ReleaseCandidate> release;
    try {
      const nlohmann::json answer = parseAnswer(result.body);
      if (!answer.is_object()) return fail("The release answer is not a release.");
      release = releaseFromEndpointAnswer(answer, installKind());
    } catch (const std::exception& error) {
      return fail(error.what());
    }
    // The source answered and names no release: nothing newer is published.
    if (!release) return endCheckWithNothingPublished(silent, before);
    if (!release->downloadUrl) {
      release->downloadUrl = fallbackAssetUrl(config);
      if (release->downloadUrl->empty()) return fail("No download address for the update package.");
    }
    handleDiscoveredVersion(*release, silent);
  }));
}

void AppUpdateCubit::endCheckWithoutSource(bool silent, AppUpdateStatus before) {
  ++finishedChecks_;
  // A build without a release source: a user's check goes back to where it started, so it never
  // stays in checking (an earlier failure, whose text the check cleared, goes back to idle); idle
  // after a user's check is what tells the screens that there was nowhere to look.
  if (!silent && state().status == AppUpdateStatus::checking) {
    emitChange({.status = before == AppUpdateStatus::error ? AppUpdateStatus::idle : before});
  }
}

void AppUpdateCubit::endCheckWithNothingPublished(bool silent, AppUpdateStatus before) {
  if (isClosed()) return;
  ++finishedChecks_;
  // An update found or staged earlier stays on offer.
  const AppUpdateStatus now = silent ? state().status : before;
  if (now == AppUpdateStatus::updateAvailable || now == AppUpdateStatus::readyToRestart) {
    if (state().status == AppUpdateStatus::checking) emitChange({.status = before});
    return;
  }
  emitChange({.status = AppUpdateStatus::upToDate, .clearError = true});
}

void AppUpdateCubit::handleDiscoveredVersion(const ReleaseCandidate& release, bool silent) {
  if (isClosed()) return;
  ++finishedChecks_;
  // Notes and address are taken as found, also when the release names none.
  auto withRelease = [&](AppUpdateState next) {
    // Assigned directly, so an empty optional replaces the notes or address of an earlier release.
    next.releaseNotes = release.notes;
    next.downloadUrl = release.downloadUrl;
    return next;
  };
  if (!isNewerVersion(release.version, state().currentVersion)) {
    emit(withRelease(state().copyWith({.status = AppUpdateStatus::upToDate, .latestVersion = release.version, .clearError = true})));
    return;
  }
  const AppUpdateState& now = state();
  // When a silent check finds the version that is already staged, the staged copy is kept. Going
  // on would announce it again, and the download that may follow deletes it.
  if (now.status == AppUpdateStatus::readyToRestart && now.stagedScriptPath && now.latestVersion == release.version) {
    if (!silent) emitChange({.clearDismissed = true});
    return;
  }
  // Only a user's check takes back an earlier dismissal; a silent one leaves it standing.
  emit(withRelease(state().copyWith({.status = AppUpdateStatus::updateAvailable, .latestVersion = release.version,
                                     .clearDismissed = !silent, .clearError = true})));
  // With automatic installation off, a silent find stops at updateAvailable. Passing false means
  // that the download ends at readyToRestart and waits for the user.
  if (state().autoInstallUpdates || !silent) downloadAndInstallUpdate(false);
}

void AppUpdateCubit::downloadAndInstallUpdate(bool autoRestart) {
  const AppUpdateState& now = state();
  if (now.status == AppUpdateStatus::readyToRestart && now.stagedScriptPath) {
    if (autoRestart) restartToApplyUpdate();
    return;
  }
  if (now.status == AppUpdateStatus::downloading || now.status == AppUpdateStatus::installing) return;
  // Emitted before any request starts, so a second call stops at the guard above. The 0.02 equals
  // the lower bound of the progress callback, so the bar does not move back when the first bytes
  // arrive.
  emitChange({.status = AppUpdateStatus::downloading, .downloadProgress = 0.02, .clearStagedScript = true, .clearError = true});
  if (now.downloadUrl && !now.downloadUrl->empty()) {
    startDownload(*now.downloadUrl, autoRestart);
    return;
  }
  auto alive = aliveCheck();
  fetchRemoteConfig([this, alive, autoRestart](Config config) {
    if (!alive()) return;
    const std::string url = fallbackAssetUrl(config);
    if (url.empty()) return failDownload("No download address for the update package.");
    startDownload(url, autoRestart);
  });
}

void AppUpdateCubit::startDownload(const std::string& baseUrl, bool autoRestart) {
  // The companion files' addresses are later built from this same address, query included.
  const std::string url = withCacheBustingQuery(baseUrl, state().latestVersion.value_or(""), env_.wallMillis());
  // A new download replaces an update staged earlier in this run (a user's check finds it again).
  removeAll(std::exchange(stagedLeftovers_, {}));
  staged_.reset();
  std::string folder = env_.downloadFolder + "/kestrune-update-XXXXXX";
  // The call writes the generated name over the X's in `folder`, so the string must be writable
  // and holds the real path afterwards. Mode 0700 keeps other users out.
  if (g_mkdtemp_full(folder.data(), 0700) == nullptr) {
    return failDownload(std::string("No temporary folder for the download: ") + std::strerror(errno));
  }
  const std::string packagePath = folder + "/" + downloadFileName(installKind());
  auto options = fetchOptions(noCacheHeaders(), env_.downloadIdleTimeout, env_.maxPackageBytes);
  options.targetFile = packagePath;
  auto alive = aliveCheck();
  auto progress = [this, alive](std::uint64_t received, std::uint64_t total) {
    // A total of zero means no fraction can be formed, so the bar stays where it is.
    if (!alive() || total == 0) return;
    // Held between 0.02 and 0.94 to leave room for the later steps: 50 of 200 bytes give 0.25, 1
    // of 200 is raised to 0.02, and 200 of 200 gives 0.94. The companions then show 0.97 and a
    // staged update 1.0.
    const double fraction = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.02, 0.94);
    emitChange({.downloadProgress = fraction});
  };
  fetches_.push_back(UpdateFetch::start(url, std::move(options), progress,
                                        [this, alive, url, folder, packagePath, autoRestart](UpdateFetchResult result) {
    if (!alive()) return;
    auto failHere = [&](const std::string& message) {
      removeAll({folder});
      failDownload(message);
    };
    if (result.error) return failHere(*result.error);
    if (result.status != 200) return failHere("Download failed with HTTP " + std::to_string(result.status));
    emitChange({.downloadProgress = 0.97});
    fetchCompanions(url, folder, packagePath, result.sha256, autoRestart);
  }));
}

void AppUpdateCubit::fetchCompanions(const std::string& url, const std::string& folder, const std::string& packagePath,
                                     const std::string& sha256, bool autoRestart) {
  struct Companions {
    std::optional<std::string> checksum;
    std::optional<std::string> signature;
    std::optional<std::string> failure;
    // Counts the answers still due. The first brings it to 1 and returns; the second brings it to
    // 0 and continues, whichever file came first.
    int pending = 2;
  };
  auto companions = std::make_shared<Companions>();
  auto alive = aliveCheck();
  auto fetchOne = [&](const char* suffix, std::optional<std::string> Companions::*slot) {
    auto options = fetchOptions(noCacheHeaders(), env_.downloadIdleTimeout, kCompanionMaxBytes);
    const std::string address = companionUrl(url, suffix);
    fetches_.push_back(UpdateFetch::start(address, std::move(options), nullptr,
                                          [=, this](UpdateFetchResult result) {
      if (!alive()) return;
      if (result.error) {
        // `suffix + 1` skips the suffix's first character for the message. If both files fail, the
        // later failure is the one reported.
        companions->failure = "The update package's " + std::string(suffix + 1) + " file could not be fetched: " + *result.error;
      } else if (result.status != 200) {
        companions->failure = "The update package's " + std::string(suffix + 1) + " file could not be fetched (HTTP " +
                              std::to_string(result.status) + ").";
      } else {
        (*companions).*slot = std::move(result.body);
      }
      if (--companions->pending > 0) return;
      std::erase_if(fetches_, [](const auto& fetch) { return fetch.use_count() == 1; });
      // Judged only after both answers, so the folder is removed and the failure reported once.
      // With no failure both slots are filled, which is what makes the two dereferences below
      // valid.
      if (companions->failure) {
        removeAll({folder});
        return failDownload(*companions->failure);
      }
      stage(folder, packagePath, sha256, *companions->checksum, *companions->signature, autoRestart);
    }));
  };
  fetchOne(release_names::kChecksumSuffix, &Companions::checksum);
  fetchOne(release_names::kSignatureSuffix, &Companions::signature);
}

void AppUpdateCubit::stage(const std::string& folder, const std::string& packagePath, const std::string& sha256,
                           const std::string& checksumText, const std::string& signatureText, bool autoRestart) {
  const InstallKind kind = installKind();
  // Comes before any unpacking, so a refused package is deleted without its contents being opened.
  const auto verified = verifyReleasePackage(
      sha256, checksumText, signatureText, env_.releasePublicKey,
      {.offeredVersion = state().latestVersion.value_or(""), .runningVersion = state().currentVersion, .kind = kind});
  if (!verified.release) {
    removeAll({folder});
    return failDownload(verified.refusal);
  }
  const std::string signedVersion = verified.release->version;
  // One limit, 512 MiB by default, bounds both the download and its unpacked size.
  const std::uint64_t maxUnpacked = env_.maxPackageBytes;
  const std::string executable = realPath(env_.executablePath);
  // The dereference holds because installKind() gives appImage only when APPIMAGE is set.
  // Resolving it makes the target the real file, not a link to it.
  const std::string appImage = kind == InstallKind::appImage ? realPath(trimmedValue(*env_.environment("APPIMAGE"))) : "";
  const std::string version = state().latestVersion.value_or("");
  const int processId = env_.processId;
  const std::string resultFile = env_.resultFile;
  // Shared by the worker, which fills it, and the callback, which reads it after the worker has
  // ended, so no lock is needed.
  auto plan = std::make_shared<StagedPlan>();
  // Unpacking and copying run off the main loop; they touch no state of this holder.
  auto work = [=]() -> std::string {
    // The staged copy goes next to what it replaces, so that one rename on the same file system
    // puts it in place; making that folder first also proves the location is writable.
    const std::string target = kind == InstallKind::appImage ? appImage : fs::path(executable).parent_path().string();
    // A folder swapped whole must be the program's own, not one it shares with other files.
    if (kind == InstallKind::tarball) {
      if (auto refusal = installFolderRefusal(target)) return *refusal;
    }
    // The target is a file for an AppImage and a folder for a tarball; its parent is used in both
    // cases. For a program at /opt/app/bin1 the target is /opt/app and the container is made in
    // /opt.
    const std::string pattern = fs::path(target).parent_path().string() + "/.kestrune-update-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (g_mkdtemp_full(buffer.data(), 0700) == nullptr) {
      return "The update cannot be installed: " + fs::path(target).parent_path().string() + " is not writable (" +
             std::strerror(errno) + ").";
    }
    const std::string container = buffer.data();
    plan->container = container;
    std::string staged;
    std::string helper;
    std::string launch;
    if (kind == InstallKind::appImage) {
      staged = container + "/" + fs::path(target).filename().string();
      std::error_code error;
      fs::copy_file(packagePath, staged, error);
      // The mode is set only if the copy succeeded, so the message below takes errno only when the
      // copy itself reported no error.
      if (error || g_chmod(staged.c_str(), 0755) != 0) {
        removeAll({container});
        return "The update could not be staged: " + (error ? error.message() : std::string(std::strerror(errno)));
      }
      helper = staged;  // the running AppImage's own files vanish when it exits
      launch = target;
    } else {
      if (auto failure = extractReleaseArchive(packagePath, container, maxUnpacked)) {
        removeAll({container});
        return *failure;
      }
      auto root = findReleasePayloadRoot(container);
      if (!root) {
        removeAll({container});
        return "Linux update archive does not contain kestrune_desktop binary.";
      }
      // Compares the unpacked files with the version that was verified, not with the one the
      // release source offered.
      if (auto refusal = unpackedVersionRefusal(*root, signedVersion)) {
        removeAll({container});
        return *refusal;
      }
      // The same test that the installed folder passed above. This folder will take its place, and
      // the next update would run the test on it.
      if (installFolderRefusal(*root)) {
        removeAll({container});
        return "The update package does not list its own files (" + std::string(kBundleContentsFile) + ").";
      }
      g_chmod(root->c_str(), 0755);
      staged = *root;
      // The installed program acts as the helper, while `launch` is the path the new program will
      // have after the swap, not its path in the container.
      helper = executable;
      launch = target + "/" + fs::path(executable).filename().string();
    }
    // The plan stays in memory: Restart Now runs exactly these arguments, made here.
    plan->staged = staged;
    // The result path is the file that readLastInstallResult() reads at a later start. Both
    // temporary folders are named for cleanup, as this process will have quit by then.
    plan->argv = {helper,    "--apply-update", "--pid",    std::to_string(processId), "--staged",  staged,    "--target",
                  target,    "--launch",       launch,     "--version",               version,     "--result", resultFile,
                  "--cleanup", container,      "--cleanup", folder};
    return {};
  };
  auto alive = aliveCheck();
  runOffLoop(work, [this, alive, folder, plan, autoRestart](std::string failure) {
    if (!alive()) {
      return;
    }
    if (!failure.empty()) {
      // Only the download folder is left to remove: each failing branch of the worker has already
      // removed its own container.
      removeAll({folder});
      return failDownload(failure);
    }
    // Recorded only once staging has succeeded, so that the next download can delete both folders.
    stagedLeftovers_ = {plan->container, folder};
    staged_ = *plan;
    emitChange({.status = AppUpdateStatus::readyToRestart,
                .downloadProgress = 1.0,
                .stagedScriptPath = plan->staged,
                .clearError = true});
    if (autoRestart) restartToApplyUpdate();
  });
}

void AppUpdateCubit::failDownload(const std::string& message) {
  emitChange({.status = AppUpdateStatus::error, .errorMessage = message});
}

void AppUpdateCubit::restartToApplyUpdate() {
  // Only a plan this run made, for the update it staged, and only while the staged copy is still
  // there and still this user's: then the helper is this program itself (or the verified new
  // AppImage) with the arguments made at staging.
  std::vector<std::string> argv;
  if (staged_ && state().stagedScriptPath == staged_->staged) {
    struct stat info {};
    // lstat() does not follow links, so a link put in place of the staged copy is neither a folder
    // nor a regular file and is turned down.
    if (lstat(staged_->staged.c_str(), &info) == 0 && info.st_uid == getuid() &&
        (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
      argv = staged_->argv;
    }
  }
  if (argv.empty()) {
    // The staged update is gone (or was never staged by this run): fetch it again.
    staged_.reset();
    // The status has to leave readyToRestart first; otherwise downloadAndInstallUpdate(true) would
    // call straight back here, and the two would call each other without end.
    if (state().status == AppUpdateStatus::readyToRestart) emitChange({.status = AppUpdateStatus::updateAvailable, .clearStagedScript = true});
    downloadAndInstallUpdate(true);
    return;
  }
  emitChange({.status = AppUpdateStatus::installing, .downloadProgress = 1.0});
  // An empty optional means that the helper has started. On a failure the application keeps
  // running and shows the error, so quitting comes last.
  if (auto failure = env_.spawnDetached(argv)) {
    emitChange({.status = AppUpdateStatus::error, .errorMessage = "The update could not be started: " + *failure});
    return;
  }
  env_.quitApplication();
}

void AppUpdateCubit::dismissUpdateDialog() {
  // Stores the version and not a flag, so the dismissal is tied to that release.
  if (state().latestVersion) emitChange({.dismissedVersion = *state().latestVersion});
}

void AppUpdateCubit::setAutoInstallUpdates(bool enabled) {
  emitChange({.autoInstallUpdates = enabled});
  // Turning the setting on starts an update that is already waiting; turning it off does not stop
  // a download under way.
  if (enabled && state().status == AppUpdateStatus::updateAvailable) downloadAndInstallUpdate(false);
}

}  // namespace kestrune
