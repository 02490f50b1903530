/*
 * Checks the numbering of outgoing messages, the reading of second screen requests from parsed
 * JSON and the exact bytes of the state message. Reading bends for numbers and for values of the
 * wrong kind, but not for unknown names or another message type.
 */
#include "core/src/protocol/lan_second_screen_messages.h"

#include <gtest/gtest.h>

#include "core/src/protocol/lan_sequence_counter.h"

namespace kestrune {
namespace {

TEST(LanSequenceCounterTest, RunsFromOneAndWrapsPastZero) {
  LanSequenceCounter counter;
  EXPECT_EQ(counter.next(), 1);
  EXPECT_EQ(counter.next(), 2);
  // The start value is itself the first number given out. After 0x7FFFFFFF, the largest signed
  // 32-bit value, the count goes on with 1; zero is skipped because the deduplicator treats it as
  // unnumbered.
  LanSequenceCounter nearEnd(0x7FFFFFFF);
  EXPECT_EQ(nearEnd.next(), 0x7FFFFFFF);
  EXPECT_EQ(nearEnd.next(), 1);
  EXPECT_EQ(LanSequenceCounter(0).next(), 1);
}

TEST(LanSecondScreenMessagesTest, ControlMessageReadsLeniently) {
  using P = SecondScreenQualityProfile;
  using A = SecondScreenAspectRatioPreset;
  struct Row {
    const char* json;
    std::optional<LanSecondScreenControlMessage> expected;
  };
  // The expected values list key, seq, player, viewing, quality and aspect. Fractions are cut, 7.9
  // to 7, and players are clamped to 1 to 8, so 12.7 gives 8 and -4 gives 1.
  const std::vector<Row> table = {
      {R"({"t":"second_screen_ctrl"})", LanSecondScreenControlMessage{}},
      {R"({"t":"second_screen_ctrl","k":"abc","seq":7.9,"p":12.7,"v":true,"qp":"eco20Fps","ar":"ratio4x3"})",
       LanSecondScreenControlMessage{"abc", 7, 8, true, P::eco20Fps, A::ratio4x3}},
      // A name that matches no value refuses the request; values of another kind give none.
      {R"({"t":"second_screen_ctrl","k":5,"p":"3","v":1,"qp":"ultra"})", std::nullopt},
      {R"({"t":"second_screen_ctrl","ar":"wide"})", std::nullopt},
      {R"({"t":"second_screen_ctrl","k":5,"p":"3","v":1,"qp":"balanced30Fps","ar":"auto"})",
       LanSecondScreenControlMessage{"", std::nullopt, 1, false, P::balanced30Fps, A::autoAspect}},
      {R"({"t":"second_screen_ctrl","p":-4,"qp":3,"ar":null})",
       LanSecondScreenControlMessage{"", std::nullopt, 1, false, std::nullopt, std::nullopt}},
      {R"({"t":"second_screen_state"})", std::nullopt},
      {R"(["second_screen_ctrl"])", std::nullopt},
  };
  for (const Row& row : table) {
    EXPECT_EQ(lan_second_screen::decodeControl(nlohmann::ordered_json::parse(row.json)), row.expected) << row.json;
  }
}

TEST(LanSecondScreenMessagesTest, StateKeepsTheKeyOrderThePhoneReads) {
  LanSecondScreenStateMessage message;
  message.available = true;
  message.active = true;
  message.windowTitle = "melonDS \xff";  // not UTF-8: replaced, not thrown
  message.ownerApp = "melonDS";
  message.sourceWidth = 512;
  message.sourceHeight = 384;
  message.aspectRatioPreset = SecondScreenAspectRatioPreset::ratio4x3;
  message.qualityProfile = SecondScreenQualityProfile::smooth60Fps;
  message.targetPlayerNumbers = {1, 3};
  message.seq = 9;
  const auto bytes = lan_second_screen::encodeState(message);
  // The stray byte 0xFF comes out as U+FFFD, the bytes EF BF BD. No key was set, so the text has
  // no k.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "{\"t\":\"second_screen_state\",\"av\":true,\"act\":true,\"wt\":\"melonDS \xEF\xBF\xBD\",\"app\":\"melonDS\","
            "\"sw\":512,\"sh\":384,\"ar\":\"ratio4x3\",\"qp\":\"smooth60Fps\",\"tp\":[1,3],\"seq\":9}");
}

}  // namespace
}  // namespace kestrune
