/*
 * Method calls are tested over a real messenger, with both ends in one process. A call is encoded,
 * delivered from the main loop, decoded for the handler, and its answer comes back as a
 * MethodResult. The first test covers each kind of outcome, and the second sends bytes that do not
 * decode in either direction.
 */
#include "engine/method_channel.h"

#include <gtest/gtest.h>

#include "engine/engine_messenger.h"
#include "tests/support/main_loop.h"

namespace kestrune::engine {
namespace {

using kestrune::testing::RunMainLoopUntil;

TEST(MethodChannel, CallerSeesSuccessErrorAndNotImplemented) {
  EngineMessenger messenger;
  MethodChannel host(&messenger, "kestrune/window");
  std::vector<std::string> received;
  host.SetMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
    received.push_back(call.method);
    if (call.method == "getSize") {
      result->Success(EncodableList{1080, 680});
    } else if (call.method == "close") {
      result->Error("busy", "still saving", EncodableValue(3));
      result->Success();  // ignored: the call was answered
    }
    // anything else goes unanswered, which reads as not implemented
  });

  // The second channel shares only the messenger and the name with host, and that is enough for
  // its calls to reach host's handler.
  MethodChannel app(&messenger, "kestrune/window");
  std::vector<MethodResult> results;
  auto keep = [&](const MethodResult& r) { results.push_back(r); };
  app.InvokeMethod("getSize", EncodableValue(), keep);
  app.InvokeMethod("close", EncodableValue(true), keep);
  app.InvokeMethod("fly", EncodableValue(), keep);
  MethodChannel splash(&messenger, "kestrune/splash");
  splash.InvokeMethod("hide", EncodableValue(), keep);
  // Without a callback this call adds no result, so the wait below still expects four.
  splash.InvokeMethod("hide");  // fire and forget on an unhandled channel is harmless

  ASSERT_TRUE(RunMainLoopUntil([&] { return results.size() == 4; }));
  EXPECT_EQ(received, (std::vector<std::string>{"getSize", "close", "fly"}));
  ASSERT_TRUE(results[0].success());
  EXPECT_EQ(results[0].value, EncodableValue(EncodableList{1080, 680}));
  EXPECT_EQ(results[1].kind, MethodResult::Kind::kError);
  EXPECT_EQ(results[1].code, "busy");
  EXPECT_EQ(results[1].message, "still saving");
  EXPECT_EQ(results[1].details, EncodableValue(3));
  EXPECT_TRUE(results[2].not_implemented());
  // An unanswered call and a channel without a handler both read as not implemented. The
  // "channel-error" code and its message mark the second case.
  EXPECT_TRUE(results[3].not_implemented());
  EXPECT_EQ(results[3].code, "channel-error");
  EXPECT_EQ(results[3].message, "Unable to establish connection on channel: \"kestrune/splash\".");
}

TEST(MethodChannel, MalformedTrafficIsAnsweredNotCrashed) {
  EngineMessenger messenger;
  int calls = 0;
  MethodChannel channel(&messenger, "c");
  channel.SetMethodCallHandler([&](const MethodCall&, std::shared_ptr<MethodResultSink>) { ++calls; });
  std::optional<Bytes> reply;
  // The 7 announces a string and the 9 promises nine bytes that never come. Decoding fails before
  // the handler is reached, and the sender gets an empty reply.
  messenger.Send("c", Bytes{7, 9}, [&](const Bytes& r) { reply = r; });  // not a method call
  ASSERT_TRUE(RunMainLoopUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(reply->empty());

  // An envelope starts with 0 for success or 1 for an error, so 5 cannot be decoded. The caller
  // must still hear back, with "decode-error".
  messenger.SetMessageHandler("bad-reply", [](const Bytes&, BinaryReplyPtr r) { r->Send(Bytes{5}); });
  std::optional<MethodResult> result;
  // The temporary channel is destroyed at the end of this statement, before the main loop runs, so
  // the pending reply must not depend on it.
  MethodChannel(&messenger, "bad-reply").InvokeMethod("x", EncodableValue(), [&](const MethodResult& r) {
    result = r;
  });
  ASSERT_TRUE(RunMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->code, "decode-error");
}

}  // namespace
}  // namespace kestrune::engine
