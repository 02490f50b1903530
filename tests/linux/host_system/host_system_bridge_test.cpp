// Deck actions, telemetry and the firewall as the application reaches them: through its own
// bridge client, the engine messenger and the host's bridge, with stub programs for the tools.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>
#include <cstring>

#include "app/core/bridge/kestrune_native_bridge.h"
#include "engine/engine_messenger.h"
#include "linux/runner/linux_bridge/firewall_rules.h"
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/support/main_loop.h"
#include "tests/support/stub_programs.h"

namespace kestrune_bridge {
namespace {

namespace app = kestrune::app;
using kestrune::engine::EngineMessenger;
using kestrune::testing::DrainMainLoop;
using kestrune::testing::FakeClock;
using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputIo;
using kestrune::testing::RunMainLoopUntil;
using kestrune::testing::StubPrograms;

class HostSystemBridgeTest : public ::testing::Test {
 protected:
  HostSystemBridgeTest() {
    stubs_.WriteFile("stat", "cpu  100 5 50 800 40 3 2 0 0 0\n");
    bridge_ = std::make_unique<KestruneLinuxBridge>(
        messenger_,
        UinputPadBackendSeams{.io = io_, .commands = std::make_shared<FakeCommandRunner>(),
                              .clock = std::make_shared<FakeClock>()},
        HostSystemSeams{.commands = SystemCommandRunner(),
                        .proc_stat = stubs_.Path("stat"),
                        .ufw_config = stubs_.Path("ufw.conf"),
                        // the scripts as the bundle ships them
                        .helper_dir = std::string(g_getenv("KESTRUNE_BUNDLE_DIR")) + "/libexec",
                        .media_bus = "",
                        .audio_server = ""});
  }
  ~HostSystemBridgeTest() override {
    bridge_.reset();
    DrainMainLoop();
  }

  template <typename T, typename Start>
  std::optional<T> Await(Start start) {
    std::optional<app::BridgeResult<T>> result;
    start([&result](app::BridgeResult<T> r) { result.emplace(std::move(r)); });
    if (!RunMainLoopUntil([&] { return result.has_value(); }) || !result->ok()) return std::nullopt;
    return result->value();
  }
  std::optional<bool> Deck(app::NativeDeckActionType type, std::optional<std::string> key = std::nullopt) {
    return Await<bool>([&](auto done) { system_.triggerDeckAction({"id", type, std::move(key)}, done); });
  }
  std::optional<app::NativeSystemTelemetrySnapshot> Snapshot() {
    return Await<app::NativeSystemTelemetrySnapshot>([&](auto done) { system_.getSystemTelemetrySnapshot(done); });
  }
  std::vector<uint16_t> PressedKeys() {
    std::vector<uint16_t> keys;
    for (const auto& device : io_->Devices()) {
      for (const auto& write : device.writes) {
        for (size_t at = 0; at + sizeof(input_event) <= write.size(); at += sizeof(input_event)) {
          input_event e;
          std::memcpy(&e, write.data() + at, sizeof e);
          if (e.type == EV_KEY && e.value == 1) keys.push_back(e.code);
        }
      }
    }
    return keys;
  }

  StubPrograms stubs_;
  std::shared_ptr<FakeUinputIo> io_ = std::make_shared<FakeUinputIo>();
  std::shared_ptr<EngineMessenger> messenger_ = std::make_shared<EngineMessenger>();
  app::HostSystemBridgeApi system_{messenger_.get()};
  std::unique_ptr<KestruneLinuxBridge> bridge_;
};

TEST_F(HostSystemBridgeTest, DeckActionsAnswerWithTheirResult) {
  EXPECT_EQ(Deck(app::NativeDeckActionType::takeScreenshot), true);
  EXPECT_EQ(Deck(app::NativeDeckActionType::customShortcut, "F13"), false);
  EXPECT_EQ(Deck(static_cast<app::NativeDeckActionType>(16)), false);
  EXPECT_EQ(PressedKeys(), std::vector<uint16_t>{KEY_F12});
}

TEST_F(HostSystemBridgeTest, ASlowToolBlocksNeitherTheMainLoopNorTheOrderOfActions) {
  // The player takes until the test lets it go.
  stubs_.Add("playerctl", "[ \"$1\" = play-pause ] && while [ ! -e \"$STUB_DIR/go\" ]; do sleep 0.01; done; exit 1");
  std::vector<std::string> answers;
  system_.triggerDeckAction({.actionId = "a", .actionType = app::NativeDeckActionType::mediaPlayPause},
                            [&](app::BridgeResult<bool> r) { answers.push_back(r.ok() && r.value() ? "pause" : "?"); });
  system_.triggerDeckAction({.actionId = "b", .actionType = app::NativeDeckActionType::quickSaveF5},
                            [&](app::BridgeResult<bool> r) { answers.push_back(r.ok() && r.value() ? "f5" : "?"); });
  ASSERT_TRUE(RunMainLoopUntil([&] {
    const auto calls = stubs_.Calls();
    return std::find(calls.begin(), calls.end(), "playerctl play-pause") != calls.end();
  }));
  // While the tool runs, the application is still answered.
  EXPECT_TRUE(Snapshot().has_value());
  EXPECT_TRUE(answers.empty());
  stubs_.WriteFile("go", "");
  ASSERT_TRUE(RunMainLoopUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"pause", "f5"}));
  EXPECT_EQ(PressedKeys(), (std::vector<uint16_t>{KEY_PLAYPAUSE, KEY_F5}));  // the player failed: media key first
}

TEST_F(HostSystemBridgeTest, SnapshotShowsWhatTheTelemetryThreadRead) {
  stubs_.Add("wpctl", "echo 'Volume: 0.33 [MUTED]'");
  stubs_.Add("playerctl", "case \"$1\" in status) echo Paused;; metadata) printf 'Song\\tBand\\tAlbum\\tvlc\\n';; esac");
  const app::NativeSystemTelemetrySnapshot want{true, false, "Song", "Band", "Album", "vlc", 33, true, 16};
  // The bridge's thread samples right after start and then every ~1.5 s; the snapshot copies it.
  EXPECT_TRUE(RunMainLoopUntil([&] { return Snapshot() == want; }));
}

// Nobody asks: no tool runs. The first request after that gets values read for it, not the
// cache's start values.
TEST_F(HostSystemBridgeTest, IdleHostRunsNoToolsAndTheFirstRequestIsAnsweredFresh) {
  stubs_.Add("wpctl", "echo 'Volume: 0.33 [MUTED]'");
  stubs_.Add("pactl", "exit 1");
  stubs_.Add("playerctl", "case \"$1\" in status) echo Paused;; metadata) printf 'Song\\tBand\\tAlbum\\tvlc\\n';; esac");
  EXPECT_TRUE(stubs_.Calls().empty());
  const app::NativeSystemTelemetrySnapshot want{true, false, "Song", "Band", "Album", "vlc", 33, true, 16};
  EXPECT_EQ(Snapshot(), want);
  // Exactly one pass read the volume: the one the request woke. A pass begun at start would have
  // answered the request from its cache or left a second call.
  const auto calls = stubs_.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("wpctl", 0) == 0; }), 1)
      << ::testing::PrintToString(calls);
}

TEST_F(HostSystemBridgeTest, FirewallAnswersFromAWorkerAndRefusesBadPorts) {
  stubs_.WriteFile("ufw.conf", "ENABLED=yes\n");
  stubs_.Add("ufw", "[ \"$KESTRUNE_STUB_ROOT\" = 1 ] || exit 1\n"
                    "[ \"$1\" = status ] && printf 'Status: active\\n\\nTo  Action  From\\n--  ------  ----\\n' && "
                    "cat \"$STUB_DIR/rules\" 2>/dev/null\n"
                    "[ \"$1\" = allow ] && echo \"$2 ALLOW Anywhere\" >> \"$STUB_DIR/rules\"; exit 0");
  stubs_.Add("pkexec", "while [ ! -e \"$STUB_DIR/go\" ]; do sleep 0.01; done\nKESTRUNE_STUB_ROOT=1 exec \"$@\"");

  for (int64_t port : {int64_t{0}, int64_t{70000}}) {
    EXPECT_EQ(Await<bool>([&](auto done) { system_.isUdpPortAllowedInFirewall(port, done); }), false);
    EXPECT_EQ(Await<bool>([&](auto done) { system_.ensureUdpPortAllowedInFirewall(port, done); }), false);
  }
  EXPECT_TRUE(stubs_.Calls().empty());

  // ufw is on and its rules are root's: not known to be open.
  EXPECT_EQ(Await<bool>([&](auto done) { system_.isUdpPortAllowedInFirewall(26759, done); }), false);

  std::optional<app::BridgeResult<bool>> opened;
  system_.ensureUdpPortAllowedInFirewall(26759, [&](app::BridgeResult<bool> r) { opened.emplace(std::move(r)); });
  ASSERT_TRUE(RunMainLoopUntil([&] {
    const auto calls = stubs_.Calls();
    return !calls.empty() && calls.back().rfind("pkexec ", 0) == 0;
  }));
  EXPECT_TRUE(Snapshot().has_value()) << "the prompt must not hold the main loop";
  EXPECT_FALSE(opened.has_value());
  stubs_.WriteFile("go", "");
  ASSERT_TRUE(RunMainLoopUntil([&] { return opened.has_value(); }));
  ASSERT_TRUE(opened->ok());
  EXPECT_TRUE(opened->value());
  EXPECT_EQ(stubs_.Calls().back().substr(0, 7), "ufw sta");  // the status read back as root
}

// A firewall prompt that changes nothing is answered with the error reply that says how it ended,
// pkexec's exit status and the command to run in a terminal instead; an authorized one answers
// whether the port is open.
TEST_F(HostSystemBridgeTest, AFirewallPromptThatChangedNothingSaysHowItEnded) {
  stubs_.WriteFile("ufw.conf", "ENABLED=yes\n");
  stubs_.Add("ufw", "[ \"$KESTRUNE_STUB_ROOT\" = 1 ] || exit 1\n"
                    "[ \"$1\" = status ] && printf 'Status: active\\n\\nTo  Action  From\\n--  ------  ----\\n' && "
                    "cat \"$STUB_DIR/rules\" 2>/dev/null\n"
                    "[ \"$1\" = allow ] && echo \"$2 ALLOW Anywhere\" >> \"$STUB_DIR/rules\"; exit 0");
  const std::string command =
      "pkexec " + std::string(g_getenv("KESTRUNE_BUNDLE_DIR")) + "/libexec/kestrune-open-udp-port-ufw 26759";
  struct Case {
    int status;
    const char* code;
  } cases[] = {{127, "privilege-unavailable"}, {126, "privilege-cancelled"}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    stubs_.Add("pkexec", c.status == 0 ? std::string("KESTRUNE_STUB_ROOT=1 exec \"$@\"")
                                       : "exit " + std::to_string(c.status));
    std::optional<app::BridgeResult<bool>> answer;
    system_.ensureUdpPortAllowedInFirewall(26759, [&](app::BridgeResult<bool> r) { answer.emplace(std::move(r)); });
    ASSERT_TRUE(RunMainLoopUntil([&] { return answer.has_value(); }));
    if (c.code == nullptr) {
      ASSERT_TRUE(answer->ok());
      EXPECT_TRUE(answer->value());
      continue;
    }
    const app::BridgeCallError* error = answer->call_error();
    ASSERT_NE(error, nullptr) << "a plain answer hides how the prompt ended";
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->details, kestrune::engine::EncodableValue(kestrune::engine::EncodableList{
                                  kestrune::engine::EncodableValue(int64_t{c.status}),
                                  kestrune::engine::EncodableValue(command)}));
  }
}

}  // namespace
}  // namespace kestrune_bridge
