// The quick deck host's own rules the room relies on: a phone is not sent the same deck again
// within the repeat interval unless asked, and only telemetry worth it changes the live values.
#include <gtest/gtest.h>

#include "app/core/pairing/quick_deck_host.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// The steps share one deck and run in order, each depending on what was last sent to that phone.
// Bytes and time are tracked per phone, and a step with always set goes out regardless.
TEST(QuickDeckHost, APhoneIsNotSentTheSameDeckAgainWithinTheRepeatIntervalUnlessAsked) {
  QuickDeckHost deck;
  const auto body = deck.configBody("key");
  const auto later = QuickDeckHost::kRepeatInterval;
  struct Step {
    const char* what;
    int player;
    std::vector<std::uint8_t> body;
    std::chrono::microseconds at;
    bool always;
    bool sent;
  };
  // The last step falls exactly one interval after the copy sent at 1s + 3ms, so the limit itself
  // counts as over. It also shows that the refused attempt at 1s + 4ms did not restart the
  // interval.
  const Step steps[] = {
      {"the first copy", 1, body, 1s, false, true},
      {"the same bytes at once", 1, body, 1s + 1ms, false, false},
      {"another phone", 2, body, 1s + 1ms, false, true},
      {"asked for it", 1, body, 1s + 2ms, true, true},
      {"other bytes", 1, deck.configBody("other key"), 1s + 3ms, false, true},
      {"those again within the interval", 1, deck.configBody("other key"), 1s + 4ms, false, false},
      {"those again after the interval", 1, deck.configBody("other key"), 1s + 3ms + later, false, true},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(deck.takeSend(step.player, step.body, step.at, step.always), step.sent) << step.what;
  }
}

TEST(QuickDeckHost, OnlyTelemetryWorthSendingChangesTheLiveValues) {
  QuickDeckHost deck;
  app::NativeSystemTelemetrySnapshot telemetry;
  telemetry.volumePercent = 40;
  telemetry.cpuUsagePercent = 20;
  ASSERT_TRUE(deck.takeTelemetry(telemetry)) << "the first reading";
  telemetry.cpuUsagePercent = 24;
  EXPECT_FALSE(deck.takeTelemetry(telemetry)) << "a noisy cpu reading";
  // A rejected reading is not stored. The next one is therefore compared with 20, not 24, and 25
  // passes as a step of five; otherwise a slow climb would never be shown.
  EXPECT_EQ(deck.liveState().cpu, 20);
  telemetry.cpuUsagePercent = 25;
  EXPECT_TRUE(deck.takeTelemetry(telemetry)) << "the cpu by five points";
  telemetry.volumePercent = 41;
  EXPECT_TRUE(deck.takeTelemetry(telemetry)) << "the volume";
  telemetry.hasActiveMedia = true;
  telemetry.trackTitle = "Song";
  EXPECT_TRUE(deck.takeTelemetry(telemetry)) << "the media";
  EXPECT_EQ(deck.liveState().title, "Song");
  EXPECT_FALSE(deck.takeTelemetry(telemetry)) << "the same again";
}

}  // namespace
}  // namespace kestrune
