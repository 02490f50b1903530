/*
 * Checks that the application's codec and the Linux host's codec understand each other's bytes,
 * and that both turn down bytes they cannot read. Values start as application structs, host
 * objects or hand-written bytes, pass through one codec or both, and are compared by content with
 * SameAppValue or through the host's text form from HostText. Custom and Hex supply raw bytes, as
 * input or as the expected encoding. The tests share no variables beyond constants, but the round
 * trip depends on a turning main loop to deliver its replies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/bridge/bridge_message_codec.h"
#include "engine/engine_messenger.h"
#include "linux/runner/bridge/kestrune_bridge_message_codec.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "tests/linux/bridge/bridge_test_support.h"
#include "tests/support/main_loop.h"

namespace {

using kestrune::app::BridgeMessageCodec;
using kestrune::bridge_test::Ref;
using kestrune::engine::BinaryReplyPtr;
using kestrune::engine::Bytes;
using kestrune::engine::ByteStreamWriter;
using kestrune::engine::CustomEncodableValue;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;
using kestrune::engine::EngineMessenger;
using kestrune::engine::StandardMessageCodec;
using kestrune_bridge::KestruneBridgeMessageCodec;
namespace app = kestrune::app;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Neither extreme fits in 32 bits, so the round trip below loses them if a side narrows its
// integers.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Entries are ints cut to their low eight bits, so 0x89 and 'a' can stand in one list. A value
// above 255 would lose its upper bits without an error.
Bytes Hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A bridge type byte followed by a standard value, laid out as a whole message would be.
Bytes Custom(uint8_t type, const EncodableValue& payload) {
  Bytes out;
  ByteStreamWriter writer(out);
  writer.WriteByte(type);
  // The payload goes through the standard codec, so the tests that need a bridge type nested
  // inside a message write that part byte by byte instead.
  StandardMessageCodec::Default().WriteValue(writer, payload);
  return out;
}

// Deep comparison of application values, custom values included (NaN equals NaN inside messages).
bool SameAppValue(const EncodableValue& a, const EncodableValue& b) {
  const auto* ca = a.GetIf<CustomEncodableValue>();
  const auto* cb = b.GetIf<CustomEncodableValue>();
  // Unless both sides are custom values, lists are walked item by item so that messages inside
  // them are compared by content too. Everything else, including a custom value against a plain
  // one, falls through to the ordinary comparison.
  if (ca == nullptr || cb == nullptr) {
    const auto* la = a.GetIf<EncodableList>();
    const auto* lb = b.GetIf<EncodableList>();
    if (la != nullptr && lb != nullptr) {
      if (la->size() != lb->size()) return false;
      for (size_t i = 0; i < la->size(); ++i) {
        if (!SameAppValue((*la)[i], (*lb)[i])) return false;
      }
      return true;
    }
    return a == b;
  }
  // The casts below trust the type id to name what the object pointer holds, so the ids must match
  // before either object is touched.
  if (ca->type_id != cb->type_id) return false;
  // An enumeration keeps a plain EncodableValue behind the pointer, not a message struct. It has
  // to be handled before the message lookup, or the cast would use the wrong type.
  if (kestrune::bridge::IsBridgeEnumTypeId(ca->type_id)) {
    return *static_cast<const EncodableValue*>(ca->object.get()) == *static_cast<const EncodableValue*>(cb->object.get());
  }
  // Stays false if the callback is not run, so an id without a message type counts as a
  // difference.
  bool same = false;
  // The tag only carries the message type into the lambda. Its pointer value is not used, just the
  // type it points to.
  app::bridge_detail::WithMessageType(ca->type_id, [&](auto* tag) {
    using M = std::remove_pointer_t<decltype(tag)>;
    same = *static_cast<const M*>(ca->object.get()) == *static_cast<const M*>(cb->object.get());
  });
  return same;
}

// The host's text form of a decoded message, for the few types the table checks field by field.
std::string HostText(const EncodableValue& value) {
  // Stays null for a value that is none of the three types, and the result is then an empty
  // string. A new case with a host_text of another type needs its own branch here.
  gchar* text = nullptr;
  if (auto* f = kestrune_bridge::MessageFromValue(value, 136)) {
    text = kestrune_bridge_virtual_controller_frame_to_string(static_cast<KestruneBridgeVirtualControllerFrame*>(f));
  } else if (auto* d = kestrune_bridge::MessageFromValue(value, 139)) {
    text = kestrune_bridge_native_deck_action_request_to_string(static_cast<KestruneBridgeNativeDeckActionRequest*>(d));
  } else if (auto* h = kestrune_bridge::MessageFromValue(value, 134)) {
    text = kestrune_bridge_native_driver_health_to_string(static_cast<KestruneBridgeNativeDriverHealth*>(h));
  }
  std::string out = text != nullptr ? text : "";
  // The text form is allocated for the caller, so it is freed after the copy into out. g_free
  // accepts null, which covers the unmatched case.
  g_free(text);
  return out;
}

TEST(BridgeCodec, ByteLayoutOfBothSides) {
  // The same event takes 30 bytes from the application and 18 from the host: three header bytes,
  // then three integers of one tag byte plus eight or four value bytes. 255 therefore appears as
  // 0x04 0xff and seven zeros here, but as 0x03 0xff and three zeros below.
  const Bytes app_rumble = Hex({0x89, 0x0c, 0x03, 0x04, 1, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xff, 0, 0, 0, 0, 0, 0, 0,
                                0x04, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(BridgeMessageCodec::Instance().EncodeMessage(app::MessageToValue(app::NativeRumbleEvent{1, 255, 0})),
            app_rumble);

  KestruneBridgeMessageCodec host;
  Ref<KestruneBridgeNativeRumbleEvent> rumble(kestrune_bridge_native_rumble_event_new(1, 255, 0));
  EXPECT_EQ(host.EncodeMessage(kestrune_bridge::MessageValue(rumble)),
            Hex({0x89, 0x0c, 0x03, 0x03, 1, 0, 0, 0, 0x03, 0xff, 0, 0, 0, 0x03, 0, 0, 0, 0}));

  // Covers the parts a rumble event lacks. The readiness is written as its own type byte followed
  // by an integer, the text as its length 2 and two characters, and the null status as a single
  // zero byte. The enclosing list shows that a message nests without any extra wrapping.
  Ref<KestruneBridgeNativeDriverHealth> health(
      kestrune_bridge_native_driver_health_new(KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_READY, "ab", 0, TRUE, nullptr));
  EXPECT_EQ(host.EncodeMessage(EncodableValue(EncodableList{kestrune_bridge::MessageValue(health)})),
            Hex({0x0c, 0x01, 0x86, 0x0c, 0x05, 0x82, 0x03, 0, 0, 0, 0, 0x07, 0x02, 'a', 'b', 0x03, 0, 0, 0, 0, 0x01,
                 0x00}));

  // Both readers take either integer width as the same value.
  for (const Bytes& bytes : {app_rumble, host.EncodeMessage(kestrune_bridge::MessageValue(rumble))}) {
    std::optional<EncodableValue> on_host = host.Decode(bytes);
    ASSERT_TRUE(on_host);
    auto* event = static_cast<KestruneBridgeNativeRumbleEvent*>(kestrune_bridge::MessageFromValue(*on_host, 137));
    // Stops here on a wrong type, because the comparison below needs a real event.
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(kestrune_bridge_native_rumble_event_equals(event, rumble));
    std::optional<EncodableValue> in_app = BridgeMessageCodec::Instance().DecodeMessage(bytes);
    ASSERT_TRUE(in_app);
    ASSERT_NE(app::MessageFromValue<app::NativeRumbleEvent>(*in_app), nullptr);
    // The inner parentheses keep the commas of the braced event from being taken as macro argument
    // separators.
    EXPECT_EQ(*app::MessageFromValue<app::NativeRumbleEvent>(*in_app), (app::NativeRumbleEvent{1, 255, 0}));
  }
}

// Each value travels from the application's encoder to the host's decoder, is encoded again by the
// host and is decoded by the application. A loss in any of these four steps shows up in the final
// comparison.
TEST(BridgeCodec, EveryValueCrossesApplicationToHostAndBack) {
  // Holds the values that are easiest to damage on the way: NaN, a negative zero, a very large
  // real, and the largest and smallest 64-bit integers as timestamp and touch id.
  app::VirtualControllerFrame frame{3,    0x81, 0x7f, true, false, 0,    255,  128, 127, 30,   31,
                                    kNaN, -0.0, 1e300, -1.5, 0.0,  9.81, kMax, true, kMin, 1919, 942,
                                    false, 0,   0,     0};
  // host_text looks at the value halfway, inside the host. Without it, a field swap made while
  // decoding and undone while encoding would pass the round trip unnoticed. The texts show
  // enumerations as plain indexes, such as 2 for permissionDenied.
  struct Case {
    const char* name;
    EncodableValue value;
    std::string host_text;  // checked when not empty
  } cases[] = {
      {"health without status",
       app::MessageToValue(app::NativeDriverHealth{app::NativeDriverReadiness::permissionDenied, "Linux uinput", 2,
                                                   false, std::nullopt}),
       "NativeDriverHealth(readiness: 2, backend_name: \"Linux uinput\", mounted_controller_count: 2, "
       "can_inject_mouse_and_keyboard: false, status_message: null)"},
      {"health with empty status",
       app::MessageToValue(app::NativeDriverHealth{app::NativeDriverReadiness::unsupportedPlatform, "", 0, true, ""}),
       ""},
      {"mount request",
       app::MessageToValue(app::VirtualControllerMountRequest{8, app::NativeGamepadPersona::switchPro, "DEV-8",
                                                              "Oyuncu 8 \xC3\x9C", true, true}),
       ""},
      {"frame with NaN, -0.0 and extreme integers", app::MessageToValue(frame),
       "VirtualControllerFrame(player_number: 3, button_mask1: 129, button_mask2: 127, home_button: true, "
       "touch_click_button: false, left_stick_x: 0, left_stick_y: 255, right_stick_x: 128, right_stick_y: 127, "
       "l2_analog: 30, r2_analog: 31, gyro_pitch: nan, gyro_yaw: -0, gyro_roll: 1e+300, accel_x: -1.5, accel_y: 0, "
       "accel_z: 9.81, timestamp_us: 9223372036854775807, touch1_active: true, touch1_id: -9223372036854775808, "
       "touch1_x: 1919, touch1_y: 942, touch2_active: false, touch2_id: 0, touch2_x: 0, touch2_y: 0)"},
      {"rumble", app::MessageToValue(app::NativeRumbleEvent{1, 255, 0}), ""},
      {"player light", app::MessageToValue(app::NativePlayerLedEvent{2, 255, 128, 0}), ""},
      {"deck action without key",
       app::MessageToValue(app::NativeDeckActionRequest{"quickSaveF5", app::NativeDeckActionType::quickSaveF5,
                                                        std::nullopt, false, false, false, false}),
       "NativeDeckActionRequest(action_id: \"quickSaveF5\", action_type: 13, custom_key_code: null, "
       "ctrl_modifier: false, alt_modifier: false, shift_modifier: false, meta_modifier: false)"},
      {"deck action with key",
       app::MessageToValue(app::NativeDeckActionRequest{"customShortcut", app::NativeDeckActionType::customShortcut,
                                                        "F5", true, true, true, true}),
       ""},
      {"telemetry",
       app::MessageToValue(app::NativeSystemTelemetrySnapshot{true, false, "Track", "", "Album", "spotify", 35,
                                                              true, 100}),
       ""},
      {"window list",
       EncodableValue(EncodableList{
           app::MessageToValue(app::CapturableWindowInfo{int64_t{1} << 40, "Linux Desktop (Full Screen)", "Desktop",
                                                         "root_desktop", 1920, 1080, true, false}),
           app::MessageToValue(app::CapturableWindowInfo{0x3a00007, "Dolphin", "dolphin-emu", "dolphin-emu", 640,
                                                         528, true, true})}),
       ""},
      {"capture config", app::MessageToValue(app::SecondScreenCaptureConfig{7, 1280, 720, 85, kMin}), ""},
      {"frame with empty image",
       app::MessageToValue(app::CapturedWindowFrame{7, {}, 1280, 720, 1280, 720, -2, true, false}), ""},
      {"frame with image",
       app::MessageToValue(app::CapturedWindowFrame{7, {0xff, 0xd8, 0x00, 0xff, 0xd9}, 1, 1, 64, 64, kMax, false,
                                                    false}),
       ""},
      {"stylus", app::MessageToValue(app::NativeStylusInjectionRequest{7, 0.0, 1.0, app::StylusPhase::up, true}), ""},
      {"persona", app::EnumToValue(app::NativeGamepadPersona::switchPro), ""},
      {"readiness", app::EnumToValue(app::NativeDriverReadiness::unsupportedPlatform), ""},
      {"deck action type", app::EnumToValue(app::NativeDeckActionType::customShortcut), ""},
      {"touch mode", app::EnumToValue(app::SecondScreenTouchMode::windowStylusClick), ""},
      {"stylus phase", app::EnumToValue(app::StylusPhase::down), ""},
      {"plain values",
       EncodableValue(EncodableList{EncodableValue(int64_t{1}), EncodableValue(kMin), EncodableValue("text"),
                                    EncodableValue(), EncodableValue(std::vector<uint8_t>{})}),
       ""},
  };

  EngineMessenger messenger;
  KestruneBridgeMessageCodec host;
  std::string host_text;
  // The handler captures host and host_text by reference, so both are declared outside it and
  // outlive every case in the loop.
  messenger.SetMessageHandler("echo", [&](const Bytes& message, BinaryReplyPtr reply) {
    std::string error;
    std::optional<EncodableValue> decoded = host.Decode(message, &error);
    // A failed assertion leaves only this handler, not the test. The re-encoded reply is then not
    // sent, and back stays without a value.
    ASSERT_TRUE(decoded) << error;
    // Each case is sent as a list of one item, so the list is present and item 0 is the value
    // under test.
    host_text = HostText((*decoded->GetIf<EncodableList>())[0]);
    reply->Send(host.EncodeMessage(*decoded));  // written again with the host's own integer widths
  });

  for (const Case& c : cases) {
    // Declared anew for each case, so that an earlier reply cannot satisfy the wait for this one.
    std::optional<EncodableValue> back;
    messenger.Send("echo", BridgeMessageCodec::Instance().EncodeMessage(EncodableValue(EncodableList{c.value})),
                   [&](const Bytes& reply) { back = BridgeMessageCodec::Instance().DecodeMessage(reply); });
    // Sending does not promise an immediate answer, so the main loop is turned until the reply
    // callback has filled back.
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return back.has_value(); })) << c.name;
    const auto* list = back->GetIf<EncodableList>();
    ASSERT_TRUE(list != nullptr && list->size() == 1) << c.name;
    // Compares with the value that was sent, not with its bytes, because the host may write
    // integers in a shorter form than the application did.
    EXPECT_TRUE(SameAppValue((*list)[0], c.value)) << c.name;
    if (!c.host_text.empty()) EXPECT_EQ(host_text, c.host_text) << c.name;
    // 0.0 and -0.0 compare equal in C++, so the comparison above cannot show a lost sign. Just one
    // case carries this message type, and a second one with an ordinary pitch would fail the NaN
    // check.
    if (const auto* f = app::MessageFromValue<app::VirtualControllerFrame>((*list)[0])) {
      EXPECT_TRUE(std::isnan(f->gyroPitch));
      EXPECT_TRUE(std::signbit(f->gyroYaw)) << "-0.0 must keep its sign";
    }
  }
}

TEST(BridgeCodec, MalformedPayloadsFailCleanlyOnBothSides) {
  const EncodableValue two = EncodableValue(int64_t{2});
  // The list has the announced five items, and the other four fit their fields. The wrong type id,
  // 129 instead of 130, is thus the one reason to refuse it.
  Bytes readiness_as_persona;
  {
    ByteStreamWriter w(readiness_as_persona);
    w.WriteByte(134);
    w.WriteByte(12);
    w.WriteSize(5);
    w.WriteByte(129);  // a persona where the readiness belongs
    StandardMessageCodec::Default().WriteValue(w, EncodableValue(int64_t{0}));
    for (const EncodableValue& v : {EncodableValue("b"), two, EncodableValue(true), EncodableValue()}) {
      StandardMessageCodec::Default().WriteValue(w, v);
    }
  }
  // The phase index is 1 << 33, or 8589934592. Cut to 32 bits it would become 0, a valid phase, so
  // the host has to check the range before narrowing. The other four fields are well formed.
  Bytes huge_phase;
  {
    ByteStreamWriter w(huge_phase);
    w.WriteByte(144);
    w.WriteByte(12);
    w.WriteSize(5);
    StandardMessageCodec::Default().WriteValue(w, two);
    StandardMessageCodec::Default().WriteValue(w, EncodableValue(0.5));
    StandardMessageCodec::Default().WriteValue(w, EncodableValue(0.5));
    w.WriteByte(133);
    StandardMessageCodec::Default().WriteValue(w, EncodableValue(int64_t{1} << 33));
    StandardMessageCodec::Default().WriteValue(w, EncodableValue(true));
  }
  const std::string kInvalid = "Invalid data received for MessageData";
  // bridge_text separates two kinds of failure. It is true where the bytes can be read but do not
  // fit the message's fields, and false where reading itself breaks off, as with a list that
  // announces three items and holds two, or where the type byte is unknown. 128 and 145 lie just
  // outside the ids 129 to 144 used in this file.
  struct Case {
    const char* name;
    Bytes bytes;
    bool bridge_text;  // host fails with the bridge's own text (else the standard codec's)
  } cases[] = {
      {"null payload", Custom(134, EncodableValue()), true},
      {"payload not a list", Custom(137, EncodableValue("rumble")), true},
      {"short list", Custom(137, EncodableValue(EncodableList{two, two})), true},
      {"text where an integer belongs", Custom(137, EncodableValue(EncodableList{two, "x", two})), true},
      {"integer where a real belongs",
       Custom(144, EncodableValue(EncodableList{two, two, EncodableValue(0.5), two, EncodableValue(true)})), true},
      {"integer where a text belongs",
       Custom(139, EncodableValue(EncodableList{"id", two, two, EncodableValue(false), EncodableValue(false),
                                                EncodableValue(false), EncodableValue(false)})),
       true},
      {"enumeration of another type", readiness_as_persona, true},
      {"enumeration index too large for the host", huge_phase, true},
      {"list shorter than announced", Hex({0x89, 0x0c, 0x03, 0x03, 1, 0, 0, 0, 0x03, 2, 0, 0, 0}), false},
      {"truncated integer", Hex({0x89, 0x0c, 0x03, 0x03, 1, 0}), false},
      {"type byte 128", Hex({0x80, 0x00}), false},
      {"type byte 145", Hex({0x91, 0x00}), false},
      {"nested unknown type", Hex({0x89, 0x0c, 0x03, 0x80}), false},
      {"empty input", Bytes(), false},
  };
  KestruneBridgeMessageCodec host;
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(host.Decode(c.bytes, &error)) << c.name;
    if (c.bridge_text) {
      EXPECT_EQ(error, kInvalid) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
      // Checks only that the text is some other one, so the standard codec's wording can change
      // without breaking this test.
      EXPECT_NE(error, kInvalid) << c.name;
    }
    EXPECT_FALSE(BridgeMessageCodec::Instance().DecodeMessage(c.bytes)) << c.name;
  }
}

// The host reads texts as C strings: one with a NUL inside would be cut there (a custom key
// "a\0; rm" would type A), so the host refuses the whole message instead.
TEST(BridgeCodec, HostRefusesTextsHoldingANul) {
  // Writes the enumeration by hand between two runs of plain values, since those go through the
  // standard codec. The announced size counts it as one item: a deck request has 1 + 1 + 5 = 7 and
  // a mount request 1 + 1 + 4 = 6.
  auto message = [](uint8_t type, uint8_t enum_type, const std::vector<EncodableValue>& before,
                    const std::vector<EncodableValue>& after) {
    Bytes bytes;
    ByteStreamWriter w(bytes);
    w.WriteByte(type);
    w.WriteByte(12);
    w.WriteSize(before.size() + 1 + after.size());
    for (const EncodableValue& v : before) StandardMessageCodec::Default().WriteValue(w, v);
    w.WriteByte(enum_type);
    StandardMessageCodec::Default().WriteValue(w, EncodableValue(int64_t{0}));
    for (const EncodableValue& v : after) StandardMessageCodec::Default().WriteValue(w, v);
    return bytes;
  };
  const EncodableValue no(false);
  auto deck = [&](std::string key) {
    return message(139, 131, {EncodableValue("custom")}, {EncodableValue(std::move(key)), no, no, no, no});
  };
  auto mount = [&](std::string name) {
    return message(135, 129, {EncodableValue(int64_t{1})}, {EncodableValue("phone"), EncodableValue(std::move(name)), no, no});
  };
  KestruneBridgeMessageCodec host;
  // The same builders with ordinary texts must decode first. This shows that the refusals below
  // come from the NUL and not from a badly built message.
  ASSERT_TRUE(host.Decode(deck("a")));
  ASSERT_TRUE(host.Decode(mount("Nova")));
  // The explicit length 6 is needed because a std::string made from a bare literal would end at
  // the first NUL. The last name is a lone NUL, which a C string reader would take for an empty
  // text.
  for (const Bytes& bytes : {deck(std::string("a\0; rm", 6)), mount(std::string("Nova\0x", 6)),
                             mount(std::string(1, '\0'))}) {
    std::string error;
    EXPECT_FALSE(host.Decode(bytes, &error));
    EXPECT_EQ(error, "Invalid data received for MessageData");
  }
}

TEST(BridgeCodec, EnumerationIndexBeyondTheLastValue) {
  // The host passes it on (its consumers decide); the application refuses it.
  Ref<KestruneBridgeNativeStylusInjectionRequest> stylus(kestrune_bridge_native_stylus_injection_request_new(
      5, 0.25, 0.75, static_cast<KestruneBridgeStylusPhase>(3), FALSE));
  KestruneBridgeMessageCodec host;
  const Bytes bytes = host.EncodeMessage(kestrune_bridge::MessageValue(stylus));
  std::optional<EncodableValue> on_host = host.Decode(bytes);
  ASSERT_TRUE(on_host);
  // The index 3 must come back unchanged, although up, the last phase, is 2.
  EXPECT_EQ(kestrune_bridge_native_stylus_injection_request_get_phase(static_cast<KestruneBridgeNativeStylusInjectionRequest*>(
                kestrune_bridge::MessageFromValue(*on_host, 144))),
            3);
  EXPECT_FALSE(BridgeMessageCodec::Instance().DecodeMessage(bytes));
  // Here the enumeration is the whole message instead of a field. 3 is one past the last phase,
  // and -1 covers the lower end of the range.
  EXPECT_FALSE(BridgeMessageCodec::Instance().DecodeMessage(Custom(133, EncodableValue(int64_t{3}))));
  EXPECT_FALSE(BridgeMessageCodec::Instance().DecodeMessage(Custom(131, EncodableValue(int64_t{-1}))));
  // A null in place of an enumeration index decodes to a null value, whereas a message with a null
  // payload is refused in the malformed cases above.
  std::optional<EncodableValue> null_enum = BridgeMessageCodec::Instance().DecodeMessage(Custom(133, EncodableValue()));
  ASSERT_TRUE(null_enum);
  EXPECT_TRUE(null_enum->IsNull());
}

}  // namespace
