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

struct PermissionFixture {
  // `promptInstalled` stands for the search for the privilege prompt program; the real one is never run.
  explicit PermissionFixture(std::function<bool()> promptInstalled = [] { return true; })
      : bridge(std::make_shared<NativeBridgeService>(&messenger)),
        service(std::make_shared<AppPermissionServiceImpl>(bridge)),
        cubit(std::make_shared<PermissionCubit>(service, std::make_shared<CheckAllPermissionsUseCase>(service),
                                                std::make_shared<RequestPermissionUseCase>(service),
                                                std::make_shared<OpenPermissionSettingsUseCase>(service),
                                                std::move(promptInstalled))) {}

  void initialize() {
    bool done = false;
    cubit->initialize([&] { done = true; });
    ASSERT_TRUE(waitFor(done));
    testing::DrainMainLoop();
  }
  Status request(Type type) {
    std::optional<Status> status;
    cubit->requestPermission(type, [&](Status s) { status = s; });
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return status.has_value(); }));
    return status.value_or(Status::notApplicable);
  }

  engine::EngineMessenger messenger;
  FakeBridgeHost host{messenger};
  std::shared_ptr<NativeBridgeService> bridge;
  std::shared_ptr<AppPermissionServiceImpl> service;
  std::shared_ptr<PermissionCubit> cubit;
};

TEST(PermissionCubitTest, StatusesFollowTheHostsAnswers) {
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
    if (c.input != Host::silent) f.host.answer("hasDesktopInputPermission", Value(c.input == Host::yes));
    if (c.firewall != Host::silent) f.host.answer("isUdpPortAllowedInFirewall", Value(c.firewall == Host::yes));
    EXPECT_TRUE(f.cubit->state().isAccessibilityGranted()) << "nothing checked yet counts as granted";
    f.initialize();
    const PermissionState& s = f.cubit->state();
    EXPECT_FALSE(s.isLoading);
    EXPECT_EQ(s.statusOf(Type::accessibility), c.accessibility);
    EXPECT_EQ(s.statusOf(Type::firewallUdp), c.firewallUdp);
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
  f.bridge->setRoomUdpPorts(27000, 27010);
  std::vector<int64_t> checked;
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
  for (const auto& args : f.host.calls("ensureUdpPortAllowedInFirewall")) opened.push_back(std::get<int64_t>(args.at(1)));
  EXPECT_EQ(opened, (std::vector<int64_t>{27000, 27010, 27011}));

  EXPECT_EQ(f.request(Type::automation), Status::notApplicable);
}

class ToastOverlay : public SnackbarOverlay {
 public:
  void mount() override {}
  void unmount() override {}
  void afterNextFrame(std::function<void()>) override {}
};

// A request the host refuses because the privilege prompt could not start says so and what to do;
// a refusal with the prompt there (cancelled) adds no toast: the row still shows the button.
TEST(PermissionCubitTest, ARequestWithoutThePrivilegePromptSaysWhatToInstall) {
  ManualClock clock;
  ToastOverlay overlay;
  struct Case {
    const char* name;
    bool promptInstalled;
    Type type;
    const char* method;
    size_t toasts;
  } cases[] = {
      {"no pkexec, driver", false, Type::accessibility, "requestDesktopInputPermission", 1},
      {"no pkexec, firewall", false, Type::firewallUdp, "ensureUdpPortAllowedInFirewall", 1},
      {"prompt cancelled", true, Type::firewallUdp, "ensureUdpPortAllowedInFirewall", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    getIt().reset();
    auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(clock));
    toasts->attachOverlay(&overlay);
    getIt().registerSingleton<SnackbarService>(toasts);
    testing::ToastWatch shown(toasts);
    PermissionFixture f([&c] { return c.promptInstalled; });
    f.host.answer(c.method, Value(false));
    EXPECT_EQ(f.request(c.type), Status::denied);
    ASSERT_EQ(shown.items().size(), c.toasts);
    if (c.toasts == 0) continue;
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::error);
    EXPECT_EQ(shown.items()[0]->title, "Permission Prompt Unavailable");
    EXPECT_NE(shown.items()[0]->message.find("sudo apt install pkexec"), std::string::npos);
  }
  getIt().reset();
}

TEST(PermissionCubitTest, DriverHealthUpdatesAccessibilityOnce) {
  {
    PermissionFixture f;
    f.host.answer("hasDesktopInputPermission", Value(true));
    f.host.answer("isUdpPortAllowedInFirewall", Value(true));
    f.initialize();
    std::vector<PermissionState> published;
    auto subscription = f.cubit->listen([&](const PermissionState& s) { published.push_back(s); });
    NativeDriverHealth broken{app::NativeDriverReadiness::permissionDenied, "Linux uinput", 0, false, std::nullopt};
    f.host.sendCallback("onDriverHealthChanged", MessageToValue(broken));
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return published.size() == 1; }));
    EXPECT_FALSE(f.cubit->state().isAccessibilityGranted());
    f.host.sendCallback("onDriverHealthChanged", MessageToValue(broken));
    testing::DrainMainLoop();
    testing::DrainMainLoop();
    EXPECT_EQ(published.size(), 1u) << "an identical report changes nothing";
  }
}

}  // namespace
}  // namespace kestrune::test
