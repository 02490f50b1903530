// The permission the deck tab's banner reads, as the native host answers it on the messenger.
#include "app/features/stream_deck/accessibility_permission_source.h"

#include <gtest/gtest.h>

#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using Value = engine::EncodableValue;

TEST(BridgeAccessibilityPermission, FollowsTheHostsAnswersAndReportsOnlyChanges) {
  engine::EngineMessenger messenger;
  test::FakeBridgeHost host(messenger);
  host.answer("hasDesktopInputPermission", Value(false));
  host.answer("requestDesktopInputPermission", Value(true));
  NativeBridgeService bridge(&messenger, false);
  auto permission = std::make_shared<BridgeAccessibilityPermission>(
      std::shared_ptr<NativeBridgeService>(&bridge, [](NativeBridgeService*) {}));
  std::vector<bool> heard;
  auto subscription = permission->listen([&](bool granted) { heard.push_back(granted); });
  EXPECT_TRUE(permission->isGranted()) << "nothing is known before the host answers";

  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !heard.empty(); }));
  EXPECT_FALSE(permission->isGranted());
  permission->requestPermission();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return heard.size() == 2; }));
  EXPECT_TRUE(permission->isGranted());
  permission->requestPermission();  // granted again: no news
  testing::DrainMainLoop();
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  EXPECT_EQ(host.callCount("requestDesktopInputPermission"), 2u);
}

}  // namespace
}  // namespace kestrune
