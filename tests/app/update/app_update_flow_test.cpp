// The updater against a real HTTPS server on 127.0.0.1 (certificate authority made for the run),
// real files in a temporary install folder and the host program's real restart helper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/core/storage/state_store.h"
#include "app/core/update/app_update_cubit.h"
#include "app/core/update/release_package.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using testing::TarMember;

constexpr const char kPackagePath[] = "/dl/Kestrune-Linux-Portable-x64.tar.gz";
constexpr const char kEndpointPath[] = "/functions/v1/desktop-update";

// Gives the id of a process that has already ended and been collected, so a restart helper told to
// wait for it has nothing to wait for. The child leaves through _exit, which skips the exit
// handlers and buffered output it inherited from the test program.
int deadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Files below `folder` with their contents, to see that a refused update changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The map sorts by relative path, so two snapshots compare equal whatever order the directory is
  // walked in. Folders are entered as well, which makes a stray empty folder show up as a
  // difference.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? testing::readFile(entry.path()) : "<dir>";
  }
  return files;
}

// Builds the smallest package the updater accepts as version 1.2.0: the program, the list of what
// the bundle holds, and the version file. The version file must stay last, because tests alter it
// through back(). The program is a script that writes to `launchMarker`, so the marker's absence
// shows it was not started.
std::vector<TarMember> newVersionMembers(const std::string& launchMarker) {
  return {{.name = "kestrune-desktop-1.2.0/", .kind = TarMember::Kind::folder, .mode = 0755},
          {.name = "kestrune-desktop-1.2.0/kestrune_desktop",
           .contents = "#!/bin/sh\necho started > '" + launchMarker + "'\n",
           .mode = 0755},
          {.name = "kestrune-desktop-1.2.0/data/", .kind = TarMember::Kind::folder, .mode = 0755},
          {.name = "kestrune-desktop-1.2.0/data/bundle_contents", .contents = "kestrune_desktop\ndata\n"},
          {.name = "kestrune-desktop-1.2.0/data/version", .contents = "1.2.0\n"}};
}

// Holds one installed copy in a temporary folder, the local release server and the cubit under
// test. Member order matters: the certificates are made inside tmp_ and the server is built from
// them, so tmp_ is declared first and destroyed last. The environment's callbacks point back into
// the fixture, which is why the cubit must be gone before the other members are.
class UpdaterFlowTest : public ::testing::Test {
 protected:
  UpdaterFlowTest() : certificates_(tmp_.path().string()), server_(certificates_) {
    // The store left by an earlier test is dropped before a new one is opened in this test's own
    // folder, so saved settings do not pass from one test to the next.
    StateStore::install(nullptr);
    std::string error;
    StateStore::install(StateStore::open((tmp_.path() / "state").string(), &error));
    install_ = tmp_.path() / "opt" / "kestrune";
    fs::create_directories(install_);
    testing::writeFile(program(), "old program\n", 0755);
    testing::writeFile((install_ / "old.txt").string(), "old\n");
    fs::create_directories(install_ / "data");
    fs::create_directories(downloads());
    // This list decides whether the folder counts as the program's own: a file beside the program
    // that it does not name makes an update refuse. It names old.txt, which exists, and lib, which
    // does not yet, so a listed entry may be absent.
    testing::writeFile((install_ / "data" / "bundle_contents").string(), "kestrune_desktop\nold.txt\nlib\ndata\n");
  }
  // The cubit goes first, then the main loop runs out whatever it had queued while the fixture's
  // members still exist. The store is removed last, when nothing queued can still ask for it.
  ~UpdaterFlowTest() override {
    cubit_.reset();
    testing::DrainMainLoop();
    StateStore::install(nullptr);
  }

  std::string program() const { return (install_ / "kestrune_desktop").string(); }
  // Where this test's downloads are made (each in a folder of its own), removed with the test.
  fs::path downloads() const { return tmp_.path() / "downloads"; }

  // Makes a fresh environment for a cubit; a test changes the fields it cares about and passes it
  // to start(). The backend and variable callbacks read the fixture at the moment they are called,
  // so a test may set backend_ or variables_ before or after this call.
  AppUpdateEnvironment environment() {
    AppUpdateEnvironment e;
    // Release 1.2.0, which most tests offer, is newer than this, while 1.1.28 itself and 1.0.0
    // must be turned down.
    e.version = "1.1.28";
    e.backendAddress = server_.base();
    e.releasePublicKey = keys_.publicKeyBase64;
    e.backend = [this] { return backend_; };
    e.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto it = variables_.find(name);
      if (it == variables_.end()) return std::nullopt;
      return it->second;
    };
    e.executablePath = program();
    e.processId = deadProcessId();
    e.caFile = certificates_.caFile;
    // Bounds on waits that end when the local server answers; a loaded machine (sanitizers, many
    // test programs at once) can take seconds. The stalled-download test sets its own.
    e.connectTimeout = std::chrono::seconds(30);
    e.downloadIdleTimeout = std::chrono::seconds(10);
    e.resultFile = (tmp_.path() / "update_result.json").string();
    e.downloadFolder = downloads().string();
    // The command is recorded instead of run. Returning no error lets the restart carry on to
    // quitApplication, so a test can check the arguments and the quit count without a helper
    // touching the files.
    e.spawnDetached = [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      spawned_.push_back(argv);
      return std::nullopt;
    };
    e.quitApplication = [this] { ++quits_; };
    // A fixed clock makes the download's cache query predictable: it ends in t=1234.
    e.wallMillis = [] { return std::int64_t{1234}; };
    return e;
  }

  // Replaces the fixture's cubit and starts a new recording of its states. The old cubit is
  // destroyed here, so a reference returned by an earlier start() must not be used afterwards. The
  // record is cleared before listening, which keeps the states of two cubits apart.
  AppUpdateCubit& start(AppUpdateEnvironment e) {
    cubit_ = std::make_unique<AppUpdateCubit>(std::move(e));
    states_.clear();
    subscription_ = cubit_->listen([this](const AppUpdateState& s) { states_.push_back(s); });
    return *cubit_;
  }
  AppUpdateCubit& start() { return start(environment()); }

  // Waits for one of `statuses`, then lets the listeners hear of every state emitted so far.
  bool waitFor(std::initializer_list<AppUpdateStatus> statuses) {
    // The status is read straight from the cubit, but states_ is filled by the listener, which can
    // run later. The two can therefore differ until the loop is drained.
    const bool reached = testing::RunMainLoopUntil([&] {
      return std::find(statuses.begin(), statuses.end(), cubit_->state().status) != statuses.end();
    });
    testing::DrainMainLoop();
    return reached;
  }
  // Waits until every fetch has settled: the status leaves the busy steps.
  bool settle() {
    // Idle counts as settled, so this suits a check the user started, which shows `checking` at
    // once. A silent check leaves the status at idle while it works, and this would return too
    // early; tests of silent checks wait for something else.
    return waitFor({AppUpdateStatus::idle, AppUpdateStatus::upToDate, AppUpdateStatus::updateAvailable,
                    AppUpdateStatus::readyToRestart, AppUpdateStatus::error});
  }

  std::vector<AppUpdateStatus> statuses() const {
    // Neighbouring repeats are merged, because a download emits many states with the same status.
    // Progress of 0.02, 0.5 and 0.94 gives one `downloading` entry, while a status that comes back
    // after another one is listed again.
    std::vector<AppUpdateStatus> seen;
    for (const auto& s : states_) {
      if (seen.empty() || seen.back() != s.status) seen.push_back(s.status);
    }
    return seen;
  }
  std::vector<double> progresses() const {
    // Takes the bar's values from the download up to the ready state, each run of equal values
    // once. Other statuses are skipped so that their progress does not mix in.
    std::vector<double> seen;
    for (const auto& s : states_) {
      if (s.status != AppUpdateStatus::downloading && s.status != AppUpdateStatus::readyToRestart) continue;
      if (seen.empty() || seen.back() != s.downloadProgress) seen.push_back(s.downloadProgress);
    }
    return seen;
  }

  void serveEndpoint(const std::string& tag, const std::string& assetUrl) {
    // The spaces and the line break around the notes are deliberate: the state must show them
    // trimmed, as "What is new". An empty `assetUrl` publishes a release with no assets, which
    // sends the updater to its fallback address.
    nlohmann::json answer = {{"tag_name", tag}, {"body", " What is new \n"}, {"assets", nlohmann::json::array()}};
    if (!assetUrl.empty()) {
      answer["assets"].push_back({{"name", "Kestrune-Linux-Portable-x64.tar.gz"}, {"browser_download_url", assetUrl}});
    }
    server_.serve(kEndpointPath, {.body = answer.dump()});
  }
  void servePackage(const std::vector<TarMember>& members) {
    // Publishes a package with a matching checksum text and signature. Tests that need one of them
    // wrong call this first and overwrite or remove that one answer afterwards.
    testing::publishPackage(server_, kPackagePath, testing::makeTarball(members), keys_);
  }
  // Leftovers of staging next to the install folder.
  std::vector<std::string> stagingFolders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(install_.parent_path())) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The folders
      // are looked for beside the install folder, not inside it, and the name behind the prefix
      // differs from one staging to the next.
      if (entry.path().filename().string().rfind(".kestrune-update-", 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }

  testing::TempDir tmp_;
  testing::TestCertificates certificates_;
  ReleaseServer server_;
  testing::ReleaseKeys keys_;
  fs::path install_;
  // Null means the build has no backend client, and the updater then looks for releases at the
  // endpoint alone.
  std::shared_ptr<testing::FakeHostedBackend> backend_;
  std::map<std::string, std::string> variables_;
  std::vector<std::vector<std::string>> spawned_;
  int quits_ = 0;
  std::unique_ptr<AppUpdateCubit> cubit_;
  std::vector<AppUpdateState> states_;
  StreamSubscription subscription_;
};

// The whole road: a package made by scripts/package.sh from a bundle, found through the release
// endpoint, downloaded, verified, staged, and put in place by the real restart helper (the host
// program's --apply-update mode) once the "running" process is gone.
TEST_F(UpdaterFlowTest, PackageFromTheScriptUpdatesAnInstalledCopyEndToEnd) {
  // The installed copy runs the real host program, so its restart helper is the real one.
  const fs::path bundle = env("KESTRUNE_BUNDLE_DIR");
  // The constructor already wrote a placeholder under this name, so the copy has to be allowed to
  // overwrite it.
  fs::copy_file(bundle / "kestrune_desktop", program(), fs::copy_options::overwrite_existing);
  fs::create_directories(install_ / "lib");
  fs::copy_file(bundle / "lib" / "libkestrune_engine.so", install_ / "lib" / "libkestrune_engine.so");

  // The new version's bundle and a release key pair made with the release tool.
  const fs::path newBundle = tmp_.path() / "bundle";
  const std::string marker = (tmp_.path() / "launched").string();
  fs::create_directories(newBundle / "data");
  // The script writes its own path to a temporary name and then renames it. The rename puts the
  // marker in place whole, so a test that waits for the file to exist cannot read it half written.
  testing::writeFile((newBundle / "kestrune_desktop").string(), "#!/bin/sh\necho \"$0\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n", 0755);
  testing::writeFile((newBundle / "data" / "version").string(), "1.2.0\n");
  testing::writeFile((newBundle / "new.txt").string(), "new\n");
  const std::string signer = env("KESTRUNE_BUILD_DIR") + "/tools/bin/kestrune_release_sign";
  const std::string secretKey = (tmp_.path() / "release.key").string();
  const std::string publicKey = (tmp_.path() / "release.pub").string();
  const std::string out = (tmp_.path() / "out").string();
  const std::string script = env("KESTRUNE_SOURCE_DIR") + "/scripts/package.sh";
  // A failing step is recorded with the program's error text and the lambda returns. The ASSERT on
  // the checksum file below is what ends the test if the package was not made.
  auto run = [](const std::vector<std::string>& args) {
    std::string errors;
    EXPECT_TRUE(testing::runProgram(args, &errors)) << args[0] << ": " << errors;
  };
  run({signer, "keygen", secretKey, publicKey});
  run({"/bin/bash", script, "--bundle", newBundle.string(), "--key", secretKey, "--out", out, "--signer", signer});
  const std::string name = "kestrune-desktop-1.2.0-linux-x86_64.tar.gz";
  ASSERT_TRUE(fs::exists(out + "/" + name + ".sha256"));
  // The file is served under another name than the script gave it. That works because the version
  // and kind are taken from the name inside the signed text, not from the address.
  server_.serve(kPackagePath, {.body = testing::readFile(out + "/" + name)});
  server_.serve(std::string(kPackagePath) + ".sha256", {.body = testing::readFile(out + "/" + name + ".sha256")});
  server_.serve(std::string(kPackagePath) + ".sig", {.body = testing::readFile(out + "/" + name + ".sig")});
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);

  // The program "exits" as a zombie its parent has not collected yet: that counts as gone.
  const pid_t exited = fork();
  if (exited == 0) _exit(0);
  auto e = environment();
  // The child has ended but stays a zombie until the waitpid further down, so its id still exists
  // while the helper decides whether the program is gone. A helper that only asked whether the id
  // exists would wait on.
  e.processId = exited;
  e.releasePublicKey = testing::readFile(publicKey);
  e.spawnDetached = nullptr;  // the real detached start
  auto& cubit = start(e);
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  ASSERT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart) << cubit.state().errorMessage.value_or("");
  EXPECT_EQ(cubit.state().latestVersion, "1.2.0");
  EXPECT_EQ(cubit.state().releaseNotes, "What is new");
  EXPECT_EQ(testing::readFile((install_ / "old.txt").string()), "old\n") << "nothing changes before the restart";

  cubit.restartToApplyUpdate();
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::installing);
  EXPECT_EQ(quits_, 1);
  // The helper runs detached and works at its own pace, so both of its last effects are awaited:
  // the new program has started and the staging folder is gone. Checking the install folder sooner
  // could catch it in the middle of the swap.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fs::exists(marker) && stagingFolders().empty(); }));
  EXPECT_EQ(testing::readFile(marker), program() + "\n") << "the new program starts from the install folder";
  EXPECT_EQ(testing::readFile((install_ / "new.txt").string()), "new\n");
  EXPECT_FALSE(fs::exists(install_ / "old.txt")) << "the old version is swapped out whole, not copied over";
  EXPECT_TRUE(nlohmann::json::parse(testing::readFile(e.resultFile))["applied"].get<bool>());
  // The zombie is collected only now, when the helper has finished; doing it earlier would take
  // away the case under test.
  waitpid(exited, nullptr, 0);

  // The next start reads the result once and carries on with a silent check.
  auto& next = start(environment());
  next.initialize();
  // The result file is removed as it is read, so a later start does not report the same
  // installation again. The environment still claims version 1.1.28, so the check that follows may
  // well find 1.2.0; the test asks just that no error is shown.
  EXPECT_FALSE(fs::exists(e.resultFile));
  EXPECT_NE(next.state().status, AppUpdateStatus::error);
}

TEST_F(UpdaterFlowTest, PackageScriptRefusesBundlesItCannotShipSafely) {
  const std::string signer = env("KESTRUNE_BUILD_DIR") + "/tools/bin/kestrune_release_sign";
  const std::string key = (tmp_.path() / "release.key").string();
  // Each case starts from a bundle that is complete and spoils one thing in it, so the refusal can
  // be put down to that one thing.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  };
  const Case cases[] = {
      {"a symbolic link", [](const fs::path& b) { fs::create_symlink("/etc", b / "lib" / "etc"); }},
      {"no version", [](const fs::path& b) { fs::remove(b / "data" / "version"); }},
      {"a version that is not one", [](const fs::path& b) { testing::writeFile((b / "data" / "version").string(), "1.2; rm -rf /\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = tmp_.path() / "bundle";
    // The bundle of the previous case is removed whole; otherwise its symbolic link would still be
    // there and the next refusal could come from the wrong cause.
    fs::remove_all(bundle);
    fs::create_directories(bundle / "data");
    fs::create_directories(bundle / "lib");
    testing::writeFile((bundle / "kestrune_desktop").string(), "#!/bin/sh\n", 0755);
    testing::writeFile((bundle / "data" / "version").string(), "1.2.0\n");
    c.spoil(bundle);
    std::vector<std::string> args = {"/bin/bash", env("KESTRUNE_SOURCE_DIR") + "/scripts/package.sh", "--bundle",
                                     bundle.string(), "--key", key, "--out", (tmp_.path() / "out").string(),
                                     "--signer", signer};
    // The key pair is made in the first round and reused, because the key path is the same for all
    // cases.
    if (!fs::exists(key)) ASSERT_TRUE(testing::runProgram({signer, "keygen", key, key + ".pub"}));
    std::string errors;
    EXPECT_FALSE(testing::runProgram(args, &errors));
    // The script's own prefix in the error output shows that it refused the bundle itself, rather
    // than the run failing for some other reason such as a missing shell.
    EXPECT_NE(errors.find("package.sh: "), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(tmp_.path() / "out")) << "nothing is written";
  }
}

// An AppImage install: the new AppImage is verified, staged next to the running one and renamed
// over it by its own restart helper (the running AppImage's files vanish when it exits).
TEST_F(UpdaterFlowTest, AnAppImageIsReplacedByTheNewOneWhichThenStarts) {
  const fs::path apps = tmp_.path() / "apps";
  fs::create_directories(apps);
  const std::string image = (apps / "Kestrune.AppImage").string();
  testing::writeFile(image, "old image\n", 0755);
  // Both variables are needed for an AppImage install. APPDIR must be the folder that holds the
  // running program, here install_, or APPIMAGE is taken as left over from another program and
  // ignored.
  variables_ = {{"APPIMAGE", image}, {"APPDIR", install_.string()}};  // the program runs from the mount
  const std::string marker = (tmp_.path() / "launched").string();
  // The new "AppImage": the real restart helper when asked, otherwise it says it started.
  const std::string newImage = "#!/bin/sh\nif [ \"$1\" = --apply-update ]; then exec '" + env("KESTRUNE_BUNDLE_DIR") +
                               "/kestrune_desktop' \"$@\"; fi\necho \"$0\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n";
  const std::string path = "/dl/Kestrune-Linux-x86_64.AppImage";
  testing::publishPackage(server_, path, newImage, keys_);
  // The extra pair of braces around the asset makes nlohmann build an array with one object in it;
  // without them `assets` would become the object itself.
  server_.serve(kEndpointPath, {.body = nlohmann::json{{"tag_name", "v1.2.0"},
                                                       {"assets", {{{"name", "Kestrune-Linux-x86_64.AppImage"},
                                                                    {"browser_download_url", server_.base() + path}}}}}
                                            .dump()});
  auto& cubit = start();
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  ASSERT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart) << cubit.state().errorMessage.value_or("");
  EXPECT_EQ(testing::readFile(image), "old image\n");
  cubit.restartToApplyUpdate();
  ASSERT_EQ(spawned_.size(), 1u);
  const auto& argv = spawned_.front();
  // The helper sits in a staging folder inside `apps`, so going up twice from its path, past the
  // file name and the staging folder, must lead to `apps`.
  EXPECT_EQ(fs::path(argv.at(0)).parent_path().parent_path(), apps) << "the helper is the staged AppImage beside the old one";

  // The fixture only recorded the command, so the test runs it here itself. Until this line the
  // old image has to be unchanged.
  EXPECT_TRUE(testing::runProgram(argv));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fs::exists(marker); }));
  // The script reports its $0, so this shows that the new program was started from the image's
  // usual path and not from the staging folder.
  EXPECT_EQ(testing::readFile(marker), image + "\n");
  EXPECT_EQ(testing::readFile(image), newImage);
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Counts what lies in `apps`. One entry means the image alone is left; a remaining staging
  // folder would make it two.
  auto entries = [&] { return std::distance(fs::directory_iterator(apps), fs::directory_iterator()); };
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return entries() == 1; })) << "the staging folder is removed";
}

TEST_F(UpdaterFlowTest, TheHelperReportsAFailedSwapAndLeavesTheInstallWhole) {
  const fs::path bundle = env("KESTRUNE_BUNDLE_DIR");
  const auto before = snapshot(install_);
  const std::string result = (tmp_.path() / "update_result.json").string();
  // The staged path was never created, so the swap has nothing to move in and must fail. The
  // process id belongs to an ended process, so the helper goes straight to the swap instead of
  // waiting.
  std::vector<std::string> args = {(bundle / "kestrune_desktop").string(), "--apply-update", "--pid",
                                   std::to_string(deadProcessId()),        "--staged",       (tmp_.path() / "gone").string(),
                                   "--target",                             install_.string(), "--launch",
                                   "/bin/true",                            "--version",      "1.2.0",
                                   "--result",                             result};
  EXPECT_FALSE(testing::runProgram(args));
  EXPECT_EQ(snapshot(install_), before);

  // The helper wrote its result to the same path that environment() gives the cubit, which is how
  // the failure reaches the next start of the program.
  auto& cubit = start();
  cubit.initialize();
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::error);
  EXPECT_NE(cubit.state().errorMessage.value_or("").find("was not installed"), std::string::npos);
  testing::DrainMainLoop();
  EXPECT_TRUE(server_.requests().empty()) << "no automatic retry right after a failed installation";
}

TEST_F(UpdaterFlowTest, ChecksFindTheReleaseInTheTableOrAtTheEndpoint) {
  serveEndpoint("v1.5.0", server_.base() + "/dl/from-endpoint.tar.gz");
  const std::string storage = "/storage/v1/object/public/desktop-releases/latest/";
  struct Case {
    const char* name;
    std::function<void(testing::FakeHostedBackend&)> backend;  // none: no backend client
    std::map<std::string, std::string> variables;
    // An empty string is different from "-": it publishes the endpoint's release without a
    // matching asset, so the package address has to come from public storage.
    std::string endpointAsset;  // "-": leave the endpoint as served above
    std::string version;
    std::string url;
  };
  // This base is what the fake backend reports for its storage. Cases without a backend expect the
  // same storage path on the test server instead, since the address is then built from
  // backendAddress.
  const auto fakePublic = [](const std::string& file) {
    return "http://127.0.0.1:54321/storage/v1/object/public/desktop-releases/latest/" + file;
  };
  // The cases follow the order of the search. A usable row in the table wins over the endpoint.
  // The row's own package address comes first, then the configured override, then public storage.
  // A row tagged "v" is empty once the v is removed, and the whole row is passed over: its version
  // 9.0.0 is not used and the endpoint's 1.5.0 is.
  const std::vector<Case> cases = {
      {"no backend: the endpoint's matching asset", nullptr, {}, "-", "1.5.0", server_.base() + "/dl/from-endpoint.tar.gz"},
      {"no backend, no matching asset: public storage at the backend address", nullptr, {}, "", "1.5.0",
       server_.base() + storage + "Kestrune-Linux-Portable-x64.tar.gz"},
      {"a row without a tag uses its version column",
       [](auto& b) { b.tables["desktop_releases"] = {{{"is_latest", true}, {"version", "1.3.0"}, {"linux_tarball_url", "https://t/p"}}}; },
       {}, "-", "1.3.0", "https://t/p"},
      {"a row whose tag cleans to nothing falls through to the endpoint",
       [](auto& b) { b.tables["desktop_releases"] = {{{"is_latest", true}, {"tag_name", "v"}, {"version", "9.0.0"}}}; }, {}, "-",
       "1.5.0", server_.base() + "/dl/from-endpoint.tar.gz"},
      {"a failing backend falls through to the endpoint", [](auto& b) { b.failSelect = "offline"; }, {}, "-", "1.5.0",
       server_.base() + "/dl/from-endpoint.tar.gz"},
      {"a row without a package address takes the configured override",
       [](auto& b) {
         b.tables["desktop_releases"] = {{{"is_latest", true}, {"tag_name", "v1.4.0"}}};
         // The spaces around the address must be trimmed. The second override is for AppImages and
         // must be left alone by this tarball install.
         b.tables["app_config"] = {{{"key", "desktop_linux_tarball_url"}, {"value", " https://o/t.tar.gz "}},
                                   {{"key", "desktop_linux_appimage_url"}, {"value", "https://o/a"}}};
       },
       {}, "-", "1.4.0", "https://o/t.tar.gz"},
      {"an AppImage install without an address takes the AppImage from public storage",
       [](auto& b) { b.tables["desktop_releases"] = {{{"is_latest", true}, {"tag_name", "1.4.0"}, {"linux_appimage_url", ""}}}; },
       {{"APPIMAGE", "<image>"}, {"APPDIR", "<install>"}}, "-", "1.4.0", fakePublic("Kestrune-Linux-x86_64.AppImage")},
      {"APPIMAGE inherited from another program is not trusted",
       [](auto& b) { b.tables["desktop_releases"] = {{{"is_latest", true}, {"tag_name", "1.4.0"}}}; },
       {{"APPIMAGE", "<image>"}, {"APPDIR", "/elsewhere"}}, "-", "1.4.0", fakePublic("Kestrune-Linux-Portable-x64.tar.gz")},
  };
  const std::string image = (tmp_.path() / "Kestrune.AppImage").string();
  testing::writeFile(image, "image", 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the tables of the previous case would still answer and hide what the next case
    // is about.
    backend_.reset();
    if (c.backend) {
      backend_ = std::make_shared<testing::FakeHostedBackend>();
      c.backend(*backend_);
    }
    variables_.clear();
    // The table cannot hold the real paths in a readable way, so two placeholders are swapped for
    // them here. Other values, such as /elsewhere, pass through unchanged.
    for (auto [key, value] : c.variables) variables_[key] = value == "<image>" ? image : value == "<install>" ? install_.string() : value;
    if (c.endpointAsset != "-") serveEndpoint("v1.5.0", c.endpointAsset);
    auto e = environment();
    auto& cubit = start(e);
    // This has to come before the check: with automatic installation on, a silent check goes on to
    // download, and most of these addresses lead nowhere.
    cubit.setAutoInstallUpdates(false);
    cubit.checkForUpdates(true);  // silent, automatic installation off: stops at updateAvailable
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return cubit.state().status == AppUpdateStatus::updateAvailable; }));
    EXPECT_EQ(cubit.state().latestVersion, c.version);
    EXPECT_EQ(cubit.state().downloadUrl, c.url);
    // A case may have replaced the endpoint's answer, so the usual one is put back for cases
    // marked "-".
    serveEndpoint("v1.5.0", server_.base() + "/dl/from-endpoint.tar.gz");
  }
  const auto asked = server_.requestsFor(kEndpointPath);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().headers.at("user-agent"), "Kestrune-Desktop-Updater");
  EXPECT_EQ(asked.front().headers.at("accept"), "application/vnd.github+json");
}

TEST_F(UpdaterFlowTest, UserChecksReportFailuresAndSilentChecksNeverShowThem) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::vector<AppUpdateStatus> userStatuses;
    // An empty text means the message is not compared, either because no error is expected or
    // because the wording comes from the JSON parser.
    std::string userError;
  };
  // Every answer is given to a silent check and then to a user's check on a new cubit. The last
  // case shows that build data does not count as newer: 1.1.28+3 against the running 1.1.28 ends
  // at upToDate.
  const std::vector<Case> cases = {
      {"server error", [&] { server_.serve(kEndpointPath, {.status = 503, .body = "busy"}); },
       {AppUpdateStatus::checking, AppUpdateStatus::error}, "HTTP 503"},
      {"not JSON", [&] { server_.serve(kEndpointPath, {.body = "<html>"}); },
       {AppUpdateStatus::checking, AppUpdateStatus::error}, ""},
      {"not UTF-8", [&] { server_.serve(kEndpointPath, {.body = "{\"tag_name\":\"\xff\"}"}); },
       {AppUpdateStatus::checking, AppUpdateStatus::error}, "The release answer is not valid UTF-8."},
      {"not an object", [&] { server_.serve(kEndpointPath, {.body = "[1,2]"}); },
       {AppUpdateStatus::checking, AppUpdateStatus::error}, "The release answer is not a release."},
      // The source answers but has published nothing: nothing is newer than this build. (Idle is
      // kept for a build without any source, which the screens word differently.)
      {"empty tag", [&] { server_.serve(kEndpointPath, {.body = R"({"tag_name":" v "})"}); },
       {AppUpdateStatus::checking, AppUpdateStatus::upToDate}, ""},
      {"not newer", [&] { serveEndpoint("v1.1.28+3", ""); }, {AppUpdateStatus::checking, AppUpdateStatus::upToDate}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    auto& silent = start();
    silent.checkForUpdates(true);
    // A silent check that fails leaves no trace in the state, so its end is read from the counter,
    // which starts at 0 for the new cubit.
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return silent.finishedChecks() == 1; }));
    testing::DrainMainLoop();
    for (const auto& s : states_) {
      EXPECT_NE(s.status, AppUpdateStatus::checking);
      EXPECT_NE(s.status, AppUpdateStatus::error);
    }
    auto& user = start();
    user.checkForUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(statuses(), c.userStatuses);
    if (!c.userError.empty()) EXPECT_EQ(user.state().errorMessage, c.userError);
  }

  // No endpoint at all: a user's check ends, so the next one runs.
  auto e = environment();
  // With no backend client and no address there is no source to ask, and the check ends at idle
  // instead of upToDate. Reaching a settled status matters here, since a check stuck at `checking`
  // would block later ones.
  e.backendAddress = "";
  auto& cubit = start(e);
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  EXPECT_EQ(statuses(), (std::vector{AppUpdateStatus::checking, AppUpdateStatus::idle}));

  // Nobody listening on the port: the connection failure is the user's error.
  e = environment();
  e.backendAddress = "https://127.0.0.1:1";
  auto& refused = start(e);
  refused.checkForUpdates();
  ASSERT_TRUE(waitFor({AppUpdateStatus::error}));
  // The wording of a connection failure depends on the system and its libraries, so the test asks
  // only for some text.
  EXPECT_FALSE(refused.state().errorMessage.value_or("").empty());
}

TEST_F(UpdaterFlowTest, DownloadsAppendTheCacheQueryAndReportProgress) {
  const std::string bundle = testing::makeTarball(newVersionMembers((tmp_.path() / "m").string()));
  struct Case {
    const char* name;
    std::string address;  // path and query on the test server
    bool chunked;
    std::string expectedQuery;
  };
  // The cache query is joined with "&" when the address already has a query: ?token=abc becomes
  // token=abc&v=1.2.0&t=1234. The version is the offered one and t is the fixture's fixed clock.
  const std::vector<Case> cases = {
      {"plain address, Content-Length", kPackagePath, false, "v=1.2.0&t=1234"},
      {"address with a query, no Content-Length", std::string(kPackagePath) + "?token=abc", true, "token=abc&v=1.2.0&t=1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Padding makes the package span many reads, so progress shows between the ends.
    std::string padded = testing::makeTarball([&] {
      auto members = newVersionMembers((tmp_.path() / "m").string());
      std::string noise(3 << 20, '\0');
      // The bytes differ from one index to the next so that gzip cannot shrink them to almost
      // nothing, as it does with zeros. A tiny package could arrive in one read and show no
      // progress in between.
      for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
      members.push_back({.name = "kestrune-desktop-1.2.0/data/blob", .contents = noise});
      return members;
    }());
    testing::publishPackage(server_, kPackagePath, padded, keys_);
    // Serves the same bytes again, now with the transfer mode of the case. The checksum and
    // signature published on the line above stay valid because the content has not changed.
    server_.serve(kPackagePath, {.body = padded, .chunked = c.chunked});
    serveEndpoint("1.2.0", server_.base() + c.address);
    auto& cubit = start();
    cubit.checkForUpdates();
    ASSERT_TRUE(settle());
    ASSERT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart) << cubit.state().errorMessage.value_or("");
    const auto downloads = server_.requestsFor(kPackagePath);
    ASSERT_FALSE(downloads.empty());
    // Both cases download from the same path and the server keeps every request, so the last one
    // belongs to the current case.
    EXPECT_EQ(downloads.back().query, c.expectedQuery);
    EXPECT_EQ(downloads.back().headers.at("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(downloads.back().headers.at("pragma"), "no-cache");
    const auto seen = progresses();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.02);
    // The end of the bar is fixed: 0.97 once the bytes are in, then 1.0 when the update is staged.
    // A chunked download gives exactly 0.02, 0.97 and 1.0.
    EXPECT_EQ(seen[seen.size() - 2], 0.97);
    EXPECT_EQ(seen.back(), 1.0);
    if (c.chunked) {
      EXPECT_EQ(seen.size(), 3u) << "without a length the bar waits at 0.02";
    } else {
      EXPECT_GT(seen.size(), 3u);
      // Skips the first value and the last two, which are checked above. With six values the loop
      // looks at indexes 1, 2 and 3, and these must lie above 0.02 and at most at 0.94.
      for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
        EXPECT_GT(seen[i], 0.02);
        EXPECT_LE(seen[i], 0.94);
      }
    }
  }
}

TEST_F(UpdaterFlowTest, RefusedPackagesLeaveTheInstalledProgramUntouched) {
  const std::string marker = (tmp_.path() / "never").string();
  testing::ReleaseKeys otherKeys;
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error;  // part of the message
  };
  // Puts the extra members behind a complete package, so the extra member is the only reason to
  // refuse it. Called with an empty list, it returns data/version as the last member, which some
  // cases then change through back().
  auto members = [&](std::vector<TarMember> extra) {
    auto all = newVersionMembers(marker);
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"wrong checksum",
       [&] {
         // The false checksum is well formed and is signed with the right key. The signature
         // therefore passes and the refusal must come from comparing the checksum with the
         // downloaded bytes.
         servePackage(members({}));
         const std::string text = std::string(64, 'a') + "  kestrune-desktop-1.2.0-linux-x86_64.tar.gz\n";
         server_.serve(std::string(kPackagePath) + ".sha256", {.body = text});
         server_.serve(std::string(kPackagePath) + ".sig", {.body = keys_.sign(text)});
       },
       "SHA-256 checksum does not match"},
      // An older signed package offered as the new version is refused: the signed text names the
      // package's version, and the unpacked data/version must agree with it.
      {"an old signed package offered as the new version",
       [&] {
         // The package agrees with itself: its version file and its signed text both say 0.0.1.
         // Only the endpoint's offer of 1.2.0 disagrees, so that comparison alone has to catch it.
         auto old = members({});
         old.back().contents = "0.0.1\n";
         testing::publishPackage(server_, kPackagePath, testing::makeTarball(old), keys_, "0.0.1");
       },
       "signed as version 0.0.1, not the offered version 1.2.0"},
      {"signed text without the package's name",
       [&] {
         const std::string bytes = testing::makeTarball(members({}));
         // Checksum and signature are both right, but the file name carries no version or
         // platform. Since the version is read from this name, the text cannot be used.
         const std::string text = testing::sha256Hex(bytes) + "  Kestrune-Linux-Portable-x64.tar.gz\n";
         server_.serve(kPackagePath, {.body = bytes});
         server_.serve(std::string(kPackagePath) + ".sha256", {.body = text});
         server_.serve(std::string(kPackagePath) + ".sig", {.body = keys_.sign(text)});
       },
       "checksum file is malformed"},
      {"an AppImage's signature for a tarball install",
       [&] {
         const std::string bytes = testing::makeTarball(members({}));
         // The bytes are a proper tarball; just the signed name says AppImage. The kind is taken
         // from the signed text, so the package is refused without looking at what the bytes are.
         const std::string text = testing::signedText(bytes, "1.2.0", /*appImage=*/true);
         server_.serve(kPackagePath, {.body = bytes});
         server_.serve(std::string(kPackagePath) + ".sha256", {.body = text});
         server_.serve(std::string(kPackagePath) + ".sig", {.body = keys_.sign(text)});
       },
       "not a package for this installation"},
      {"unpacked data/version not the signed one",
       [&] {
         auto other = members({});
         // This is the reverse of the old package above: the signed text says 1.2.0 and matches
         // the offer, while the file inside says 0.0.1. It can be noticed only after unpacking.
         other.back().contents = "0.0.1\n";
         servePackage(other);
       },
       "data/version names 0.0.1, not the signed version 1.2.0"},
      {"signed by another key",
       [&] { testing::publishPackage(server_, kPackagePath, testing::makeTarball(members({})), otherKeys); },
       "signature does not match"},
      {"no signature published",
       [&] {
         servePackage(members({}));
         server_.remove(std::string(kPackagePath) + ".sig");
       },
       "(HTTP 404)"},
      {"member climbing out", [&] { servePackage(members({{.name = "../x", .contents = "x"}})); }, "outside its folder"},
      {"absolute member", [&] { servePackage(members({{.name = "/tmp/x", .contents = "x"}})); }, "absolute path"},
      {"symbolic link",
       [&] { servePackage(members({{.name = "kestrune-desktop-1.2.0/lib", .kind = TarMember::Kind::symlink, .contents = "/etc"}})); },
       "not a plain file or folder"},
      {"hard link",
       [&] {
         servePackage(members({{.name = "kestrune-desktop-1.2.0/h", .kind = TarMember::Kind::hardlink, .contents = "/etc/passwd"}}));
       },
       "not a plain file or folder"},
      {"too many members",
       [&] {
         std::vector<TarMember> many;
         // The limit is 4096 and the ordinary package already has five members, so this one has
         // 4101 and goes over whether or not folders are counted.
         for (std::size_t i = 0; i < kMaxArchiveMembers; ++i) many.push_back({.name = "kestrune-desktop-1.2.0/e/" + std::to_string(i)});
         servePackage(members(many));
       },
       "more than 4096 members"},
      {"a member too deep",
       [&] {
         // The top folder and 24 more below it make 25 folders above the file, one past the limit
         // of 24.
         std::string deep = "kestrune-desktop-1.2.0";
         for (std::size_t i = 0; i < kMaxArchiveDepth; ++i) deep += "/d";
         servePackage(members({{.name = deep + "/x", .contents = "x"}}));
       },
       "more than 24 folders deep"},
      {"no program in the package",
       [&] { servePackage({{.name = "other/readme", .contents = "hi"}}); },
       "Linux update archive does not contain kestrune_desktop binary."},
      {"not a tarball",
       [&] { testing::publishPackage(server_, kPackagePath, "plain text, not gzip", keys_); },
       "Linux update archive extraction failed: "},
      {"download refused by the server", [&] { server_.serve(kPackagePath, {.status = 404}); }, "Download failed with HTTP 404"},
  };
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  // One snapshot serves all cases, so damage done by any case would also fail the ones after it.
  const auto before = snapshot(install_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Published answers stay on the server between cases, so each case has to set again what it
    // depends on. The case without a signature, for example, is followed by one that publishes a
    // whole package.
    c.publish();
    auto& cubit = start();
    cubit.checkForUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(cubit.state().status, AppUpdateStatus::error);
    EXPECT_NE(cubit.state().errorMessage.value_or("").find(c.error), std::string::npos) << cubit.state().errorMessage.value_or("");
    EXPECT_EQ(snapshot(install_), before);
    EXPECT_TRUE(stagingFolders().empty());
    // The marker would exist if the package's program had been run at any point, even from a
    // staging folder that was removed again.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(tmp_.path() / "x"));
  }
  // A build without a release key installs nothing at all.
  servePackage(members({}));
  auto e = environment();
  e.releasePublicKey = "-";
  auto& keyless = start(e);
  keyless.checkForUpdates();
  ASSERT_TRUE(settle());
  EXPECT_NE(keyless.state().errorMessage.value_or("").find("no release signing key"), std::string::npos);
}

TEST_F(UpdaterFlowTest, AStalledDownloadTimesOutAndLaterChecksRunAgain) {
  std::string body(256 * 1024, 'k');
  // The server begins the answer and then holds it back without closing, so the download can end
  // only through the idle timeout.
  server_.serve(kPackagePath, {.body = body, .stall = true});
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  auto e = environment();
  // One second replaces the fixture's ten, so that the test does not sit through the longer wait.
  e.downloadIdleTimeout = std::chrono::seconds(1);
  auto& cubit = start(e);
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::error);
  EXPECT_NE(cubit.state().errorMessage.value_or("").find("stalled"), std::string::npos) << cubit.state().errorMessage.value_or("");

  // Replaces the stalled answer with a complete package. The same cubit is asked again, which
  // shows that the timed-out download did not leave it in a busy state.
  servePackage(newVersionMembers((tmp_.path() / "m").string()));
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart) << cubit.state().errorMessage.value_or("");
}

TEST_F(UpdaterFlowTest, ReadyUpdatesPromptRestartAndComeBackAfterAUserCheck) {
  servePackage(newVersionMembers((tmp_.path() / "m").string()));
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  auto& cubit = start();
  cubit.initialize();  // silent check, automatic installation on: downloads and stages
  // Waiting for the error as well ends the wait as soon as something goes wrong, and the next line
  // then prints the message.
  ASSERT_TRUE(waitFor({AppUpdateStatus::readyToRestart, AppUpdateStatus::error}));
  ASSERT_TRUE(cubit.state().shouldPromptDialog()) << cubit.state().errorMessage.value_or("");
  for (const auto& s : states_) EXPECT_NE(s.status, AppUpdateStatus::checking);

  cubit.dismissUpdateDialog();
  EXPECT_EQ(cubit.state().dismissedVersion, "1.2.0");
  EXPECT_FALSE(cubit.state().shouldPromptDialog());
  const auto firstStaging = stagingFolders();

  // A silent check finds the staged version again and changes nothing.
  const auto ready = cubit.state();
  cubit.checkForUpdates(true);
  // The second check leaves the state as it was, so there is no status to wait for. The server's
  // count serves instead: initialize() made the first request and this check makes the second.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return server_.requestsFor(kEndpointPath).size() == 2; }));
  testing::DrainMainLoop();
  EXPECT_EQ(cubit.state(), ready);

  // The user's check downloads it anew (replacing the first staging) and the prompt comes back.
  states_.clear();
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  // Unlike the silent check, the user's check goes through every step again although 1.2.0 was
  // already staged and dismissed. That is also what brings the prompt back.
  EXPECT_EQ(statuses(), (std::vector{AppUpdateStatus::checking, AppUpdateStatus::updateAvailable, AppUpdateStatus::downloading,
                                     AppUpdateStatus::readyToRestart}));
  EXPECT_TRUE(cubit.state().shouldPromptDialog());
  EXPECT_EQ(stagingFolders().size(), 1u);
  // One folder is left and it is not the first one, so the earlier staging was removed rather than
  // reused.
  EXPECT_NE(stagingFolders(), firstStaging);

  // A staged update that vanished is fetched again before the restart.
  fs::remove_all(*cubit.state().stagedScriptPath);
  cubit.restartToApplyUpdate();
  // Here the quit cannot be expected right after the call, as it is when the staged files are
  // present: the package is first downloaded and staged again, which takes turns of the main loop.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return quits_ == 1; }));
  ASSERT_EQ(spawned_.size(), 1u);
  const auto& argv = spawned_.front();
  EXPECT_EQ(argv.at(0), program()) << "the tarball install's own program is the helper";
  EXPECT_EQ(argv.at(1), "--apply-update");
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::installing);
}

TEST_F(UpdaterFlowTest, SwitchingAutomaticInstallationOnStartsTheDownload) {
  servePackage(newVersionMembers((tmp_.path() / "m").string()));
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  auto& cubit = start();
  cubit.setAutoInstallUpdates(false);
  // With automatic installation off, the silent check stops once it has found the release, and
  // nothing is asked of the package address.
  cubit.initialize();
  ASSERT_TRUE(waitFor({AppUpdateStatus::updateAvailable}));
  testing::DrainMainLoop();
  EXPECT_TRUE(server_.requestsFor(kPackagePath).empty());
  cubit.setAutoInstallUpdates(true);
  // The status changes inside the setter, before the main loop runs, so a screen shows the
  // download as soon as the switch is moved.
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::downloading);
  cubit.setAutoInstallUpdates(false);  // does not stop the running download
  ASSERT_TRUE(settle());
  EXPECT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart);
  // The switch is off when the download ends, and the finished update then raises no prompt,
  // unlike one made ready with the switch on.
  EXPECT_FALSE(cubit.state().shouldPromptDialog());
}

// The restart runs the plan made when the update was staged, from memory: a plan file that
// someone (re)creates in a temporary folder at click time is never read.
TEST_F(UpdaterFlowTest, RestartNowRunsOnlyTheProgramItselfWithTheArgumentsItMade) {
  servePackage(newVersionMembers((tmp_.path() / "m").string()));
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  auto& cubit = start();
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  ASSERT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart) << cubit.state().errorMessage.value_or("");
  const std::string evil =
      nlohmann::json{{"argv", {"/bin/sh", "-c", "touch '" + (tmp_.path() / "owned").string() + "'"}}}.dump();
  // Records that the planted file went into the real download folder. Without this the test would
  // pass without testing anything if the folder or the package's local name ever changed.
  bool planted = false;
  for (const auto& entry : fs::directory_iterator(downloads())) {
    if (fs::exists(entry.path() / "Kestrune-Update.tar.gz")) {
      testing::writeFile((entry.path() / "restart_update.json").string(), evil);
      planted = true;
    }
  }
  EXPECT_TRUE(planted) << "the download's folder was not found";
  // The planted plan also goes over the staged path, should that path be a JSON file. For any
  // other path, such as a staged folder, there is no plan file to overwrite.
  if (cubit.state().stagedScriptPath && cubit.state().stagedScriptPath->ends_with(".json")) {
    testing::writeFile(*cubit.state().stagedScriptPath, evil);
  }
  cubit.restartToApplyUpdate();
  ASSERT_EQ(spawned_.size(), 1u);
  const auto& argv = spawned_.front();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], program());
  EXPECT_EQ(argv[1], "--apply-update");
  // Returns the argument behind `flag`, or an empty string if the flag is absent or is the last
  // word, so the lookup does not read past the end.
  auto after = [&](const std::string& flag) {
    auto it = std::find(argv.begin(), argv.end(), flag);
    return it == argv.end() || it + 1 == argv.end() ? std::string() : *(it + 1);
  };
  EXPECT_EQ(after("--target"), install_.string());
  EXPECT_EQ(after("--staged"), cubit.state().stagedScriptPath.value_or("-"));
  EXPECT_EQ(after("--version"), "1.2.0");
  EXPECT_EQ(quits_, 1);
}

// Unpacking is bounded by the download's own size limit, per file and in all, whatever the
// compressed size; a member naming the top folder itself changes nothing.
TEST_F(UpdaterFlowTest, UnpackingStopsAtTheSizeLimitAndIgnoresTheTopFolderMember) {
  const std::string marker = (tmp_.path() / "never").string();
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  const std::string megabyte(1 << 20, '\0');
  struct Case {
    const char* name;
    std::vector<TarMember> extra;
  };
  // The limit is set to 2 MiB below. The first case breaks it with one file of 3 MiB. In the
  // second each file is 1 MiB and fits by itself, so only a running total can catch the third.
  const Case cases[] = {
      {"one file beyond the limit", {{.name = "kestrune-desktop-1.2.0/data/blob", .contents = megabyte + megabyte + megabyte}}},
      {"files beyond the limit together",
       {{.name = "kestrune-desktop-1.2.0/data/a", .contents = megabyte}, {.name = "kestrune-desktop-1.2.0/data/b", .contents = megabyte},
        {.name = "kestrune-desktop-1.2.0/data/c", .contents = megabyte}}},
  };
  const auto before = snapshot(install_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto members = newVersionMembers(marker);
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    const std::string package = testing::makeTarball(members);
    // The package must stay far below the same 2 MiB limit while it is downloaded, or the refusal
    // could come from the download and not from unpacking.
    ASSERT_LT(package.size(), 64u * 1024) << "zeros pack small";
    testing::publishPackage(server_, kPackagePath, package, keys_);
    auto e = environment();
    e.maxPackageBytes = 2 << 20;
    auto& cubit = start(e);
    cubit.checkForUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(cubit.state().status, AppUpdateStatus::error);
    EXPECT_NE(cubit.state().errorMessage.value_or("").find("unpacks to more than 2097152 bytes"), std::string::npos)
        << cubit.state().errorMessage.value_or("");
    EXPECT_EQ(snapshot(install_), before);
    EXPECT_TRUE(stagingFolders().empty());
  }

  auto members = newVersionMembers(marker);
  // Both names stand for the folder being unpacked into, and their modes are wider than private.
  // If they were applied, other users could enter the staging folder; the check at the end expects
  // it to be open to its owner alone.
  members.insert(members.begin(), {.name = "./", .kind = TarMember::Kind::folder, .mode = 0777});
  members.insert(members.begin(), {.name = ".", .kind = TarMember::Kind::folder, .mode = 0755});
  servePackage(members);
  auto& cubit = start();
  cubit.checkForUpdates();
  ASSERT_TRUE(settle());
  ASSERT_EQ(cubit.state().status, AppUpdateStatus::readyToRestart) << cubit.state().errorMessage.value_or("");
  const auto staging = stagingFolders();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(fs::status(staging.front()).permissions(), fs::perms::owner_all) << "the staging folder stays private";
}

// The signed text decides what a package is; the offer and the running program decide whether it
// may be installed.
TEST(ReleaseVerificationTest, OnlyTheOfferedNewerVersionOfThisKindPasses) {
  // No fixture is needed, since the check works on texts alone: the checksum, the signed text, the
  // signature and the key. For the same reason the package can be any bytes and does not have to
  // be a real archive.
  testing::ReleaseKeys keys;
  const std::string bytes = "package bytes";
  const std::string sha = testing::sha256Hex(bytes);
  struct Case {
    const char* name;
    std::string signedVersion;
    bool appImage;
    ReleaseExpectation expected;
    std::string refusal;  // part of it; empty: accepted
  };
  // Each expectation gives the offered version, the running version and the install kind. A signed
  // 1.0.0 that matches its offer is still refused because 1.1.28 is running, and 1.1.28 itself is
  // refused as not newer. The offer may carry a leading v, as in v1.2.0, and still match the
  // signed 1.2.0.
  const Case cases[] = {
      {"the offered newer tarball", "1.2.0", false, {"v1.2.0", "1.1.28", InstallKind::tarball}, ""},
      {"the offered newer AppImage", "1.2.0", true, {"1.2.0", "1.1.28", InstallKind::appImage}, ""},
      {"offered higher than signed", "0.0.1", false, {"99.0.0", "1.1.28", InstallKind::tarball}, "not the offered version"},
      {"offered and signed, but older than the running one", "1.0.0", false, {"1.0.0", "1.1.28", InstallKind::tarball},
       "is not newer than the running version"},
      {"the running version again", "1.1.28", false, {"1.1.28", "1.1.28", InstallKind::tarball}, "is not newer"},
      {"an AppImage for a tarball install", "1.2.0", true, {"1.2.0", "1.1.28", InstallKind::tarball}, "not a package for this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = testing::signedText(bytes, c.signedVersion, c.appImage);
    // Every text is signed with the right key, so a refusal here comes from the version or the
    // kind and not from the signature.
    const auto result = verifyReleasePackage(sha, text, keys.sign(text), keys.publicKeyBase64, c.expected);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result.release.has_value()) << result.refusal;
      EXPECT_EQ(result.release->version, c.signedVersion);
    } else {
      EXPECT_FALSE(result.release.has_value());
      EXPECT_NE(result.refusal.find(c.refusal), std::string::npos) << result.refusal;
    }
  }
}

// An update swaps the install folder whole only when that folder is the program's own: a folder
// the package marked and that holds nothing else. Otherwise the user is told and nothing changes.
TEST_F(UpdaterFlowTest, AFolderSharedWithOtherFilesIsNotReplaced) {
  servePackage(newVersionMembers((tmp_.path() / "m").string()));
  serveEndpoint("v1.2.0", server_.base() + kPackagePath);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  };
  // The cases build on each other: notes.txt is still there when the second one removes the bundle
  // list. The second message must win all the same, because without the list there is nothing to
  // compare the folder's files with.
  const Case cases[] = {
      {"a file of the user's beside the program", [&] { testing::writeFile((install_ / "notes.txt").string(), "mine\n"); },
       "holds notes.txt, which is not part of the program"},
      {"a folder no package made", [&] { fs::remove(install_ / "data" / "bundle_contents"); },
       "was not made from a release package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Taken after the case has changed the folder, so the comparison below covers what the updater
    // did and not what the test did.
    const auto before = snapshot(install_);
    auto& cubit = start();
    cubit.checkForUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(cubit.state().status, AppUpdateStatus::error);
    EXPECT_NE(cubit.state().errorMessage.value_or("").find(c.error), std::string::npos) << cubit.state().errorMessage.value_or("");
    // Either refusal must also tell the user how to go on, since trying the same update again
    // would end the same way while the folder stays as it is.
    EXPECT_NE(cubit.state().errorMessage.value_or("").find("install it by hand"), std::string::npos);
    EXPECT_EQ(snapshot(install_), before);
    EXPECT_TRUE(stagingFolders().empty());
  }
}

}  // namespace
}  // namespace kestrune
