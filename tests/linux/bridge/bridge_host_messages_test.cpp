/*
 * Tests the host's message objects by themselves, without a codec: equality, hashing, copying of
 * inputs, text form and the reaction to a wrong object type. Each test builds messages with their
 * constructors, holds them in Ref and reads them back through the C functions. Equality and hash
 * are tested together where two different inputs must count as the same message, because equal
 * messages need equal hashes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "tests/linux/bridge/bridge_test_support.h"

namespace {

using kestrune::bridge_test::LogCapture;
using kestrune::bridge_test::Ref;

// Only the pitch varies between frames, so any difference in equality or hash comes from that one
// real field.
KestruneBridgeVirtualControllerFrame* FrameWithPitch(double pitch) {
  return kestrune_bridge_virtual_controller_frame_new(1, 0x10, 0x40, TRUE, FALSE, 128, 127, 0, 255, 30, 31, pitch,
                                                      0.5, -0.25, 0, -1, 0, 123456789, TRUE, 7, 100, 200, FALSE, 0,
                                                      0, 0);
}

TEST(BridgeHostMessages, RealFieldsCompareNumericallyAndNanEqualsNan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // The equal pairs have different bit patterns: -0.0 and -nan each carry a set sign bit.
    // Comparing or hashing the raw bytes would therefore fail these cases.
    double a, b;
    bool equal;
  } cases[] = {
      {"zero and negative zero", 0.0, -0.0, true},
      {"both NaN", nan, -nan, true},
      {"different values", 1.0, 2.0, false},
      {"NaN and a number", nan, 0.0, false},
  };
  for (const Case& c : cases) {
    Ref<KestruneBridgeVirtualControllerFrame> a(FrameWithPitch(c.a)), b(FrameWithPitch(c.b));
    EXPECT_EQ(kestrune_bridge_virtual_controller_frame_equals(a, b), c.equal ? TRUE : FALSE) << c.name;
    // Hashes are compared only for equal frames, since unequal ones are allowed to collide.
    if (c.equal) {
      EXPECT_EQ(kestrune_bridge_virtual_controller_frame_hash(a), kestrune_bridge_virtual_controller_frame_hash(b))
          << c.name;
    }
  }
  // Two null pointers count as equal, and a frame never equals null.
  EXPECT_TRUE(kestrune_bridge_virtual_controller_frame_equals(nullptr, nullptr));
  Ref<KestruneBridgeVirtualControllerFrame> one(FrameWithPitch(0));
  EXPECT_FALSE(kestrune_bridge_virtual_controller_frame_equals(one, nullptr));
}

TEST(BridgeHostMessages, AnyNonZeroFlagIsTrue) {
  // gboolean is a plain int, so a caller can pass 2. The flag has to be reduced to true or false
  // before it is compared or hashed, or 1 and 2 would give different messages.
  auto request = [](gboolean flag) {
    return kestrune_bridge_virtual_controller_mount_request_new(1, KESTRUNE_BRIDGE_NATIVE_GAMEPAD_PERSONA_DUALSENSE,
                                                                "DEV-1", "Pad", flag, TRUE);
  };
  Ref<KestruneBridgeVirtualControllerMountRequest> one(request(TRUE)), two(request(2));
  EXPECT_TRUE(kestrune_bridge_virtual_controller_mount_request_equals(one, two));
  EXPECT_EQ(kestrune_bridge_virtual_controller_mount_request_hash(one),
            kestrune_bridge_virtual_controller_mount_request_hash(two));
}

TEST(BridgeHostMessages, AbsentTextDiffersFromEmptyText) {
  auto health = [](const char* status) {
    return kestrune_bridge_native_driver_health_new(KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_READY, "uinput", 0, TRUE,
                                                    status);
  };
  // Two separately built messages without a status must match each other, but not one with an
  // empty status. The getter keeps the same difference by returning null for one and "" for the
  // other.
  Ref<KestruneBridgeNativeDriverHealth> absent1(health(nullptr)), absent2(health(nullptr)), empty(health(""));
  EXPECT_TRUE(kestrune_bridge_native_driver_health_equals(absent1, absent2));
  EXPECT_FALSE(kestrune_bridge_native_driver_health_equals(absent1, empty));
  EXPECT_EQ(kestrune_bridge_native_driver_health_get_status_message(absent1), nullptr);
  EXPECT_STREQ(kestrune_bridge_native_driver_health_get_status_message(empty), "");
}

TEST(BridgeHostMessages, EmptyImageBehavesAsAbsentAndInputsAreCopied) {
  uint8_t image[] = {1, 2, 3};
  char name[] = "Cemu";
  // Has a valid image pointer but length 0, so the length alone must decide that there is no
  // image.
  Ref<KestruneBridgeCapturedWindowFrame> empty(
      kestrune_bridge_captured_window_frame_new(9, image, 0, 1, 2, 3, 4, -5, FALSE, FALSE));
  Ref<KestruneBridgeCapturedWindowFrame> absent(
      kestrune_bridge_captured_window_frame_new(9, nullptr, 0, 1, 2, 3, 4, -5, FALSE, FALSE));
  Ref<KestruneBridgeCapturedWindowFrame> full(
      kestrune_bridge_captured_window_frame_new(9, image, sizeof image, 1, 2, 3, 4, -5, FALSE, FALSE));
  Ref<KestruneBridgeCapturableWindowInfo> window(
      kestrune_bridge_capturable_window_info_new(1, name, name, name, 640, 480, TRUE, TRUE));
  // Changed only after all the messages exist. A message that kept the caller's pointer would now
  // show 99 or "Xemu".
  image[0] = 99;
  name[0] = 'X';

  // Starts at 42 so that the 0 below proves the getter wrote the length.
  size_t length = 42;
  kestrune_bridge_captured_window_frame_get_jpeg_bytes(empty, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(kestrune_bridge_captured_window_frame_equals(empty, absent));
  EXPECT_EQ(kestrune_bridge_captured_window_frame_hash(empty), kestrune_bridge_captured_window_frame_hash(absent));
  const uint8_t* bytes = kestrune_bridge_captured_window_frame_get_jpeg_bytes(full, &length);
  // Must hold before bytes is read, as a shorter result might have no first byte.
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(bytes[0], 1) << "the message must keep its own copy";
  EXPECT_STREQ(kestrune_bridge_capturable_window_info_get_window_title(window), "Cemu");
}

TEST(BridgeHostMessages, TextForm) {
  Ref<KestruneBridgeNativeRumbleEvent> rumble(kestrune_bridge_native_rumble_event_new(1, 255, 0));
  Ref<KestruneBridgeNativeDeckActionRequest> deck(kestrune_bridge_native_deck_action_request_new(
      "customShortcut", KESTRUNE_BRIDGE_NATIVE_DECK_ACTION_TYPE_CUSTOM_SHORTCUT, nullptr, TRUE, FALSE, FALSE, FALSE));
  const uint8_t image[] = {0, 255};
  Ref<KestruneBridgeCapturedWindowFrame> frame(
      kestrune_bridge_captured_window_frame_new(7, image, 2, 1, 2, 3, 4, -1, FALSE, TRUE));
  Ref<KestruneBridgeNativeStylusInjectionRequest> stylus(
      kestrune_bridge_native_stylus_injection_request_new(3, 0.5, 1e-7, KESTRUNE_BRIDGE_STYLUS_PHASE_UP, TRUE));

  // Each text is allocated when the table is filled, and the loop below owns it. The cases cover a
  // null text, a byte list in decimal, a negative integer, an exponent and enumerations printed as
  // indexes.
  struct Case {
    gchar* text;
    const char* expected;
  } cases[] = {
      {kestrune_bridge_native_rumble_event_to_string(rumble),
       "NativeRumbleEvent(player_number: 1, left_motor_intensity: 255, right_motor_intensity: 0)"},
      {kestrune_bridge_native_deck_action_request_to_string(deck),
       "NativeDeckActionRequest(action_id: \"customShortcut\", action_type: 15, custom_key_code: null, "
       "ctrl_modifier: true, alt_modifier: false, shift_modifier: false, meta_modifier: false)"},
      {kestrune_bridge_captured_window_frame_to_string(frame),
       "CapturedWindowFrame(window_id: 7, jpeg_bytes: [0, 255], source_width: 1, source_height: 2, encoded_width: 3, "
       "encoded_height: 4, frame_hash: -1, is_unchanged: false, is_window_closed: true)"},
      {kestrune_bridge_native_stylus_injection_request_to_string(stylus),
       "NativeStylusInjectionRequest(window_id: 3, normalized_u: 0.5, normalized_v: 1e-07, phase: 2, "
       "restore_cursor_on_release: true)"},
  };
  for (Case& c : cases) {
    // A failed expectation lets the loop go on, so every text is still freed. An assertion would
    // leave the test with the rest unfreed.
    EXPECT_STREQ(c.text, c.expected);
    g_free(c.text);
  }
}

TEST(BridgeHostMessages, WrongTypeGivesZeroValuesAndACritical) {
  Ref<KestruneBridgeNativeRumbleEvent> rumble(kestrune_bridge_native_rumble_event_new(4, 200, 100));
  // The cast changes only the static type. The object is still a rumble event, and the runtime
  // type check in each getter has to notice that.
  auto* not_a_frame = reinterpret_cast<KestruneBridgeCapturedWindowFrame*>(rumble.get());
  auto* not_a_health = reinterpret_cast<KestruneBridgeNativeDriverHealth*>(rumble.get());
  // Must be in place before the first wrong call, because the count below includes it.
  LogCapture log("kestrune-bridge");

  size_t length = 42;
  EXPECT_EQ(kestrune_bridge_captured_window_frame_get_jpeg_bytes(not_a_frame, &length), nullptr);
  EXPECT_EQ(length, 42u) << "the length must stay unwritten";
  EXPECT_EQ(kestrune_bridge_captured_window_frame_get_frame_hash(not_a_frame), 0);
  EXPECT_EQ(kestrune_bridge_native_driver_health_get_backend_name(not_a_health), nullptr);
  EXPECT_EQ(kestrune_bridge_native_driver_health_hash(not_a_health), 0u);
  EXPECT_EQ(kestrune_bridge_native_driver_health_to_string(nullptr), nullptr);
  // One line for each of the five calls above: two on the false frame, two on the false health and
  // one on null, which fails the type check as well.
  ASSERT_EQ(log.lines().size(), 5u);
  EXPECT_TRUE(log.Contains("KESTRUNE_BRIDGE_IS_CAPTURED_WINDOW_FRAME(self)"));
  EXPECT_TRUE(log.Contains("KESTRUNE_BRIDGE_IS_NATIVE_DRIVER_HEALTH(self)"));
  // The failed calls must leave the real object intact and readable through its own type.
  EXPECT_EQ(kestrune_bridge_native_rumble_event_get_left_motor_intensity(rumble), 200);
}

}  // namespace
