// The volume read from a real audio server: a private PulseAudio daemon with one null sink, on a
// socket in a temporary folder. The tools are stubs that must stay unused while the server answers.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "linux/runner/linux_bridge/system_telemetry.h"
#include "tests/support/stub_programs.h"
#include "tests/support/temp_dir.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::StubPrograms;
using kestrune::testing::TempDir;

// A program found on PATH; empty without one.
std::string FindProgram(const char* name) {
  gchar* path = g_find_program_in_path(name);
  if (path == nullptr) return {};
  std::string found = path;
  g_free(path);
  return found;
}

class AudioServerTest : public ::testing::Test {
 protected:
  AudioServerTest() {
    if (pulseaudio_.empty() || pactl_.empty()) {
      ADD_FAILURE() << "pulseaudio and pactl must be on PATH (package pulseaudio; scripts/install_deps.sh)";
      return;
    }
    socket_ = (dir_.path() / "native").string();
    const std::string home = "HOME=" + dir_.path().string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.path().string();
    const std::string protocol = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
    const gchar* argv[] = {pulseaudio_.c_str(), "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "-F", "/dev/null", "--load", protocol.c_str(), "--load", "module-null-sink sink_name=test",
                           nullptr};
    // Its home, runtime and temporary folders are the test's: it leaves nothing anywhere else.
    const std::string tmp = "TMPDIR=" + dir_.path().string();
    const gchar* envp[] = {home.c_str(), runtime.c_str(), tmp.c_str(), nullptr};
    GError* error = nullptr;
    started_ = g_spawn_async(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                             static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                      G_SPAWN_STDERR_TO_DEV_NULL),
                             nullptr, nullptr, &pid_, &error);
    if (!started_) {
      ADD_FAILURE() << "pulseaudio could not be started (package pulseaudio): " << error->message;
      g_error_free(error);
      return;
    }
    for (int i = 0; i < 1000 && !g_file_test(socket_.c_str(), G_FILE_TEST_EXISTS); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stubs_.Add("wpctl", "exit 1");
    stubs_.Add("pactl", "exit 1");
  }
  ~AudioServerTest() override {
    if (!started_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  // Changes the sink with the real pactl (the one on PATH is a stub).
  void Pactl(const char* command, const char* value) {
    const std::string server = "PULSE_SERVER=unix:" + socket_;
    const std::string home = "HOME=" + dir_.path().string();
    // Without a runtime folder the client makes one below /tmp (pulse-*).
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.path().string();
    const std::string tmp = "TMPDIR=" + dir_.path().string();
    const gchar* argv[] = {pactl_.c_str(), command, "@DEFAULT_SINK@", value, nullptr};
    const gchar* envp[] = {server.c_str(), home.c_str(), runtime.c_str(), tmp.c_str(), nullptr};
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp), G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, nullptr, &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << command << " " << value;
  }

  // The real programs, found before the stubs below go ahead of them on PATH.
  const std::string pulseaudio_ = FindProgram("pulseaudio");
  const std::string pactl_ = FindProgram("pactl");
  TempDir dir_;
  StubPrograms stubs_;
  std::string socket_;
  bool started_ = false;
  GPid pid_ = 0;
};

TEST_F(AudioServerTest, VolumeComesFromTheServerAndFollowsItsChanges) {
  ASSERT_TRUE(started_);
  Pactl("set-sink-volume", "40%");
  Pactl("set-sink-mute", "1");
  SystemTelemetry telemetry({.commands = SystemCommandRunner(),
                             .proc_stat_path = "/nonexistent",
                             .media_bus = "",
                             .audio_server = "unix:" + socket_});
  telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_EQ(telemetry.Snapshot().volume_percent, 40);
  EXPECT_TRUE(telemetry.Snapshot().is_muted);

  // A change made elsewhere arrives as the server's announcement, without asking.
  Pactl("set-sink-volume", "70%");
  Pactl("set-sink-mute", "0");
  AudioReading seen;
  for (int i = 0; i < 1000; ++i) {
    seen = telemetry.ReadLinuxMasterAudio();
    if (seen.volume_percent == 70 && !seen.is_muted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen.volume_percent, 70);
  EXPECT_FALSE(seen.is_muted);
  EXPECT_TRUE(stubs_.Calls().empty()) << "no tool was started";
}

TEST_F(AudioServerTest, WithoutAServerTheToolsAnswer) {
  SystemTelemetry telemetry({.commands = SystemCommandRunner(),
                             .proc_stat_path = "/nonexistent",
                             .media_bus = "",
                             .audio_server = "unix:" + (dir_.path() / "none").string()});
  telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_FALSE(stubs_.Calls().empty());
}

}  // namespace
}  // namespace kestrune_bridge
