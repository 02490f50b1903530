#define G_LOG_DOMAIN "kestrune-telemetry"
#include "linux/runner/linux_bridge/system_telemetry.h"

#include <glib.h>

#include <cmath>
#include <vector>

#include "core/src/common/text_sanitize.h"

namespace kestrune_bridge {
namespace {

// Long enough for any real title; keeps one odd tag from bloating every snapshot.
constexpr size_t kMaxMediaTextBytes = 512;

int64_t ClampPercent(int64_t value) { return value < 0 ? 0 : (value > 100 ? 100 : value); }

// Titles and names go to the phone: valid UTF-8 without control or format characters.
std::string CleanMediaText(std::string_view text) {
  return kestrune::text::Sanitize(
      text, {.repair_utf8 = true, .drop_control = true, .drop_format = true, .max_bytes = kMaxMediaTextBytes});
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string TrimCommandOutput(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(0, end));
}

std::optional<AudioReading> ParseWpctlVolume(std::string_view output) {
  const size_t label = output.find("Volume:");
  if (label == std::string_view::npos) return std::nullopt;
  // A NUL-terminated copy for g_ascii_strtod, which reads "0.40" the same in every locale.
  std::string rest(output.substr(label + 7));
  const char* start = rest.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  char* end = nullptr;
  const double fraction = g_ascii_strtod(start, &end);
  if (end == start || !std::isfinite(fraction)) return std::nullopt;
  AudioReading reading;
  reading.volume_percent = ClampPercent(std::llround(std::fmin(std::fmax(fraction, -1.0), 2.0) * 100.0));
  reading.is_muted = Contains(output, "[MUTED]");
  return reading;
}

std::optional<int64_t> ParsePactlVolume(std::string_view output) {
  const size_t percent = output.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  size_t first = percent;
  while (first > 0 && g_ascii_isdigit(output[first - 1])) --first;
  if (first == percent) return std::nullopt;
  // More than three digits is past any real volume; clamping the text avoids overflow.
  const std::string digits(output.substr(first, percent - first));
  if (digits.size() > 6) return 100;
  return ClampPercent(static_cast<int64_t>(g_ascii_strtoll(digits.c_str(), nullptr, 10)));
}

std::optional<bool> ParsePactlMute(std::string_view output) {
  if (Contains(output, "Mute: yes")) return true;
  if (Contains(output, "Mute: no")) return false;
  return std::nullopt;
}

std::optional<CpuTimes> ParseProcStatCpu(std::string_view text) {
  const std::string line(text.substr(0, text.find('\n')));
  const char* p = line.c_str();
  if (line.compare(0, 4, "cpu ") != 0) return std::nullopt;
  p += 4;
  uint64_t columns[8] = {};
  for (uint64_t& column : columns) {
    while (*p == ' ') ++p;
    if (!g_ascii_isdigit(*p)) break;  // older kernels print fewer columns
    char* end = nullptr;
    column = g_ascii_strtoull(p, &end, 10);
    p = end;
  }
  CpuTimes times;
  times.idle = columns[3] + columns[4];
  for (uint64_t column : columns) times.total += column;
  return times;
}

std::optional<int64_t> CpuPercentBetween(const CpuTimes& previous, const CpuTimes& current) {
  if (current.total <= previous.total || current.idle < previous.idle) return std::nullopt;
  const uint64_t total = current.total - previous.total;
  const uint64_t idle = current.idle - previous.idle;
  const uint64_t busy = idle > total ? 0 : total - idle;
  return ClampPercent(static_cast<int64_t>(busy * 100 / total));
}

MediaFields ParseMprisMetadata(std::string_view output) {
  std::string_view parts[4];
  size_t start = 0;
  for (int i = 0; i < 4 && start <= output.size(); ++i) {
    const size_t tab = output.find('\t', start);
    const size_t end = tab == std::string_view::npos ? output.size() : tab;
    parts[i] = output.substr(start, end - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return {CleanMediaText(parts[0]), CleanMediaText(parts[1]), CleanMediaText(parts[2]), CleanMediaText(parts[3])};
}

SystemTelemetry::SystemTelemetry(SystemTelemetrySeams seams) : seams_(std::move(seams)) {}

TelemetrySnapshot SystemTelemetry::Snapshot() {
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  return cache_;
}

void SystemTelemetry::PollOnce() {
  RefreshAudioAndCpuSnapshotNow();
  ReadLinuxMprisMedia();
}

void SystemTelemetry::RefreshAudioAndCpuSnapshotNow() {
  SampleLinuxCpuUsagePercent();
  const AudioReading audio = ReadLinuxMasterAudio();
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  cache_.volume_percent = audio.volume_percent;
  cache_.is_muted = audio.is_muted;
}

int64_t SystemTelemetry::SampleLinuxCpuUsagePercent() {
  gchar* contents = nullptr;
  std::optional<CpuTimes> current;
  if (g_file_get_contents(seams_.proc_stat_path.c_str(), &contents, nullptr, nullptr)) {
    current = ParseProcStatCpu(contents);
    g_free(contents);
  }
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  if (!current) return cache_.cpu_usage_percent;
  // The first sample is measured against zero: the average load since boot.
  const std::optional<int64_t> percent = CpuPercentBetween(prev_cpu_.value_or(CpuTimes{}), *current);
  // Taken as the new base even when it went backwards, so a counter reset is recovered from.
  prev_cpu_ = *current;
  if (percent) cache_.cpu_usage_percent = *percent;
  return cache_.cpu_usage_percent;
}

AudioReading SystemTelemetry::ReadLinuxMasterAudio() {
  if (std::optional<AudioReading> pipewire = ParseWpctlVolume(RunForOutput({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}))) {
    return *pipewire;
  }
  AudioReading cached;
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    cached = {cache_.volume_percent, cache_.is_muted};
  }
  const std::string volume = RunForOutput({"pactl", "get-sink-volume", "@DEFAULT_SINK@"});
  if (volume.empty()) return cached;
  AudioReading reading = cached;
  if (std::optional<int64_t> percent = ParsePactlVolume(volume)) reading.volume_percent = *percent;
  if (std::optional<bool> muted = ParsePactlMute(RunForOutput({"pactl", "get-sink-mute", "@DEFAULT_SINK@"}))) {
    reading.is_muted = *muted;
  }
  return reading;
}

void SystemTelemetry::ReadLinuxMprisMedia() {
  const std::string status = RunForOutput({"playerctl", "status"});
  const bool active = status == "Playing" || status == "Paused";
  MediaFields fields;
  if (active) {
    fields = ParseMprisMetadata(
        RunForOutput({"playerctl", "metadata", "--format", "{{title}}\t{{artist}}\t{{album}}\t{{playerName}}"}));
  }
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  cache_.has_active_media = active && !fields.title.empty();
  cache_.is_playing = active && status == "Playing";
  cache_.track_title = std::move(fields.title);
  cache_.artist_name = std::move(fields.artist);
  cache_.album_name = std::move(fields.album);
  cache_.source_app_name = std::move(fields.player);
}

bool SystemTelemetry::StepLinuxMasterVolume(int step_percent) {
  const int n = step_percent < 0 ? -step_percent : step_percent;
  const std::string amount = std::to_string(n) + "%";
  if (step_percent < 0) {
    if (RunTool({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", (amount + "-").c_str()}).succeeded()) return true;
    // "--" keeps pactl from reading "-5%" as an option.
    return RunTool({"pactl", "--", "set-sink-volume", "@DEFAULT_SINK@", ("-" + amount).c_str()}).succeeded();
  }
  // "-l 1.0": PipeWire would otherwise raise past 100 %.
  if (RunTool({"wpctl", "set-volume", "-l", "1.0", "@DEFAULT_AUDIO_SINK@", (amount + "+").c_str()}).succeeded()) {
    return true;
  }
  return RunTool({"pactl", "--", "set-sink-volume", "@DEFAULT_SINK@", ("+" + amount).c_str()}).succeeded();
}

bool SystemTelemetry::ToggleLinuxMasterMute() {
  if (RunTool({"wpctl", "set-mute", "@DEFAULT_AUDIO_SINK@", "toggle"}).succeeded()) return true;
  return RunTool({"pactl", "set-sink-mute", "@DEFAULT_SINK@", "toggle"}).succeeded();
}

CommandResult SystemTelemetry::RunTool(std::initializer_list<const char*> argv) {
  std::vector<std::string> args(argv.begin(), argv.end());
  return seams_.commands->Run(args, kCommandTimeout);
}

std::string SystemTelemetry::RunForOutput(std::initializer_list<const char*> argv) {
  const CommandResult result = RunTool(argv);
  // The exit status is not consulted: the parsers accept only the shapes they know.
  if (!result.started || result.timed_out) return {};
  return TrimCommandOutput(result.standard_output);
}

}  // namespace kestrune_bridge
