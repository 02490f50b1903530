// openbox on the test display for as long as the object lives, in a home of its own (removed once
// it has ended): it maps, places and maximises windows as a user's desktop does, and writes its
// cache and session files there on the way out. It looks at the display through xprop and
// xwininfo, so it serves test programs with and without a toolkit and brings no X11 macros in.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestrune::testing {

class OpenboxSession {
 public:
  OpenboxSession() {
    const std::string h = home_.path().string();
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(launcher, "HOME", h.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (h + "/config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (h + "/data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (h + "/cache").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_STATE_HOME", (h + "/state").c_str(), TRUE);
    process_ = g_subprocess_launcher_spawn(launcher, nullptr, "openbox", "--sm-disable", nullptr);
    g_object_unref(launcher);
    running_ = process_ != nullptr && pollUntil([] { return checkWindowExists(); }, 20000);
  }
  ~OpenboxSession() {
    if (process_ != nullptr) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
      pollUntil([] { return !checkWindowExists(); }, 3000);
    }
  }
  OpenboxSession(const OpenboxSession&) = delete;
  OpenboxSession& operator=(const OpenboxSession&) = delete;

  bool running() const { return running_; }

 private:
  // Whether the window manager's check window exists. openbox leaves the root window's property
  // behind when it ends, naming the window that went with it: waiting for the property to go ran
  // to its deadline after every test, and a new openbox's wait would take the old window for its
  // own.
  static bool checkWindowExists() {
    const std::string root = output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    const size_t at = root.find("window id # ");
    if (at == std::string::npos) return false;
    const std::string id = root.substr(at + 12, root.find_first_of("\n,", at + 12) - at - 12);
    return !output({"xwininfo", "-id", id}).empty();
  }
  // What a program run to its end printed ("" when it could not run).
  static std::string output(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const std::string& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GSubprocess* tool = g_subprocess_newv(
        args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        nullptr);
    if (tool == nullptr) return "";
    gchar* out = nullptr;
    const bool ran = g_subprocess_communicate_utf8(tool, nullptr, nullptr, &out, nullptr, nullptr);
    g_object_unref(tool);
    std::string text = ran && out != nullptr ? out : "";
    g_free(out);
    return text;
  }
  // Polls `done` until it holds or `timeoutMs` has passed; openbox is another program.
  static bool pollUntil(const std::function<bool()>& done, int timeoutMs) {
    const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
    while (g_get_monotonic_time() < end) {
      if (done()) return true;
      g_usleep(20 * 1000);
    }
    return done();
  }

  TempDir home_{"kestrune-openbox-"};
  GSubprocess* process_ = nullptr;
  bool running_ = false;
};

}  // namespace kestrune::testing
