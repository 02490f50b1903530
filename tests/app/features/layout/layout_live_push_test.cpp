// The studio's live pushes through the real room to a phone on loopback.
#include <gtest/gtest.h>

#include "app/core/pairing/pairing_room_cubit.h"
#include "core/src/protocol/lan_control_protocol.h"
#include "tests/app/features/layout/layout_editor_support.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune::layout_test {
namespace {

using namespace room_test;

// Drags a stick in the studio and follows the layout through the pairing room to a simulated
// phone. The editor's push callback counts each call and hands it to the room's holder; the phone
// must then receive as many layout_push messages as were counted. The last message is decoded and
// compared with the layout the studio ended on, including the mirrored partner.
TEST_F(LayoutEditorTest, DraggedLayoutReachesThePhoneThroughTheRoom) {
  RoomHarness h;
  // The harness owns the room, so the shared pointer gets a deleter that does nothing; a normal
  // one would delete the room a second time.
  auto roomCubit = std::make_shared<PairingRoomCubit>(
      std::shared_ptr<PairingRoomService>(h.room.get(), [](PairingRoomService*) {}));
  PhoneSimulator phone(0x4801);
  h.pair(phone);

  auto d = deps();
  size_t sent = 0;
  d.push = [&sent, roomCubit](int player, const CockpitLayoutConfig& layout, const std::optional<std::string>& slug) {
    ++sent;
    roomCubit->pushCustomLayoutToPlayer(player, layout, slug);
  };
  editor = std::make_unique<LayoutEditorCubit>(std::move(d));
  editor->setMirrorSymmetric(true);

  // 20 pan events 10 ms apart: a push every 40 ms at most, then the final layout at the end.
  editor->beginElementDrag(E::leftStick);
  // Steps 1, 5, 9, 13 and 17 fall 40 ms apart and are sent, and the end of the drag adds a sixth
  // push.
  for (int step = 1; step <= 20; ++step) {
    editor->dragElementBy(E::leftStick, 3.7 * step, -2.3 * step, {1000, 500});
    clock->advance(10ms);
  }
  editor->endElementDrag();
  const CockpitLayoutConfig edited = state().workingConfig;

  EXPECT_GE(sent, 4u);
  EXPECT_LE(sent, 6u);
  const auto received = phone.waitFor(sent, jsonType("layout_push"));
  ASSERT_EQ(received.size(), sent);
  // A full exchange with the room gives a surplus push the chance to arrive before the second
  // count.
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(phone.count(jsonType("layout_push")), sent) << "nothing more than that";

  const auto message = LanControlProtocolCodec::tryDecode(received.back().data);
  ASSERT_TRUE(message);
  const auto* push = message->as<LanControlLayoutPushMessage>();
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->playerNumber, 1);
  EXPECT_EQ(push->layoutSlug, "asymmetric-modern");
  ASSERT_TRUE(push->config);
  // The wire carries positions to four decimals.
  EXPECT_EQ(*push->config, *CockpitLayoutConfig::fromJson(edited.toJson()));
  const auto phoneLeft = push->config->touchpadLayout.placementOf(E::leftStick);
  const auto phoneRight = push->config->touchpadLayout.placementOf(E::rightStick);
  // Rounding to four decimals moves a value by at most 0.00005. The mirrored x compares two
  // rounded values, so its tolerance is twice that.
  EXPECT_NEAR(phoneLeft.x, edited.touchpadLayout.placementOf(E::leftStick).x, 5e-5);
  EXPECT_NEAR(phoneLeft.y, edited.touchpadLayout.placementOf(E::leftStick).y, 5e-5);
  EXPECT_NEAR(phoneRight.x, 1 - phoneLeft.x, 1e-4) << "the mirrored partner went along";
  // Without this check, a drag that moved nothing would also pass.
  EXPECT_NE(phoneLeft, CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric)
                           .touchpadLayout.placementOf(E::leftStick));
  roomCubit->close();
}

}  // namespace
}  // namespace kestrune::layout_test
