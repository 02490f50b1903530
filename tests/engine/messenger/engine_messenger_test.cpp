/*
 * These tests fix the messenger's delivery rules: Send only queues, handlers and reply callbacks
 * run from the main loop, and a message gets at most one answer. Each test sends, runs the loop
 * until a condition holds or nothing is left, then checks what was recorded. Counters captured by
 * the handlers show when the messenger releases them. The last test covers shutdown and reply
 * handles that live longer than their messenger.
 */
#include "engine/engine_messenger.h"

#include <gtest/gtest.h>

#include "tests/support/main_loop.h"

namespace kestrune::engine {
namespace {

using kestrune::testing::DrainMainLoop;
using kestrune::testing::RunMainLoopUntil;

Bytes B(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// Counts how often the handler that captured it was released.
struct ReleaseCounter {
  // Handlers hold this through a shared_ptr, so copying a handler does not add to the count. It
  // rises once, when the last copy is gone.
  explicit ReleaseCounter(int* count) : count(count) {}
  ~ReleaseCounter() { ++*count; }
  int* count;
};

TEST(EngineMessenger, DeliversAsynchronouslyInSendOrder) {
  EngineMessenger messenger;
  std::vector<std::string> seen;
  for (const char* channel : {"a", "b"}) {
    // The channel pointer is captured by value because the loop variable changes on the next pass,
    // while the handler runs much later.
    messenger.SetMessageHandler(channel, [&seen, channel](const Bytes& message, BinaryReplyPtr reply) {
      seen.push_back(std::string(channel) + std::to_string(message[0]));
      reply->Send(B({static_cast<uint8_t>(message[0] + 100)}));
    });
  }
  std::vector<int> replies;
  for (uint8_t i = 1; i <= 4; ++i) {
    // Odd numbers go to "a" and even ones to "b", so the expected order a1, b2, a3, b4 shows that
    // order holds across channels and not just within one. Each reply adds 100, which ties it to
    // its message.
    messenger.Send(i % 2 ? "a" : "b", B({i}), [&replies](const Bytes& r) { replies.push_back(r[0]); });
  }
  EXPECT_TRUE(seen.empty()) << "delivery must wait for the main loop";
  ASSERT_TRUE(RunMainLoopUntil([&] { return replies.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2", "a3", "b4"}));
  EXPECT_EQ(replies, (std::vector<int>{101, 102, 103, 104}));
}

TEST(EngineMessenger, ReplyHandleAnswersExactlyOnce) {
  EngineMessenger messenger;
  BinaryReplyPtr kept;
  messenger.SetMessageHandler("twice", [](const Bytes&, BinaryReplyPtr reply) {
    // Send reports whether this call was the one that answered, so the second call returns false
    // and its bytes go nowhere.
    EXPECT_TRUE(reply->Send(B({1})));
    EXPECT_FALSE(reply->Send(B({2})));
  });
  // The handle is never stored, so its last reference goes soon after the handler returns, and
  // that release sends the empty answer.
  messenger.SetMessageHandler("dropped", [](const Bytes&, BinaryReplyPtr) {});
  messenger.SetMessageHandler("later", [&kept](const Bytes&, BinaryReplyPtr reply) { kept = reply; });

  std::vector<Bytes> twice, dropped, later;
  messenger.Send("twice", B({0}), [&](const Bytes& r) { twice.push_back(r); });
  messenger.Send("dropped", B({0}), [&](const Bytes& r) { dropped.push_back(r); });
  messenger.Send("later", B({0}), [&](const Bytes& r) { later.push_back(r); });
  // "later" is left out of the condition because its handle is still held in kept and has not been
  // answered.
  ASSERT_TRUE(RunMainLoopUntil([&] { return kept && twice.size() == 1 && dropped.size() == 1; }));
  EXPECT_EQ(twice[0], B({1}));
  EXPECT_TRUE(dropped[0].empty()) << "an unanswered handle answers empty";
  EXPECT_TRUE(later.empty());

  kept->Send(B({7}));
  kept.reset();  // going away after answering adds nothing
  ASSERT_TRUE(RunMainLoopUntil([&] { return later.size() == 1; }));
  // Draining gives a wrongly sent second reply the chance to arrive before the counts are checked.
  DrainMainLoop();
  EXPECT_EQ(later, std::vector<Bytes>{B({7})});
  EXPECT_EQ(twice.size(), 1u);
}

TEST(EngineMessenger, ReplacingAHandlerReleasesTheOldOneOnce) {
  EngineMessenger messenger;
  int first_released = 0, second_released = 0, self_released = 0;
  std::vector<int> calls;
  auto first = std::make_shared<ReleaseCounter>(&first_released);
  messenger.SetMessageHandler("c", [first, &calls](const Bytes&, BinaryReplyPtr) { calls.push_back(1); });
  // Once the test gives up its own reference, only the handler keeps the counter alive, so the
  // count shows exactly when the messenger drops that handler.
  first.reset();
  auto second = std::make_shared<ReleaseCounter>(&second_released);
  messenger.SetMessageHandler("c", [second, &calls](const Bytes&, BinaryReplyPtr) { calls.push_back(2); });
  second.reset();
  EXPECT_EQ(first_released, 1);
  EXPECT_EQ(second_released, 0);

  messenger.Send("c", B({0}));
  DrainMainLoop();
  EXPECT_EQ(calls, std::vector<int>{2});

  messenger.SetMessageHandler("c", nullptr);
  EXPECT_EQ(second_released, 1);
  // Nobody takes "c" any more: it answers empty, as an unhandled channel does.
  std::optional<Bytes> unhandled;
  messenger.Send("c", B({0}), [&](const Bytes& r) { unhandled = r; });
  DrainMainLoop();
  ASSERT_TRUE(unhandled.has_value());
  EXPECT_TRUE(unhandled->empty());
  EXPECT_EQ(calls, std::vector<int>{2});

  // a handler that replaces itself while running is released after it returns, once
  auto self = std::make_shared<ReleaseCounter>(&self_released);
  // The handler removes itself, so the messenger must keep it alive until the call returns or its
  // captures would vanish midway. It records a release count of 0, and the second message finds no
  // handler, which leaves calls at {2, 0}.
  messenger.SetMessageHandler("self", [self, &messenger, &calls](const Bytes&, BinaryReplyPtr) {
    messenger.SetMessageHandler("self", nullptr);
    calls.push_back(*self->count);  // still alive here
  });
  self.reset();
  messenger.Send("self", B({0}));
  messenger.Send("self", B({0}));
  DrainMainLoop();
  EXPECT_EQ(calls, (std::vector<int>{2, 0}));
  EXPECT_EQ(self_released, 1);
  EXPECT_EQ(first_released, 1);
  EXPECT_EQ(second_released, 1);
}

TEST(EngineMessenger, UnhandledChannelAnswersEmpty) {
  EngineMessenger messenger;
  std::optional<Bytes> reply;
  messenger.Send("nobody", B({1, 2}), [&](const Bytes& r) { reply = r; });
  // Even the answer for a channel without a handler waits for the main loop and never arrives
  // inside Send.
  EXPECT_FALSE(reply.has_value());
  ASSERT_TRUE(RunMainLoopUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->empty());
  EXPECT_EQ(UnhandledChannelMessage("kestrune/splash"),
            "Unable to establish connection on channel: \"kestrune/splash\".");
}

TEST(EngineMessenger, NothingIsDeliveredAfterShutdown) {
  auto messenger = std::make_unique<EngineMessenger>();
  int handled = 0, replies = 0, released = 0;
  BinaryReplyPtr kept;
  auto guard = std::make_shared<ReleaseCounter>(&released);
  messenger->SetMessageHandler("keep", [&, guard](const Bytes&, BinaryReplyPtr reply) {
    ++handled;
    // The handle is stored unanswered, which leaves the first reply outstanding when shutdown
    // comes.
    kept = reply;
  });
  guard.reset();
  messenger->Send("keep", B({0}), [&](const Bytes&) { ++replies; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return kept != nullptr; }));

  messenger->Send("keep", B({1}), [&](const Bytes&) { ++replies; });  // queued, never delivered
  messenger->Shutdown();
  EXPECT_EQ(released, 1) << "shutdown releases the handlers";

  kept->Send(B({9}));  // a reply after shutdown is dropped
  messenger->Send("keep", B({2}), [&](const Bytes&) { ++replies; });
  int lateReleased = 0;
  auto lateGuard = std::make_shared<ReleaseCounter>(&lateReleased);
  messenger->SetMessageHandler("late", [&, lateGuard](const Bytes&, BinaryReplyPtr) { ++handled; });
  lateGuard.reset();
  EXPECT_EQ(lateReleased, 1) << "a handler set after shutdown is let go at once";
  DrainMainLoop();
  // Only the first message was handled. No reply arrives: the first was answered too late, the
  // second message was still queued, and the third was sent after shutdown.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(replies, 0);

  // a handle that outlives the messenger itself is safe to answer and to drop
  auto second = std::make_unique<EngineMessenger>();
  second->SetMessageHandler("x", [&kept](const Bytes&, BinaryReplyPtr reply) { kept = reply; });
  second->Send("x", B({0}), [&](const Bytes&) { ++replies; });
  // kept still holds the handle from the first messenger, so a null check would pass at once. An
  // unanswered handle shows that the new one has been stored.
  ASSERT_TRUE(RunMainLoopUntil([&] { return !kept->answered(); }));
  // The messenger goes first, so both the answer and the release that follow must cope without it.
  second.reset();
  kept->Send(B({1}));
  kept.reset();
  messenger.reset();
  DrainMainLoop();
  EXPECT_EQ(replies, 0);
}

}  // namespace
}  // namespace kestrune::engine
