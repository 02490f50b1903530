#include <glib.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "linux/runner/linux_bridge/command_runner.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/support/stub_programs.h"

namespace kestrune_bridge {
namespace {

// The scripts as the bundle ships them.
std::string BundleHelperDir() {
  const char* bundle = g_getenv("KESTRUNE_BUNDLE_DIR");
  return std::string(bundle ? bundle : ".") + "/libexec";
}

using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputIo;
using kestrune::testing::StubPrograms;

TEST(DriverReadinessTest, ReadinessFollowsTheDeviceNode) {
  struct Case { bool exists, rw; DriverReadiness want; } cases[] = {
      {false, false, DriverReadiness::kDriverMissing},
      {true, false, DriverReadiness::kPermissionDenied},
      {true, true, DriverReadiness::kReady},
  };
  for (const Case& c : cases) {
    auto io = std::make_shared<FakeUinputIo>();
    io->exists = c.exists;
    io->can_read_write = c.rw;
    UinputPadBackend backend(nullptr, {.io = io, .commands = std::make_shared<FakeCommandRunner>()});
    EXPECT_EQ(backend.CheckReadiness(), c.want) << c.exists << c.rw;
  }
}

// pkexec's ways of ending: 126 the user dismissed the dialog, 127 no authorization could be had
// (no agent, no system bus), not started: pkexec is not installed.
TEST(PrivilegedStepTest, OutcomesFollowPkexecsExitStatus) {
  struct Case { bool started, timed_out; int status; PrivilegedOutcome want; const char* code; } cases[] = {
      {true, false, 0, PrivilegedOutcome::kDone, nullptr},
      {true, false, 126, PrivilegedOutcome::kCancelled, "privilege-cancelled"},
      {true, false, 127, PrivilegedOutcome::kCouldNotAsk, "privilege-unavailable"},
      {false, false, -1, PrivilegedOutcome::kNoPrompt, "privilege-missing"},
      {true, false, 1, PrivilegedOutcome::kFailed, "privilege-failed"},
      {true, true, -1, PrivilegedOutcome::kFailed, "privilege-failed"},
  };
  for (const Case& c : cases) {
    const CommandResult run{.started = c.started, .timed_out = c.timed_out, .exit_status = c.status, .standard_output = {}};
    EXPECT_EQ(PrivilegedOutcomeOf(run), c.want) << c.status;
    const char* code = PrivilegedErrorCode(PrivilegedOutcomeOf(run));
    EXPECT_EQ(code ? std::string(code) : "", c.code ? std::string(c.code) : "") << c.status;
  }
  // The command reads as one would type it; an argument with a space is quoted.
  EXPECT_EQ(PrivilegedStepOf({"pkexec", "/opt/k/libexec/kestrune-open-udp-port-ufw", "26759"}, {}).command,
            "pkexec /opt/k/libexec/kestrune-open-udp-port-ufw 26759");
  EXPECT_EQ(PrivilegedStepOf({"pkexec", "/home/a b/libexec/kestrune-setup-uinput"}, {}).command,
            "pkexec '/home/a b/libexec/kestrune-setup-uinput'");
}

TEST(DriverSetupTest, UsableDeviceNeedsNoPrompt) {
  auto io = std::make_shared<FakeUinputIo>();
  auto runner = std::make_shared<FakeCommandRunner>();
  UinputPadBackend backend(nullptr, {.io = io, .commands = runner});
  EXPECT_TRUE(backend.SetupOrRepairDriverInteractive());
  EXPECT_TRUE(runner->Runs().empty());
}

TEST(DriverSetupTest, OnePrivilegedFixedScriptAndTheAnswerComesFromTheDevice) {
  struct Case { const char* name; bool becomes_usable; int status; bool want; PrivilegedOutcome outcome; } cases[] = {
      {"authorised", true, 0, true, PrivilegedOutcome::kDone},
      {"cancelled", false, 126, false, PrivilegedOutcome::kCancelled},
      {"no authentication agent", false, 127, false, PrivilegedOutcome::kCouldNotAsk},
      {"status lies: failed but usable", true, 1, true, PrivilegedOutcome::kFailed},
      // The script did its part and the device still refuses: told apart from a success.
      {"ok but still denied", false, 0, false, PrivilegedOutcome::kNoEffect},
  };
  for (const Case& c : cases) {
    auto io = std::make_shared<FakeUinputIo>();
    io->can_read_write = false;
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->on_run = [&](const std::vector<std::string>&) {
      io->can_read_write = c.becomes_usable;
      CommandResult r;
      r.started = true;
      r.exit_status = c.status;
      return r;
    };
    UinputPadBackend backend(nullptr, {.io = io, .commands = runner, .helper_dir = "/opt/kestrune/libexec"});
    EXPECT_EQ(backend.CheckReadiness(), DriverReadiness::kPermissionDenied);
    PrivilegedStep step;
    EXPECT_EQ(backend.SetupOrRepairDriverInteractive(&step), c.want) << c.name;
    // How the prompt ended, and what a user can run in a terminal instead.
    EXPECT_EQ(step.outcome, c.outcome) << c.name;
    // Every way of leaving the device unusable is answered with an error reply that says which.
    if (!c.want) EXPECT_NE(PrivilegedErrorCode(step.outcome), nullptr) << c.name;
    EXPECT_EQ(step.exit_status, c.status) << c.name;
    EXPECT_EQ(step.command, "pkexec /opt/kestrune/libexec/kestrune-setup-uinput") << c.name;
    ASSERT_EQ(runner->Runs().size(), 1u) << c.name;
    // The prompt names the shipped script, not a shell with a command text.
    EXPECT_EQ(runner->Runs()[0], (std::vector<std::string>{"pkexec", "/opt/kestrune/libexec/kestrune-setup-uinput"}));
  }
}

// The real runner and the real device check, with pkexec, modprobe and udevadm as stand-ins that
// log their arguments: the bundle's script really runs under sh, but the stand-in pkexec points
// its system paths into a scratch folder.
TEST(DriverSetupTest, RealRunnerRunsTheScriptThroughPkexec) {
  StubPrograms stubs;
  const std::string root = stubs.dir() + "/root";
  const std::string device = stubs.dir() + "/uinput";
  const std::string log = stubs.dir() + "/log";
  stubs.Add("pkexec",
            "printf '%s\\n' \"$@\" > " + log + ".pkexec\n"
            "[ \"$KESTRUNE_TEST_CANCEL\" = 1 ] && exit 126\n"
            "script=$(sed 's#/etc/#" + root + "/etc/#g' \"$1\")\n"
            "mkdir -p " + root + "/etc/udev/rules.d\n"
            "shift\n"
            "exec /bin/sh -c \"$script\" sh \"$@\"\n");
  stubs.Add("modprobe", "echo \"modprobe $* LC_ALL=$LC_ALL\" >> " + log + "\n"
                        "[ \"$KESTRUNE_TEST_NO_MODULE\" = 1 ] && exit 1\n"
                        "touch " + device + "\n");
  stubs.Add("udevadm", "echo \"udevadm $*\" >> " + log + "\n");

  UinputPadBackend backend(nullptr, {.device_path = device, .helper_dir = BundleHelperDir()});
  EXPECT_EQ(backend.CheckReadiness(), DriverReadiness::kDriverMissing);

  g_setenv("KESTRUNE_TEST_CANCEL", "1", TRUE);
  EXPECT_FALSE(backend.SetupOrRepairDriverInteractive());
  EXPECT_EQ(stubs.ReadFile("log"), "") << "nothing runs when the prompt is cancelled";
  g_unsetenv("KESTRUNE_TEST_CANCEL");

  // A module that does not load fails the script before it writes anything.
  g_setenv("KESTRUNE_TEST_NO_MODULE", "1", TRUE);
  PrivilegedStep step;
  EXPECT_FALSE(backend.SetupOrRepairDriverInteractive(&step));
  g_unsetenv("KESTRUNE_TEST_NO_MODULE");
  EXPECT_EQ(step.outcome, PrivilegedOutcome::kFailed);
  EXPECT_EQ(stubs.ReadFile("log"), "modprobe uinput LC_ALL=C\n");
  EXPECT_EQ(stubs.ReadFile("root/etc/modules-load.d/kestrune-uinput.conf"), "");
  ::unlink((stubs.dir() + "/log").c_str());

  EXPECT_TRUE(backend.SetupOrRepairDriverInteractive());
  EXPECT_EQ(stubs.ReadFile("log.pkexec"), BundleHelperDir() + "/kestrune-setup-uinput\n");
  EXPECT_EQ(stubs.ReadFile("log"),
            "modprobe uinput LC_ALL=C\n"
            "udevadm control --reload-rules\n"
            "udevadm trigger --sysname-match=uinput\n"
            "udevadm settle --timeout=10\n");
  EXPECT_EQ(stubs.ReadFile("root/etc/modules-load.d/kestrune-uinput.conf"), "uinput\n");
  EXPECT_EQ(stubs.ReadFile("root/etc/udev/rules.d/99-kestrune-uinput.rules"),
            "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", MODE=\"0660\", TAG+=\"uaccess\", "
            "OPTIONS+=\"static_node=uinput\"\n");
  EXPECT_EQ(backend.CheckReadiness(), DriverReadiness::kReady);
}

TEST(CommandRunnerTest, RunsAnArgumentVectorInTheCLocale) {
  StubPrograms stubs;
  stubs.Add("echoargs", "printf '[%s]' \"$@\"; printf ' %s' \"$LC_ALL\"; echo oops >&2; exit 3\n");
  const CommandResult r = SystemCommandRunner()->Run({"echoargs", "a b", "$(reboot)", ";"}, std::chrono::seconds(10));
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.standard_output, "[a b][$(reboot)][;] C");
  EXPECT_FALSE(r.succeeded());
}

// A library may leave a descriptor open across exec; the tool gets none of ours, and no input.
TEST(CommandRunnerTest, TheToolGetsOnlyItsOwnStandardStreams) {
  StubPrograms stubs;
  stubs.Add("fds", "cat; echo end; exec ls /proc/self/fd\n");
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const CommandResult r = SystemCommandRunner()->Run({"fds"}, std::chrono::seconds(10));
  ::close(leaked);
  EXPECT_EQ(r.exit_status, 0);
  // ls lists its own three streams and the folder it is reading.
  EXPECT_EQ(r.standard_output, "end\n0\n1\n2\n3\n");
}

TEST(CommandRunnerTest, MissingProgramAndHungProgram) {
  StubPrograms stubs;
  EXPECT_FALSE(SystemCommandRunner()->Run({"kestrune-no-such-program"}, std::chrono::seconds(1)).started);
  stubs.Add("hang", "echo started; exec sleep 30\n");
  const CommandResult r = SystemCommandRunner()->Run({"hang"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.standard_output, "started\n");
  EXPECT_FALSE(r.succeeded());
}

}  // namespace
}  // namespace kestrune_bridge
