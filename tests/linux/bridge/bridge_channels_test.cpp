/*
 * Runs both ends of the bridge in one process, the application's typed calls and the host's
 * C-style handler tables, joined by a single EngineMessenger. A call is encoded, crosses the
 * messenger while the main loop runs, reaches a handler that records it and answers, and comes
 * back as a result the test compares. The fixture holds the messenger, the recording host and the
 * application's two clients, while tests of the opposite direction register a recording
 * application. Nothing completes unless the main loop is run, so tests wait for a result or drain
 * the loop before their locals go away.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/bridge/bridge_message_codec.h"
#include "app/core/bridge/kestrune_native_bridge.h"
#include "engine/engine_messenger.h"
#include "linux/runner/bridge/kestrune_bridge_channels.h"
#include "linux/runner/bridge/kestrune_bridge_message_codec.h"
#include "tests/linux/bridge/bridge_test_support.h"
#include "tests/support/bridge_await.h"
#include "tests/support/main_loop.h"

namespace {

using kestrune::bridge_test::LogCapture;
using kestrune::bridge_test::Ref;
using kestrune::engine::BinaryReplyPtr;
using kestrune::engine::Bytes;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;
using kestrune::engine::EngineMessenger;
using kestrune::testing::DrainMainLoop;
using kestrune::testing::RunMainLoopUntil;
using kestrune_bridge::KestruneBridgeMessageCodec;
namespace app = kestrune::app;

// Tests that talk to a channel directly append the interface and method to this, as in
// "HostSystemBridgeApi.captureWindowFrame". The text must match the names both sides build for
// themselves.
const std::string kPrefix = "dev.kestrune.bridge.kestrune_desktop.";

// ---- a host whose handlers record what they got and answer what the test set -------------

using ControllerHandle = KestruneBridgeVirtualControllerHostApiResponseHandle;
using SystemHandle = KestruneBridgeHostSystemBridgeApiResponseHandle;

// Handed to the handlers as their user data, because lambdas stored in a C table cannot capture
// anything. One instance serves both tables, so calls holds the requests to both interfaces in the
// order they arrived.
struct FakeHost {
  std::vector<std::string> calls;
  // The answer to both health requests and the payload of the health callback. The first test
  // spells out the same five values as expected_health, so the two must change together.
  Ref<KestruneBridgeNativeDriverHealth> health{kestrune_bridge_native_driver_health_new(
      KESTRUNE_BRIDGE_NATIVE_DRIVER_READINESS_PERMISSION_DENIED, "Linux uinput + Evdev (SteamOS)", 1, FALSE,
      "Write permission required on /dev/uinput.")};
  KestruneBridgeVirtualControllerUiApi* ui = nullptr;  // for the deferred set-up reply
  ControllerHandle* kept = nullptr;                    // a reply handle held past its call
  bool push_returns_null = false;
  // Sent as it is by the capture handler. While it is null the application gets a successful
  // result with no frame in it.
  Ref<KestruneBridgeCapturedWindowFrame> frame{nullptr};
};

// Only valid where the table was installed with a FakeHost as user data; the cast checks nothing.
FakeHost* Host(gpointer data) { return static_cast<FakeHost*>(data); }

// Two ways of answering appear here. Most handlers get a response handle and call the matching
// respond function, at once or later, while push_controller_frame gets no handle and returns a
// response object instead.
const KestruneBridgeVirtualControllerHostApiVTable kControllerTable = {
    .get_driver_health =
        [](ControllerHandle* h, gpointer d) {
          Host(d)->calls.push_back("getDriverHealth");
          kestrune_bridge_virtual_controller_host_api_respond_get_driver_health(h, Host(d)->health);
        },
    // Answers later from the main loop, after telling the application the new health.
    .setup_or_repair_driver =
        [](ControllerHandle* h, gpointer d) {
          Host(d)->calls.push_back("setupOrRepairDriver");
          // The answer is sent after this handler has returned, so the handle needs a reference of
          // its own. The idle callback gives it up with g_clear_object once the reply is out.
          Host(d)->kept = static_cast<ControllerHandle*>(g_object_ref(h));
          g_idle_add_once(
              [](gpointer data) {
                FakeHost* host = Host(data);
                // The callback has to go out before the reply, since the first test checks that
                // the application sees them in that order. Without a ui only the reply is sent.
                if (host->ui != nullptr) {
                  kestrune_bridge_virtual_controller_ui_api_on_driver_health_changed(host->ui, host->health, nullptr,
                                                                                     nullptr, nullptr);
                }
                kestrune_bridge_virtual_controller_host_api_respond_setup_or_repair_driver(host->kept, host->health);
                g_clear_object(&host->kept);
              },
              d);
        },
    .mount_virtual_controller =
        [](KestruneBridgeVirtualControllerMountRequest* r, ControllerHandle* h, gpointer d) {
          // The text is allocated for the caller, so it is copied into calls and then freed with
          // g_free.
          gchar* text = kestrune_bridge_virtual_controller_mount_request_to_string(r);
          Host(d)->calls.push_back(text);
          g_free(text);
          kestrune_bridge_virtual_controller_host_api_respond_mount_virtual_controller(h, TRUE);
        },
    .unmount_virtual_controller =
        [](int64_t player, ControllerHandle* h, gpointer d) {
          // The answer is FALSE on purpose of contrast with mounting: a false result must arrive
          // as "ok false" and not as an error.
          Host(d)->calls.push_back("unmount " + std::to_string(player));
          kestrune_bridge_virtual_controller_host_api_respond_unmount_virtual_controller(h, FALSE);
        },
    .unmount_all_controllers =
        [](ControllerHandle* h, gpointer d) {
          Host(d)->calls.push_back("unmountAll");
          kestrune_bridge_virtual_controller_host_api_respond_unmount_all_controllers(h);
        },
    .push_controller_frame = [](KestruneBridgeVirtualControllerFrame* f, gpointer d)
        -> KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* {
      Host(d)->calls.push_back("push " + std::to_string(kestrune_bridge_virtual_controller_frame_get_l2_analog(f)));
      if (Host(d)->push_returns_null) return nullptr;
      return kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new();
    },
};

// Handlers that take arguments record them in calls, and those without arguments only answer. The
// two screen-recording slots are null, and no test here calls them.
const KestruneBridgeHostSystemBridgeApiVTable kSystemTable = {
    .is_udp_port_allowed_in_firewall =
        [](int64_t port, SystemHandle* h, gpointer d) {
          Host(d)->calls.push_back("isAllowed " + std::to_string(port));
          kestrune_bridge_host_system_bridge_api_respond_is_udp_port_allowed_in_firewall(h, TRUE);
        },
    .ensure_udp_port_allowed_in_firewall =
        [](const gchar* label, int64_t port, SystemHandle* h, gpointer d) {
          Host(d)->calls.push_back(std::string("ensure ") + label + " " + std::to_string(port));
          kestrune_bridge_host_system_bridge_api_respond_ensure_udp_port_allowed_in_firewall(h, 2);  // any non-zero
        },
    .has_desktop_input_permission =
        [](SystemHandle* h, gpointer) { kestrune_bridge_host_system_bridge_api_respond_has_desktop_input_permission(h, TRUE); },
    .request_desktop_input_permission =
        [](SystemHandle* h, gpointer) {
          kestrune_bridge_host_system_bridge_api_respond_request_desktop_input_permission(h, FALSE);
        },
    .has_screen_recording_permission = nullptr,
    .request_screen_recording_permission = nullptr,
    .trigger_deck_action =
        [](KestruneBridgeNativeDeckActionRequest* r, SystemHandle* h, gpointer d) {
          // The key is optional and arrives as a null pointer when the application left it out. It
          // is replaced by "(none)" because a null pointer must not be added to a std::string.
          const gchar* key = kestrune_bridge_native_deck_action_request_get_custom_key_code(r);
          Host(d)->calls.push_back("deck " +
                                   std::to_string(kestrune_bridge_native_deck_action_request_get_action_type(r)) + " " +
                                   (key != nullptr ? key : "(none)"));
          kestrune_bridge_host_system_bridge_api_respond_trigger_deck_action(h, TRUE);
        },
    .get_system_telemetry_snapshot =
        [](SystemHandle* h, gpointer) {
          Ref<KestruneBridgeNativeSystemTelemetrySnapshot> snapshot(
              kestrune_bridge_native_system_telemetry_snapshot_new(TRUE, TRUE, "Song", "Artist", "", "spotify", 35,
                                                                   FALSE, 12));
          kestrune_bridge_host_system_bridge_api_respond_get_system_telemetry_snapshot(h, snapshot);
        },
    .list_capturable_windows =
        [](SystemHandle* h, gpointer) {
          Ref<KestruneBridgeCapturableWindowInfo> desktop(kestrune_bridge_capturable_window_info_new(
              0x1e3, "Linux Desktop (Full Screen)", "Desktop", "root_desktop", 1280, 1024, TRUE, FALSE));
          Ref<KestruneBridgeCapturableWindowInfo> emulator(kestrune_bridge_capturable_window_info_new(
              0x2a00004, "Cemu 2.0", "Cemu", "cemu", 1280, 720, TRUE, TRUE));
          const EncodableValue list(
              EncodableList{kestrune_bridge::MessageValue(desktop), kestrune_bridge::MessageValue(emulator)});
          kestrune_bridge_host_system_bridge_api_respond_list_capturable_windows(h, &list);
        },
    .capture_window_frame =
        [](KestruneBridgeSecondScreenCaptureConfig* c, SystemHandle* h, gpointer d) {
          // Records the hash so that the test can see a negative 64-bit number, -77, arrive with
          // its sign.
          Host(d)->calls.push_back("capture " +
                                   std::to_string(kestrune_bridge_second_screen_capture_config_get_previous_frame_hash(c)));
          kestrune_bridge_host_system_bridge_api_respond_capture_window_frame(h, Host(d)->frame);
        },
    .inject_window_stylus_event =
        [](KestruneBridgeNativeStylusInjectionRequest* r, SystemHandle* h, gpointer d) {
          Host(d)->calls.push_back("stylus " +
                                   std::to_string(kestrune_bridge_native_stylus_injection_request_get_phase(r)));
          kestrune_bridge_host_system_bridge_api_respond_inject_window_stylus_event(h, TRUE);
        },
};

// ---- the application's callback implementer ----------------------------------------------

struct FakeApplication : app::VirtualControllerUiApi {
  // Also takes the "setup reply" marker from the first test, which puts callbacks and replies into
  // one common order.
  std::vector<std::string> events;
  // When set, each callback returns it as its failure; nullopt means the callback succeeded.
  std::optional<app::BridgeCallError> fail_with;
  // Wins over fail_with, as Record throws before it gets to the return.
  bool throw_instead = false;

  // The event is stored before anything can fail, so calls that fail or throw still count in
  // events. HostCallsReachTheApplicationAndItsRepliesAreRead relies on that when it waits for the
  // fourth event.
  std::optional<app::BridgeCallError> Record(std::string text) {
    events.push_back(std::move(text));
    if (throw_instead) throw std::runtime_error("rumble motor on fire");
    return fail_with;
  }
  std::optional<app::BridgeCallError> onControllerRumble(const app::NativeRumbleEvent& e) override {
    return Record(e.toString());
  }
  std::optional<app::BridgeCallError> onPlayerLedUpdated(const app::NativePlayerLedEvent& e) override {
    return Record(e.toString());
  }
  std::optional<app::BridgeCallError> onDriverHealthChanged(const app::NativeDriverHealth& e) override {
    return Record(e.toString());
  }
};

// ---- fixture ------------------------------------------------------------------------------

class BridgeChannels : public ::testing::Test {
 protected:
  // Installs both tables under the same suffix with host_ as shared user data and no release
  // function. A null suffix gives the plain channel names that controller_ and system_ use.
  void InstallHost(const char* suffix = nullptr) {
    kestrune_bridge_virtual_controller_host_api_set_method_handlers(&messenger_, suffix, &kControllerTable, &host_,
                                                                    nullptr);
    kestrune_bridge_host_system_bridge_api_set_method_handlers(&messenger_, suffix, &kSystemTable, &host_, nullptr);
  }

  // Starts an asynchronous call and runs the main loop until it completes.
  template <typename T, typename Start>
  app::BridgeResult<T> Await(Start start) {
    return kestrune::testing::AwaitBridgeCall<T>(std::move(start));
  }

  // A short description of how a call ended, for tables.
  template <typename T>
  static std::string Outcome(const app::BridgeResult<T>& r, std::string (*describe)(const T&)) {
    // A result ends in one of three ways: a value, a call error sent by the other side or made by
    // the bridge, or neither, which means that the reply could not be read.
    if (r.ok()) return "ok " + describe(r.value());
    if (const app::BridgeCallError* e = r.call_error()) {
      // Integer details are printed as their number and others only as "set". Details of 7 give
      // "7", while a text such as "the pad is gone" gives "set".
      std::string details = e->details.IsNull() ? "null" : "set";
      if (const auto* i = e->details.template GetIf<int64_t>()) details = std::to_string(*i);
      // A missing message prints "(none)" and an empty one prints nothing, so expected texts can
      // tell the two apart.
      return "error " + e->code + " | " + e->message.value_or("(none)") + " | " + details;
    }
    return "decode failure";
  }

  // Members are built in this order: the reference binds to the owner's object, and the two
  // clients below take its address. The host's calling side needs the shared_ptr itself, which is
  // why the messenger is not a plain member.
  std::shared_ptr<EngineMessenger> messenger_owner_ = std::make_shared<EngineMessenger>();
  EngineMessenger& messenger_ = *messenger_owner_;
  FakeHost host_;
  app::VirtualControllerHostApi controller_{&messenger_};
  app::HostSystemBridgeApi system_{&messenger_};
};

// These are passed to Outcome as plain function pointers, so each must take a const reference to
// exactly the result's type, even for a bool.
std::string DescribeBool(const bool& b) { return b ? "true" : "false"; }
std::string DescribeVoid(const app::BridgeVoid&) { return "-"; }
std::string DescribeFrame(const std::optional<app::CapturedWindowFrame>& f) { return f ? f->toString() : "no frame"; }
std::string DescribeHealth(const app::NativeDriverHealth& h) { return h.toString(); }

// Goes through the interfaces in one long sequence, as the final check compares all recorded
// requests with a single list. A call added in between must also be added to that list at the same
// place.
TEST_F(BridgeChannels, EveryHostMethodAnswersTheApplication) {
  InstallHost();
  FakeApplication application;
  app::VirtualControllerUiApi::setUp(&messenger_, &application);
  Ref<KestruneBridgeVirtualControllerUiApi> ui(kestrune_bridge_virtual_controller_ui_api_new(messenger_owner_, nullptr));
  // A bare pointer for the deferred handler; ui has to stay alive until the set-up reply has come.
  host_.ui = ui;

  const app::NativeDriverHealth expected_health{app::NativeDriverReadiness::permissionDenied,
                                                "Linux uinput + Evdev (SteamOS)", 1, false,
                                                "Write permission required on /dev/uinput."};
  auto health = Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); });
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health.value(), expected_health);

  // The deferred set-up reply: the health callback reaches the application first.
  auto repaired = Await<app::NativeDriverHealth>([&](auto done) {
    // The reply is wrapped so that it leaves its marker in application.events before done ends the
    // wait. The comparison below then proves that the health callback came first.
    controller_.setupOrRepairDriver([&, done](app::BridgeResult<app::NativeDriverHealth> r) {
      application.events.push_back("setup reply");
      done(std::move(r));
    });
  });
  ASSERT_TRUE(repaired.ok());
  EXPECT_EQ(repaired.value(), expected_health);
  EXPECT_EQ(application.events, (std::vector<std::string>{expected_health.toString(), "setup reply"}));

  auto mounted = Await<bool>([&](auto done) {
    controller_.mountVirtualController(
        {8, app::NativeGamepadPersona::switchPro, "DEV-8", "Pad", true, true}, done);
  });
  EXPECT_EQ(Outcome(mounted, DescribeBool), "ok true");
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) { controller_.unmountVirtualController(3, done); }), DescribeBool),
            "ok false");
  EXPECT_EQ(Outcome(Await<app::BridgeVoid>([&](auto done) { controller_.unmountAllControllers(done); }), DescribeVoid),
            "ok -");
  app::VirtualControllerFrame frame;
  frame.l2Analog = 200;
  // This push and the next both show up as "push 200" in the final list, so a call made without a
  // callback must still reach the host, and before the one sent after it.
  controller_.pushControllerFrame(frame);  // not waited for
  EXPECT_EQ(Outcome(Await<app::BridgeVoid>([&](auto done) { controller_.pushControllerFrame(frame, done); }),
                    DescribeVoid),
            "ok -");

  EXPECT_EQ(Outcome(Await<bool>([&](auto done) { system_.isUdpPortAllowedInFirewall(26759, done); }), DescribeBool),
            "ok true");
  // Only the port is given here. The label recorded by the handler, "Kestrune Desktop Room Host",
  // is supplied by the application's side.
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) { system_.ensureUdpPortAllowedInFirewall(26759, done); }),
                    DescribeBool),
            "ok true");
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) { system_.hasDesktopInputPermission(done); }), DescribeBool), "ok true");
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) { system_.requestDesktopInputPermission(done); }), DescribeBool),
            "ok false");
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) {
                      system_.triggerDeckAction({"volumeMute", app::NativeDeckActionType::volumeMute, std::nullopt,
                                                 false, false, false, false},
                                                done);
                    }),
                    DescribeBool),
            "ok true");
  auto telemetry = Await<app::NativeSystemTelemetrySnapshot>([&](auto done) { system_.getSystemTelemetrySnapshot(done); });
  ASSERT_TRUE(telemetry.ok());
  EXPECT_EQ(telemetry.value(), (app::NativeSystemTelemetrySnapshot{true, true, "Song", "Artist", "", "spotify", 35,
                                                                   false, 12}));
  auto windows = Await<std::vector<app::CapturableWindowInfo>>([&](auto done) { system_.listCapturableWindows(done); });
  ASSERT_TRUE(windows.ok());
  ASSERT_EQ(windows.value().size(), 2u);
  EXPECT_EQ(windows.value()[1],
            (app::CapturableWindowInfo{0x2a00004, "Cemu 2.0", "Cemu", "cemu", 1280, 720, true, true}));

  const app::SecondScreenCaptureConfig config{0x2a00004, 854, 540, 76, -77};
  // host_.frame is still null at this point, so this covers the null answer. The same request is
  // repeated below once a frame has been set.
  auto no_frame = Await<std::optional<app::CapturedWindowFrame>>([&](auto done) { system_.captureWindowFrame(config, done); });
  EXPECT_EQ(Outcome(no_frame, DescribeFrame), "ok no frame");
  // Just the JPEG start and end markers. Nothing here decodes the image, and the bytes are all
  // above 127, so a mix-up of signed and unsigned bytes would show.
  const uint8_t jpeg[] = {0xff, 0xd8, 0xff, 0xd9};
  host_.frame.reset(
      kestrune_bridge_captured_window_frame_new(0x2a00004, jpeg, sizeof jpeg, 1280, 720, 854, 540, -77, FALSE, FALSE));
  auto got_frame = Await<std::optional<app::CapturedWindowFrame>>([&](auto done) { system_.captureWindowFrame(config, done); });
  ASSERT_TRUE(got_frame.ok() && got_frame.value().has_value());
  EXPECT_EQ(got_frame.value()->jpegBytes, (std::vector<uint8_t>{0xff, 0xd8, 0xff, 0xd9}));
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) {
                      system_.injectWindowStylusEvent({0x2a00004, 0.5, 0.5, app::StylusPhase::move, false}, done);
                    }),
                    DescribeBool),
            "ok true");

  // Handlers that do not record, such as those for permissions, telemetry and the window list, are
  // absent although they were called. Enumerations appear as the numbers the host received:
  // switchPro as 2, volumeMute as 5 and StylusPhase::move as 1.
  EXPECT_EQ(host_.calls,
            (std::vector<std::string>{
                "getDriverHealth", "setupOrRepairDriver",
                "VirtualControllerMountRequest(player_number: 8, persona: 2, device_id: \"DEV-8\", display_name: "
                "\"Pad\", enable_gyroscope: true, enable_rumble: true)",
                "unmount 3", "unmountAll", "push 200", "push 200", "isAllowed 26759",
                "ensure Kestrune Desktop Room Host 26759", "deck 5 (none)", "capture -77", "capture -77", "stylus 1"}));
}

// Pins the exact bytes of a request, which a round trip through both codecs could not do: if both
// sides changed together, it would still pass.
TEST_F(BridgeChannels, RequestsCarryEveryIntegerInEightBytes) {
  Bytes seen;
  // Takes the place of a host handler to get at the raw message. It drops the reply object
  // unanswered, as only the request matters here.
  messenger_.SetMessageHandler(kPrefix + "HostSystemBridgeApi.ensureUdpPortAllowedInFirewall",
                               [&](const Bytes& message, BinaryReplyPtr) { seen = message; });
  system_.ensureUdpPortAllowedInFirewall(26759, [](app::BridgeResult<bool>) {});
  ASSERT_TRUE(RunMainLoopUntil([&] { return !seen.empty(); }));
  // The 2 is the number of arguments and the 26 is the length of the label that follows.
  Bytes expected = {0x0c, 0x02, 0x07, 26};
  for (char c : std::string("Kestrune Desktop Room Host")) expected.push_back(static_cast<uint8_t>(c));
  // The port follows with its low byte first: 26759 is 0x6887, so 0x87, 0x68 and six zeros. It
  // would fit into four bytes, but eight are expected whatever the value.
  for (int b : {0x04, 0x87, 0x68, 0, 0, 0, 0, 0, 0}) expected.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(seen, expected);
  // Lets whatever is still queued for the unanswered call run while the locals are alive.
  DrainMainLoop();
}

// Feeds hand-made replies to the application's reader. A list of one element is a result, and a
// longer one is an error made of code, message and optional details. An empty list or a null
// passes for nullable and void results, but for a required value the empty list fails to decode
// and the null becomes a null-error.
TEST_F(BridgeChannels, ReplyShapesAsTheApplicationReadsThem) {
  KestruneBridgeMessageCodec host_codec;
  // Readiness 9 is outside the enumeration. The cast gets it past the host's types, so that the
  // application's side has to reject it.
  Ref<KestruneBridgeNativeDriverHealth> odd_health(kestrune_bridge_native_driver_health_new(
      static_cast<KestruneBridgeNativeDriverReadiness>(9), "x", 0, FALSE, nullptr));
  // The values serve as indexes into channels below, so both must keep the same order.
  enum Op { kBool, kNullableFrame, kVoid, kHealth };
  struct Case {
    const char* name;
    Op op;
    std::optional<EncodableValue> reply;  // nullopt: nobody serves the channel
    std::string outcome;
  } cases[] = {
      {"value", kBool, EncodableList{EncodableValue(true)}, "ok true"},
      {"empty list for a required value", kBool, EncodableList{}, "decode failure"},
      {"null for a required value", kBool, EncodableList{EncodableValue()},
       "error null-error | Host platform returned null value for non-null return value. | null"},
      {"value of another kind", kBool, EncodableList{EncodableValue(int64_t{1})}, "decode failure"},
      {"error of two elements", kBool, EncodableList{EncodableValue("E_FW"), EncodableValue("no ufw")},
       "error E_FW | no ufw | null"},
      {"error of three elements", kBool,
       EncodableList{EncodableValue("E_FW"), EncodableValue("no ufw"), EncodableValue(int64_t{7})},
       "error E_FW | no ufw | 7"},
      {"error without message", kBool, EncodableList{EncodableValue("E"), EncodableValue(), EncodableValue()},
       "error E | (none) | null"},
      {"error whose code is not a text", kBool, EncodableList{EncodableValue(int64_t{5}), EncodableValue("m")},
       "decode failure"},
      {"no reply at all", kBool, std::nullopt,
       "error channel-error | Unable to establish connection on channel: "
       "\"dev.kestrune.bridge.kestrune_desktop.HostSystemBridgeApi.hasDesktopInputPermission\". | null"},
      {"nullable result null", kNullableFrame, EncodableList{EncodableValue()}, "ok no frame"},
      {"nullable result empty", kNullableFrame, EncodableList{}, "ok no frame"},
      {"no result, null", kVoid, EncodableList{EncodableValue()}, "ok -"},
      {"no result, empty", kVoid, EncodableList{}, "ok -"},
      {"enumeration beyond its last value", kHealth, EncodableList{kestrune_bridge::MessageValue(odd_health)},
       "decode failure"},
  };
  const std::string channels[] = {kPrefix + "HostSystemBridgeApi.hasDesktopInputPermission",
                                  kPrefix + "HostSystemBridgeApi.captureWindowFrame",
                                  kPrefix + "VirtualControllerHostApi.unmountAllControllers",
                                  kPrefix + "VirtualControllerHostApi.getDriverHealth"};
  for (const Case& c : cases) {
    if (c.reply) {
      // Encoded with the host's codec because one of the replies holds a host object. The handler
      // keeps its own copy of the bytes, as it stays installed after this turn of the loop.
      const Bytes bytes = host_codec.EncodeMessage(*c.reply);
      messenger_.SetMessageHandler(channels[c.op],
                                   [bytes](const Bytes&, BinaryReplyPtr reply) { reply->Send(bytes); });
    } else {
      // Earlier cases left a handler on this channel. Without its removal the previous case's
      // reply would answer this one too.
      messenger_.SetMessageHandler(channels[c.op], nullptr);
    }
    std::string outcome;
    switch (c.op) {
      case kBool:
        outcome = Outcome(Await<bool>([&](auto done) { system_.hasDesktopInputPermission(done); }), DescribeBool);
        break;
      case kNullableFrame:
        // The request can be an empty one, since the handler above ignores what it receives.
        outcome = Outcome(Await<std::optional<app::CapturedWindowFrame>>(
                              [&](auto done) { system_.captureWindowFrame({}, done); }),
                          DescribeFrame);
        break;
      case kVoid:
        outcome = Outcome(Await<app::BridgeVoid>([&](auto done) { controller_.unmountAllControllers(done); }),
                          DescribeVoid);
        break;
      case kHealth:
        outcome = Outcome(Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); }),
                          DescribeHealth);
        break;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// Covers both ways for the host to report an error: responding through the handle, and returning
// an error response from the push handler.
TEST_F(BridgeChannels, ErrorFormsOfTheHostLayer) {
  static const KestruneBridgeVirtualControllerHostApiVTable kFailing = {
      .get_driver_health =
          [](ControllerHandle* h, gpointer) {
            // The null message does not reach the application as a missing one. It arrives as an
            // empty text, hence the gap between the bars in the expected "error E_DRIVER |  |
            // null".
            kestrune_bridge_virtual_controller_host_api_respond_error_get_driver_health(h, "E_DRIVER", nullptr, nullptr);
          },
      .push_controller_frame = [](KestruneBridgeVirtualControllerFrame*, gpointer)
          -> KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* {
        const EncodableValue details("the pad is gone");
        return kestrune_bridge_virtual_controller_host_api_push_controller_frame_response_new_error("E_PAD", "lost",
                                                                                                   &details);
      },
  };
  // The user data is null, so handlers in kFailing must not touch their gpointer.
  kestrune_bridge_virtual_controller_host_api_set_method_handlers(&messenger_, nullptr, &kFailing, nullptr, nullptr);
  EXPECT_EQ(Outcome(Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); }),
                    DescribeHealth),
            "error E_DRIVER |  | null");
  EXPECT_EQ(Outcome(Await<app::BridgeVoid>([&](auto done) { controller_.pushControllerFrame({}, done); }), DescribeVoid),
            "error E_PAD | lost | set");
}

// The application sees the same channel-error whether a slot is empty or a handler returns null.
// Only the second case writes to the log.
TEST_F(BridgeChannels, MissingAnswersStayUnansweredAndOnlyTheReturnedShapeWarns) {
  static const KestruneBridgeVirtualControllerHostApiVTable kSparse = {
      .push_controller_frame = [](KestruneBridgeVirtualControllerFrame*, gpointer)
          -> KestruneBridgeVirtualControllerHostApiPushControllerFrameResponse* { return nullptr; },
  };
  kestrune_bridge_virtual_controller_host_api_set_method_handlers(&messenger_, nullptr, &kSparse, nullptr, nullptr);
  // Starts listening before the first call, so the check for silence covers the whole empty-slot
  // request.
  LogCapture log("kestrune-bridge");
  auto health = Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); });
  ASSERT_NE(health.call_error(), nullptr);
  EXPECT_EQ(health.call_error()->code, "channel-error");
  EXPECT_TRUE(log.lines().empty()) << "an empty slot is silent";

  auto pushed = Await<app::BridgeVoid>([&](auto done) { controller_.pushControllerFrame({}, done); });
  ASSERT_NE(pushed.call_error(), nullptr);
  EXPECT_EQ(pushed.call_error()->code, "channel-error");
  // Compares the full list, so this also shows that the warning is written once and that nothing
  // came from the earlier call.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"No response returned to VirtualControllerHostApi.pushControllerFrame"}));
}

// The argument list holds the number 5 where a mount request belongs. The host's side must refuse
// it itself, as a handler would otherwise be given an object of the wrong kind.
TEST_F(BridgeChannels, MalformedRequestGetsAnErrorReplyAndNoHandlerCall) {
  InstallHost();
  LogCapture log("kestrune-bridge");
  std::optional<EncodableValue> reply;
  // Sent through the messenger directly, because the typed client can only build well-formed
  // requests.
  messenger_.Send(kPrefix + "VirtualControllerHostApi.mountVirtualController",
                  app::BridgeMessageCodec::Instance().EncodeMessage(EncodableValue(EncodableList{EncodableValue(5)})),
                  [&](const Bytes& r) { reply = app::BridgeMessageCodec::Instance().DecodeMessage(r); });
  ASSERT_TRUE(RunMainLoopUntil([&] { return reply.has_value(); }));
  const auto* list = reply->GetIf<EncodableList>();
  // Three elements are the error form of a reply: code, message and details.
  ASSERT_TRUE(list != nullptr && list->size() == 3);
  EXPECT_EQ((*list)[0], EncodableValue("invalid-arguments"));
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_FALSE(log.lines().empty());
}

// Follows two lifetimes that must not depend on each other: the user data is released when its
// handlers go, while a response handle that someone still holds keeps working.
TEST_F(BridgeChannels, RemovalReleasesOnceAndRetainedHandlesStillAnswer) {
  int released = 0;
  // The release function receives the user data, which is the address of released in the
  // installation below.
  auto count = [](gpointer data) { ++*static_cast<int*>(data); };
  // Hold the set-up reply handle past the removal.
  static const KestruneBridgeVirtualControllerHostApiVTable kKeeping = {
      .setup_or_repair_driver =
          [](ControllerHandle* h, gpointer d) { Host(d)->kept = static_cast<ControllerHandle*>(g_object_ref(h)); },
  };
  kestrune_bridge_virtual_controller_host_api_set_method_handlers(&messenger_, nullptr, &kKeeping, &host_, nullptr);
  std::optional<app::BridgeResult<app::NativeDriverHealth>> late;
  controller_.setupOrRepairDriver([&](app::BridgeResult<app::NativeDriverHealth> r) { late.emplace(std::move(r)); });
  // Waits until the handler has stored its handle. If the table were replaced earlier, the request
  // might never reach kKeeping.
  ASSERT_TRUE(RunMainLoopUntil([&] { return host_.kept != nullptr; }));

  // An installation with a release function, replaced by a removal: released exactly once.
  kestrune_bridge_virtual_controller_host_api_set_method_handlers(&messenger_, nullptr, &kControllerTable, &released,
                                                                  count);
  // The user data is now the counter and not a FakeHost, so no request may be sent until these
  // handlers are cleared: kControllerTable would treat the int as a host.
  EXPECT_EQ(released, 0);
  kestrune_bridge_virtual_controller_host_api_clear_method_handlers(&messenger_, nullptr);
  EXPECT_EQ(released, 1);
  // Clearing again finds nothing installed and must not call the release function a second time.
  kestrune_bridge_virtual_controller_host_api_clear_method_handlers(&messenger_, nullptr);
  EXPECT_EQ(released, 1);

  kestrune_bridge_virtual_controller_host_api_respond_setup_or_repair_driver(host_.kept, host_.health);
  // Gives up the reference taken in the kKeeping handler, which is only possible after the answer
  // has been sent.
  g_clear_object(&host_.kept);
  ASSERT_TRUE(RunMainLoopUntil([&] { return late.has_value(); }));
  EXPECT_TRUE(late->ok()) << "a retained handle answers after the removal";

  // The contrast to the retained handle: a request that starts after the removal finds nobody to
  // answer it.
  auto after = Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); });
  ASSERT_NE(after.call_error(), nullptr);
  EXPECT_EQ(after.call_error()->code, "channel-error");
}

TEST_F(BridgeChannels, SuffixEndsEveryChannelName) {
  InstallHost("second");
  // Both of the host's interfaces answer on the suffixed names only.
  app::VirtualControllerHostApi suffixedController(&messenger_, "second");
  // No call error means that the suffixed channel was served. The value itself is already checked
  // in the first test.
  EXPECT_EQ(Await<app::NativeDriverHealth>([&](auto done) { suffixedController.getDriverHealth(done); }).call_error(),
            nullptr);
  // The plain name must stay unserved; an answer here would mean that the suffix was ignored when
  // the handlers were installed.
  EXPECT_EQ(Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); }).call_error()->code,
            "channel-error");
  app::HostSystemBridgeApi suffixed(&messenger_, "second");
  EXPECT_EQ(Outcome(Await<bool>([&](auto done) { suffixed.hasDesktopInputPermission(done); }), DescribeBool),
            "ok true");
  EXPECT_EQ(Await<bool>([&](auto done) { system_.hasDesktopInputPermission(done); }).call_error()->code,
            "channel-error");
}

// ---- the host calls the application -------------------------------------------------------

struct UiCall {
  // A reply from the application fills response, even when it reports a failure. If no reply could
  // be had, response stays null and error is set.
  Ref<KestruneBridgeVirtualControllerUiApiOnControllerRumbleResponse> response{nullptr};
  GError* error = nullptr;
  bool done = false;
  // The finish function hands the error over to its caller, so it is freed here; g_clear_error
  // accepts a null one.
  ~UiCall() { g_clear_error(&error); }
};

// Completion callback in the GIO manner: data is the UiCall given at the start, which must stay
// alive until this has run. The done flag is set last, once both possible outcomes are stored.
void OnRumbleFinished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<UiCall*>(data);
  call->response.reset(kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_finish(
      KESTRUNE_BRIDGE_VIRTUAL_CONTROLLER_UI_API(source), result, &call->error));
  call->done = true;
}

// Tells apart the three kinds of failure on the host's side: an error the application returns, an
// exception it throws, and an application that is not there. The first two arrive as error
// responses and only the last as a GError.
TEST_F(BridgeChannels, HostCallsReachTheApplicationAndItsRepliesAreRead) {
  FakeApplication application;
  app::VirtualControllerUiApi::setUp(&messenger_, &application);
  Ref<KestruneBridgeVirtualControllerUiApi> ui(kestrune_bridge_virtual_controller_ui_api_new(messenger_owner_, nullptr));
  Ref<KestruneBridgeNativeRumbleEvent> rumble(kestrune_bridge_native_rumble_event_new(2, 255, 127));

  auto call = [&]() {
    // Kept on the heap so that the address handed to the callback stays the same when the result
    // is returned.
    auto result = std::make_unique<UiCall>();
    kestrune_bridge_virtual_controller_ui_api_on_controller_rumble(ui, rumble, nullptr, OnRumbleFinished, result.get());
    EXPECT_TRUE(RunMainLoopUntil([&] { return result->done; }));
    return result;
  };

  auto ok = call();
  ASSERT_NE(ok->response.get(), nullptr);
  EXPECT_FALSE(kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_is_error(ok->response));
  EXPECT_EQ(application.events.back(), "NativeRumbleEvent(playerNumber: 2, leftMotorIntensity: 255, rightMotorIntensity: 127)");

  // An integer as details lets the test check that a typed value crosses the bridge, not just the
  // two texts.
  application.fail_with = app::BridgeCallError{"E_ROOM", std::string("no phone"), EncodableValue(int64_t{2})};
  auto failed = call();
  ASSERT_NE(failed->response.get(), nullptr);
  EXPECT_TRUE(kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_is_error(failed->response));
  EXPECT_STREQ(kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_get_error_code(failed->response),
               "E_ROOM");
  EXPECT_STREQ(
      kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_get_error_message(failed->response),
      "no phone");
  EXPECT_EQ(*kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_get_error_details(failed->response),
            EncodableValue(int64_t{2}));

  // fail_with is still set, but the exception comes first. The reply therefore carries the generic
  // code "error" with the exception's text as its message and null details, and nothing of E_ROOM.
  application.throw_instead = true;
  auto thrown = call();
  EXPECT_STREQ(kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_get_error_code(thrown->response),
               "error");
  EXPECT_STREQ(
      kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_get_error_message(thrown->response),
      "rumble motor on fire");
  EXPECT_TRUE(
      kestrune_bridge_virtual_controller_ui_api_on_controller_rumble_response_get_error_details(thrown->response)
          ->IsNull());
  application.throw_instead = false;
  // Both switches are put back so that the LED event below is answered as a success.
  application.fail_with.reset();

  // Without a completion callback nothing is left behind once the reply has come.
  Ref<KestruneBridgeNativePlayerLedEvent> led(kestrune_bridge_native_player_led_event_new(1, 0, 0, 255));
  kestrune_bridge_virtual_controller_ui_api_on_player_led_updated(ui, led, nullptr, nullptr, nullptr);
  // Three rumble calls, of which one failed and one threw, plus this LED event make four.
  ASSERT_TRUE(RunMainLoopUntil([&] { return application.events.size() == 4; }));
  DrainMainLoop();

  // Registering null takes the application off its channels, so the next call finds nobody there.
  app::VirtualControllerUiApi::setUp(&messenger_, nullptr);
  auto unserved = call();
  EXPECT_EQ(unserved->response.get(), nullptr);
  ASSERT_NE(unserved->error, nullptr);
  EXPECT_TRUE(g_error_matches(unserved->error, KESTRUNE_BRIDGE_ERROR, KESTRUNE_BRIDGE_ERROR_CHANNEL_UNAVAILABLE));
}

// The host must always get its completion callback, or whoever waits for the call would wait for
// ever.
TEST_F(BridgeChannels, CallInFlightAtShutdownCompletesWithAnError) {
  FakeApplication application;
  app::VirtualControllerUiApi::setUp(&messenger_, &application);
  Ref<KestruneBridgeVirtualControllerUiApi> ui(kestrune_bridge_virtual_controller_ui_api_new(messenger_owner_, nullptr));
  Ref<KestruneBridgeNativeRumbleEvent> rumble(kestrune_bridge_native_rumble_event_new(1, 1, 1));
  // Lives on the stack, so the test must not return before the callback has written to it; the
  // wait below sees to that.
  UiCall pending;
  kestrune_bridge_virtual_controller_ui_api_on_controller_rumble(ui, rumble, nullptr, OnRumbleFinished, &pending);
  // The main loop has not run since the call, so the message is still queued. That is why the
  // application records no event.
  messenger_.Shutdown();
  ASSERT_TRUE(RunMainLoopUntil([&] { return pending.done; }));
  EXPECT_TRUE(g_error_matches(pending.error, KESTRUNE_BRIDGE_ERROR, KESTRUNE_BRIDGE_ERROR_SHUT_DOWN));
  EXPECT_TRUE(application.events.empty());
  // Calls after the shutdown are dropped the same way, with or without a callback.
  kestrune_bridge_virtual_controller_ui_api_on_controller_rumble(ui, rumble, nullptr, nullptr, nullptr);
  // Gives the call without a callback the chance to finish, so that a mishandled one would show up
  // within this test.
  DrainMainLoop();
}

// The counterpart for calls from the application. A shutdown has no code of its own on this side
// and looks like any other channel-error.
TEST_F(BridgeChannels, ApplicationCallsAtShutdownEndAsChannelErrors) {
  InstallHost();
  std::vector<std::string> codes;
  // Writes into a local, so every callback has to run before the test ends; the drain below makes
  // sure of it.
  auto record = [&](app::BridgeResult<bool> r) { codes.push_back(r.call_error() ? r.call_error()->code : "ok"); };
  system_.hasDesktopInputPermission(record);  // queued, then dropped by the shutdown
  messenger_.Shutdown();
  system_.hasDesktopInputPermission(record);  // refused at once
  DrainMainLoop();
  // Two entries for two calls: each callback ran exactly once, the dropped call's as well as the
  // refused one's.
  EXPECT_EQ(codes, (std::vector<std::string>{"channel-error", "channel-error"}));
}

// Sends a driver health object on the rumble channel. The two sides differ here: the host answers
// a malformed request with an "invalid-arguments" error, while the application's side answers with
// an empty reply.
TEST_F(BridgeChannels, CallbackOfTheWrongKindNeverReachesTheApplication) {
  FakeApplication application;
  app::VirtualControllerUiApi::setUp(&messenger_, &application);
  KestruneBridgeMessageCodec host_codec;
  // The optional tells a reply that has not come yet from one that came with no bytes, which is
  // the outcome expected here.
  std::optional<Bytes> reply;
  messenger_.Send(kPrefix + "VirtualControllerUiApi.onControllerRumble",
                  host_codec.EncodeMessage(EncodableValue(EncodableList{kestrune_bridge::MessageValue(host_.health)})),
                  [&](const Bytes& r) { reply = r; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->empty()) << "no reply is built for it";
  EXPECT_TRUE(application.events.empty());
}

}  // namespace
