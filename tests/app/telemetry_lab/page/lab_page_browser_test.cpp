// The lab page in a real browser: headless Chromium loads it from the lab server on loopback, its
// script opens the WebSocket and subscribes to the room's DSU server, and a simulated phone moves
// a stick. The browser is driven over its DevTools protocol (a loopback WebSocket) to read the page
// and take the screenshot kept as the page's reference picture.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core/platform/main_loop_source.h"
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/app/telemetry_lab/lab_test_support.h"
#include "tests/support/child_processes.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

using nlohmann::json;

// The browser as found on PATH (package chromium); empty without one.
std::string chromiumPath() {
  gchar* path = g_find_program_in_path("chromium");
  if (path == nullptr) return {};
  std::string found = path;
  g_free(path);
  return found;
}

std::string readFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return {};
  std::string text(contents, size);
  g_free(contents);
  return text;
}

// GET over loopback with libsoup, on the main loop.
std::string httpGet(const std::string& url) {
  SoupSession* session = soup_session_new();
  soup_session_set_proxy_resolver(session, nullptr);
  SoupMessage* message = soup_message_new("GET", url.c_str());
  std::string body;
  bool done = false;
  struct Pending {
    std::string* body;
    bool* done;
  } pending{&body, &done};
  soup_session_send_and_read_async(
      session, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr)) {
          gsize size = 0;
          const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          p->body->assign(text, size);
          g_bytes_unref(bytes);
        }
        *p->done = true;
      },
      &pending);
  kestrune::testing::RunMainLoopUntil([&] { return done; }, 5000);
  g_object_unref(message);
  g_object_unref(session);
  return body;
}

// Headless Chromium with a private profile and temporary folder, killed at the end.
class Browser {
 public:
  Browser(const std::string& binary, const std::string& url) {
    const std::string profile = "--user-data-dir=" + profileDir_.path().string();
    const std::vector<std::string> args = {binary,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--no-first-run",
                                           "--hide-scrollbars",
                                           "--window-size=1360,900",
                                           "--remote-debugging-address=127.0.0.1",
                                           "--remote-debugging-port=0",
                                           profile,
                                           url};
    std::vector<const gchar*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // The browser's own temporary files (its singleton socket's folder, which it leaves behind
    // when stopped) go to a folder removed with the profile.
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(launcher, "TMPDIR", tmpDir_.path().c_str(), TRUE);
    // A process group of its own: the processes the browser starts are ended with it.
    g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { setpgid(0, 0); }, nullptr, nullptr);
    process_ = g_subprocess_launcher_spawnv(launcher, const_cast<const gchar* const*>(argv.data()), &error);
    g_object_unref(launcher);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    } else {
      group_ = std::atoi(g_subprocess_get_identifier(process_));
    }
  }
  // The browser and every process it started end before its folders are removed: a helper that
  // outlived a browser killed on a loaded machine went on writing into the profile, whose removal
  // then failed and left it behind.
  ~Browser() {
    if (!process_ || group_ <= 0) return;
    ::kill(-group_, SIGTERM);
    bool exited = false;
    g_subprocess_wait_async(
        process_, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited);
    if (!kestrune::testing::RunMainLoopUntil([&] { return exited; }, 20000)) ::kill(-group_, SIGKILL);
    kestrune::testing::RunMainLoopUntil([&] { return exited; }, 20000);
    if (!kestrune::testing::RunMainLoopUntil([&] { return groupEnded(); }, 5000)) ::kill(-group_, SIGKILL);
    EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return groupEnded(); }, 20000))
        << "a process of the browser's runs on";
    g_object_unref(process_);
  }

  // The DevTools WebSocket of the page, once the browser is up.
  std::string pageDebuggerUrl() {
    std::string port;
    kestrune::testing::RunMainLoopUntil(
        [&] {
          const std::string text = readFile((profileDir_.path() / "DevToolsActivePort").string());
          port = text.substr(0, text.find('\n'));
          return !port.empty() && text.find('\n') != std::string::npos;
        },
        30000);
    if (port.empty()) return {};
    std::string url;
    kestrune::testing::RunMainLoopUntil(
        [&] {
          const json targets = json::parse(httpGet("http://127.0.0.1:" + port + "/json/list"), nullptr, false);
          if (!targets.is_array()) return false;
          for (const auto& target : targets) {
            if (target.value("type", "") == "page") url = target.value("webSocketDebuggerUrl", "");
          }
          return !url.empty();
        },
        20000);
    return url;
  }

 private:
  // No process of the group is left but an ended one waiting to be reaped.
  bool groupEnded() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string stat = kestrune::testing::readProcFile(entry.path().string() + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0, group = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) == 3 && group == group_ &&
          state != 'Z') {
        return false;
      }
    }
    return true;
  }

  kestrune::testing::TempDir profileDir_{"kestrune-chromium-"};
  // (short: its socket's path must stay within the 107 bytes a socket address holds)
  kestrune::testing::TempDir tmpDir_{"kc-"};
  GSubprocess* process_ = nullptr;
  int group_ = 0;
};

// One DevTools session: commands with ids, answers matched by id.
class DevTools {
 public:
  bool connect(const std::string& url) { return client_.connectUrl(url); }

  json call(const std::string& method, const json& params = json::object()) {
    const int id = ++lastId_;
    client_.send({{"id", id}, {"method", method}, {"params", params}});
    json answer;
    kestrune::testing::RunMainLoopUntil(
        [&] {
          for (const auto& message : client_.texts) {
            if (message.value("id", 0) == id) answer = message;
          }
          return !answer.is_null();
        },
        20000);
    return answer;
  }

  // The value of a JavaScript expression in the page.
  json evaluate(const std::string& expression) {
    const json answer = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    return answer["result"]["result"].value("value", json());
  }

  // Polls `expression` until `accept` takes its value (or a while passed); the last value.
  template <class Accept>
  json waitFor(const std::string& expression, Accept accept, int timeoutMs = 20000) {
    json value;
    kestrune::testing::RunMainLoopUntil(
        [&] {
          value = evaluate(expression);
          return accept(value);
        },
        timeoutMs);
    return value;
  }

 private:
  lab_test::LabClient client_;
  int lastId_ = 0;
};

TEST(TelemetryLabPage, ShowsAPhonesStickMovingLiveInABrowser) {
  const std::string chromium = chromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/packages.txt lists it)";

  room_test::RoomHarness room;
  DsuTelemetryLabService::Options options;
  options.preferredPort = 0;
  DsuTelemetryLabService lab(*room.room, options);  // real timers: the page re-subscribes every second
  ASSERT_TRUE(lab.start());
  room_test::PhoneSimulator phone(0x5EED0001);
  room.pair(phone, 0);
  const std::size_t udpBefore = lab_test::wildcardUdpSocketsHeld();

  // The phone streams: the left stick circles, the motion sensors swing.
  int frame = 0;
  SourceHandle stream = scheduleTimeout(std::chrono::milliseconds(4), [&] {
    const double t = ++frame / 100.0;
    DsuPadState::Fields fields;
    fields.leftStickX = 128 + static_cast<int>(std::lround(100 * std::cos(t)));
    fields.leftStickY = 128 + static_cast<int>(std::lround(100 * std::sin(t)));
    fields.rightStickX = 255;  // its edge, which the stick deadzone keeps
    fields.analogR2 = 200;
    fields.buttons2 = (frame / 50) % 2 ? dsu::kButtonA | dsu::kR2 : dsu::kButtonX;
    fields.accelerometer = {0.2 * std::sin(t * 3), -0.98, 0.1 * std::cos(t * 2)};
    fields.gyroscope = {40 * std::sin(t * 2), 25 * std::cos(t * 3), 10 * std::sin(t)};
    fields.battery = 4;
    fields.connectionType = 2;
    fields.model = 2;
    phone.sendPad(DsuPadState(fields), room.roomPort);
    return true;
  });

  const std::string url = "http://127.0.0.1:" + std::to_string(lab.port()) + "/?host=127.0.0.1&port=" +
                          std::to_string(room.base) + "&slot=0&lang=en";
  Browser browser(chromium, url);
  const std::string debugger = browser.pageDebuggerUrl();
  ASSERT_FALSE(debugger.empty()) << "the browser's DevTools endpoint";
  DevTools page;
  ASSERT_TRUE(page.connect(debugger));

  const auto link = page.waitFor("document.getElementById('link-state')?.textContent",
                                 [](const json& v) { return v == "socket open"; });
  EXPECT_EQ(link, "socket open");
  EXPECT_EQ(lab_test::labSocketsOpen(udpBefore), 1u) << "the page's connection holds its socket";

  const auto first = page.waitFor("document.getElementById('lx')?.textContent",
                                  [](const json& v) { return v.is_string() && v != "128"; });
  ASSERT_TRUE(first.is_string());
  ASSERT_NE(first, "128") << "pad data from the phone reached the page";
  const auto second = page.waitFor("document.getElementById('lx')?.textContent",
                                   [&](const json& v) { return v.is_string() && v != first; });
  EXPECT_NE(second, first) << "the value moves with the stick";
  EXPECT_EQ(page.evaluate("document.getElementById('rx').textContent"), "255");

  const auto endpoints = page.waitFor("document.getElementById('endpoints').textContent",
                                      [](const json& v) { return v.is_string() && v.get<std::string>().find("P1") != std::string::npos; });
  EXPECT_NE(endpoints.get<std::string>().find("Desktop DSU Port A"), std::string::npos);
  const auto rate = page.waitFor("document.querySelector('#slot-rows tr').cells[2].textContent",
                                 [](const json& v) { return v.is_string() && v != "0 Hz"; });
  EXPECT_NE(rate, "0 Hz") << "slot 0 shows its packet rate";

  // Let the plots fill, then keep the picture.
  kestrune::testing::RunMainLoopUntil([] { return false; }, 1500);
  const json shot = page.call("Page.captureScreenshot", {{"format", "png"}});
  const std::string data = shot["result"].value("data", "");
  ASSERT_FALSE(data.empty());
  gsize size = 0;
  guchar* png = g_base64_decode(data.c_str(), &size);
  ASSERT_GT(size, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(png) + 1, 3), "PNG");
  const char* buildDir = g_getenv("KESTRUNE_BUILD_DIR");
  const std::string out = std::string(buildDir ? buildDir : ".") + "/telemetry_lab_page.png";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<char*>(png), static_cast<std::streamsize>(size));
  g_free(png);
}

}  // namespace
}  // namespace kestrune
