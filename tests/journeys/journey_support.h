#pragma once
// The journey suite's tools: the release program started as a user starts it, in a home of its
// own, and everything a user (or a phone on the same network) can do to it from outside: find a
// control on the screen through the accessibility tree, click and drag there with xdotool, take
// screenshots, read QR codes from them with zbarimg, read the store's files and the program's
// memory from /proc, and talk to its room over UDP on loopback with the project's own codecs.
//
// Places are found by what the user sees: a control's text (its accessible name) or its tooltip
// (its accessible description), with its position on the screen from the same tree. Nothing here
// calls into the program.

#include <arpa/inet.h>
#include <atspi/atspi.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "core/src/pairing/dsu_pairing_qr_codec.h"
#include "core/src/pairing/hmac_sha256.h"
#include "core/src/pairing/pairing_wire_config.h"
#include "tests/desktop/desktop_process.h"
#include "tests/support/pairing_uri.h"

namespace kestrune::journeys {

using desktop_test::Home;
using desktop_test::waitUntil;
using kestrune::testing::openPairingUri;

// Runs a program with arguments and returns its standard output (empty when it failed); `status`
// gets its wait status. Started with posix_spawn, which, unlike fork, does not copy the driver's
// memory map (large under the sanitizers): the journeys run xdotool and friends some thousand times.
inline std::string runTool(const std::vector<std::string>& argv, int* status = nullptr) {
  if (status) *status = -1;
  if (argv.empty()) return {};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[16384];
  while (failed == 0) {
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (failed != 0) return {};
  int wait = 0;
  while (waitpid(pid, &wait, 0) < 0) {
    if (errno != EINTR) return text;
  }
  if (status) *status = wait;
  return text;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int centerX() const { return x + width / 2; }
  int centerY() const { return y + height / 2; }
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool operator==(const Rect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// Where failure screenshots go (the suite's script sets it and prints it).
inline std::string artifactsDir() {
  const char* dir = g_getenv("KESTRUNE_JOURNEY_ARTIFACTS");
  std::string path = dir ? dir : g_get_tmp_dir();
  g_mkdir_with_parents(path.c_str(), 0755);
  return path;
}

// ---- the program -------------------------------------------------------------------------------

// The release program from the bundle the suite was pointed at, started with the user's
// environment and nothing else: HOME and the XDG folders of its private home, debug lines of the
// application's log domain into a file the test reads, and the desktop's accessibility bus.
// A window's position and size on the screen, as the X server has them (xdotool's view).
inline Rect windowGeometry(const std::string& windowId) {
  const std::string shell = runTool({"xdotool", "getwindowgeometry", "--shell", windowId});
  Rect r;
  auto value = [&](const char* key) {
    const std::string label = std::string(key) + "=";
    const size_t at = shell.find(label);
    return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + label.size());
  };
  r.x = value("X");
  r.y = value("Y");
  r.width = value("WIDTH");
  r.height = value("HEIGHT");
  return r;
}
// A device that keeps announcing itself: runs `send` about every half second on a thread of its
// own until it goes.
class Announcer {
 public:
  explicit Announcer(std::function<void()> send)
      : thread_([this, send = std::move(send)] {
          while (running_) {
            send();
            for (int i = 0; i < 10 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~Announcer() {
    running_ = false;
    thread_.join();
  }
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Another program on the display beside ours (e.g. a window to share), ended with the journey.
class OtherProgram {
 public:
  explicit OtherProgram(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
  }
  ~OtherProgram() {
    if (!process_) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

 private:
  GSubprocess* process_ = nullptr;
};

// Where a window's own area lies on the screen, as xwininfo reads it (xdotool's geometry of a
// window inside a frame of the window manager can be off by the frame's title bar).
inline Rect windowArea(const std::string& windowId) {
  std::istringstream lines(runTool({"xwininfo", "-id", windowId}));
  Rect r;
  auto read = [](const std::string& line, const char* label, int& into) {
    const size_t at = line.find(label);
    if (at != std::string::npos) into = std::atoi(line.c_str() + at + std::string(label).size());
  };
  for (std::string line; std::getline(lines, line);) {
    read(line, "Absolute upper-left X:", r.x);
    read(line, "Absolute upper-left Y:", r.y);
    read(line, "Width:", r.width);
    read(line, "Height:", r.height);
  }
  return r;
}

// Where the pointer is on the screen.
inline std::pair<int, int> pointerLocation() {
  std::istringstream lines(runTool({"xdotool", "getmouselocation", "--shell"}));
  std::pair<int, int> at{-1, -1};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("X=", 0) == 0) at.first = std::atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) at.second = std::atoi(line.c_str() + 2);
  }
  return at;
}

class JourneyApp {
 public:
  // `env`: more variables for the program's environment (for example a backend address).
  explicit JourneyApp(const Home& home, std::vector<std::string> arguments = {},
                      std::vector<std::pair<std::string, std::string>> env = {}) {
    static int counter = 0;
    log_ = home.path() + "/journey" + std::to_string(++counter) + ".log";
    g_autoptr(GSubprocessLauncher) launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
    const std::string& h = home.path();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", h},
             {"XDG_DATA_HOME", h + "/data"},
             {"XDG_CONFIG_HOME", h + "/config"},
             {"XDG_CACHE_HOME", h + "/cache"},
             {"G_MESSAGES_DEBUG", "kestrune-app"}}) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    // A desktop session has its accessibility bus; test environments often switch it off.
    g_subprocess_launcher_unsetenv(launcher, "NO_AT_BRIDGE");
    const char* bundle = g_getenv("KESTRUNE_JOURNEY_BUNDLE");
    program_ = std::string(bundle ? bundle : "build/release/bundle") + "/kestrune_desktop";
    std::vector<const char*> argv = {program_.c_str()};
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    if (error) {
      ADD_FAILURE() << "cannot start " << program_ << ": " << error->message;
      g_error_free(error);
    }
    if (process_) pid_ = std::atoi(g_subprocess_get_identifier(process_));
  }
  ~JourneyApp() {
    if (!process_) return;
    if (!exited()) g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  JourneyApp(const JourneyApp&) = delete;
  JourneyApp& operator=(const JourneyApp&) = delete;

  bool started() const { return process_ != nullptr; }
  int pid() const { return pid_; }

  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool waitForOutput(const std::string& part, int timeoutMs = 20000) const {
    return waitUntil([&] { return output().find(part) != std::string::npos; }, timeoutMs);
  }

  // The program's shown top-level window, or "" when none appears in time.
  std::string window(int timeoutMs = 60000) {
    if (!window_.empty()) return window_;
    waitUntil(
        [&] {
          // (xdotool's --onlyvisible misses windows a reparenting window manager framed)
          const std::string ids =
              runTool({"xdotool", "search", "--all", "--pid", std::to_string(pid_), "--name", "^Kestrune Desktop$"});
          // GTK also names its unmapped group leader after the window, and the search lists the
          // two in no fixed order: take the one that is viewable.
          std::istringstream lines(ids);
          for (std::string id; std::getline(lines, id);) {
            if (id.empty() || runTool({"xwininfo", "-id", id}).find("IsViewable") == std::string::npos) continue;
            window_ = id;
            return true;
          }
          return false;
        },
        timeoutMs);
    return window_;
  }
  // The window's position and size on the screen, as the X server has them.
  Rect geometry() { return windowGeometry(window()); }

  // Resident memory in KiB from /proc (0 once the program is gone).
  long residentKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
  }
  // The largest resident memory the program ever had, in KiB.
  long peakResidentKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
  }

  void sendSignal(int signal) {
    if (process_ && !exited()) g_subprocess_send_signal(process_, signal);
  }
  bool exited() const { return process_ && g_subprocess_get_identifier(process_) == nullptr; }
  // How the program ended within the time: its exit status, or minus the signal that ended it.
  std::optional<int> waitForExit(int timeoutMs = 20000) {
    if (!process_) return std::nullopt;
    if (!waitUntil([&] { return exited(); }, timeoutMs)) return std::nullopt;
    g_subprocess_wait(process_, nullptr, nullptr);
    if (g_subprocess_get_if_signaled(process_)) return -g_subprocess_get_term_sig(process_);
    return g_subprocess_get_exit_status(process_);
  }

 private:
  std::string program_;
  std::string log_;
  GSubprocess* process_ = nullptr;
  int pid_ = 0;
  std::string window_;
};

// ---- the accessibility tree ----------------------------------------------------------------------

// One thing on the screen as the accessibility tree shows it.
struct Node {
  std::string role;         // "push button", "label", "panel", …
  std::string name;         // what it says (a label's text)
  std::string description;  // its tooltip
  Rect box;                 // on the screen
  int depth = 0;
  bool focused = false;     // it has the keyboard focus
  bool focusable = false;   // it can take the keyboard focus (and is enabled)
  std::string id;           // the same while the control lives, wherever it is scrolled to
  bool showing = true;      // the tree shows it (AccessibilityTree::focusPath reads hidden ones too)
};

// The focused control of the program with process `pid` where the tree hides it only by GTK's guess
// of what a scrolled view shows. That guess measures a control against the scrolled view's offset in
// the coordinates of the nearest container with a window of its own (a revealer, a flow box): in a
// list scrolled further down than the control sits in such a container, a control in plain view is
// reported not showing, without a place on the screen. A hidden focus is taken for such a one
// when everything above it down to a shown node is laid out (a size) yet placed nowhere (GTK's
// mark for "not on screen"), and that shown node is on the screen; it gets that node's box. A
// control hidden for any other reason (no size, a shown node with no box) stays hidden: nullopt.
inline std::optional<Node> focusedBehindGtksViewGuess(const std::vector<Node>& path) {
  if (path.size() < 2 || !path.back().focused || !path.back().focusable || path.back().showing) return std::nullopt;
  size_t firstHidden = 1;
  while (firstHidden < path.size() && path[firstHidden].showing) ++firstHidden;
  const Rect shownBox = path[firstHidden - 1].box;
  if (shownBox.width <= 0 || shownBox.height <= 0 || shownBox.x == INT_MIN) return std::nullopt;
  for (size_t i = firstHidden; i < path.size(); ++i) {
    const Rect& box = path[i].box;
    if (box.x != INT_MIN || box.y != INT_MIN || box.width <= 0 || box.height <= 0) return std::nullopt;
  }
  Node focused = path.back();
  focused.box = shownBox;
  return focused;
}

inline std::ostream& operator<<(std::ostream& out, const Node& n) {
  return out << (n.focused ? "FOCUSED " : "") << (n.showing ? "" : "(not showing) ") << n.role << " '" << n.name << "' [" << n.description << "] " << n.box;
}

class AccessibilityTree {
 public:
  // Everything of the program with process `pid` that is showing, in tree order. With `lean`, only
  // the controls that take the focus (and dialogs) are read whole; the rest keeps its role and depth
  // (about half the questions to the program for a large page). Several questions per object: a
  // large page takes thousands; `focused` and `showingIds` below ask one question for a whole page.
  static std::vector<Node> showing(int pid, bool lean = false) {
    std::vector<Node> nodes;
    AtspiAccessible* app = application(pid);
    if (!app) return nodes;
    atspi_accessible_clear_cache(app);
    walk(app, 0, nodes, lean);
    g_object_unref(app);
    return nodes;
  }

  // Every node of the program with process `pid`, hidden ones too, read as a screen reader reads a
  // window it is handed: each node's states, role, name, description, place, relations and
  // attributes, and its children. The number of nodes read (0: no such program in the tree).
  static size_t readEverything(int pid) {
    AtspiAccessible* app = application(pid);
    if (!app) return 0;
    atspi_accessible_clear_cache(app);
    size_t count = 0;
    std::function<void(AtspiAccessible*, int)> visit = [&](AtspiAccessible* node, int depth) {
      if (depth > 80 || count > 20000) return;
      ++count;
      if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) g_object_unref(states);
      Node n;
      n.role = roleOf(node);
      read(node, n);
      if (GArray* relations = atspi_accessible_get_relation_set(node, nullptr)) {
        for (guint i = 0; i < relations->len; ++i) g_object_unref(g_array_index(relations, AtspiRelation*, i));
        g_array_free(relations, TRUE);
      }
      if (GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr)) g_hash_table_unref(attributes);
      const int children = atspi_accessible_get_child_count(node, nullptr);
      for (int i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        visit(child, depth + 1);
        g_object_unref(child);
      }
    };
    visit(app, 0);
    g_object_unref(app);
    return count;
  }

  // One node read as a reader reads the source of an event: its states, role, name, description,
  // place, and how many children it has.
  static void readOne(AtspiAccessible* node) {
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) g_object_unref(states);
    Node n;
    n.role = roleOf(node);
    read(node, n);
    (void)atspi_accessible_get_child_count(node, nullptr);
    (void)atspi_accessible_get_index_in_parent(node, nullptr);
  }

  // Where the focus of the program with process `pid` is, shown or not: the focused node and every
  // node above it, the program's own first, each saying whether the tree shows it. Empty when
  // nothing has the focus. For a failure's message: a focus that lands out of view is told apart
  // from one the tree cannot see. (The first focused object in tree order, as a walk down finds it.)
  static std::vector<Node> focusPath(int pid) {
    std::vector<Node> path;
    AtspiAccessible* app = application(pid);
    if (!app) return path;
    const std::vector<AtspiAccessible*> focused = matching(app, {ATSPI_STATE_FOCUSED});
    if (!focused.empty()) path = pathTo(app, focused.front(), /*enabledOnly=*/false);
    for (AtspiAccessible* object : focused) g_object_unref(object);
    g_object_unref(app);
    return path;
  }

  // The control that has the keyboard focus where the tree shows it (it and everything above it
  // showing, as `showing` walks the tree): what `showing` would list as focused, the last one in
  // tree order, but found with one question to the program (it walks its own tree for the focused
  // state) and the few about the node and those above it. nullopt: nothing showing has the focus.
  static std::optional<Node> focused(int pid) {
    AtspiAccessible* app = application(pid);
    if (!app) return std::nullopt;
    std::optional<Node> found;
    const std::vector<AtspiAccessible*> focused = matching(app, {ATSPI_STATE_FOCUSED});
    for (auto it = focused.rbegin(); it != focused.rend() && !found; ++it) {
      const std::vector<Node> path = pathTo(app, *it, /*enabledOnly=*/true, /*aboveToo=*/false);
      if (path.size() < 2) continue;
      // shown as `walk` judges it: each node showing, or a viewport under a showing one
      bool shown = true;
      for (size_t i = 1; i < path.size() && shown; ++i) {
        shown = path[i].showing || (path[i - 1].showing && path[i].role == "viewport");
      }
      if (shown) found = path.back();
    }
    for (AtspiAccessible* object : focused) g_object_unref(object);
    g_object_unref(app);
    return found;
  }

  // The ids of the program's objects whose own states hold every one of `states`, in tree order, in
  // one question to the program. Two looks that give the same ids saw the same things showing.
  static std::vector<std::string> idsWith(int pid, std::initializer_list<AtspiStateType> states) {
    std::vector<std::string> ids;
    AtspiAccessible* app = application(pid);
    if (!app) return ids;
    for (AtspiAccessible* object : matching(app, states)) {
      if (const char* path = ATSPI_OBJECT(object)->path) ids.push_back(path);
      g_object_unref(object);
    }
    g_object_unref(app);
    return ids;
  }

  // What `showing(pid, /*lean=*/true)` lists of the controls that take the focus, the dialogs and
  // the focused control, with everything above them: the same nodes, read the same way, at the same
  // depths and in the same order, without the rest of the tree. The program finds them itself (three
  // questions: the enabled controls that show, the dialogs that show, the focus); then only they and
  // the nodes above them are asked about, each once. A node counts as showing as `walk` judges it:
  // it and everything above it showing, or a viewport under a showing node.
  static std::vector<Node> controlsShowing(int pid) {
    std::vector<Node> nodes;
    AtspiAccessible* app = application(pid);
    if (!app) return nodes;
    struct Place {
      Node node;
      bool showingItself = true;  // its own state
      bool shown = true;          // as `walk` judges it
      std::vector<int> order;     // its index in its parent, and its parent's, …: the tree order
    };
    std::map<std::string, Place> places;
    const std::string appId = ATSPI_OBJECT(app)->path ? ATSPI_OBJECT(app)->path : "";
    std::function<const Place*(AtspiAccessible*, int)> place = [&](AtspiAccessible* object, int guard) -> const Place* {
      const char* path = ATSPI_OBJECT(object)->path;
      if (!path) return nullptr;
      if (auto it = places.find(path); it != places.end()) return &it->second;
      Place p;
      p.node.id = path;
      p.node.role = roleOf(object);
      if (appId != path) {
        if (guard > 80) return nullptr;
        AtspiAccessible* parent = atspi_accessible_get_parent(object, nullptr);
        if (!parent) return nullptr;
        const Place* above = place(parent, guard + 1);
        g_object_unref(parent);
        if (!above) return nullptr;
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        p.showingItself = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        p.node.focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        p.node.focusable = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE) &&
                           atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
        if (states) g_object_unref(states);
        p.shown = above->shown && (p.showingItself || (above->showingItself && p.node.role == "viewport"));
        p.node.depth = above->node.depth + 1;
        p.order = above->order;
        p.order.push_back(atspi_accessible_get_index_in_parent(object, nullptr));
      }
      if (p.shown && (p.node.focusable || p.node.focused || p.node.role == "dialog")) read(object, p.node);
      return &places.emplace(path, std::move(p)).first->second;
    };
    std::vector<AtspiAccessible*> wanted = matching(app, {ATSPI_STATE_SHOWING, ATSPI_STATE_FOCUSABLE, ATSPI_STATE_SENSITIVE});
    for (AtspiAccessible* object : matching(app, {ATSPI_STATE_SHOWING}, ATSPI_ROLE_DIALOG)) wanted.push_back(object);
    for (AtspiAccessible* object : matching(app, {ATSPI_STATE_FOCUSED})) wanted.push_back(object);
    for (AtspiAccessible* object : wanted) {
      place(object, 0);
      g_object_unref(object);
    }
    // and everything above them
    std::vector<const Place*> kept;
    for (const auto& [id, p] : places) {
      if (p.shown) kept.push_back(&p);
    }
    std::sort(kept.begin(), kept.end(), [](const Place* a, const Place* b) { return a->order < b->order; });
    for (const Place* p : kept) nodes.push_back(p->node);
    g_object_unref(app);
    return nodes;
  }

  // ---- choices: which option of each group a screen reader hears as chosen ----------------------

  // One group of options (radio buttons) and which of them say they are chosen (CHECKED).
  struct ChoiceGroup {
    std::string id;             // the group: its members' ids (the member-of relation), else the parent's
    std::vector<Node> options;  // in tree order
    std::vector<bool> checked;  // per option
    std::vector<bool> selected;  // per option (a list's rows)
    bool list = false;           // its options are a list's rows (SELECTABLE)
  };

  // The groups of radio buttons of the program with process `pid` of which an option shows, each
  // with all its options (also those scrolled out of view). One question finds the radio buttons;
  // a few more per option read it.
  static std::vector<ChoiceGroup> choiceGroupsShowing(int pid) {
    std::vector<ChoiceGroup> groups;
    AtspiAccessible* app = application(pid);
    if (!app) return groups;
    std::map<std::string, size_t> at;
    std::set<std::string> showingGroups;
    for (AtspiAccessible* option : matching(app, {}, ATSPI_ROLE_RADIO_BUTTON)) {
      Node n;
      if (const char* path = ATSPI_OBJECT(option)->path) n.id = path;
      n.role = roleOf(option);
      bool checked = false, selected = false, selectable = false;
      if (AtspiStateSet* states = atspi_accessible_get_state_set(option)) {
        n.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        n.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        n.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
        checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        selectable = atspi_state_set_contains(states, ATSPI_STATE_SELECTABLE);
        g_object_unref(states);
      }
      read(option, n);
      std::vector<std::string> members;
      if (GArray* relations = atspi_accessible_get_relation_set(option, nullptr)) {
        for (guint i = 0; i < relations->len; ++i) {
          AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
          if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_MEMBER_OF) {
            for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
              AtspiAccessible* target = atspi_relation_get_target(relation, t);
              if (target && ATSPI_OBJECT(target)->path) members.push_back(ATSPI_OBJECT(target)->path);
              if (target) g_object_unref(target);
            }
          }
          g_object_unref(relation);
        }
        g_array_free(relations, TRUE);
      }
      std::string group;
      if (!members.empty()) {
        std::sort(members.begin(), members.end());
        for (const std::string& member : members) group += member + " ";
      } else if (AtspiAccessible* parent = atspi_accessible_get_parent(option, nullptr)) {
        if (ATSPI_OBJECT(parent)->path) group = std::string("children of ") + ATSPI_OBJECT(parent)->path;
        g_object_unref(parent);
      }
      g_object_unref(option);
      auto [it, added] = at.emplace(group, groups.size());
      if (added) groups.push_back({group, {}, {}, {}});
      ChoiceGroup& g = groups[it->second];
      g.options.push_back(n);
      g.checked.push_back(checked);
      g.selected.push_back(selected);
      g.list = g.list || selectable;
      if (n.showing && n.box.width > 0 && n.box.height > 0) showingGroups.insert(group);
    }
    g_object_unref(app);
    std::vector<ChoiceGroup> shown;
    for (ChoiceGroup& g : groups) {
      if (showingGroups.count(g.id)) shown.push_back(std::move(g));
    }
    return shown;
  }

 private:
  // The application of the program with process `pid` on the accessibility bus (a reference of the
  // caller's), or nullptr.
  static AtspiAccessible* application(int pid) {
    static const bool ready = [] {
      atspi_init();
      // A busy machine answers slowly; the default of 0.8 s drops whole subtrees.
      atspi_set_timeout(10000, 15000);
      return true;
    }();
    (void)ready;
    AtspiAccessible* found = nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!app) continue;
      if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
        found = app;
      } else {
        g_object_unref(app);
      }
    }
    g_object_unref(desktop);
    return found;
  }

  // The objects under `app` whose states hold all of `states`, in tree order (new references): the
  // program walks its tree itself (the Collection interface), one round trip for the whole tree.
  static std::vector<AtspiAccessible*> matching(AtspiAccessible* app, std::initializer_list<AtspiStateType> states,
                                                std::optional<AtspiRole> role = std::nullopt) {
    std::vector<AtspiAccessible*> found;
    AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
    if (!collection) return found;
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    for (AtspiStateType state : states) g_array_append_val(wanted, state);
    AtspiStateSet* set = atspi_state_set_new(wanted);
    GArray* roles = nullptr;
    if (role) {
      roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
      g_array_append_val(roles, *role);
    }
    AtspiMatchRule* rule = atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                roles, ATSPI_Collection_MATCH_ANY, nullptr,
                                                ATSPI_Collection_MATCH_ALL, FALSE);
    if (roles) g_array_free(roles, TRUE);
    if (GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0,
                                                       TRUE, nullptr)) {
      for (guint i = 0; i < matches->len; ++i) found.push_back(g_array_index(matches, AtspiAccessible*, i));
      g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(set);
    g_array_free(wanted, TRUE);
    g_object_unref(collection);
    return found;
  }

  // `object` and everything above it up to `app`, `app` first, each node read whole. A node is
  // focusable when it can take the focus, and with `enabledOnly` only when it is enabled too (as
  // `walk` reads it).
  // With `aboveToo` false the nodes above `object` keep only their states (and their role where they
  // do not show: a viewport's counts), the few questions a look at the focus needs.
  static std::vector<Node> pathTo(AtspiAccessible* app, AtspiAccessible* object, bool enabledOnly,
                                  bool aboveToo = true) {
    std::vector<AtspiAccessible*> chain{static_cast<AtspiAccessible*>(g_object_ref(object))};
    const std::string appId = ATSPI_OBJECT(app)->path ? ATSPI_OBJECT(app)->path : "";
    while (chain.size() < 80) {
      const char* id = ATSPI_OBJECT(chain.back())->path;
      if (id && appId == id) break;
      AtspiAccessible* parent = atspi_accessible_get_parent(chain.back(), nullptr);
      if (!parent) break;
      chain.push_back(parent);
    }
    std::reverse(chain.begin(), chain.end());
    std::vector<Node> path;
    for (size_t depth = 0; depth < chain.size(); ++depth) {
      Node n;
      n.depth = static_cast<int>(depth);
      if (AtspiStateSet* states = atspi_accessible_get_state_set(chain[depth])) {
        n.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        n.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE) &&
                      (!enabledOnly || atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE));
        n.showing = depth == 0 || atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        g_object_unref(states);
      }
      if (const char* id = ATSPI_OBJECT(chain[depth])->path) n.id = id;
      const bool whole = aboveToo || depth + 1 == chain.size();
      if (whole || !n.showing) n.role = roleOf(chain[depth]);
      if (whole) read(chain[depth], n);
      path.push_back(n);
      g_object_unref(chain[depth]);
    }
    return path;
  }

 private:
  // What a node says and where it is.
  static void read(AtspiAccessible* node, Node& n) {
    if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
      n.name = name;
      g_free(name);
    }
    if (gchar* description = atspi_accessible_get_description(node, nullptr)) {
      n.description = description;
      g_free(description);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        n.box = {rect->x, rect->y, rect->width, rect->height};
        g_free(rect);
      }
      g_object_unref(component);
    }
  }

  static std::string roleOf(AtspiAccessible* node) {
    std::string text;
    if (gchar* role = atspi_accessible_get_role_name(node, nullptr)) {
      text = role;
      g_free(role);
    }
    return text;
  }

  static void walk(AtspiAccessible* node, int depth, std::vector<Node>& out, bool lean, bool parentShowing = true) {
    if (depth > 80 || out.size() > 20000) return;
    bool focused = false, focusable = false, visible = true;
    if (depth > 0) {
      AtspiStateSet* states = atspi_accessible_get_state_set(node);
      visible = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      focusable = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE) &&
                  atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
      if (states) g_object_unref(states);
      // GTK measures a viewport against its own scroll offset: a scrolled pane inside another, once
      // scrolled further than it sits in its parent, reads as not showing while what it holds
      // shows (and says so itself). Its content is judged on its own.
      if (!visible && !(parentShowing && roleOf(node) == "viewport")) return;
    }
    Node n;
    n.depth = depth;
    n.focused = focused;
    n.focusable = focusable;
    if (const char* path = ATSPI_OBJECT(node)->path) n.id = path;
    n.role = roleOf(node);
    if (!lean || focusable || focused || n.role == "dialog") read(node, n);
    out.push_back(n);
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (!child) continue;
      walk(child, depth + 1, out, lean, visible);
      g_object_unref(child);
    }
  }
};

// ---- input and screenshots ------------------------------------------------------------------------

// xdotool's --sync waits for the pointer to move, and for about 15 s when it is already there:
// a move to where the pointer is is left out.
inline void pointerTo(int x, int y) {
  const std::string at = runTool({"xdotool", "getmouselocation", "--shell"});
  if (at.find("X=" + std::to_string(x) + "\n") != std::string::npos &&
      at.find("Y=" + std::to_string(y) + "\n") != std::string::npos) {
    return;
  }
  runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
}
inline void click(int x, int y) {
  pointerTo(x, y);
  runTool({"xdotool", "click", "1"});
}
inline void click(const Rect& r) { click(r.centerX(), r.centerY()); }
// The mapped windows straight under the root that no window manager manages (override-redirect:
// menus, tooltips, the picture a drag carries), by id, with where each is (screen_grab.cpp).
std::map<unsigned long, Rect> unmanagedWindows();

// A press, a move in small steps and a release, paced like a hand so that the toolkit sees the
// drag start, the motion over the target and the drop. The picture a drag carries is a window of
// its own that GTK moves each time it takes in the pointer's motion, in the same step in which it
// tells the target where the drag is; a release read before the target has answered drops nothing,
// and a loaded program (the journeys run side by side) can fall that far behind a hand. So once the
// drag has started, each move waits until the picture has followed the pointer, and the hand lets
// go only after the picture has followed it over the target, as a user lets go once they see the
// drag arrive. False when the drag never started or the picture stopped following.
inline bool drag(int fromX, int fromY, int toX, int toY) {
  const std::map<unsigned long, Rect> before = unmanagedWindows();
  // GTK maps a 1×1 window of its own off the screen as well: the picture is the largest new one.
  auto picture = [&]() -> std::optional<Rect> {
    std::optional<Rect> largest;
    for (const auto& [id, where] : unmanagedWindows()) {
      if (!before.count(id) && (!largest || where.width * where.height > largest->width * largest->height)) {
        largest = where;
      }
    }
    return largest;
  };
  std::optional<Rect> seen;
  bool followed = true;
  int atX = fromX, atY = fromY;
  auto moveTo = [&](int x, int y) {
    const bool moves = x != atX || y != atY;
    pointerTo(x, y);
    atX = x;
    atY = y;
    // Past a picture that stopped following, the hand goes on without waiting (the caller fails).
    if (!seen || !moves || !followed) {
      seen = picture();
      return;
    }
    const Rect was = *seen;
    const auto moved = [&] {
      seen = picture();
      return seen && (seen->x != was.x || seen->y != was.y);
    };
    followed = waitUntil(moved, 10000);
  };
  pointerTo(fromX, fromY);
  runTool({"xdotool", "mousedown", "1"});
  constexpr int kSteps = 24;
  for (int i = 1; i <= kSteps; ++i) {
    moveTo(fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // hand pace, not a wait for a result
  }
  if (!seen) followed = waitUntil([&] { return (seen = picture()).has_value(); }, 10000);
  // A hand rests on the target and trembles a little before letting go.
  for (int tremble = 0; tremble < 2; ++tremble) {
    moveTo(toX + 2, toY + 1);
    moveTo(toX, toY);
  }
  runTool({"xdotool", "mouseup", "1"});
  return followed && seen.has_value();
}
// Keys to the window that has the keyboard (the window manager gives it to the window clicked last).
inline void pressKeys(const std::string& keys) { runTool({"xdotool", "key", "--clearmodifiers", keys}); }

// What the screen shows in a rectangle, as the X server has it: 0xRRGGBB per pixel, row by row.
// Read straight from the server (XGetImage of the root window, as a screenshot tool reads it),
// only the part asked for.
struct ScreenImage {
  Rect area;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * area.width + x]; }
};

// `part` of the screen (the whole screen without one), cut to the screen's edges; nullopt when the
// display cannot be read or the part lies off the screen (screen_grab.cpp).
std::optional<ScreenImage> grabScreen(std::optional<Rect> part = std::nullopt);

// An image as an 8-bit RGB PNG file (screen_grab.cpp).
bool writePng(const ScreenImage& image, const std::string& path);

// The screen (or a part of it) as a PNG.
inline bool screenshot(const std::string& path, std::optional<Rect> part = std::nullopt) {
  const auto image = grabScreen(part);
  return image && writePng(*image, path);
}

// The colour of one pixel of the screen, as 0xRRGGBB.
inline std::optional<uint32_t> pixelAt(int x, int y) {
  const auto image = grabScreen(Rect{x, y, 1, 1});
  if (!image) return std::nullopt;
  return image->at(0, 0);
}

// The colours of a column of the screen, `height` pixels down from (x, y), in one shot.
inline std::vector<uint32_t> columnColours(int x, int y, int height) {
  const auto image = grabScreen(Rect{x, y, 1, height});
  return image ? image->pixels : std::vector<uint32_t>{};
}

// How many pixels of an image have exactly the colour 0xRRGGBB.
inline long countColour(const ScreenImage& image, uint32_t rgb) {
  return std::count(image.pixels.begin(), image.pixels.end(), rgb);
}

// The texts of the QR codes zbarimg reads in a picture as it is (no scaling).
inline std::vector<std::string> readQrCodes(const std::string& png) {
  int status = -1;
  const std::string out = runTool({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", png}, &status);
  std::vector<std::string> texts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) texts.push_back(line);
  }
  return texts;
}

// ---- a phone on loopback ---------------------------------------------------------------------------

// A UDP endpoint on 127.0.0.1 whose received datagrams a thread of its own collects.
class LoopbackPeer {
 public:
  // `from`: the loopback address it sends from (another device on the network, as the room sees it).
  explicit LoopbackPeer(const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, from, &address.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    reader_ = std::thread([this] { read(); });
  }
  virtual ~LoopbackPeer() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  void send(std::span<const uint8_t> bytes, int toPort) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  void sendJson(const nlohmann::json& message, int toPort) {
    const std::string text = message.dump();
    send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), toPort);
  }
  // JSON messages of type `type` received so far.
  std::vector<nlohmann::json> receivedJson(const std::string& type) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> found;
    for (const auto& d : received_) {
      if (d.empty() || d[0] != '{') continue;
      auto json = nlohmann::json::parse(d.begin(), d.end(), nullptr, false);
      if (json.is_object() && json.value("t", "") == type) found.push_back(json);
    }
    return found;
  }
  size_t countMatching(const std::function<bool(const std::vector<uint8_t>&)>& match) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& d : received_) n += match(d) ? 1 : 0;
    return n;
  }

 private:
  void read() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      received_.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> received_;
};

// A phone that joined with the session from the QR code: it says hello, then streams pad data
// (as its DSU server does) so the room keeps it, until it is destroyed.
class Phone : public LoopbackPeer {
 public:
  // `from`: the loopback address of the phone's machine.
  explicit Phone(uint32_t serverId, const char* from = "127.0.0.1") : LoopbackPeer(from), serverId_(serverId) {}
  ~Phone() override {
    streaming_ = false;
    if (stream_.joinable()) stream_.join();
  }
  void pair(const DsuPairingSession& session, int slot = 0) {
    roomPort_ = session.p;
    send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, serverId_, slot, port()), roomPort_);
    streaming_ = true;
    stream_ = std::thread([this] {
      uint32_t counter = 0;
      while (streaming_) {
        DsuPadState::Fields fields;
        fields.battery = 5;
        fields.connectionType = 2;
        fields.model = 2;
        {
          std::lock_guard lock(touchMutex_);
          fields.touch1 = touch_;
        }
        send(DsuPacketBuilder::buildPadDataResponse(++counter, serverId_, 0, DsuPadState(fields)), roomPort_);
        for (int i = 0; i < 4 && streaming_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  // The touch the streamed frames carry from now on (DSU touch coordinates, 0..1920 by 0..942).
  void touch(bool active, int x, int y) {
    std::lock_guard lock(touchMutex_);
    touch_ = DsuTouchPoint{active, 1, x, y};
  }
  bool gotPairAck() {
    return countMatching([](const std::vector<uint8_t>& d) {
             if (d.size() != DsuPairingHandshakeCodec::kAckSize) return false;
             const uint32_t type = uint32_t(d[16]) | uint32_t(d[17]) << 8 | uint32_t(d[18]) << 16 | uint32_t(d[19]) << 24;
             return type == dsu::kTypePairAck;
           }) > 0;
  }

 private:
  uint32_t serverId_;
  int roomPort_ = 0;
  std::atomic<bool> streaming_{false};
  std::thread stream_;
  std::mutex touchMutex_;
  DsuTouchPoint touch_;
};

}  // namespace kestrune::journeys

namespace kestrune::journeys {

// A text of the program's own catalogue in one language, as the bundle ships it ("a.b" keys).
inline std::string catalogueText(const std::string& language, const std::string& key) {
  const char* bundle = g_getenv("KESTRUNE_JOURNEY_BUNDLE");
  std::ifstream in(std::string(bundle ? bundle : "build/release/bundle") + "/data/ui_assets/assets/translations/" +
                   language + ".json");
  auto json = nlohmann::json::parse(in, nullptr, false);
  for (size_t start = 0; json.is_object();) {
    const size_t dot = key.find('.', start);
    const std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!json.contains(part)) return {};
    json = json[part];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return json.is_string() ? json.get<std::string>() : std::string();
}

// The program's title bar, the top of its window at `window`.
inline Rect titleBarOf(const Rect& window) { return {window.x, window.y, window.width, 48}; }

// A dialog's Close along its foot, in the program's window at `window`. The title bar has a Close
// of its own (it ends the program), and the dialog's corner button says Close in its tooltip: a
// click aimed by the text alone may land on either.
inline std::function<bool(const Node&)> dialogsFootClose(const Rect& window) {
  return [bar = titleBarOf(window), close = catalogueText("en", "common.close")](const Node& n) {
    return n.name == close && n.box.width > 0 && n.box.height > 0 && n.role == "push button" && n.description.empty() &&
           !bar.contains(n.box.centerX(), n.box.centerY());
  };
}

// The title bars' language chip in `language` ("Language: EN"), as the wizard and the sign-in page show it.
inline std::string languageChipText(const std::string& language) {
  std::string text = catalogueText(language, "auth.langChip");
  std::string code = language;
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, code);
  return text;
}

// An HTTP server on 127.0.0.1 that answers every GET with the body registered for its path (404
// otherwise) and counts the requests per path.
class PictureServer {
 public:
  // `at`: the IPv4 address it listens on ("0.0.0.0": every address of this machine).
  explicit PictureServer(const char* at = "127.0.0.1") : host_(std::string(at) == "0.0.0.0" ? "127.0.0.1" : at) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, at, &address.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 16);
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PictureServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& answering : answering_) answering.join();
    close(fd_);
  }
  void add(const std::string& path, std::string contentType, std::vector<uint8_t> body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = {std::move(contentType), std::move(body)};
  }
  // A 302 to `location` for `path`.
  void addRedirect(const std::string& path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(location);
  }
  // Every connection it accepted, whatever it carried (a TLS hello too).
  int connections() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& entry : requests_) n += entry.second;
    return n;
  }
  // The same answer for every path that starts with `prefix`.
  void addPrefix(const std::string& prefix, std::string contentType, std::vector<uint8_t> body) {
    std::lock_guard lock(mutex_);
    prefixes_[prefix] = {std::move(contentType), std::move(body)};
  }
  // Every path that starts with `prefix` answers `status` with an empty JSON object, before any
  // other answer; 0 takes that back.
  void answerStatus(const std::string& prefix, int status) {
    std::lock_guard lock(mutex_);
    if (status == 0) {
      statuses_.erase(prefix);
    } else {
      statuses_[prefix] = status;
    }
  }
  // Requests for paths that start with `prefix`.
  int requestsUnder(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [path, count] : requests_) n += path.rfind(prefix, 0) == 0 ? count : 0;
    return n;
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }
  // The body of the last request for `path` ("" when none came).
  std::string lastBody(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = requestBodies_.find(path);
    return it == requestBodies_.end() ? std::string() : it->second;
  }

 private:
  // Each connection is answered on a thread of its own, as a phone's server answers two requests
  // at once: a large answer does not hold the next one back.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answering_.emplace_back([this, client] { answer(client); });
    }
  }

  void answer(int client) {
    {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // The body the headers announce (a form the program posted), up to 64 KiB.
      const size_t headEnd = request.find("\r\n\r\n");
      size_t bodyLength = 0;
      if (headEnd != std::string::npos) {
        std::string head = request.substr(0, headEnd);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
          bodyLength = std::min<size_t>(65536, std::strtoul(head.c_str() + at + 17, nullptr, 10));
        }
      }
      while (headEnd != std::string::npos && request.size() < headEnd + 4 + bodyLength) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t first = request.find(' ');
      const size_t second = first == std::string::npos ? std::string::npos : request.find(' ', first + 1);
      const std::string path = second == std::string::npos ? "" : request.substr(first + 1, second - first - 1);
      std::string head;
      std::vector<uint8_t> body;
      {
        std::lock_guard lock(mutex_);
        ++requests_[path];
        if (headEnd != std::string::npos) requestBodies_[path] = request.substr(headEnd + 4);
        const std::pair<std::string, std::vector<uint8_t>>* answer = nullptr;
        if (auto it = bodies_.find(path); it != bodies_.end()) answer = &it->second;
        for (const auto& [prefix, prefixed] : prefixes_) {
          if (!answer && path.rfind(prefix, 0) == 0) answer = &prefixed;
        }
        std::optional<int> status;
        for (const auto& [prefix, code] : statuses_) {
          if (path.rfind(prefix, 0) == 0) status = code;
        }
        if (status) {
          body = {'{', '}'};
          head = "HTTP/1.1 " + std::to_string(*status) + " Status\r\nContent-Type: application/json\r\nContent-Length: 2" +
                 "\r\nConnection: close\r\n\r\n";
        } else if (auto to = redirects_.find(path); to != redirects_.end()) {
          head = "HTTP/1.1 302 Found\r\nLocation: " + to->second + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (!answer) {
          head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
          body = answer->second;
          head = "HTTP/1.1 200 OK\r\nContent-Type: " + answer->first +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        }
      }
      std::string reply = head + std::string(body.begin(), body.end());
      size_t sent = 0;
      while (sent < reply.size() && !stop_) {
        pollfd c{client, POLLOUT, 0};
        if (poll(&c, 1, 200) <= 0) continue;
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(client);
    }
  }

  std::string host_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> answering_;  // used by the accepting thread only, joined at the end
  std::mutex mutex_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> bodies_;
  std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> prefixes_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::string> requestBodies_;
  std::map<std::string, int> statuses_;
};

// A PNG of `width` × `height` RGB pixels. With `rows` below the height only that many rows of
// pixel data follow the header: a picture that claims far more than it carries.
inline std::vector<uint8_t> makePng(uint32_t width, uint32_t height, uint32_t rgb, uint32_t rows) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    u32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    u32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  std::vector<uint8_t> header;
  u32(header, width);
  u32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < width; ++x) {
      raw.push_back(static_cast<uint8_t>(rgb >> 16));
      raw.push_back(static_cast<uint8_t>(rgb >> 8));
      raw.push_back(static_cast<uint8_t>(rgb));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  chunk("IDAT", packed);
  if (rows == height) chunk("IEND", {});
  return png;
}

}  // namespace kestrune::journeys
