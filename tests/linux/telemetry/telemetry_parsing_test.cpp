/*
 * Checks the functions that turn tool output and /proc/stat text into telemetry values: volume,
 * mute, media fields and CPU load. Each test feeds literal input straight to a parser and starts
 * no program. Where a result is optional, an empty one means that nothing could be read, which the
 * tests keep apart from a real 0 or false.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "linux/runner/linux_bridge/system_telemetry.h"

namespace kestrune_bridge {
namespace {

TEST(TelemetryParsingTest, WpctlVolume) {
  // The fraction becomes a percentage held to 0 to 100: 1.20 would be 120 and reads as 100, -0.5
  // reads as 0. Text without a usable number, nan included, gives no reading at all.
  struct Case { const char* output; std::optional<int64_t> volume; bool muted; } cases[] = {
      {"Volume: 0.35 [MUTED]", 35, true},
      {"Volume: 1.20", 100, false},
      {"Volume: 0.40", 40, false},
      {"Volume: 0.405", 41, false},  // half-way goes up
      {"Volume:   0.07", 7, false},
      {"Volume: 0.00 [MUTED]", 0, true},
      {"Volume: -0.5", 0, false},
      {"Volume: nan", std::nullopt, false},
      {"Volume: [MUTED]", std::nullopt, false},
      {"Error: no default sink", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<AudioReading> got = ParseWpctlVolume(c.output);
    // ASSERT leaves the test at the first row where only one side has a value, so the dereferences
    // below run only when both do.
    ASSERT_EQ(got.has_value(), c.volume.has_value()) << c.output;
    if (!got) continue;
    EXPECT_EQ(got->volume_percent, *c.volume) << c.output;
    EXPECT_EQ(got->is_muted, c.muted) << c.output;
  }
}

// gtk_init sets the user's locale; in German or French "0.40" must still read as 40 %.
// scripts/install_deps.sh generates de_DE.UTF-8.
TEST(TelemetryParsingTest, WpctlVolumeIsReadTheSameInADecimalCommaLocale) {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not generated here (scripts/install_deps.sh generates it)";
  }
  // Copied into a string at once, because the buffer behind localeconv may change with the next
  // setlocale.
  const std::string decimal_point = std::localeconv()->decimal_point;
  const std::optional<AudioReading> got = ParseWpctlVolume("Volume: 0.40");
  // Restored before any assertion: a failing ASSERT returns immediately and would leave the comma
  // locale to later tests in this process.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_EQ(decimal_point, ",");  // the locale really was in force
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->volume_percent, 40);
}

TEST(TelemetryParsingTest, PactlVolumeAndMute) {
  // The first percentage decides, so 70% left and 71% right read as 70. A digit run too long for
  // int64_t still ends at the cap of 100 instead of wrapping.
  struct Case { const char* output; std::optional<int64_t> volume; } cases[] = {
      {"Volume: front-left: 45875 /  70% / -9.29 dB,   front-right: 45875 /  71% / -9.29 dB", 70},
      {"Volume: mono: 98304 / 150% / 10.57 dB", 100},
      {"Volume: front-left: 0 /   0% / -inf dB", 0},
      {"Volume: front-left: 65536 / 12345678901234567890% / 0 dB", 100},
      {"Volume: front-left: 45875 / 0.70 / -9.29 dB", std::nullopt},  // no percentage at all
      {"% only", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePactlVolume(c.output), c.volume) << c.output;

  EXPECT_EQ(ParsePactlMute("Mute: yes"), true);
  EXPECT_EQ(ParsePactlMute("Mute: no"), false);
  EXPECT_EQ(ParsePactlMute("Stumm: ja"), std::nullopt);  // not a C-locale answer: unknown
  EXPECT_EQ(ParsePactlMute(""), std::nullopt);
}

TEST(TelemetryParsingTest, MprisMetadataSplitsAtTabs) {
  struct Case { const char* output; MediaFields want; } cases[] = {
      {"Song\tBand\tAlbum\tspotify", {"Song", "Band", "Album", "spotify"}},
      {"Song\tBand", {"Song", "Band", "", ""}},
      {"\tBand\tAlbum\tvlc", {"", "Band", "Album", "vlc"}},
      {"Half\tSong\tBand\tAlbum\tvlc", {"Half", "Song", "Band", "Album"}},  // a tab in the title shifts
      {"Caf\xe9\tBand\x01\tA\tp", {"Caf\xef\xbf\xbd", "Band", "A", "p"}},  // made valid, controls gone
      {"", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    const MediaFields got = ParseMprisMetadata(c.output);
    EXPECT_EQ(got.title, c.want.title) << c.output;
    EXPECT_EQ(got.artist, c.want.artist) << c.output;
    EXPECT_EQ(got.album, c.want.album) << c.output;
    EXPECT_EQ(got.player, c.want.player) << c.output;
  }
  // Each title is bounded: 2000 bytes are cut to 512.
  EXPECT_EQ(ParseMprisMetadata(std::string(2000, 'x')).title.size(), 512u);
}

TEST(TelemetryParsingTest, CpuTimesAndDeltas) {
  const std::optional<CpuTimes> times = ParseProcStatCpu("cpu  100 5 50 800 40 3 2 0 0 0\ncpu0 1 2 3 4 5 6 7 8\n");
  ASSERT_TRUE(times.has_value());
  // Idle is the fourth column plus the fifth, 800 + 40. The total adds all columns, 100 + 5 + 50 +
  // 800 + 40 + 3 + 2, and takes nothing from the cpu0 line.
  EXPECT_EQ(times->idle, 840u);
  EXPECT_EQ(times->total, 1000u);
  const std::optional<CpuTimes> short_line = ParseProcStatCpu("cpu  10 0 10 80\n");  // missing columns are 0
  ASSERT_TRUE(short_line.has_value());
  EXPECT_EQ(short_line->total, 100u);
  EXPECT_FALSE(ParseProcStatCpu("intr 1 2 3\n").has_value());
  EXPECT_FALSE(ParseProcStatCpu("").has_value());

  // The load is the share of the elapsed total that was not idle, rounded down: from {0, 0} to {2,
  // 3} one tick of three is busy, giving 33. A counter that stands still or runs backwards gives
  // no value, while idle growing by 160 in a total of 50 is held at 0 rather than going negative.
  struct Case { const char* name; CpuTimes before, after; std::optional<int64_t> percent; } cases[] = {
      {"since boot", {0, 0}, {840, 1000}, 16},
      {"half busy", {840, 1000}, {890, 1100}, 50},
      {"idle only", {840, 1000}, {940, 1100}, 0},
      {"all busy", {840, 1000}, {840, 1100}, 100},
      {"truncated", {0, 0}, {2, 3}, 33},
      {"no time passed", {840, 1000}, {840, 1000}, std::nullopt},
      {"total went backwards", {840, 1000}, {800, 900}, std::nullopt},
      {"idle went backwards", {840, 1000}, {100, 1100}, std::nullopt},
      {"idle grew more than total", {840, 1000}, {1000, 1050}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CpuPercentBetween(c.before, c.after), c.percent) << c.name;
}

TEST(TelemetryParsingTest, TrimRemovesOnlyTrailingSpacesAndLineEnds) {
  EXPECT_EQ(TrimCommandOutput("Playing\r\n \n"), "Playing");
  // Tabs stay because they separate the metadata fields.
  EXPECT_EQ(TrimCommandOutput("a\tb\t"), "a\tb\t");
  EXPECT_EQ(TrimCommandOutput("  x"), "  x");
  EXPECT_EQ(TrimCommandOutput("\n\n"), "");
}

}  // namespace
}  // namespace kestrune_bridge
