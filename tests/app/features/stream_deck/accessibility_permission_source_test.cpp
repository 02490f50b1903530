// The permission the deck tab's banner reads: the accessibility entry of the permission state
// holder, over the real permission service and a stand-in host on the messenger.
#include "app/features/stream_deck/accessibility_permission_source.h"

#include <gtest/gtest.h>

#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using Value = engine::EncodableValue;

// Drives a permission source through the real cubit, use cases and service, with a host that
// answers each bridge call by name with a fixed value. The refused accessibility check is heard
// once as false, a firewall grant in between adds nothing, and the accessibility request then adds
// true. Results arrive through the main loop, so each step runs the loop until its effect shows.
TEST(PermissionCubitAccessibility, FollowsTheAccessibilityEntryAndReportsOnlyItsChanges) {
  engine::EngineMessenger messenger;
  test::FakeBridgeHost host(messenger);
  host.answer("hasDesktopInputPermission", Value(false));
  host.answer("requestDesktopInputPermission", Value(true));
  host.answer("isUdpPortAllowedInFirewall", Value(false));
  host.answer("ensureUdpPortAllowedInFirewall", Value(true));
  auto bridge = std::make_shared<NativeBridgeService>(&messenger);
  auto service = std::make_shared<AppPermissionServiceImpl>(bridge);
  auto cubit = std::make_shared<PermissionCubit>(service, std::make_shared<CheckAllPermissionsUseCase>(service),
                                                 std::make_shared<RequestPermissionUseCase>(service),
                                                 std::make_shared<OpenPermissionSettingsUseCase>(service));
  PermissionCubitAccessibility permission(cubit);
  std::vector<bool> heard;
  auto subscription = permission.listen([&](bool granted) { heard.push_back(granted); });
  EXPECT_TRUE(permission.isGranted()) << "nothing is known before the first check";

  // The listener is already in place here, so the first change, from the assumed true to the
  // host's false, is heard.
  cubit->initialize();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !heard.empty(); }));
  EXPECT_FALSE(permission.isGranted());

  std::optional<AppPermissionStatus> firewall;
  cubit->requestPermission(AppPermissionType::firewallUdp, [&](AppPermissionStatus s) { firewall = s; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return firewall.has_value(); }));
  // The firewall callback can run before other queued work. Draining the loop lets a stray
  // notification land, so the comparison below would catch it.
  testing::DrainMainLoop();
  EXPECT_EQ(heard, std::vector<bool>{false}) << "another permission is no news";

  permission.requestPermission();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return heard.size() == 2; }));
  EXPECT_TRUE(permission.isGranted());
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  EXPECT_EQ(host.callCount("requestDesktopInputPermission"), 1u);
  subscription.cancel();
  cubit->close();
}

}  // namespace
}  // namespace kestrune
