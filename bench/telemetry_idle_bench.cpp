// What the host's telemetry costs: the host bridge as the program runs it, with stand-ins for the
// audio and media tools (scripts that count their starts), over a few seconds of its main loop.
//   Idle         - nobody asks for telemetry (no phone in the room, no screen showing it).
//   AskedEachSec - the application asks once a second, as it does with a phone in the room;
//                  without a session bus or audio server (the tools answer), and with a private
//                  bus and PulseAudio daemon (their client libraries answer).
// Counters: tools_started (child processes) and cpu_percent (of one core, this process and its
// reaped children) over the window.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/bridge/kestrune_native_bridge.h"
#include "engine/engine_messenger.h"
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"

namespace {

namespace fs = std::filesystem;

double CpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// pactl, wpctl and playerctl stand-ins first on PATH; each start appends a line to `log`.
struct Tools {
  fs::path dir;
  fs::path log;
  std::string old_path;
  Tools() {
    gchar* made = g_dir_make_tmp("kestrune-bench-XXXXXX", nullptr);
    dir = made;
    g_free(made);
    log = dir / "starts";
    for (const char* name : {"pactl", "wpctl", "playerctl"}) {
      std::ofstream(dir / name) << "#!/bin/sh\necho x >> '" << log.string() << "'\nexit 1\n";
      fs::permissions(dir / name, fs::perms::owner_all);
    }
    old_path = g_getenv("PATH") ? g_getenv("PATH") : "";
    g_setenv("PATH", (dir.string() + ":" + old_path).c_str(), TRUE);
  }
  ~Tools() {
    g_setenv("PATH", old_path.c_str(), TRUE);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  int64_t Starts() const {
    std::ifstream in(log);
    int64_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
};

// A private session bus and PulseAudio daemon (with one null sink) for the servers' case.
struct Servers {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  fs::path dir;
  GPid audio = 0;
  std::string audioSocket;
  Servers() {
    g_test_dbus_up(bus);
    gchar* made = g_dir_make_tmp("kestrune-bench-pulse-XXXXXX", nullptr);
    dir = made;
    g_free(made);
    audioSocket = (dir / "native").string();
    const std::string home = "HOME=" + dir.string(), runtime = "XDG_RUNTIME_DIR=" + dir.string();
    const std::string protocol = "module-native-protocol-unix socket=" + audioSocket + " auth-anonymous=1";
    const gchar* argv[] = {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "-F", "/dev/null", "--load", protocol.c_str(), "--load", "module-null-sink sink_name=bench",
                           nullptr};
    const gchar* envp[] = {home.c_str(), runtime.c_str(), nullptr};
    g_spawn_async(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                           G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, &audio, nullptr);
    for (int i = 0; i < 1000 && !fs::exists(audioSocket); ++i) g_usleep(10000);
  }
  ~Servers() {
    if (audio > 0) {
      kill(audio, SIGTERM);
      waitpid(audio, nullptr, 0);
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void RunWindow(benchmark::State& state, bool asked, bool servers) {
  constexpr auto kWindow = std::chrono::seconds(6);
  std::unique_ptr<Servers> running = servers ? std::make_unique<Servers>() : nullptr;
  Tools tools;
  auto messenger = std::make_shared<kestrune::engine::EngineMessenger>();
  kestrune::app::HostSystemBridgeApi api(messenger.get());
  kestrune_bridge::HostSystemSeams seams;
  if (running) {
    seams.media_bus = g_test_dbus_get_bus_address(running->bus);
    seams.audio_server = "unix:" + running->audioSocket;
  } else {
    seams.media_bus = "";
    seams.audio_server = "";
  }
  for (auto _ : state) {
    auto bridge = std::make_unique<kestrune_bridge::KestruneLinuxBridge>(messenger, kestrune_bridge::UinputPadBackendSeams{},
                                                                         seams);
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto nextAsk = start;
    GMainContext* context = g_main_context_default();
    while (std::chrono::steady_clock::now() - start < kWindow) {
      if (asked && std::chrono::steady_clock::now() >= nextAsk) {
        api.getSystemTelemetrySnapshot([](auto) {});
        nextAsk += std::chrono::seconds(1);
      }
      // Blocks in poll() until something is due, as the program's main loop does; the bench's
      // own wake-up comes only when it has to ask or the window ends.
      const auto now = std::chrono::steady_clock::now();
      const auto until = asked ? std::min(nextAsk, start + kWindow) : start + kWindow;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      GSource* wake = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(1, wait)));
      g_source_set_callback(wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(wake, context);
      g_source_unref(wake);
      g_main_context_iteration(context, TRUE);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    state.counters["cpu_percent"] = 100.0 * (CpuSeconds() - cpuBefore) / elapsed;
    bridge.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  state.counters["tools_started"] = static_cast<double>(tools.Starts());
}

void BM_TelemetryIdle(benchmark::State& state) { RunWindow(state, false, false); }
void BM_TelemetryAskedEachSecond(benchmark::State& state) { RunWindow(state, true, false); }
void BM_TelemetryAskedEachSecondWithServers(benchmark::State& state) { RunWindow(state, true, true); }

BENCHMARK(BM_TelemetryIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TelemetryAskedEachSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TelemetryAskedEachSecondWithServers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
