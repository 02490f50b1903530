#pragma once
// Runs the real program from the build's bundle in a home of its own, reads what it logs, finds
// its window on the test's X display and drives it with the X tools a user's desktop would use
// (xdotool, xprop, xwininfo).

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::desktop_test {

// How long a wait for the program (to start, to show, to log, to end) may take before it counts as
// never coming: only a fault reaches it, and a loaded runner starts and ends a sanitized program
// slowly (the same room as the main-loop waits of the test support).
inline constexpr int kProgramWaitMs = 60000;

// Runs a program with arguments and returns its standard output (empty when it failed).
inline std::string runTool(const std::vector<std::string>& argv, int* status = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint exit = -1;
  g_spawn_sync(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
               nullptr, &exit, nullptr);
  if (status) *status = exit;
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = kProgramWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A private home (HOME and the XDG folders) that outlives single runs, so a restart finds the store.
// Unless asked for a first start, it is a returning user's: the setup wizard done and the account
// choice made (a guest), so the program opens on its home page and every location is reachable.
class Home {
 public:
  explicit Home(bool firstStart = false) {
    gchar* dir = g_dir_make_tmp("kestrune-desktop-XXXXXX", nullptr);
    path_ = dir;
    g_free(dir);
    if (firstStart) return;
    writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
    writeRecord("AuthCubit", {{"isAuthenticated", false}, {"isGuestMode", true}});
  }
  void writeRecord(const std::string& key, const nlohmann::json& record) const {
    g_mkdir_with_parents(storeDir().c_str(), 0700);
    std::ofstream(storeDir() + "/" + key + ".json") << record.dump();
  }
  ~Home() { runTool({"rm", "-rf", path_}); }
  const std::string& path() const { return path_; }
  std::string storeDir() const { return path_ + "/data/io.kestrune.desktop/hydrated_state"; }
  // A record of the persisted-state store, or null.
  nlohmann::json record(const std::string& key) const {
    std::ifstream in(storeDir() + "/" + key + ".json");
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }

 private:
  std::string path_;
};

// The environment of a run checked for leaks when the program ends by itself (a leak makes its exit
// status 23), with whole stacks so that only the desktop libraries' own caches are left out
// (tests/lsan.supp names them). Whole stacks make the program start about three times slower, so
// the other runs are not checked; a run the test ends by force is not checked either.
inline std::vector<std::pair<std::string, std::string>> leakCheckedEnvironment() {
  const char* source = g_getenv("KESTRUNE_SOURCE_DIR");
  return {{"ASAN_OPTIONS", "detect_leaks=1:detect_odr_violation=0:fast_unwind_on_malloc=0:malloc_context_size=7:handle_abort=1"},
          {"LSAN_OPTIONS", "suppressions=" + std::string(source ? source : ".") + "/tests/lsan.supp:print_suppressions=0"}};
}
// How long a leak-checked run may take to show its window (its start is slower, see above).
constexpr int kLeakCheckedWindowMs = 60000;

class DesktopProcess {
 public:
  DesktopProcess(const Home& home, std::vector<std::string> arguments = {},
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    static int counter = 0;
    log_ = home.path() + "/run" + std::to_string(++counter) + ".log";
    g_autoptr(GSubprocessLauncher) launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
    const std::string& h = home.path();
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"HOME", h},
                                                          {"XDG_DATA_HOME", h + "/data"},
                                                          {"XDG_CONFIG_HOME", h + "/config"},
                                                          {"XDG_CACHE_HOME", h + "/cache"},
                                                          {"G_MESSAGES_DEBUG", "kestrune-app"},
                                                          {"ASAN_OPTIONS", "detect_leaks=0:detect_odr_violation=0:handle_abort=1"}}) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    g_subprocess_launcher_unsetenv(launcher, "UI_TEST");
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    const char* bundle = g_getenv("KESTRUNE_BUNDLE_DIR");
    program_ = std::string(bundle ? bundle : "build/test/bundle") + "/kestrune_desktop";
    std::vector<const char*> argv = {program_.c_str()};
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
    if (process_) pid_ = g_subprocess_get_identifier(process_);
  }
  ~DesktopProcess() {
    if (process_) {
      if (!exited()) g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
  }

  bool started() const { return process_ != nullptr; }

  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool waitForOutput(const std::string& part, int timeoutMs = kProgramWaitMs) const {
    return waitUntil([&] { return output().find(part) != std::string::npos; }, timeoutMs);
  }
  size_t countInOutput(const std::string& part) const {
    const std::string text = output();
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // The program's shown window (found by its process id), or "" when none appears.
  std::string window(int timeoutMs = kProgramWaitMs) {
    if (!window_.empty()) return window_;
    waitUntil(
        [&] {
          if (pid_.empty()) return false;
          std::string ids = runTool({"xdotool", "search", "--all", "--onlyvisible", "--pid", pid_, "--name", "Kestrune Desktop"});
          if (ids.empty()) return false;
          window_ = ids.substr(0, ids.find('\n'));
          return true;
        },
        timeoutMs);
    return window_;
  }

  // Gives the window the keyboard focus (there is no window manager to do it) and types `keys`.
  void key(const std::string& keys) {
    runTool({"xdotool", "windowfocus", "--sync", window()});
    runTool({"xdotool", "key", "--clearmodifiers", keys});
  }

  bool exited() const { return process_ && g_subprocess_get_identifier(process_) == nullptr; }
  // Each thread of the running program: its name, its state and the kernel function it waits in.
  std::string threads() const {
    std::string text;
    const std::string tasks = "/proc/" + pid_ + "/task";
    GDir* dir = pid_.empty() ? nullptr : g_dir_open(tasks.c_str(), 0, nullptr);
    if (!dir) return text;
    auto read = [](const std::string& path) {
      std::ifstream in(path);
      std::string line;
      std::getline(in, line);
      return line;
    };
    while (const char* task = g_dir_read_name(dir)) {
      const std::string at = tasks + "/" + task;
      const std::string stat = read(at + "/stat");
      const size_t close = stat.rfind(')');
      const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
      text += "  " + std::string(task) + " " + read(at + "/comm") + " " + state + " in " + read(at + "/wchan") + "\n";
    }
    g_dir_close(dir);
    return text;
  }
  void sendSignal(int signal) {
    if (process_) g_subprocess_send_signal(process_, signal);
  }
  // The exit status once the program ended by itself within the time, else nullopt. A program that
  // did not end is told: what each of its threads waits in, then the stack it is in (ended with
  // SIGABRT, which the sanitizer answers with the stack, in the program's log).
  std::optional<int> waitForExit(int timeoutMs = kProgramWaitMs) {
    if (!process_) return std::nullopt;
    if (!waitUntil([&] { return exited(); }, timeoutMs)) {
      std::printf("[  DESKTOP ] the program did not end in %d ms; its threads:\n%s", timeoutMs, threads().c_str());
      g_subprocess_send_signal(process_, SIGABRT);
      waitUntil([&] { return exited(); }, 20000);
      return std::nullopt;
    }
    g_subprocess_wait(process_, nullptr, nullptr);
    if (!g_subprocess_get_if_exited(process_)) return -1;
    return g_subprocess_get_exit_status(process_);
  }

 private:
  std::string program_;
  std::string log_;
  GSubprocess* process_ = nullptr;
  std::string pid_;
  std::string window_;
};

// Width and height of a window as the X server has them.
inline std::pair<int, int> windowSize(const std::string& window) {
  const std::string info = runTool({"xwininfo", "-id", window});
  auto number = [&](const char* label) {
    size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::string(label).size());
  };
  return {number("Width: "), number("Height: ")};
}

}  // namespace kestrune::desktop_test
