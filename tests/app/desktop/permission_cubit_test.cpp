/*
 * Tests how permission states are derived from a host's replies, how a request changes them and
 * what the user is told. A real cubit, service and bridge run over an in-process messenger, and
 * only the host at the far end is fake. Replies arrive through the main loop, so each step waits
 * for a callback or drains the loop before it checks anything. Checking and requesting use
 * different host methods, and counting the calls to each shows that a check alone opens nothing.
 */
#include "app/features/permissions/permission_cubit.h"

#include <gtest/gtest.h>

#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/services/snackbar_service.h"

namespace kestrune::test {
namespace {

using app::MessageToValue;
using Value = engine::EncodableValue;
using Type = AppPermissionType;
using Status = AppPermissionStatus;

// Wires the cubit to the fake host. Set the host's answers before initialize, since that is when
// the first check is made.
struct PermissionFixture {
  PermissionFixture()
      : bridge(std::make_shared<NativeBridgeService>(&messenger)),
        service(std::make_shared<AppPermissionServiceImpl>(bridge)),
        cubit(std::make_shared<PermissionCubit>(service, std::make_shared<CheckAllPermissionsUseCase>(service),
                                                std::make_shared<RequestPermissionUseCase>(service),
                                                std::make_shared<OpenPermissionSettingsUseCase>(service))) {}

  // The extra drain after the callback lets messages that are still queued arrive before the test
  // looks at the state.
  void initialize() {
    bool done = false;
    cubit->initialize([&] { done = true; });
    ASSERT_TRUE(waitFor(done));
    testing::DrainMainLoop();
  }
  // Returns the status the callback delivers. If none arrives the expectation fails, and
  // notApplicable is returned so that the test can go on.
  Status request(Type type) {
    std::optional<Status> status;
    cubit->requestPermission(type, [&](Status s) { status = s; });
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return status.has_value(); }));
    return status.value_or(Status::notApplicable);
  }

  // Declaration order matters: the messenger is built first and destroyed last, and the host is
  // listening before the bridge that talks to it exists.
  engine::EngineMessenger messenger;
  FakeBridgeHost host{messenger};
  std::shared_ptr<NativeBridgeService> bridge;
  std::shared_ptr<AppPermissionServiceImpl> service;
  std::shared_ptr<PermissionCubit> cubit;
};

TEST(PermissionCubitTest, StatusesFollowTheHostsAnswers) {
  // The third value stands for a host that has no reply registered, which is a different case from
  // one that replies no.
  enum class Host { yes, no, silent };
  struct Case {
    const char* name;
    Host input, firewall;
    Status accessibility, firewallUdp;
  };
  const std::vector<Case> cases = {
      {"both granted", Host::yes, Host::yes, Status::granted, Status::granted},
      {"both refused", Host::no, Host::no, Status::denied, Status::denied},
      {"input only", Host::yes, Host::no, Status::granted, Status::denied},
      // a host that does not answer grants nothing
      {"host not answering", Host::silent, Host::silent, Status::denied, Status::denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionFixture f;
    // A silent host gets no answer set, so the call goes out and the cubit has to settle on denied
    // by itself.
    if (c.input != Host::silent) f.host.answer("hasDesktopInputPermission", Value(c.input == Host::yes));
    if (c.firewall != Host::silent) f.host.answer("isUdpPortAllowedInFirewall", Value(c.firewall == Host::yes));
    // Read before initialize, so this is the starting state and not a result of the host's answer.
    EXPECT_TRUE(f.cubit->state().isAccessibilityGranted()) << "nothing checked yet counts as granted";
    f.initialize();
    const PermissionState& s = f.cubit->state();
    EXPECT_FALSE(s.isLoading);
    EXPECT_EQ(s.statusOf(Type::accessibility), c.accessibility);
    EXPECT_EQ(s.statusOf(Type::firewallUdp), c.firewallUdp);
    // These types do not apply on this platform, whatever the host answers.
    for (Type other : {Type::localNetwork, Type::screenRecording, Type::automation}) {
      EXPECT_EQ(s.statusOf(other), Status::notApplicable);
    }
    EXPECT_TRUE(s.isScreenRecordingGranted());
    EXPECT_EQ(f.host.callCount("ensureUdpPortAllowedInFirewall"), 0u) << "a check never changes the firewall";
    EXPECT_EQ(f.host.callCount("requestDesktopInputPermission"), 0u);
    EXPECT_FALSE(f.cubit->openSettings(Type::accessibility));
  }
}

TEST(PermissionCubitTest, FirewallIsAskedForTheRoomsOwnPortsAndOpenedOnlyOnRequest) {
  PermissionFixture f;
  // The room is given two ports, but a request opens three: both of these and 27011, the one after
  // the second.
  f.bridge->setRoomUdpPorts(27000, 27010);
  std::vector<int64_t> checked;
  // Records the port and reports it closed, so the list shows how far the check went. It stops at
  // 27000, because one closed port is enough for denied.
  f.host.on("isUdpPortAllowedInFirewall", [&](const FakeBridgeHost::Args& args) -> std::optional<Value> {
    checked.push_back(std::get<int64_t>(args.at(0)));
    return Value(false);
  });
  f.host.answer("ensureUdpPortAllowedInFirewall", Value(true));
  f.initialize();
  EXPECT_EQ(checked, (std::vector<int64_t>{27000}) ) << "the first closed port settles the check";
  EXPECT_EQ(f.cubit->state().statusOf(Type::firewallUdp), Status::denied);

  EXPECT_EQ(f.request(Type::firewallUdp), Status::granted);
  EXPECT_EQ(f.cubit->state().statusOf(Type::firewallUdp), Status::granted);
  std::vector<int64_t> opened;
  // The port is the second argument of this call, while in the check above it is the first.
  for (const auto& args : f.host.calls("ensureUdpPortAllowedInFirewall")) opened.push_back(std::get<int64_t>(args.at(1)));
  EXPECT_EQ(opened, (std::vector<int64_t>{27000, 27010, 27011}));

  EXPECT_EQ(f.request(Type::automation), Status::notApplicable);
}

// An overlay that draws nothing and drops the frame callback, so toasts can be produced without a
// window.
class ToastOverlay : public SnackbarOverlay {
 public:
  void mount() override {}
  void unmount() override {}
  void afterNextFrame(std::function<void()>) override {}
};

// Every request's outcome is on the screen: the host answers a prompt that changed nothing with an
// error reply saying how it ended (cancelled, no authentication agent, no pkexec, the script
// failed), which becomes a toast with what to do; a grant says so too. A cancelled firewall
// prompt is not followed by prompts for the room's other ports.
TEST(PermissionCubitTest, EveryPrivilegedRequestSaysHowItEnded) {
  ManualClock clock;
  ToastOverlay overlay;
  // The host sends this command along with the exit status. Two of the toasts below have to
  // contain it word for word.
  const std::string ufw = "pkexec /opt/kestrune/libexec/kestrune-open-udp-port-ufw 26759";
  struct Case {
    const char* name;
    Type type;
    const char* method;
    std::optional<std::string> code;  // none: the host grants
    int64_t status;
    Status want;
    SnackbarType toast;
    std::string title;
    std::vector<std::string> says;
  } cases[] = {
      {"granted", Type::accessibility, "requestDesktopInputPermission", std::nullopt, 0, Status::granted,
       SnackbarType::success, "Accessibility (Input Injection)", {"Granted"}},
      {"cancelled", Type::firewallUdp, "ensureUdpPortAllowedInFirewall", "privilege-cancelled", 126, Status::denied,
       SnackbarType::warning, "Firewall (UDP Binding)", {"You cancelled the permission prompt"}},
      // pkexec's 127: no agent to show the prompt, or the password refused three times
      {"not authorized or no authentication agent", Type::firewallUdp, "ensureUdpPortAllowedInFirewall",
       "privilege-unavailable", 127, Status::denied, SnackbarType::error, "Firewall (UDP Binding)",
       {"not authorized", "password was not accepted", "authentication agent", ufw}},
      {"no pkexec", Type::accessibility, "requestDesktopInputPermission", "privilege-missing", -1, Status::denied,
       SnackbarType::error, "Permission Prompt Unavailable", {"sudo apt install pkexec"}},
      {"script failed", Type::accessibility, "requestDesktopInputPermission", "privilege-failed", 3, Status::denied,
       SnackbarType::error, "Accessibility (Input Injection)", {"(status 3)", ufw}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the service left by the previous case, so that each case registers its own and sees
    // only its own toasts.
    getIt().reset();
    auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(clock));
    toasts->attachOverlay(&overlay);
    getIt().registerSingleton<SnackbarService>(toasts);
    testing::ToastWatch shown(toasts);
    PermissionFixture f;
    // The firewall reports closed, so a request for it has to go on to the call that opens the
    // port.
    f.host.answer("isUdpPortAllowedInFirewall", Value(false));
    if (c.code) {
      // The error carries the exit status and the command as its details, and the message is
      // checked for parts of both, such as "(status 3)".
      f.host.fail(c.method, *c.code, Value(engine::EncodableList{Value(c.status), Value(ufw)}));
    } else {
      f.host.answer(c.method, Value(true));
    }
    EXPECT_EQ(f.request(c.type), c.want);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !shown.items().empty(); })) << "nothing on the screen";
    // Gives a second toast the time to appear, so that the count of one below means something.
    testing::DrainMainLoop();
    ASSERT_EQ(shown.items().size(), 1u);
    EXPECT_EQ(shown.items()[0]->type, c.toast);
    EXPECT_EQ(shown.items()[0]->title, c.title);
    for (const std::string& part : c.says) {
      EXPECT_NE(shown.items()[0]->message.find(part), std::string::npos) << shown.items()[0]->message;
    }
    // For the cancelled firewall prompt, going on to the other ports would make this three.
    EXPECT_EQ(f.host.callCount(c.method), 1u) << "one prompt, also for the room's three ports";
  }
  // The registered service still points to the overlay and the clock, which are locals of this
  // test, so it is dropped before they go.
  getIt().reset();
}

// Starts from granted, so the host's report of a denied driver is a real change and has to be
// published once. Sending the same report again must not publish another state.
TEST(PermissionCubitTest, DriverHealthUpdatesAccessibilityOnce) {
  {
    PermissionFixture f;
    f.host.answer("hasDesktopInputPermission", Value(true));
    f.host.answer("isUdpPortAllowedInFirewall", Value(true));
    f.initialize();
    std::vector<PermissionState> published;
    // Listening starts after initialize, so the states published by the first check are not
    // counted. The subscription has to stay in scope for the listener to keep receiving.
    auto subscription = f.cubit->listen([&](const PermissionState& s) { published.push_back(s); });
    NativeDriverHealth broken{app::NativeDriverReadiness::permissionDenied, "Linux uinput", 0, false, std::nullopt};
    f.host.sendCallback("onDriverHealthChanged", MessageToValue(broken));
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return published.size() == 1; }));
    EXPECT_FALSE(f.cubit->state().isAccessibilityGranted());
    f.host.sendCallback("onDriverHealthChanged", MessageToValue(broken));
    // There is no event to wait for when nothing should happen, so the loop is drained to give a
    // wrong second state the chance to arrive.
    testing::DrainMainLoop();
    testing::DrainMainLoop();
    EXPECT_EQ(published.size(), 1u) << "an identical report changes nothing";
  }
}

}  // namespace
}  // namespace kestrune::test
