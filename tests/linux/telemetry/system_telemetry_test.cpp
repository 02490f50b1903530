#include "linux/runner/linux_bridge/system_telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "tests/support/stub_programs.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::StubPrograms;

struct TelemetryRig {
  StubPrograms stubs;
  std::string stat_path = stubs.Path("stat");
  // No media bus and no audio server: the player and the volume come from the tools (stubs here).
  SystemTelemetry telemetry{
      {.commands = SystemCommandRunner(), .proc_stat_path = stat_path, .media_bus = "", .audio_server = ""}};

  void Stat(const std::string& line) { stubs.WriteFile("stat", line + "\ncpu0 1 1 1 1\nintr 5\n"); }
};

TEST(SystemTelemetryTest, AudioComesFromPipeWireThenPulseAudioThenTheCache) {
  TelemetryRig rig;
  // A tool that prints a decimal comma unless started in the C locale, as a localized one would.
  rig.stubs.Add("wpctl", "if [ \"$LC_ALL\" = C ]; then echo 'Volume: 0.40 [MUTED]'; else echo 'Volume: 0,40'; fi");
  rig.stubs.Add("pactl", "echo 'must not be asked'");
  rig.telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, 40);
  EXPECT_TRUE(rig.telemetry.Snapshot().is_muted);
  EXPECT_EQ(rig.stubs.Calls(), std::vector<std::string>{"wpctl get-volume @DEFAULT_AUDIO_SINK@"});

  // No PipeWire tool: PulseAudio's volume and mute.
  rig.stubs.Remove("wpctl");
  rig.stubs.Add("pactl",
                "case \"$1\" in get-sink-volume) echo 'Volume: front-left: 45875 /  70% / -9.29 dB';; "
                "get-sink-mute) echo 'Mute: no';; esac");
  rig.stubs.ClearCalls();
  rig.telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, 70);
  EXPECT_FALSE(rig.telemetry.Snapshot().is_muted);
  EXPECT_EQ(rig.stubs.Calls(),
            (std::vector<std::string>{"pactl get-sink-volume @DEFAULT_SINK@", "pactl get-sink-mute @DEFAULT_SINK@"}));

  // A volume without a percentage is not a volume: the last one stays; the mute is still read.
  rig.stubs.Add("pactl",
                "case \"$1\" in get-sink-volume) echo 'Volume: front-left: 45875';; "
                "get-sink-mute) echo 'Mute: yes';; esac");
  rig.telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, 70);
  EXPECT_TRUE(rig.telemetry.Snapshot().is_muted);

  // Neither tool: what was known stays.
  rig.stubs.Remove("pactl");
  rig.telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, 70);
  EXPECT_TRUE(rig.telemetry.Snapshot().is_muted);
}

// With pactl installed and no audio server (it prints nothing and fails), the volume is unknown
// rather than 0 %, and the polls stop starting pactl every time: they back off, up to one try in
// kAudioToolsMaxSkippedPolls + 1 polls, and read again as soon as the server answers.
TEST(SystemTelemetryTest, AVolumeNoServerGivesIsUnknownAndItsToolsBackOff) {
  TelemetryRig rig;
  rig.Stat("cpu  1 1 1 1");
  rig.stubs.Add("pactl", "echo 'Connection failure: Connection refused' >&2; exit 1");
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, kVolumeUnknown) << "before any reading";
  auto pactlRuns = [&] {
    const auto calls = rig.stubs.Calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("pactl", 0) == 0; });
  };
  constexpr int kPolls = 100;
  for (int poll = 0; poll < kPolls; ++poll) rig.telemetry.PollOnce();
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, kVolumeUnknown);
  // Polls 1, 3, 6, 11, 20, 37, 70: seven tries in a hundred polls.
  EXPECT_EQ(pactlRuns(), 7) << ::testing::PrintToString(rig.stubs.Calls());

  // The server is back: within the longest wait the volume reads, and every poll asks again.
  rig.stubs.Add("pactl",
                "case \"$1\" in get-sink-volume) echo 'Volume: front-left: 45875 /  70% / -9.29 dB';; "
                "get-sink-mute) echo 'Mute: no';; esac");
  for (int poll = 0; poll <= SystemTelemetry::kAudioToolsMaxSkippedPolls; ++poll) rig.telemetry.PollOnce();
  EXPECT_EQ(rig.telemetry.Snapshot().volume_percent, 70);
  rig.stubs.ClearCalls();
  for (int poll = 0; poll < 3; ++poll) rig.telemetry.PollOnce();
  EXPECT_EQ(pactlRuns(), 6) << "volume and mute, on each of three polls";
}

TEST(SystemTelemetryTest, CpuFollowsProcStatAndSurvivesACounterGoingBackwards) {
  TelemetryRig rig;
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 0);  // no file yet: the start value
  rig.Stat("cpu  100 5 50 800 40 3 2 0 0 0");
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 16);  // average since boot
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 16);  // no time passed
  rig.Stat("cpu  150 5 50 840 50 3 2 0 0 0");
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 50);
  rig.Stat("cpu  10 0 10 80 0 0 0 0 0 0");  // counters reset (CPU taken offline)
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 50);
  rig.Stat("cpu  40 0 40 120 0 0 0 0 0 0");  // measured from the new base
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 60);
  rig.stubs.WriteFile("stat", "garbage\n");
  EXPECT_EQ(rig.telemetry.SampleLinuxCpuUsagePercent(), 60);
  EXPECT_EQ(rig.telemetry.Snapshot().cpu_usage_percent, 60);
}

TEST(SystemTelemetryTest, MediaStateFollowsThePlayer) {
  struct Case {
    const char* name;
    const char* status;
    const char* metadata;
    TelemetrySnapshot want;
  } cases[] = {
      {"playing", "Playing", "Song\\tBand\\tAlbum\\tspotify",
       {.has_active_media = true, .is_playing = true, .track_title = "Song", .artist_name = "Band",
        .album_name = "Album", .source_app_name = "spotify"}},
      {"paused without a title", "Paused", "\\tBand\\tAlbum\\tvlc",
       {.has_active_media = false, .is_playing = false, .artist_name = "Band", .album_name = "Album",
        .source_app_name = "vlc"}},
      {"stopped", "Stopped", "Song\\tBand\\tAlbum\\tspotify", {}},
      {"no player", "", "", {}},
  };
  for (const Case& c : cases) {
    TelemetryRig rig;
    rig.stubs.Add("playerctl", "case \"$1\" in status) [ -n '" + std::string(c.status) + "' ] && echo '" + c.status +
                                   "' || exit 1;; metadata) printf '" + c.metadata + "\\n';; esac");
    rig.telemetry.ReadLinuxMprisMedia();
    EXPECT_EQ(rig.telemetry.Snapshot(), c.want) << c.name;
  }
  // The template asks for the four fields separated by tabs.
  TelemetryRig rig;
  rig.stubs.Add("playerctl", "echo Playing");
  rig.telemetry.ReadLinuxMprisMedia();
  EXPECT_EQ(rig.stubs.Calls().back(), "playerctl metadata --format {{title}}\t{{artist}}\t{{album}}\t{{playerName}}");
}

// Telemetry asks for the volume every second while it is shown: where neither PipeWire's nor
// PulseAudio's tool is installed, each is looked up once and never started.
TEST(SystemTelemetryTest, ToolsThatAreNotInstalledAreLookedUpOnceAndNeverStarted) {
  StubPrograms stubs;
  stubs.WriteFile("stat", "cpu  1 1 1 1\ncpu0 1 1 1 1\nintr 5\n");
  std::map<std::string, int> lookups;
  auto runner = SpawningCommandRunner([&](const std::string& name) -> std::optional<std::string> {
    ++lookups[name];
    return std::nullopt;
  });
  SystemTelemetry telemetry{{.commands = runner, .proc_stat_path = stubs.Path("stat"), .media_bus = "", .audio_server = ""}};
  for (int second = 0; second < 3; ++second) telemetry.RefreshAudioAndCpuSnapshotNow();
  EXPECT_EQ(lookups["wpctl"], 1);
  EXPECT_EQ(lookups["pactl"], 1);
  const CommandResult result = runner->Run({"pactl", "info"}, std::chrono::seconds(1));
  EXPECT_FALSE(result.started) << "a program that is not there is not started";
  EXPECT_EQ(lookups["pactl"], 1);
}

// A program found on PATH runs from where it was found.
TEST(SystemTelemetryTest, ToolsFoundOnPathRun) {
  StubPrograms stubs;
  stubs.Add("wpctl", "echo 'Volume: 0.25'");
  int lookups = 0;
  auto runner = SpawningCommandRunner([&](const std::string& name) -> std::optional<std::string> {
    ++lookups;
    return stubs.dir() + "/" + name;
  });
  for (int i = 0; i < 2; ++i) {
    const CommandResult result = runner->Run({"wpctl", "get-volume"}, std::chrono::seconds(5));
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standard_output, "Volume: 0.25\n");
  }
  EXPECT_EQ(lookups, 1);
}

}  // namespace
}  // namespace kestrune_bridge
