/*
 * Runs deck actions through ExecuteLinuxDeckAction and checks both what gets typed on the virtual
 * keyboard and which command-line programs are started. A DeckRig joins the two sides: the backend
 * writes key events into a FakeUinputIo, which TypedChords turns into text, while the telemetry
 * and the action code run stub programs whose calls are logged. Media and volume actions try a
 * tool first and type a key only after the tools fail, and the logged call order shows it. The
 * table-driven tests build new rigs for each case, so the compared lists hold that case alone.
 */
#include "linux/runner/linux_bridge/deck_actions.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstring>

#include "linux/runner/linux_bridge/uinput_pad_backend.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/support/stub_programs.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::FakeClock;
using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputIo;
using kestrune::testing::StubPrograms;

// The keys pressed on the virtual keyboard, in order ("29+42+31" per chord).
std::vector<std::string> TypedChords(FakeUinputIo& io) {
  std::vector<std::string> chords;
  for (const auto& device : io.Devices()) {
    // An extra write, such as a retried release, would shift this pairing, so the helper suits
    // only chords whose press and release each took one write.
    for (size_t w = 0; w < device.writes.size(); w += 2) {  // press batches; releases follow each
      std::string chord;
      // The bound stops before an event that is not whole, so leftover bytes at the end of a batch
      // are ignored.
      for (size_t at = 0; at + sizeof(input_event) <= device.writes[w].size(); at += sizeof(input_event)) {
        input_event e;
        // Copied out rather than cast, because the bytes need not be aligned for an input_event.
        std::memcpy(&e, device.writes[w].data() + at, sizeof e);
        // A press batch ends with an EV_SYN report, which is not a key and must not appear in the
        // chord text.
        if (e.type != EV_KEY) continue;
        if (!chord.empty()) chord += "+";
        chord += std::to_string(e.code);
      }
      chords.push_back(chord);
    }
  }
  return chords;
}

// Member order matters: the stubs exist before the targets are built and are destroyed after them.
// The test and the backend share `io`, so what the backend writes can be read back. The backend
// has a fake command runner, so the logged stub calls come from the telemetry and the action code,
// which use the system runner.
struct DeckRig {
  StubPrograms stubs;
  std::shared_ptr<FakeUinputIo> io = std::make_shared<FakeUinputIo>();
  DeckActionTargets targets{
      std::make_shared<UinputPadBackend>(nullptr, UinputPadBackendSeams{.io = io,
                                                                         .commands = std::make_shared<FakeCommandRunner>(),
                                                                         .clock = std::make_shared<FakeClock>()}),
      std::make_shared<SystemTelemetry>(SystemTelemetrySeams{.commands = SystemCommandRunner(),
                                                             .proc_stat_path = "/nonexistent/stat",
                                                             .media_bus = "",
                                                             .audio_server = ""}),
      SystemCommandRunner()};

  // An absent key stays distinct from an empty text, and the type is a plain integer so that tests
  // can pass values outside the enum.
  bool Run(int64_t type, std::optional<std::string> key = std::nullopt, bool ctrl = false, bool alt = false,
           bool shift = false, bool meta = false) {
    return ExecuteLinuxDeckAction(DeckActionRequest{type, std::move(key), ctrl, alt, shift, meta}, targets);
  }
};

TEST(DeckActionTest, FixedChords) {
  // Codes are decimal evdev numbers with modifiers first: "29+42+50" is Ctrl, Shift and M, and
  // "125+32" is Meta and D.
  struct Case { DeckActionType type; const char* chord; } cases[] = {
      {DeckActionType::kDiscordMicMute, "29+42+50"}, {DeckActionType::kTakeScreenshot, "88"},
      {DeckActionType::kSaveInstantReplay, "56+68"}, {DeckActionType::kToggleRecording, "56+67"},
      {DeckActionType::kSteamOverlay, "42+15"},      {DeckActionType::kAltTabWindow, "56+15"},
      {DeckActionType::kShowDesktop, "125+32"},      {DeckActionType::kQuickSaveF5, "63"},
      {DeckActionType::kQuickLoadF9, "67"},
  };
  for (const Case& c : cases) {
    DeckRig rig;
    EXPECT_TRUE(rig.Run(static_cast<int64_t>(c.type)));
    EXPECT_EQ(TypedChords(*rig.io), std::vector<std::string>{c.chord}) << static_cast<int>(c.type);
    // These actions need nothing but the keyboard, so a started program would be a mistake even if
    // the chord is right.
    EXPECT_TRUE(rig.stubs.Calls().empty());
  }
}

TEST(DeckActionTest, CustomShortcuts) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool ctrl, alt, shift, meta;
    bool ok;
    const char* chord;
  } cases[] = {
      {"ctrl+shift+s", "s", true, false, true, false, true, "29+42+31"},
      {"all modifiers in fixed order", "f11", true, true, true, true, true, "29+56+42+125+87"},
      {"no modifier", "7", false, false, false, false, true, "8"},
      {"trailing space", "Enter ", true, false, false, false, false, nullptr},
      {"non-ASCII", "\xc3\xa9", false, false, false, false, false, nullptr},
      {"absent key", std::nullopt, true, false, false, false, false, nullptr},
  };
  // Modifiers come out as Ctrl, Alt, Shift, Meta whatever the key: with all four and F11 the chord
  // is 29, 56, 42, 125 and then 87.
  for (const Case& c : cases) {
    DeckRig rig;
    EXPECT_EQ(rig.Run(15, c.key, c.ctrl, c.alt, c.shift, c.meta), c.ok) << c.name;
    EXPECT_EQ(TypedChords(*rig.io), c.chord ? std::vector<std::string>{c.chord} : std::vector<std::string>{})
        << c.name;
    // The empty chord list alone would also fit a keyboard that was created and left idle; zero
    // open attempts shows that the key was refused before the device was touched.
    if (!c.ok) EXPECT_EQ(rig.io->open_attempts(), 0) << c.name;
  }
}

TEST(DeckActionTest, UnknownActionsAndMissingPartsDoNothing) {
  DeckRig rig;
  EXPECT_FALSE(rig.Run(16));
  EXPECT_FALSE(rig.Run(-1));
  EXPECT_FALSE(ExecuteLinuxDeckAction(std::nullopt, rig.targets));
  // Changes a copy, so the rig's own targets keep their backend.
  DeckActionTargets no_backend = rig.targets;
  no_backend.backend = nullptr;
  EXPECT_FALSE(ExecuteLinuxDeckAction(DeckActionRequest{.action_type = 7}, no_backend));
  EXPECT_EQ(rig.io->open_attempts(), 0);
  EXPECT_TRUE(rig.stubs.Calls().empty());
}

// The two blocks cover both outcomes of the same player command. Run returns true in each, because
// typing the media key counts as success too.
TEST(DeckActionTest, MediaActionsUseThePlayerAndFallBackToMediaKeys) {
  struct Case { DeckActionType type; const char* verb; const char* key; } cases[] = {
      {DeckActionType::kMediaPlayPause, "play-pause", "164"},
      {DeckActionType::kMediaNextTrack, "next", "163"},
      {DeckActionType::kMediaPreviousTrack, "previous", "165"},
  };
  for (const Case& c : cases) {
    {
      DeckRig rig;  // a player answers: no key, and the media state is read again
      rig.stubs.Add("playerctl",
                    "case \"$1\" in status) echo Playing;; metadata) printf 'Song\\tBand\\tAlbum\\tspotify\\n';; esac");
      EXPECT_TRUE(rig.Run(static_cast<int64_t>(c.type)));
      EXPECT_TRUE(TypedChords(*rig.io).empty());
      const std::vector<std::string> calls = rig.stubs.Calls();
      // Stops the test here if there are fewer calls, since the next checks index the list. Calls
      // after the second are left open.
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[0], std::string("playerctl ") + c.verb);
      EXPECT_EQ(calls[1], "playerctl status");
      // "Song" is the first tab-separated field of the stub's metadata, so the refresh had reached
      // the snapshot by the time Run returned.
      EXPECT_EQ(rig.targets.telemetry->Snapshot().track_title, "Song");
    }
    {
      DeckRig rig;  // no player: the media key is typed, the media state is not read
      rig.stubs.Add("playerctl", "echo 'No players found' >&2; exit 1");
      EXPECT_TRUE(rig.Run(static_cast<int64_t>(c.type)));
      EXPECT_EQ(TypedChords(*rig.io), std::vector<std::string>{c.key});
      // The full list is compared: one call and no "playerctl status" after it.
      EXPECT_EQ(rig.stubs.Calls(), std::vector<std::string>{std::string("playerctl ") + c.verb});
    }
  }
}

// The order is wpctl, then pactl if that fails, then a volume key if both fail. Whichever step
// worked, the volume is read once more at the end.
TEST(DeckActionTest, VolumeActionsUseTheAudioToolsThenRefreshTheSnapshot) {
  struct Case {
    const char* name;
    DeckActionType type;
    bool wpctl_works, pactl_works;
    // The first case has a working pactl that must not be called. Raising the volume passes the
    // limit 1.0 to wpctl, and the "--" keeps pactl from taking "-5%" as an option.
    std::vector<std::string> calls_before_refresh;
    const char* key;  // typed fallback, or null
  } cases[] = {
      {"up through PipeWire", DeckActionType::kVolumeUp, true, true,
       {"wpctl set-volume -l 1.0 @DEFAULT_AUDIO_SINK@ 5%+"}, nullptr},
      {"down through PulseAudio", DeckActionType::kVolumeDown, false, true,
       {"wpctl set-volume @DEFAULT_AUDIO_SINK@ 5%-", "pactl -- set-sink-volume @DEFAULT_SINK@ -5%"}, nullptr},
      {"up, both tools fail", DeckActionType::kVolumeUp, false, false,
       {"wpctl set-volume -l 1.0 @DEFAULT_AUDIO_SINK@ 5%+", "pactl -- set-sink-volume @DEFAULT_SINK@ +5%"}, "115"},
      {"down, both tools fail", DeckActionType::kVolumeDown, false, false,
       {"wpctl set-volume @DEFAULT_AUDIO_SINK@ 5%-", "pactl -- set-sink-volume @DEFAULT_SINK@ -5%"}, "114"},
      {"mute through PipeWire", DeckActionType::kVolumeMute, true, false,
       {"wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle"}, nullptr},
      {"mute, both tools fail", DeckActionType::kVolumeMute, false, false,
       {"wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle", "pactl set-sink-mute @DEFAULT_SINK@ toggle"}, "113"},
  };
  for (const Case& c : cases) {
    DeckRig rig;
    // get-volume always answers, so the refresh is visible in the snapshot.
    rig.stubs.Add("wpctl", std::string("if [ \"$1\" = get-volume ]; then echo 'Volume: 0.55'; exit 0; fi; exit ") +
                               (c.wpctl_works ? "0" : "1"));
    rig.stubs.Add("pactl", std::string("exit ") + (c.pactl_works ? "0" : "1"));
    EXPECT_TRUE(rig.Run(static_cast<int64_t>(c.type))) << c.name;
    std::vector<std::string> want = c.calls_before_refresh;
    // The refresh is expected last in each case, even when the change went through pactl or a key.
    want.push_back("wpctl get-volume @DEFAULT_AUDIO_SINK@");
    EXPECT_EQ(rig.stubs.Calls(), want) << c.name;
    EXPECT_EQ(TypedChords(*rig.io), c.key ? std::vector<std::string>{c.key} : std::vector<std::string>{}) << c.name;
    // The stub's 0.55 becomes 55 percent.
    EXPECT_EQ(rig.targets.telemetry->Snapshot().volume_percent, 55) << c.name;
  }
}

}  // namespace
}  // namespace kestrune_bridge
