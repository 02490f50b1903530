/*
 * Gathers CPU load, output volume and mute, and the current media into one cached snapshot.
 * PollOnce samples all three; volume comes from a PulseVolumeWatcher if it has a reading,
 * otherwise from wpctl or pactl, and media from the session bus, otherwise from playerctl. Small
 * parsers turn program and /proc text into values. Slow reads run without telemetry_mutex_, which
 * guards the cache, the previous CPU sample and the back-off counters; separate mutexes guard the
 * audio watcher and the bus connection.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
// Set before glib.h is included, which supplies its own default only when the macro is not defined
// yet.
#define G_LOG_DOMAIN "kestrune-telemetry"
#include "linux/runner/linux_bridge/system_telemetry.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/src/common/text_sanitize.h"
#include "linux/runner/linux_bridge/pulse_volume_watcher.h"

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

// Strips spaces and line ends from the end only. Tabs stay, because they separate the fields
// ParseMprisMetadata splits, and trailing fields may be empty.
std::string TrimCommandOutput(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(0, end));
}

// Reads text such as "Volume: 0.40 [MUTED]", which gives 40 percent and muted. Text without the
// label or without a number after it gives nullopt, which sends the caller on to pactl.
std::optional<AudioReading> ParseWpctlVolume(std::string_view output) {
  const size_t label = output.find("Volume:");
  if (label == std::string_view::npos) return std::nullopt;
  // A NUL-terminated copy for g_ascii_strtod, which reads "0.40" the same in every locale.
  std::string rest(output.substr(label + 7));
  const char* start = rest.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  char* end = nullptr;
  const double fraction = g_ascii_strtod(start, &end);
  // No characters consumed means no number was there; strtod also accepts "nan" and "inf", which
  // must not reach llround.
  if (end == start || !std::isfinite(fraction)) return std::nullopt;
  AudioReading reading;
  // The fraction is bounded before rounding so that a huge value cannot overflow llround; 1.5
  // becomes 150 and is then clamped to 100.
  reading.volume_percent = ClampPercent(std::llround(std::fmin(std::fmax(fraction, -1.0), 2.0) * 100.0));
  reading.is_muted = Contains(output, "[MUTED]");
  return reading;
}

// Finds the first percent sign and walks back over the digits before it: "26214 / 40% / -23.88 dB"
// gives 40. With several channels listed, the first one therefore decides.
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

// Returns nullopt for any other text, so that the caller can keep the mute state it already has.
std::optional<bool> ParsePactlMute(std::string_view output) {
  if (Contains(output, "Mute: yes")) return true;
  if (Contains(output, "Mute: no")) return false;
  return std::nullopt;
}

// Reads the summed line at the top of /proc/stat; the counters run since boot, so a load figure
// needs two samples and CpuPercentBetween.
std::optional<CpuTimes> ParseProcStatCpu(std::string_view text) {
  const std::string line(text.substr(0, text.find('\n')));
  const char* p = line.c_str();
  // The space matters: it tells the line for all CPUs from the per-core lines such as "cpu0".
  if (line.compare(0, 4, "cpu ") != 0) return std::nullopt;
  p += 4;
  // The eight columns are user, nice, system, idle, iowait, irq, softirq and steal. The guest
  // columns after them are left out because the kernel already counts that time in user and nice.
  // Columns not printed stay zero.
  uint64_t columns[8] = {};
  for (uint64_t& column : columns) {
    while (*p == ' ') ++p;
    if (!g_ascii_isdigit(*p)) break;  // older kernels print fewer columns
    char* end = nullptr;
    column = g_ascii_strtoull(p, &end, 10);
    p = end;
  }
  CpuTimes times;
  // Time spent waiting for I/O counts as idle, since the CPU had nothing to run.
  times.idle = columns[3] + columns[4];
  for (uint64_t column : columns) times.total += column;
  return times;
}

// Works on the growth between two samples: from total 1000, idle 800 to total 1200, idle 950, 200
// ticks passed, 150 of them idle, so the load is 50 * 100 / 200 = 25 percent.
std::optional<int64_t> CpuPercentBetween(const CpuTimes& previous, const CpuTimes& current) {
  // No progress would divide by zero, and counters that went backwards would wrap in the unsigned
  // subtractions below.
  if (current.total <= previous.total || current.idle < previous.idle) return std::nullopt;
  const uint64_t total = current.total - previous.total;
  const uint64_t idle = current.idle - previous.idle;
  // Idle can seem to grow more than the total when another column shrank; that counts as no load
  // instead of wrapping.
  const uint64_t busy = idle > total ? 0 : total - idle;
  return ClampPercent(static_cast<int64_t>(busy * 100 / total));
}

// Splits at tabs in the order title, artist, album, player, matching the format string given to
// playerctl. "Song\tBand\t\tvlc" gives an empty album; fields that are absent stay empty, and text
// after a fourth tab is ignored.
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

SystemTelemetry::~SystemTelemetry() {
  audio_server_.reset();
  if (media_bus_ != nullptr) g_object_unref(media_bus_);
}

TelemetrySnapshot SystemTelemetry::Snapshot() {
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  return cache_;
}

void SystemTelemetry::PollOnce() {
  SampleLinuxCpuUsagePercent();
  // Read before the lock is taken: the tool path locks telemetry_mutex_ itself, and a std::mutex
  // cannot be locked twice by one thread.
  const AudioReading audio = ReadMasterAudio(/*fresh=*/false);
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    cache_.volume_percent = audio.volume_percent;
    cache_.is_muted = audio.is_muted;
  }
  ReadLinuxMprisMedia();
}

// Leaves the media fields of the cache untouched; those change only in ReadLinuxMprisMedia.
void SystemTelemetry::RefreshAudioAndCpuSnapshotNow() {
  SampleLinuxCpuUsagePercent();
  // Right after a change of our own: the server is asked rather than its announcement awaited.
  const AudioReading audio = ReadMasterAudio(/*fresh=*/true);
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  cache_.volume_percent = audio.volume_percent;
  cache_.is_muted = audio.is_muted;
}

// Gives the watcher, creating it on first use, or nullptr when the seam is empty or the server
// cannot be used at the moment. The shared pointer keeps a watcher alive for a caller still
// reading from it while another thread replaces it.
std::shared_ptr<PulseVolumeWatcher> SystemTelemetry::AudioServer() {
  std::lock_guard<std::mutex> lock(audio_mutex_);
  if (seams_.audio_server.empty()) return nullptr;
  if (audio_server_ && !audio_server_->Failed()) return audio_server_;
  // Counts calls, not time: with a count of 3 after a failed connection, three calls return
  // nullptr and the fourth tries to connect again.
  if (audio_server_ && audio_retry_in_-- > 0) return nullptr;
  audio_server_ = std::make_shared<PulseVolumeWatcher>(
      seams_.audio_server == kUserAudioServer ? std::string() : seams_.audio_server);
  // audio_mutex_ stays locked during this wait, so other audio readers wait too instead of
  // creating a second watcher.
  audio_server_->WaitUntilSettled(kAudioServerSettle);
  if (audio_server_->Failed()) {
    audio_retry_in_ = kAudioServerRetryAfterReads;
    return nullptr;
  }
  return audio_server_;
}

AudioReading SystemTelemetry::ReadLinuxMasterAudio() { return ReadMasterAudio(/*fresh=*/false); }

AudioReading SystemTelemetry::ReadMasterAudio(bool fresh) {
  if (std::shared_ptr<PulseVolumeWatcher> server = AudioServer()) {
    const std::optional<AudioReading> reading = fresh ? server->ReadNow(kCommandTimeout) : server->Reading();
    if (reading) return *reading;
  }
  // A fresh read passes poll as false and so ignores the back-off, which only saves starting
  // programs on regular polls.
  return ReadMasterAudioWithTools(/*poll=*/!fresh);
}

int64_t SystemTelemetry::SampleLinuxCpuUsagePercent() {
  gchar* contents = nullptr;
  std::optional<CpuTimes> current;
  if (g_file_get_contents(seams_.proc_stat_path.c_str(), &contents, nullptr, nullptr)) {
    current = ParseProcStatCpu(contents);
    g_free(contents);
  }
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  // An unreadable or unknown file keeps both the last percentage and the last base sample.
  if (!current) return cache_.cpu_usage_percent;
  // The first sample is measured against zero: the average load since boot.
  const std::optional<int64_t> percent = CpuPercentBetween(prev_cpu_.value_or(CpuTimes{}), *current);
  // Taken as the new base even when it went backwards, so a counter reset is recovered from.
  prev_cpu_ = *current;
  // Without a usable difference the previous percentage stays in the cache.
  if (percent) cache_.cpu_usage_percent = *percent;
  return cache_.cpu_usage_percent;
}

// Tries wpctl first, then pactl, and falls back to the cached values for whatever neither tells.
// The mutex is held only around the counters and the cache, so Snapshot does not wait for a
// running program.
AudioReading SystemTelemetry::ReadMasterAudioWithTools(bool poll) {
  AudioReading cached;
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    cached = {cache_.volume_percent, cache_.is_muted};
    if (poll && audio_tools_skip_ > 0) {
      --audio_tools_skip_;
      return cached;
    }
  }
  // Any answer ends the back-off; no answer from either tool doubles it.
  auto answered = [this] {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    audio_tools_skip_ = audio_tools_backoff_ = 0;
  };
  if (std::optional<AudioReading> pipewire = ParseWpctlVolume(RunForOutput({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}))) {
    answered();
    return *pipewire;
  }
  const std::string volume = RunForOutput({"pactl", "get-sink-volume", "@DEFAULT_SINK@"});
  if (volume.empty()) {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    // The clamp turns the initial 0 into 1, so repeated failures skip 1, 2, 4 and so on polls, up
    // to the maximum.
    audio_tools_backoff_ = std::clamp(audio_tools_backoff_ * 2, 1, kAudioToolsMaxSkippedPolls);
    audio_tools_skip_ = audio_tools_backoff_;
    return cached;
  }
  answered();
  AudioReading reading = cached;
  // Volume and mute are taken over separately: if one answer cannot be parsed, its cached value
  // stays while the other is updated.
  if (std::optional<int64_t> percent = ParsePactlVolume(volume)) reading.volume_percent = *percent;
  if (std::optional<bool> muted = ParsePactlMute(RunForOutput({"pactl", "get-sink-mute", "@DEFAULT_SINK@"}))) {
    reading.is_muted = *muted;
  }
  return reading;
}

MediaReading SystemTelemetry::ReadMediaWithPlayerctl() {
  MediaReading reading;
  reading.status = RunForOutput({"playerctl", "status"});
  // With any other status the second program is not started and the fields stay empty.
  if (reading.status == "Playing" || reading.status == "Paused") {
    reading.fields = ParseMprisMetadata(
        RunForOutput({"playerctl", "metadata", "--format", "{{title}}\t{{artist}}\t{{album}}\t{{playerName}}"}));
  }
  return reading;
}

// Returns the shared connection, opening a new one if there is none or the old one has closed. The
// pointer is borrowed: this object holds the reference, so callers must not unref it.
GDBusConnection* SystemTelemetry::MediaBus() {
  std::lock_guard<std::mutex> lock(bus_mutex_);
  if (media_bus_ != nullptr && !g_dbus_connection_is_closed(media_bus_)) return media_bus_;
  g_clear_object(&media_bus_);
  std::string address = seams_.media_bus;
  if (address == kUserSessionBus) {
    // Only a bus that is there: GLib's own lookup could start one ("autolaunch").
    address.clear();
    if (const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && *env != '\0') {
      address = env;
    } else if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
      gchar* path = g_build_filename(runtime, "bus", nullptr);
      if (g_file_test(path, G_FILE_TEST_EXISTS)) {
        // Characters with a meaning in D-Bus addresses, such as commas, have to be escaped in the
        // path.
        gchar* escaped = g_dbus_address_escape_value(path);
        address = std::string("unix:path=") + escaped;
        g_free(escaped);
      }
      g_free(path);
    }
  }
  if (address.empty()) return nullptr;
  // The message-bus flag makes GLib send the Hello call that a bus demands before any other
  // message. On failure the result is null, and the next call tries again.
  media_bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  return media_bus_;
}

namespace {

constexpr char kMprisPrefix[] = "org.mpris.MediaPlayer2.";

// One property of a player's org.mpris.MediaPlayer2.Player; nullptr when it does not answer.
GVariant* PlayerProperty(GDBusConnection* bus, const char* name, const char* property, int timeout_ms) {
  // NO_AUTO_START keeps the question from launching a player that is not running.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // Unpacking "v" gives a new reference to the inner value, so the reply can be released here; the
  // caller must unref what it gets.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Accepts a plain string or a string array, as xesam:artist is one; a missing key or another type
// gives an empty text.
std::string MetadataText(GVariant* metadata, const char* key) {
  std::string text;
  if (GVariant* v = g_variant_lookup_value(metadata, key, nullptr)) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
      text = g_variant_get_string(v, nullptr);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
      // Several artists, joined as playerctl joins them.
      gsize count = 0;
      const gchar** items = g_variant_get_strv(v, &count);
      for (gsize i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + std::string(items[i]);
      // Only the array itself is freed: its strings belong to the variant and have been copied
      // into the text by now.
      g_free(items);
    }
    g_variant_unref(v);
  }
  return text;
}

}  // namespace

// Returns nullopt when the bus cannot be asked, which makes the caller use playerctl. A reading
// with an empty status instead means the bus was asked and no player is active.
std::optional<MediaReading> SystemTelemetry::ReadMediaOverDBus() {
  GDBusConnection* bus = MediaBus();
  if (bus == nullptr) return std::nullopt;
  const int timeout_ms = static_cast<int>(kCommandTimeout.count());
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (names == nullptr) return std::nullopt;
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  std::string chosen, chosenStatus;
  const gchar* name = nullptr;
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (!g_str_has_prefix(name, kMprisPrefix)) continue;
    GVariant* status = PlayerProperty(bus, name, "PlaybackStatus", timeout_ms);
    if (status == nullptr) continue;
    const std::string text = g_variant_is_of_type(status, G_VARIANT_TYPE_STRING) ? g_variant_get_string(status, nullptr) : "";
    g_variant_unref(status);
    // The first Playing player wins, otherwise the first Paused one: with A paused, B playing and
    // C playing, A is chosen and then replaced by B. A stopped player is never chosen.
    const bool better = chosen.empty() ? (text == "Playing" || text == "Paused") : (chosenStatus != "Playing" && text == "Playing");
    if (better) {
      chosen = name;
      chosenStatus = text;
    }
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);

  MediaReading reading;
  if (chosen.empty()) return reading;  // the bus answered: no player plays or pauses
  reading.status = chosenStatus;
  GVariant* metadata = PlayerProperty(bus, chosen.c_str(), "Metadata", timeout_ms);
  // The player's name as playerctl gives it: "org.mpris.MediaPlayer2.vlc.instance42" is "vlc".
  std::string player = chosen.substr(sizeof kMprisPrefix - 1);
  // A name without a further dot is kept whole, since find then returns npos.
  player = player.substr(0, player.find('.'));
  if (metadata != nullptr && g_variant_is_of_type(metadata, G_VARIANT_TYPE_VARDICT)) {
    reading.fields = {CleanMediaText(MetadataText(metadata, "xesam:title")),
                      CleanMediaText(MetadataText(metadata, "xesam:artist")),
                      CleanMediaText(MetadataText(metadata, "xesam:album")), CleanMediaText(player)};
  } else {
    reading.fields.player = CleanMediaText(player);
  }
  if (metadata != nullptr) g_variant_unref(metadata);
  return reading;
}

void SystemTelemetry::ReadLinuxMprisMedia() {
  // Asking the bus starts no program; the tool is the way where there is no bus.
  std::optional<MediaReading> overBus = ReadMediaOverDBus();
  MediaReading reading = overBus ? std::move(*overBus) : ReadMediaWithPlayerctl();
  const std::string& status = reading.status;
  const bool active = status == "Playing" || status == "Paused";
  // Without an active player all fields become empty, so the last track does not linger in the
  // snapshot.
  MediaFields fields = active ? std::move(reading.fields) : MediaFields{};
  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  // Needs a title as well, while is_playing follows the status alone.
  cache_.has_active_media = active && !fields.title.empty();
  cache_.is_playing = active && status == "Playing";
  cache_.track_title = std::move(fields.title);
  cache_.artist_name = std::move(fields.artist);
  cache_.album_name = std::move(fields.album);
  cache_.source_app_name = std::move(fields.player);
}

// The tools write the sign in different places: a step of -5 is "5%-" for wpctl and "-5%" for
// pactl. pactl runs only if wpctl did not succeed, so that a step is not applied twice.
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
  // Returning here on success matters, as a second toggle through pactl would undo the first.
  if (RunTool({"wpctl", "set-mute", "@DEFAULT_AUDIO_SINK@", "toggle"}).succeeded()) return true;
  return RunTool({"pactl", "set-sink-mute", "@DEFAULT_SINK@", "toggle"}).succeeded();
}

CommandResult SystemTelemetry::RunTool(std::initializer_list<const char*> argv) {
  // Copied into owned strings; the callers' temporary strings live only until their call
  // expression ends.
  std::vector<std::string> args(argv.begin(), argv.end());
  return seams_.commands->Run(args, kCommandTimeout);
}

// An empty result stands for a program that did not start, timed out or printed nothing but blanks
// and line ends.
std::string SystemTelemetry::RunForOutput(std::initializer_list<const char*> argv) {
  const CommandResult result = RunTool(argv);
  // The exit status is not consulted: the parsers accept only the shapes they know.
  if (!result.started || result.timed_out) return {};
  return TrimCommandOutput(result.standard_output);
}

}  // namespace kestrune_bridge
