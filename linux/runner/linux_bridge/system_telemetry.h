#pragma once
// Live desktop state for the phones' quick deck: CPU load from /proc/stat, the default audio
// sink's volume and mute (from the audio server's change announcements; wpctl, then pactl where
// there is no server to ask) and the media player (asked over the session bus, playerctl where
// there is no bus). The bridge's telemetry poller
// refreshes the cache (PollOnce) about every 1.5 s while the values are asked for; the deck's
// volume and media actions refresh it at once. The same tools change volume and mute for those
// actions.
//
// The cache lock is taken only to copy values in or out: never while a program runs or
// /proc/stat is read, and never together with another lock.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "linux/runner/linux_bridge/command_runner.h"

namespace kestrune_bridge {

// What the application is sent. Values the host has never been able to read stay at their
// start values (0 %, not muted, no media); a value read once is kept while its source is gone.
// The volume as sent when nothing has read it: no audio server answered.
inline constexpr int64_t kVolumeUnknown = -1;

struct TelemetrySnapshot {
  bool has_active_media = false;
  bool is_playing = false;
  std::string track_title;
  std::string artist_name;
  std::string album_name;
  std::string source_app_name;
  // 0..100, or kVolumeUnknown while no audio server nor tool has given a reading.
  int64_t volume_percent = -1;
  bool is_muted = false;
  int64_t cpu_usage_percent = 0;  // 0..100

  bool operator==(const TelemetrySnapshot&) const = default;
};

// ---- Parsing (pure) --------------------------------------------------------------------

// Trailing spaces, line feeds and carriage returns removed (tabs kept: they separate fields).
std::string TrimCommandOutput(std::string_view text);

struct AudioReading {
  int64_t volume_percent = 0;
  bool is_muted = false;
};
// "Volume: 0.40 [MUTED]" -> {40, true}. The number is read the same in every locale; 1.50 gives
// 100. Nothing when there is no "Volume:" or no number after it.
std::optional<AudioReading> ParseWpctlVolume(std::string_view output);
// The digits right before the first "%" of `pactl get-sink-volume`, clamped to 0..100; nothing
// when there is no percentage.
std::optional<int64_t> ParsePactlVolume(std::string_view output);
// "Mute: yes" / "Mute: no"; nothing for anything else.
std::optional<bool> ParsePactlMute(std::string_view output);

// Aggregate jiffies of the first "cpu" line of /proc/stat: idle counts idle + iowait; total is
// user + nice + system + idle + iowait + irq + softirq + steal (missing columns count as 0).
struct CpuTimes {
  uint64_t idle = 0;
  uint64_t total = 0;
};
std::optional<CpuTimes> ParseProcStatCpu(std::string_view text);
// Busy share between two samples, 0..100 (truncated). Nothing when no time passed or a counter
// went backwards (a CPU went offline, or a stale sample raced a newer one).
std::optional<int64_t> CpuPercentBetween(const CpuTimes& previous, const CpuTimes& current);

// playerctl's "title<TAB>artist<TAB>album<TAB>player" line, split at tabs; missing fields are
// empty, anything after a fourth tab is ignored. Texts are cleaned for the phone (valid UTF-8,
// no control characters, bounded length).
struct MediaFields {
  std::string title, artist, album, player;
};
MediaFields ParseMprisMetadata(std::string_view output);

// ---- The cache and its samplers ----------------------------------------------------------

// The user's session bus (from DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; never one
// started for the purpose).
inline constexpr char kUserSessionBus[] = "session";
// The user's audio server, found as PulseAudio clients find it (never started for the purpose).
inline constexpr char kUserAudioServer[] = "default";

class PulseVolumeWatcher;
struct SystemTelemetrySeams {
  std::shared_ptr<CommandRunner> commands = SystemCommandRunner();
  std::string proc_stat_path = "/proc/stat";
  // Where media players are asked over D-Bus: kUserSessionBus, another bus address, or nowhere
  // (empty: playerctl is the only source).
  std::string media_bus = kUserSessionBus;
  // Where the volume is read through the audio server's client library: kUserAudioServer, a
  // server address, or nowhere (empty: the tools are the only source).
  std::string audio_server = kUserAudioServer;
};

// What the media player shows: its playback status ("Playing", "Paused", "Stopped", or empty
// without a player) and, for a playing or paused one, its fields.
struct MediaReading {
  std::string status;
  MediaFields fields;
};

class SystemTelemetry {
 public:
  explicit SystemTelemetry(SystemTelemetrySeams seams = {});
  // How long a new connection to the audio server may take to give its first reading; a failed
  // one is tried again after this many reads.
  static constexpr std::chrono::milliseconds kAudioServerSettle{1000};
  static constexpr int kAudioServerRetryAfterReads = 20;
  // While the tools find no audio server, polls ask them again only after 1, 2, 4, … polls, at
  // most this many (a poll every 1.5 s: once in about 48 s), instead of starting them on every poll.
  static constexpr int kAudioToolsMaxSkippedPolls = 32;
  ~SystemTelemetry();
  SystemTelemetry(const SystemTelemetry&) = delete;
  SystemTelemetry& operator=(const SystemTelemetry&) = delete;

  // Audio and media tools answer in milliseconds; one stuck on D-Bus must not hold the thread.
  static constexpr std::chrono::milliseconds kCommandTimeout{2000};
  static constexpr int kVolumeStepPercent = 5;

  TelemetrySnapshot Snapshot();

  // One pass of the telemetry thread: CPU, audio, then media.
  void PollOnce();
  int64_t SampleLinuxCpuUsagePercent();
  // The audio server's last announced values, else what the tools print.
  AudioReading ReadLinuxMasterAudio();
  void ReadLinuxMprisMedia();
  // CPU and audio read and stored now, so the next snapshot shows a volume just changed.
  void RefreshAudioAndCpuSnapshotNow();

  // Raise (step >= 0, never above 100 % through PipeWire) or lower the default sink's volume.
  // True when one of the tools succeeded.
  bool StepLinuxMasterVolume(int step_percent);
  bool ToggleLinuxMasterMute();

 private:
  CommandResult RunTool(std::initializer_list<const char*> argv);
  std::string RunForOutput(std::initializer_list<const char*> argv);
  // The players on the media bus, as playerctl would pick one (the first playing, else the first
  // paused); nothing when there is no bus to ask, so the tool is asked instead.
  std::optional<MediaReading> ReadMediaOverDBus();
  MediaReading ReadMediaWithPlayerctl();
  // The connection to the media bus, made on first use and again after it closed; none without
  // a bus. Under bus_mutex_ (apart from the cache lock).
  GDBusConnection* MediaBus();
  // `fresh`: asks the audio server now instead of taking its last announcement.
  AudioReading ReadMasterAudio(bool fresh);
  // `poll`: a regular poll, which skips the tools while they keep failing (see
  // kAudioToolsMaxSkippedPolls); a fresh read after the user's own change always asks them.
  AudioReading ReadMasterAudioWithTools(bool poll = false);
  // The watcher on the audio server, made on first use; none without a server (tried again
  // after kAudioServerRetryAfterReads reads). Under audio_mutex_.
  std::shared_ptr<PulseVolumeWatcher> AudioServer();

  const SystemTelemetrySeams seams_;

  std::mutex bus_mutex_;
  GDBusConnection* media_bus_ = nullptr;

  std::mutex audio_mutex_;
  std::shared_ptr<PulseVolumeWatcher> audio_server_;
  int audio_retry_in_ = 0;

  std::mutex telemetry_mutex_;
  TelemetrySnapshot cache_;
  std::optional<CpuTimes> prev_cpu_;
  // The tools' back-off: polls still to skip, and how many the last failure set.
  int audio_tools_skip_ = 0;
  int audio_tools_backoff_ = 0;
};

}  // namespace kestrune_bridge
