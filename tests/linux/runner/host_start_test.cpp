// Starts the real host program from a throw-away bundle whose lib/ holds a stand-in application,
// under the test's X display, and checks what the application saw.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/main_loop.h"
#include "tests/support/openbox_session.h"

namespace {

// Copies the string GLib allocated into a std::string before freeing it, so callers own nothing.
// `b` may hold several path parts: "/tmp/x" and "lib/a.so" give "/tmp/x/lib/a.so".
std::string Join(const std::string& a, const std::string& b) {
  gchar* joined = g_build_filename(a.c_str(), b.c_str(), nullptr);
  std::string out(joined);
  g_free(joined);
  return out;
}

using Openbox = kestrune::testing::OpenboxSession;

// `finished` tells whether the program ended by itself in time; one that had to be killed leaves
// it false. `status` is the exit code, and stays -1 when the program never started or was ended by
// a signal, so a crash can't pass for exit code 0 or 1.
struct RunResult {
  bool finished = false;
  int status = -1;
  std::string record;
  std::string stderr_text;
};

// Each test gets a bundle directory of its own, with the host and the engine in place but no
// application library. A test that wants the application to load calls InstallApplication() first;
// leaving that out is how the missing library is tested.
class HostStart : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("kestrune-host-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    bundle_ = dir;
    g_free(dir);
    ASSERT_EQ(g_mkdir_with_parents(Join(bundle_, "lib").c_str(), 0700), 0);
    // Made here because WriteIcon() saves straight into this directory and saving a pixbuf creates
    // no parent directories.
    ASSERT_EQ(g_mkdir_with_parents(Join(bundle_, "data/ui_assets/assets/icons").c_str(), 0700), 0);
    // a copy, not a link: the host finds its bundle through /proc/self/exe
    g_autoptr(GFile) from = g_file_new_for_path(KESTRUNE_HOST_PROGRAM);
    g_autoptr(GFile) to = g_file_new_for_path(Join(bundle_, "kestrune_desktop").c_str());
    ASSERT_TRUE(g_file_copy(from, to, G_FILE_COPY_ALL_METADATA, nullptr, nullptr, nullptr, nullptr));
    // symlink() doesn't check its target, so an engine that was never built shows up when the host
    // runs, not here.
    std::string engine = Join(KESTRUNE_BUILD_LIB_DIR, "libkestrune_engine.so");
    ASSERT_EQ(symlink(engine.c_str(), Join(bundle_, "lib/libkestrune_engine.so").c_str()), 0);
  }

  // GoogleTest calls this even when SetUp() failed halfway, so a partly built bundle goes too. `rm
  // -rf` removes the links themselves and leaves the libraries they point to.
  void TearDown() override {
    g_autoptr(GSubprocess) rm = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "rm", "-rf",
                                                 bundle_.c_str(), nullptr);
    if (rm) g_subprocess_wait(rm, nullptr, nullptr);
  }

  // Call it once per test, before any loop over cases: a second symlink() to the same path fails.
  void InstallApplication() {
    ASSERT_EQ(symlink(KESTRUNE_STAND_IN_APP, Join(bundle_, "lib/libkestrune_app.so").c_str()), 0);
  }

  // The icon is a plain square whose width is its identity: the application records the width of
  // the window's icon, which tells a test which file was loaded.
  void WriteIcon(const std::string& relative, int size) {
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    gdk_pixbuf_fill(icon, 0x3060c0ff);
    ASSERT_TRUE(gdk_pixbuf_save(icon, Join(bundle_, relative).c_str(), "png", nullptr, nullptr));
  }

  // Starts the host, turns the main loop until its stderr has closed, then collects exit code and
  // record. `arguments` excludes the program's name, and `env` is added to the test's own
  // environment, which the child inherits. Runs within a test share one record path; the
  // application opens it with "w", so each start of it begins a fresh record.
  RunResult Run(const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    RunResult result;
    std::string record_path = Join(bundle_, "record.txt");
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
    g_subprocess_launcher_setenv(launcher, "KESTRUNE_STAND_IN_RECORD", record_path.c_str(), TRUE);
    for (const auto& [name, value] : env) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    std::string program = Join(bundle_, "kestrune_desktop");
    // Holds bare pointers into `program` and `arguments`, which both outlive the spawn. The list
    // must end with a null pointer; an empty argument is an entry of its own and doesn't end it.
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    if (!process) {
      ADD_FAILURE() << error->message;
      return result;
    }
    // Lives on this stack frame while the callback writes to it, so Run() has to see `done` set
    // before it returns.
    struct Done {
      bool done = false;
      std::string err;
    } done;
    // Reads stderr while the program runs; if it were read only after the exit, a program with
    // much to say could fill the pipe and block.
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* d = static_cast<Done*>(data);
          gchar* err = nullptr;
          g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, nullptr, &err, nullptr);
          d->err = err ? err : "";
          g_free(err);
          d->done = true;
        },
        &done);
    bool finished = kestrune::testing::RunMainLoopUntil([&] { return done.done; }, 30000);
    if (!finished) {
      // `finished` is already settled as false. Killing the program closes its end of the pipe,
      // and the second wait lets the callback deliver what stderr held until then.
      g_subprocess_force_exit(process);
      kestrune::testing::RunMainLoopUntil([&] { return done.done; }, 10000);
    }
    // The exit status may be asked for only after the process has been waited for.
    g_subprocess_wait(process, nullptr, nullptr);
    result.finished = finished;
    result.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    result.stderr_text = done.err;
    gchar* contents = nullptr;
    // A record that was never created is no failure here: `record` just stays empty, which the
    // missing-library test relies on.
    if (g_file_get_contents(record_path.c_str(), &contents, nullptr, nullptr)) {
      result.record = contents;
      g_free(contents);
    }
    return result;
  }

  std::string bundle_;
};

// Warnings or criticals from the host, GTK or GLib on an ordinary start are faults.
void ExpectQuietStart(const RunResult& run) {
  EXPECT_TRUE(run.finished) << "the program did not close its window; stderr:\n" << run.stderr_text;
  EXPECT_EQ(run.status, 0) << run.stderr_text;
  // The search is case-sensitive and matches the level names GLib prints in capitals.
  for (const char* word : {"WARNING", "CRITICAL", "ERROR"}) {
    EXPECT_EQ(run.stderr_text.find(word), std::string::npos) << run.stderr_text;
  }
}

TEST_F(HostStart, ArgumentsReachTheApplicationUnchanged) {
  InstallApplication();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // Each expectation runs on to "at start: ", the line written right after the arguments, so a
  // surplus argument breaks the match as surely as a lost one. The window's state behind it is not
  // compared.
  const std::vector<Case> cases = {
      {"none", {}, "argc=0\nat start: "},
      {"several, including ones toolkits would claim",
       {"--help", "two words", "", "ünïcödé", "--gapplication-service", "--display=:99"},
       "argc=6\narg=[--help]\narg=[two words]\narg=[]\narg=[ünïcödé]\n"
       "arg=[--gapplication-service]\narg=[--display=:99]\nat start: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = Run(c.arguments);
    ExpectQuietStart(run);
    EXPECT_EQ(run.record.substr(0, c.expected.size()), c.expected);
  }
}

// Under a window manager: the window is on the screen, titled, in the size and state the
// application says the user left it and painted in that theme's surface (never the toolkit's
// white) before the application starts to build its screens; the defaults when it says nothing.
TEST_F(HostStart, TheWindowIsOnTheScreenAsTheUserLeftItBeforeTheApplicationStarts) {
  // Declared outside the loop so that one window manager serves all the runs; the maximised case
  // depends on it.
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  InstallApplication();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  };
  const std::string screen = "size=1920x1080 maximized=1";  // the test display, no panels
  // The environment value reads "width height maximized rrggbb". "300 200 0 0b0d12" asks for less
  // than the minimum and comes out as 800x520, while the colour is read back from the screen as
  // #0b0d12.
  const std::vector<Case> cases = {
      {"the application does not say", {}, "size=1080x680 maximized=0 surface=#0b0d12"},
      {"an application that shows nothing", {{"KESTRUNE_STAND_IN_EMPTY", "1"}},
       "size=1080x680 maximized=0 surface=#0b0d12"},
      {"a remembered size", {{"KESTRUNE_STAND_IN_WINDOW", "1150 790 0 0b0d12"}},
       "size=1150x790 maximized=0 surface=#0b0d12"},
      {"remembered maximised", {{"KESTRUNE_STAND_IN_WINDOW", "1150 790 1 0b0d12"}}, screen + " surface=#0b0d12"},
      {"the light theme", {{"KESTRUNE_STAND_IN_WINDOW", "1200 700 0 f4f6f9"}},
       "size=1200x700 maximized=0 surface=#f4f6f9"},
      {"below the window's minimum", {{"KESTRUNE_STAND_IN_WINDOW", "300 200 0 0b0d12"}},
       "size=800x520 maximized=0 surface=#0b0d12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = Run({}, c.env);
    ExpectQuietStart(run);
    EXPECT_NE(run.record.find("at start: title=Kestrune Desktop visible=1 mapped=1 " + c.expected), std::string::npos)
        << run.record;
  }
}

TEST_F(HostStart, IconIsTheFirstCandidateThatExists) {
  InstallApplication();
  const std::string first = "data/ui_assets/assets/icons/app_icon.png";
  const std::string second = "kestrune.png";
  // each case adds files to what the earlier ones left
  struct Case {
    const char* name;
    std::optional<std::string> add;
    int size;
    int expected_icon;
  };
  // The order matters: the second candidate has to be tried alone before the first is added, as
  // nothing is removed between cases. Width 0 stands for a window without an icon.
  const std::vector<Case> cases = {
      {"neither file", std::nullopt, 0, 0},
      {"only the second", second, 24, 24},
      {"both: the first wins", first, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.add) WriteIcon(*c.add, c.size);
    RunResult run = Run({});
    ExpectQuietStart(run);
    // The icon's width ends its line in the record, so the newline keeps 16 from matching a longer
    // number such as 160.
    EXPECT_NE(run.record.find("icon=" + std::to_string(c.expected_icon) + "\n"), std::string::npos)
        << run.record;
  }
}

// A signal to end the program that came as the application started, before the application's
// own handler for it was there, reaches that handler: the program ends as asked (status 0) instead
// of running on.
TEST_F(HostStart, ASignalThatCameAsTheApplicationStartedReachesItsHandler) {
  InstallApplication();
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    RunResult run = Run({}, {{"KESTRUNE_STAND_IN_SIGNAL_AT_START", std::to_string(signal)}});
    EXPECT_TRUE(run.finished) << "the program runs on; stderr:\n" << run.stderr_text;
    // Had the signal itself killed the program, the status would be -1; 0 together with the
    // "heard" line shows that the handler closed the window.
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_NE(run.record.find("signal " + std::to_string(signal) + " heard"), std::string::npos) << run.record;
  }
}

TEST_F(HostStart, MissingApplicationLibraryExitsWithStatusOneAndSaysWhy) {
  RunResult run = Run({"ignored"});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.stderr_text.find("cannot load the application library"), std::string::npos)
      << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("libkestrune_app.so"), std::string::npos) << run.stderr_text;
  // The record file is created by the application's own entry point, so an empty record shows that
  // it was never reached.
  EXPECT_TRUE(run.record.empty());
}

}  // namespace
