#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "linux/runner/linux_bridge/command_runner.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"
#include "tests/support/fake_uinput_io.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputIo;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  g_chmod(path.c_str(), 0755);
}

// A temporary folder put first on PATH, for stand-ins of system programs.
class StubPath {
 public:
  StubPath() : old_path_(g_getenv("PATH")) {
    gchar* dir = g_dir_make_tmp("kestrune-stubs-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    g_setenv("PATH", (dir_ + ":" + old_path_).c_str(), TRUE);
  }
  ~StubPath() {
    g_setenv("PATH", old_path_.c_str(), TRUE);
    gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(dir_.c_str()), nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_path_;
};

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

TEST(DriverSetupTest, UsableDeviceNeedsNoPrompt) {
  auto io = std::make_shared<FakeUinputIo>();
  auto runner = std::make_shared<FakeCommandRunner>();
  UinputPadBackend backend(nullptr, {.io = io, .commands = runner});
  EXPECT_TRUE(backend.SetupOrRepairDriverInteractive());
  EXPECT_TRUE(runner->Runs().empty());
}

TEST(DriverSetupTest, OnePrivilegedFixedScriptAndTheAnswerComesFromTheDevice) {
  struct Case { const char* name; bool becomes_usable; int status; bool want; } cases[] = {
      {"authorised", true, 0, true},
      {"cancelled", false, 126, false},
      {"status lies: failed but usable", true, 1, true},
      {"status lies: ok but still denied", false, 0, false},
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
    UinputPadBackend backend(nullptr, {.io = io, .commands = runner});
    EXPECT_EQ(backend.CheckReadiness(), DriverReadiness::kPermissionDenied);
    EXPECT_EQ(backend.SetupOrRepairDriverInteractive(), c.want) << c.name;
    ASSERT_EQ(runner->Runs().size(), 1u) << c.name;
    EXPECT_EQ(runner->Runs()[0], (std::vector<std::string>{"pkexec", "/bin/sh", "-c", kDriverSetupScript}));
  }
}

TEST(DriverSetupTest, ScriptInstallsModuleAndRuleAndWaitsForUdev) {
  const std::string script = kDriverSetupScript;
  EXPECT_EQ(script.rfind("modprobe uinput; ", 0), 0u);
  EXPECT_NE(script.find("mkdir -p /etc/modules-load.d && printf 'uinput\\n' > /etc/modules-load.d/kestrune-uinput.conf;"),
            std::string::npos);
  EXPECT_NE(script.find("'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", MODE=\"0660\", TAG+=\"uaccess\", "
                        "OPTIONS+=\"static_node=uinput\"' > /etc/udev/rules.d/99-kestrune-uinput.rules && "
                        "udevadm control --reload-rules && udevadm trigger --sysname-match=uinput && udevadm settle"),
            std::string::npos);
}

// The real runner and the real device check, with pkexec, modprobe and udevadm as stand-ins that
// log their arguments: the script really runs under sh, but the stand-in pkexec points its
// system paths into a scratch folder.
TEST(DriverSetupTest, RealRunnerRunsTheScriptThroughPkexec) {
  StubPath stubs;
  const std::string root = stubs.dir() + "/root";
  const std::string device = stubs.dir() + "/uinput";
  const std::string log = stubs.dir() + "/log";
  WriteScript(stubs.dir() + "/pkexec",
              "printf '%s\\n' \"$@\" > " + log + ".pkexec\n"
              "[ \"$KESTRUNE_TEST_CANCEL\" = 1 ] && exit 126\n"
              "script=$(printf '%s' \"$3\" | sed 's#/etc/#" + root + "/etc/#g')\n"
              "mkdir -p " + root + "/etc/udev/rules.d\n"
              "exec \"$1\" \"$2\" \"$script\"\n");
  WriteScript(stubs.dir() + "/modprobe", "echo \"modprobe $* LC_ALL=$LC_ALL\" >> " + log + "\ntouch " + device + "\n");
  WriteScript(stubs.dir() + "/udevadm", "echo \"udevadm $*\" >> " + log + "\n");

  UinputPadBackend backend(nullptr, {.device_path = device});
  EXPECT_EQ(backend.CheckReadiness(), DriverReadiness::kDriverMissing);

  g_setenv("KESTRUNE_TEST_CANCEL", "1", TRUE);
  EXPECT_FALSE(backend.SetupOrRepairDriverInteractive());
  EXPECT_EQ(ReadFile(log), "") << "nothing runs when the prompt is cancelled";
  g_unsetenv("KESTRUNE_TEST_CANCEL");

  EXPECT_TRUE(backend.SetupOrRepairDriverInteractive());
  EXPECT_EQ(ReadFile(log + ".pkexec"), std::string("/bin/sh\n-c\n") + kDriverSetupScript + "\n");
  EXPECT_EQ(ReadFile(log),
            "modprobe uinput LC_ALL=C\n"
            "udevadm control --reload-rules\n"
            "udevadm trigger --sysname-match=uinput\n"
            "udevadm settle --timeout=10\n");
  EXPECT_EQ(ReadFile(root + "/etc/modules-load.d/kestrune-uinput.conf"), "uinput\n");
  EXPECT_EQ(ReadFile(root + "/etc/udev/rules.d/99-kestrune-uinput.rules"),
            "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", MODE=\"0660\", TAG+=\"uaccess\", "
            "OPTIONS+=\"static_node=uinput\"\n");
  EXPECT_EQ(backend.CheckReadiness(), DriverReadiness::kReady);
}

TEST(CommandRunnerTest, RunsAnArgumentVectorInTheCLocale) {
  StubPath stubs;
  WriteScript(stubs.dir() + "/echoargs", "printf '[%s]' \"$@\"; printf ' %s' \"$LC_ALL\"; echo oops >&2; exit 3\n");
  const CommandResult r = SystemCommandRunner()->Run({"echoargs", "a b", "$(reboot)", ";"}, std::chrono::seconds(10));
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.standard_output, "[a b][$(reboot)][;] C");
  EXPECT_FALSE(r.succeeded());
}

TEST(CommandRunnerTest, MissingProgramAndHungProgram) {
  StubPath stubs;
  EXPECT_FALSE(SystemCommandRunner()->Run({"kestrune-no-such-program"}, std::chrono::seconds(1)).started);
  WriteScript(stubs.dir() + "/hang", "echo started; exec sleep 30\n");
  const CommandResult r = SystemCommandRunner()->Run({"hang"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.standard_output, "started\n");
  EXPECT_FALSE(r.succeeded());
}

}  // namespace
}  // namespace kestrune_bridge
