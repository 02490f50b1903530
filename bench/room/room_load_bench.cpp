// The pairing room under a full house: eight phones pair with signed hellos and stream pad data
// at 500 Hz each into the real room on loopback, two emulators read every slot from the room's
// DSU server (players 1-4 on the base relay port, 5-8 on the next). As in the application, the
// room's control side lives on the GTK main loop of the main thread and its frame path on the
// room's network thread; beside it the main loop redraws a window without pause, as the command
// center does during play (--window idle leaves the window still, --window none shows none).
// Phones and emulators run on their own threads with their own sockets. Reports the frames
// handled per second, the network thread's CPU time per pad frame (user + system, so the socket
// calls count; for a running program also with its main thread's), the phone-to-emulator latency
// (p99, p99.9 and the worst frame; from the phone's send to the frame reaching the emulator's
// socket, as the kernel stamps it) and the frames lost. Stops by itself.
//
// The same load is also served by a plain poll()/recv/send relay (the floor: what the machine's
// sockets cost on their own), beside the same window, on a thread of its own here or in a process
// of its own. Floor and room take
// turns for a few rounds, so both meet the same machine load; the headline compares the medians of
// the rounds (its ratios are the ratios of the medians it prints).
//
//   bench_room_load [--seconds N] [--rate HZ] [--emulators-per-slot N] [--rounds N]
//                   [--window busy|idle|none] [--floor | --room]
//                   [--program PID --pairing-uri URI [--relay-port N] [--busy-cores N]]
//                   [--floor-process apart|here] [--peers realtime|normal] [--smoke] [--settings]
// --floor or --room runs only that side, without ratios. With --program the room is that of the
// running desktop program PID (its pairing code's URI, as a phone scans it, and the first DSU port
// of its settings, 26760 unless changed); its phones pair again in every round. The floor then
// runs in a process of its own, as the program's room does. --busy-cores says how many cores the
// caller keeps busy beside it: with none the quiet machine's target applies.
// --floor-process says where the floor runs (apart: its own process; here: a thread of this one).
// --peers realtime runs the phones and emulators real-time where the machine allows it (see
// Options::realtimePeers for why not by default). --smoke runs and
// prints as usual but does not judge the targets (CI checks that the benchmark still runs); it
// still fails when the room delivered no steady frame or lost over a tenth of its deliveries.
// --settings measures the player's controller settings instead of the floor: each round serves the
// load with the default settings, with every setting off its default (the DSU stream still
// event-driven), and with those at a 60 Hz broadcast rate. It exits with 1 unless the changed
// settings lose no frame and keep the median steady p99 within 5 % of the defaults', and at 60 Hz
// every emulator gets 60 +- 5 frames a second from its slot (no more than 65; fewer than 55 only
// where its phone, left without a processor, sent fewer new states, and then within 5 of what
// those allow).
// bench/room/real_program.sh starts the shipped program and measures it this way.
// Run it in a loopback-only namespace with a display:
//   bash scripts/in_netns.sh bash scripts/with_xvfb.sh build/bench/bench/bench_room_load

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <sys/wait.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <functional>
#include <future>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/pairing/pairing_room_service.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/second_screen/second_screen_service.h"
#include "app/core/storage/state_store.h"
#include "bench/room/floor_relay.h"
#include "bench/room/room_peers.h"
#include "core/src/dsu/pad_shaping.h"
#include "engine/engine_messenger.h"
#include "tests/support/pairing_uri.h"
#include "tests/support/temp_dir.h"

namespace kestrune::room_bench {
namespace {

constexpr int kPhones = RoomState::kPlayers;
// Goals: a round meets its targets with the steady p99 phone -> emulator under 5 ms beside a busy
// window or busy cores (1 ms on a quiet machine), the worst frame (every frame, each phone's first
// second included) under 20 ms and under 0.1 % of deliveries lost. The room meets them in at least
// as many rounds as the plain relay on the same machine, with its median p99 within 1.5x the
// relay's. The program exits with 1 when it misses a goal (a --smoke run checks only that the
// benchmark still runs and that the room delivers: it exits 1 when the room measured no steady
// frame or lost more than kSmokeLostFraction of its deliveries).
constexpr double kTargetP99BusyUs = 5000;
constexpr double kTargetP99IdleUs = 1000;
constexpr double kTargetLostFraction = 0.001;
constexpr double kTargetP99Ratio = 1.5;
constexpr double kSmokeLostFraction = 0.10;
constexpr double kTargetWorstUs = 20'000;
// --settings: the changed settings against the defaults in the same run, and the 60 Hz rate.
constexpr double kTargetSettingsP99Ratio = 1.05;
constexpr double kTargetRateHz = 60;
constexpr double kTargetRateToleranceHz = 5;
constexpr const char* kServeFloorFlag = "--serve-floor";
constexpr const char* kFloorThreadName = "floor-relay";

enum class Window { busy, idle, none };

struct Options {
  int seconds = 5;
  int rateHz = 500;
  int emulatorsPerSlot = 2;
  int rounds = 3;
  Window window = Window::busy;
  bool floor = true;  // serve the load with the plain relay
  bool room = true;   // serve the load with the room
  int programPid = 0;  // the room of this running program instead of one made here
  std::string pairingUri;
  int relayPort = 26760;
  int busyCores = -1;  // cores kept busy beside a running program, when the caller says
  // Where the plain relay runs: in a process of its own, as a relay program would (and as the
  // running program's room does), or on a thread of this one, beside the phones and emulators.
  // Beside them, a datagram that wakes an emulator switches threads within one process, which
  // costs less than a switch to another process; so a floor here is lower than any relay
  // program could reach. Default: apart for a running program, here otherwise (the room is here).
  std::optional<bool> floorApart;
  // The phones' and emulators' threads at real-time priority (--peers realtime, where the machine
  // allows it), so that they are not what waits for a processor. Not by default: measured on a
  // loaded machine (load 18 on 8 cores), the peers' 12,000 real-time wake-ups a second preempted
  // the serving thread each time, and every preemption put it back behind the other programs: it
  // waited 5.6-6.7 s for a processor per 10-second leg instead of 1.2-1.6 s, room and relay alike,
  // and both sides' tails grew from milliseconds to hundreds of them.
  bool realtimePeers = false;
  // A short check that the benchmark still runs (CI): the targets are printed, not judged.
  bool smoke = false;
  // --settings: the player's settings against the defaults (see the top of the file).
  bool settings = false;
  // The player's controller settings the room serves with (runRoom).
  PadShaping shaping;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--floor" || flag == "--room") {
      options.floor = flag == "--floor";
      options.room = flag == "--room";
      continue;
    }
    if (flag == "--window" && i + 1 < argc) {
      const std::string mode = argv[++i];
      if (mode == "busy") {
        options.window = Window::busy;
      } else if (mode == "idle") {
        options.window = Window::idle;
      } else if (mode == "none") {
        options.window = Window::none;
      } else {
        return std::nullopt;
      }
      continue;
    }
    if (flag == "--floor-process" && i + 1 < argc) {
      const std::string mode = argv[++i];
      if (mode != "apart" && mode != "here") return std::nullopt;
      options.floorApart = mode == "apart";
      continue;
    }
    if (flag == "--smoke") {
      options.smoke = true;
      continue;
    }
    if (flag == "--settings") {
      options.settings = true;
      continue;
    }
    if (flag == "--peers" && i + 1 < argc) {
      const std::string mode = argv[++i];
      if (mode != "realtime" && mode != "normal") return std::nullopt;
      options.realtimePeers = mode == "realtime";
      continue;
    }
    if (flag == "--pairing-uri" && i + 1 < argc) {
      options.pairingUri = argv[++i];
      continue;
    }
    int* target = flag == "--seconds"              ? &options.seconds
                  : flag == "--rate"               ? &options.rateHz
                  : flag == "--emulators-per-slot" ? &options.emulatorsPerSlot
                  : flag == "--rounds"             ? &options.rounds
                  : flag == "--program"            ? &options.programPid
                  : flag == "--relay-port"         ? &options.relayPort
                  : flag == "--busy-cores"         ? &options.busyCores
                                                   : nullptr;
    if (target == nullptr || i + 1 >= argc) return std::nullopt;
    const char* text = argv[++i];
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), *target);
    if (error != std::errc() || *end != '\0') return std::nullopt;
  }
  if (options.seconds < 1 || options.seconds > 120 || options.rateHz < 1 || options.rateHz > 5000 ||
      options.emulatorsPerSlot < 1 || options.emulatorsPerSlot > 4 || options.rounds < 1 || options.rounds > 20 ||
      (options.programPid != 0) != !options.pairingUri.empty() ||
      options.relayPort < 1 ||
      options.relayPort > 65534) {
    return std::nullopt;
  }
  if (options.settings && options.programPid != 0) return std::nullopt;
  if (!options.floorApart) options.floorApart = options.programPid != 0;
  return options;
}

// Fields 14-17 of a /proc stat file (a process's or a thread's): user and system time, and (of a
// process) those of the children it has waited for; in microseconds.
struct StatTimes {
  CpuTimes own;
  CpuTimes reapedChildren;
};
StatTimes timesOfStat(const std::string& path) {
  std::string stat;
  std::getline(std::ifstream(path), stat);
  if (stat.empty()) return {};
  // Fields after the command (which may hold spaces): state is field 3, utime 14, stime 15,
  // cutime 16, cstime 17.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long values[4] = {0, 0, 0, 0};
  for (int index = 3; index <= 17 && rest >> field; ++index) {
    if (index >= 14) values[index - 14] = std::atoll(field.c_str());
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  const auto us = [ticks](long long t) { return std::int64_t(t * 1'000'000 / ticks); };
  return {{us(values[0]), us(values[1])}, {us(values[2]), us(values[3])}};
}

// User and system time of a /proc stat file (a process's or a thread's).
CpuTimes cpuOfStat(const std::string& path) { return timesOfStat(path).own; }

CpuTimes operator+(CpuTimes a, CpuTimes b) { return {a.userUs + b.userUs, a.systemUs + b.systemUs}; }

// The CPU time of process `pid` as a whole: every thread it runs or ran (its own stat sums them),
// the children it has waited for, and every child and grandchild still running (found through
// each thread's children list).
CpuTimes processTreeCpu(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const StatTimes times = timesOfStat(dir + "/stat");
  CpuTimes total = times.own + times.reapedChildren;
  DIR* tasks = opendir((dir + "/task").c_str());
  if (tasks == nullptr) return total;
  std::vector<int> children;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream list(dir + "/task/" + entry->d_name + "/children");
    for (int child = 0; list >> child;) children.push_back(child);
  }
  closedir(tasks);
  for (int child : children) total = total + processTreeCpu(child);
  return total;
}

// The /proc folder of the thread named `name` of process `pid` (this one by default), or "".
std::string namedThreadDir(const std::string& name, int pid = 0) {
  const std::string process = pid > 0 ? "/proc/" + std::to_string(pid) : std::string("/proc/self");
  DIR* tasks = opendir((process + "/task").c_str());
  if (tasks == nullptr) return {};
  std::string found;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = process + "/task/" + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(dir + "/comm"), comm);
    if (comm == name) {
      found = dir;
      break;
    }
  }
  closedir(tasks);
  return found;
}

// How long the thread named `name` of process `pid` has waited on a run queue, ready to run but
// without a processor (the second figure of its schedstat, in nanoseconds).
std::int64_t namedThreadRunQueueWaitNs(const std::string& name, int pid = 0) {
  const std::string dir = namedThreadDir(name, pid);
  if (dir.empty()) return 0;
  std::ifstream schedstat(dir + "/schedstat");
  long long running = 0, waiting = 0;
  schedstat >> running >> waiting;
  return waiting;
}

// The CPU time of the thread named `name` of process `pid` (this one by default; /proc, in clock
// ticks), from any thread.
CpuTimes namedThreadCpu(const std::string& name, int pid = 0) {
  const std::string dir = namedThreadDir(name, pid);
  return dir.empty() ? CpuTimes{} : cpuOfStat(dir + "/stat");
}

// A window the main loop redraws without pause, as the command center does while players play:
// every frame clock tick asks for a frame, and each frame draws for ~20 ms with cairo.
class BusyWindow {
 public:
  explicit BusyWindow(bool redraw) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window_), area);
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
                       const int width = gtk_widget_get_allocated_width(widget);
                       const int height = gtk_widget_get_allocated_height(widget);
                       const std::int64_t until = g_get_monotonic_time() + 20'000;
                       for (int i = 0; g_get_monotonic_time() < until; ++i) {
                         cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
                         cairo_pattern_add_color_stop_rgba(gradient, 0, (i % 7) / 7.0, 0.2, 0.5, 0.6);
                         cairo_pattern_add_color_stop_rgba(gradient, 1, 0.1, (i % 5) / 5.0, 0.3, 0.6);
                         cairo_set_source(cr, gradient);
                         cairo_rectangle(cr, (i * 37) % width, (i * 53) % height, width / 3.0, height / 3.0);
                         cairo_fill(cr);
                         cairo_pattern_destroy(gradient);
                       }
                       return FALSE;
                     }),
                     nullptr);
    if (redraw) {
      gtk_widget_add_tick_callback(
          area,
          [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
            gtk_widget_queue_draw(widget);
            return G_SOURCE_CONTINUE;
          },
          nullptr, nullptr);
    }
    gtk_widget_show_all(window_);
  }
  ~BusyWindow() { gtk_widget_destroy(window_); }
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;

 private:
  GtkWidget* window_;
};

// Runs the main loop (with the window, when there is one) until `work` returns on its own thread.
template <class Work>
void serveMainLoopWhile(const Options& options, Work work) {
  std::optional<BusyWindow> window;
  if (options.window != Window::none) window.emplace(options.window == Window::busy);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&] {
    work();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
}

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Where phones and emulators go, and how to read the serving thread's CPU time.
struct Target {
  std::optional<DsuPairingSession> session;  // phones pair first when set
  std::uint16_t phonePort = 0;
  std::uint16_t baseRelayPort = 0;
  std::function<CpuTimes()> serverCpu;
  // The serving program's CPU as a whole where it can be read: a running program's or the plain
  // relay's process with every thread and child process.
  std::function<CpuTimes()> programCpu;
  // How long the serving thread waited for a processor so far (ns), where it can be read.
  std::function<std::int64_t()> serverRunQueueWaitNs;
};

struct RunResult {
  std::string error;  // empty when the run completed
  double streamSeconds = 0;
  CpuTimes cpu;
  std::optional<CpuTimes> programCpu;
  std::optional<std::int64_t> runQueueWaitNs;
  std::uint64_t sent = 0;
  std::uint64_t skippedTicks = 0;
  std::uint64_t delivered = 0;  // distinct frames that reached at least one emulator
  std::uint64_t expectedDeliveries = 0;
  std::uint64_t deliveries = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t foreign = 0;
  std::vector<double> emulatorFrameRates;         // frames a second each emulator got from its slot
  // With a broadcast rate: the frames a second each emulator could get, its phone's sends held to
  // that rate (a phone the machine left without a processor sends fewer new states).
  std::vector<double> emulatorSuppliedRates;
  std::vector<std::uint32_t> latenciesNs;        // every frame's
  std::vector<std::uint32_t> steadyLatenciesNs;  // frames a phone sent after its first second
  std::uint32_t startWorstNs = 0;                // the worst of the phones' first seconds
  std::uint32_t worstReadNs = 0;  // the worst frame as the emulators' threads read it
  std::string loadBefore;
  std::string loadAfter;
  KernelDrops drops;
  // The frames over the worst-frame target: how many, whose, and when (CLOCK_MONOTONIC, ns). A
  // stall of the serving thread holds every phone's frames to every emulator at once; a phone or
  // an emulator left without a processor holds only its own.
  struct SlowFrames {
    std::uint64_t count = 0;
    std::uint32_t phones = 0;     // bit p-1: phone p had one
    std::uint32_t emulators = 0;  // bit e: emulator e received one
    std::int64_t firstSentNs = 0;
    std::int64_t lastSentNs = 0;
    std::int64_t worstSentNs = 0;
  } slow;
  std::int64_t startNs = 0;
};

RunResult failed(std::string error) {
  RunResult result;
  result.error = std::move(error);
  return result;
}

// A phone's or emulator's thread at real-time priority, above the room's own grant (RealtimeKit's
// SCHED_RR 5) so that the harness never waits behind what it measures; the first refusal is said
// once, and the run goes on under normal scheduling.
void peerToRealtime() {
  constexpr int kPeerPriority = 10;
  static std::once_flag told;
  const std::string refused = raiseThisThreadToRealtime(kPeerPriority);
  std::call_once(told, [&] {
    if (refused.empty()) {
      std::printf("bench_room_load: phones and emulators run real-time (SCHED_FIFO priority %d)\n", kPeerPriority);
    } else {
      std::printf("bench_room_load: phones and emulators run under normal scheduling: real-time priority refused "
                  "(%s; run as root or raise RLIMIT_RTPRIO), so their own waits count in the figures\n",
                  refused.c_str());
    }
    std::fflush(stdout);
  });
}

// The frames a second a slot can stream at the settings' broadcast rate from what its phone sent:
// a new state goes out at once a period after the last one went, or waits for that moment.
double suppliedRate(const SendLog& log, const PadShaping& shaping, double seconds) {
  const std::int64_t period = std::chrono::nanoseconds(shaping.broadcastPeriod()).count();
  const std::uint32_t sent = log.sentCount();
  if (period <= 0 || seconds <= 0) return double(sent) / std::max(seconds, 1e-9);
  std::uint64_t count = 0;
  std::optional<std::int64_t> last;
  bool held = false;
  for (std::uint32_t sequence = 1; sequence <= sent; ++sequence) {
    const std::int64_t at = log.sentAtNs(sequence);
    if (held && *last + period <= at) {
      ++count;
      last = *last + period;
      held = false;
    }
    if (!last || at - *last >= period) {
      ++count;
      last = at;
    } else {
      held = true;
    }
  }
  return double(count + (held ? 1 : 0)) / seconds;
}

// Runs on its own thread while the main loop serves the room.
RunResult runLoad(const Options& options, const Target& room) {
  RunResult result;
  std::vector<std::unique_ptr<SimulatedPhone>> phones;
  for (int i = 0; i < kPhones; ++i) {
    // Each phone on its own address, like phones on a LAN.
    auto socket = LoopbackSocket::bind("127.0.0." + std::to_string(11 + i));
    if (!socket) return failed("cannot bind a phone socket");
    phones.push_back(std::make_unique<SimulatedPhone>(i + 1, std::move(socket), 0x5A000000u + 0x101u * (i + 1)));
    if (!room.session) continue;
    // Players 1-4 get the slot they ask for; 5-8 find 1-4 taken and land on the upper relay port.
    const int wanted = i & 3;
    const auto slot = phones.back()->pair(*room.session, room.phonePort, wanted, std::chrono::seconds(3));
    if (!slot) return failed("phone " + std::to_string(i + 1) + " was not paired");
    if (*slot != wanted) return failed("phone " + std::to_string(i + 1) + " got DSU slot " + std::to_string(*slot));
  }

  // Each run's emulators on an address of their own: the room keeps a machine's subscriptions for
  // a while after it goes quiet and gives one machine only a few, so the emulators of a round
  // before would leave no room for those of the next.
  static int runs = 0;
  const std::string emulatorAddress = "127.0.1." + std::to_string(1 + runs++ % 250);
  std::vector<std::unique_ptr<SimulatedEmulator>> emulators;
  for (int i = 0; i < kPhones; ++i) {
    const auto port = static_cast<std::uint16_t>(room.baseRelayPort + (i < 4 ? 0 : 1));
    for (int e = 0; e < options.emulatorsPerSlot; ++e) {
      auto socket = LoopbackSocket::bind(emulatorAddress, /*stampArrivals=*/true);
      if (!socket) return failed("cannot bind an emulator socket");
      emulators.push_back(std::make_unique<SimulatedEmulator>(std::move(socket), port, i & 3, i + 1));
      if (!emulators.back()->awaitSubscription(std::chrono::seconds(3))) {
        return failed("the DSU server did not answer an emulator on port " + std::to_string(port));
      }
    }
  }

  const std::size_t capacity = std::size_t(options.rateHz) * options.seconds + 16;
  std::vector<std::unique_ptr<SendLog>> logs;
  for (int i = 0; i < kPhones; ++i) logs.push_back(std::make_unique<SendLog>(capacity));

  std::atomic<bool> stopReceiving{false};
  std::vector<std::thread> receivers;
  for (auto& emulator : emulators) {
    receivers.emplace_back([&, e = emulator.get()] {
      if (options.realtimePeers) peerToRealtime();
      e->receiveUntil(stopReceiving, *logs[e->phoneNumber() - 1]);
    });
  }

  result.loadBefore = loadAverage();
  const CpuTimes before = room.serverCpu();
  const CpuTimes programBefore = room.programCpu ? room.programCpu() : CpuTimes{};
  const std::int64_t waitBefore = room.serverRunQueueWaitNs ? room.serverRunQueueWaitNs() : 0;
  const std::int64_t period = 1'000'000'000 / options.rateHz;
  const std::int64_t start = monotonicNs() + 20'000'000;
  const std::int64_t stop = start + std::int64_t(options.seconds) * 1'000'000'000;
  std::vector<std::thread> senders;
  for (int i = 0; i < kPhones; ++i) {
    // Phones are not in step: their ticks are spread over the period.
    senders.emplace_back([&, i] {
      if (options.realtimePeers) peerToRealtime();
      phones[i]->stream(room.phonePort, options.rateHz, start + period * i / kPhones, stop, *logs[i]);
    });
  }
  for (auto& sender : senders) sender.join();
  // What is still in flight gets a moment to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const CpuTimes after = room.serverCpu();
  if (room.serverRunQueueWaitNs) result.runQueueWaitNs = room.serverRunQueueWaitNs() - waitBefore;
  if (room.programCpu) {
    const CpuTimes programAfter = room.programCpu();
    result.programCpu = CpuTimes{programAfter.userUs - programBefore.userUs, programAfter.systemUs - programBefore.systemUs};
  }
  result.loadAfter = loadAverage();
  stopReceiving.store(true, std::memory_order_release);
  for (auto& receiver : receivers) receiver.join();

  result.drops = kernelDrops(room.phonePort);
  result.streamSeconds = double(stop - start) / 1e9;
  result.startNs = start;
  std::uint32_t worstSlowNs = 0;
  for (std::size_t e = 0; e < emulators.size(); ++e) {
    const EmulatorTally& tally = emulators[e]->tally();
    const SendLog& log = *logs[emulators[e]->phoneNumber() - 1];
    for (std::size_t k = 0; k < tally.latenciesNs.size(); ++k) {
      if (tally.latenciesNs[k] < kTargetWorstUs * 1000) continue;
      const std::int64_t sentAt = log.sentAtNs(tally.sequences[k]);
      auto& slow = result.slow;
      slow.firstSentNs = slow.count == 0 ? sentAt : std::min(slow.firstSentNs, sentAt);
      slow.lastSentNs = std::max(slow.lastSentNs, sentAt);
      if (tally.latenciesNs[k] > worstSlowNs) {
        worstSlowNs = tally.latenciesNs[k];
        slow.worstSentNs = sentAt;
      }
      ++slow.count;
      slow.phones |= 1u << (emulators[e]->phoneNumber() - 1);
      slow.emulators |= 1u << e;
    }
  }
  result.cpu = {after.userUs - before.userUs, after.systemUs - before.systemUs};
  for (int i = 0; i < kPhones; ++i) {
    result.sent += logs[i]->sentCount();
    result.skippedTicks += phones[i]->skippedTicks();
    std::vector<bool> reached(capacity + 1, false);
    for (const auto& emulator : emulators) {
      if (emulator->phoneNumber() != i + 1) continue;
      const EmulatorTally& tally = emulator->tally();
      result.worstReadNs = std::max(result.worstReadNs, tally.worstReadNs);
      result.expectedDeliveries += logs[i]->sentCount();
      result.deliveries += tally.distinctFrames;
      result.emulatorFrameRates.push_back(double(tally.distinctFrames) / result.streamSeconds);
      result.emulatorSuppliedRates.push_back(suppliedRate(*logs[i], options.shaping, result.streamSeconds));
      result.duplicates += tally.duplicates;
      result.foreign += tally.foreign;
      result.latenciesNs.insert(result.latenciesNs.end(), tally.latenciesNs.begin(), tally.latenciesNs.end());
      // A phone's first second holds its pairing: the route reaches the frame path as it is acked,
      // and frames from a port the route does not name yet are relayed by the frame path while
      // the control side learns the port. The steady figures leave that first second out.
      for (std::size_t k = 0; k < tally.sequences.size(); ++k) {
        if (tally.sequences[k] > std::uint32_t(options.rateHz)) {
          result.steadyLatenciesNs.push_back(tally.latenciesNs[k]);
        } else {
          result.startWorstNs = std::max(result.startWorstNs, tally.latenciesNs[k]);
        }
      }
      for (std::size_t s = 0; s < tally.seen.size(); ++s) reached[s] = reached[s] || tally.seen[s];
    }
    result.delivered += std::count(reached.begin(), reached.end(), true);
  }
  return result;
}

double percentileUs(std::vector<std::uint32_t>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto index = std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * double(sorted.size())));
  return sorted[index] / 1000.0;
}

// The figures the headline compares.
struct Figures {
  double cpuPerFrameUs = 0;
  double programCpuPerFrameUs = 0;  // 0 when not measured
  double p99Us = 0;
  double p999Us = 0;
  double worstUs = 0;  // of every frame, each phone's first second included
  double lostFraction = 0;
  bool met = false;  // this run's own targets: p99, worst frame, loss, no misrouted frame
  bool sound = false;  // the run measured what a smoke run checks: steady frames, at most a tenth lost
};

// The p99 target of a run: a busy window, a running program's live window beside busy cores, or a
// quiet machine.
double targetP99Us(const Options& options) {
  if (options.programPid) return options.busyCores == 0 ? kTargetP99IdleUs : kTargetP99BusyUs;
  return options.window == Window::busy ? kTargetP99BusyUs : kTargetP99IdleUs;
}

Figures report(const Options& options, bool floor, RunResult& r) {
  std::sort(r.latenciesNs.begin(), r.latenciesNs.end());
  std::sort(r.steadyLatenciesNs.begin(), r.steadyLatenciesNs.end());
  const double cpuUs = double(r.cpu.userUs + r.cpu.systemUs);
  const double cpuPerFrame = r.sent ? cpuUs / double(r.sent) : 0;
  const double p50 = percentileUs(r.latenciesNs, 0.50);
  const double p99All = percentileUs(r.latenciesNs, 0.99);
  const double p99 = percentileUs(r.steadyLatenciesNs, 0.99);
  const std::uint64_t lost = r.expectedDeliveries - r.deliveries;
  std::printf("%s: %d phones x %d Hz, %d emulators per slot, %.1f s; %u CPUs, load average %s -> %s\n",
              floor ? (*options.floorApart ? "plain relay in its own process (floor)" : "plain relay on a thread here (floor)")
              : options.programPid ? "running program's room" : "room load", kPhones, options.rateHz, options.emulatorsPerSlot,
              r.streamSeconds, static_cast<unsigned>(std::thread::hardware_concurrency()), r.loadBefore.c_str(),
              r.loadAfter.c_str());
  std::printf("  frames sent      %llu (%.0f/s; %llu phone ticks skipped by the scheduler)\n",
              static_cast<unsigned long long>(r.sent), double(r.sent) / r.streamSeconds,
              static_cast<unsigned long long>(r.skippedTicks));
  std::printf("  frames handled   %llu (%.0f/s), emulator deliveries %llu of %llu\n",
              static_cast<unsigned long long>(r.delivered), double(r.delivered) / r.streamSeconds,
              static_cast<unsigned long long>(r.deliveries), static_cast<unsigned long long>(r.expectedDeliveries));
  std::printf("  frames lost      %llu deliveries (%llu repeated on renewal, %llu misrouted)\n",
              static_cast<unsigned long long>(lost), static_cast<unsigned long long>(r.duplicates),
              static_cast<unsigned long long>(r.foreign));
  std::printf("  kernel drops     %llu at the phones' port, %llu at other sockets (full receive buffers)\n",
              static_cast<unsigned long long>(r.drops.atPort), static_cast<unsigned long long>(r.drops.elsewhere));
  const double targetP99 = targetP99Us(options);
  const double lostFraction = r.expectedDeliveries ? double(lost) / double(r.expectedDeliveries) : 0;
  std::printf("  serving CPU      %.1f ms user + %.1f ms system = %.2f us per pad frame (%s)\n",
              r.cpu.userUs / 1000.0, r.cpu.systemUs / 1000.0, cpuPerFrame,
              floor ? "the relay's thread" : "the room's network thread");
  double programCpuPerFrame = 0;
  if (r.programCpu) {
    programCpuPerFrame = r.sent ? double(r.programCpu->userUs + r.programCpu->systemUs) / double(r.sent) : 0;
    std::printf("  program CPU      %.1f ms user + %.1f ms system = %.2f us per pad frame (%s)\n",
                r.programCpu->userUs / 1000.0, r.programCpu->systemUs / 1000.0, programCpuPerFrame,
                "the whole process: every thread and child process");
  }
  if (r.runQueueWaitNs) {
    std::printf("  run-queue wait   %.1f ms in all, %.2f us per pad frame (%s waiting for a processor)\n",
                double(*r.runQueueWaitNs) / 1e6, r.sent ? double(*r.runQueueWaitNs) / 1e3 / double(r.sent) : 0.0,
                floor ? "the relay's thread" : "the room's network thread");
  }
  std::printf("  latency          p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us (every frame)\n", p50, p99All,
              percentileUs(r.latenciesNs, 0.999), r.latenciesNs.empty() ? 0.0 : r.latenciesNs.back() / 1000.0);
  std::printf("  steady latency   p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us after each phone's first second "
              "(target p99 < %.0f); worst in a first second %.1f us\n",
              percentileUs(r.steadyLatenciesNs, 0.50), p99, percentileUs(r.steadyLatenciesNs, 0.999),
              r.steadyLatenciesNs.empty() ? 0.0 : r.steadyLatenciesNs.back() / 1000.0, targetP99,
              r.startWorstNs / 1000.0);
  std::printf("  read late        worst frame as the emulators' threads read it %.1f us (their own wait for a processor "
              "included; not judged)\n",
              r.worstReadNs / 1000.0);
  if (r.slow.count > 0) {
    std::printf("  frames > %.0f ms    %llu (from %d of %d phones, to %d of %zu emulators), sent from %.3f to %.3f s "
                "into the leg; the worst sent at %.3f s (monotonic %.6f s)\n",
                kTargetWorstUs / 1000, static_cast<unsigned long long>(r.slow.count), std::popcount(r.slow.phones),
                kPhones, std::popcount(r.slow.emulators), std::size_t(kPhones) * options.emulatorsPerSlot,
                double(r.slow.firstSentNs - r.startNs) / 1e9, double(r.slow.lastSentNs - r.startNs) / 1e9,
                double(r.slow.worstSentNs - r.startNs) / 1e9, double(r.slow.worstSentNs) / 1e9);
  }
  // The worst frame counts every frame, a phone's first ones too (a player feels those as well).
  const double worst = r.latenciesNs.empty() ? 0.0 : r.latenciesNs.back() / 1000.0;
  // A run without a steady frame measured nothing to judge: it never meets its targets.
  const bool measured = !r.steadyLatenciesNs.empty();
  const bool met = measured && p99 < targetP99 && worst < kTargetWorstUs && lostFraction < kTargetLostFraction &&
                   r.foreign == 0;
  const bool sound = measured && lostFraction <= kSmokeLostFraction;
  if (!measured) std::printf("  no steady frame  no frame arrived after a phone's first second: nothing to judge\n");
  std::printf("  targets          %.3f %% lost (target < %.1f %%), steady p99 %.1f us (< %.0f), worst frame %.1f us "
              "(< %.0f, every frame): %s\n",
              lostFraction * 100, kTargetLostFraction * 100, p99, targetP99, worst, kTargetWorstUs, met ? "met" : "MISSED");
  std::fflush(stdout);
  return {cpuPerFrame, programCpuPerFrame, p99, percentileUs(r.steadyLatenciesNs, 0.999), worst, lostFraction, met,
          sound};
}

// The floor in a process of its own: this program started again with --serve-floor, which binds
// the relay, writes its two ports on a line and serves until its input closes.
std::optional<RunResult> runFloorApart(const Options& options) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::nullopt;
  gchar* argv[] = {self, const_cast<gchar*>(kServeFloorFlag), nullptr};
  GPid child = 0;
  int input = -1, output = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &input,
                                &output, nullptr, &error)) {
    std::fprintf(stderr, "bench_room_load: cannot start the plain relay: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  FILE* ports = fdopen(output, "r");
  unsigned phonePort = 0, relayPort = 0;
  const bool bound = ports && std::fscanf(ports, "%u %u", &phonePort, &relayPort) == 2;
  std::optional<RunResult> result;
  if (!bound) {
    std::fprintf(stderr, "bench_room_load: the plain relay could not bind its sockets\n");
  } else {
    const Target target{std::nullopt, static_cast<std::uint16_t>(phonePort), static_cast<std::uint16_t>(relayPort),
                        [child] { return namedThreadCpu(kFloorThreadName, child); },
                        [child] { return processTreeCpu(child); },
                        [child] { return namedThreadRunQueueWaitNs(kFloorThreadName, child); }};
    result.emplace();
    serveMainLoopWhile(options, [&] { *result = runLoad(options, target); });
  }
  close(input);  // the relay's cue to stop
  if (ports) std::fclose(ports);
  waitpid(child, nullptr, 0);
  g_spawn_close_pid(child);
  return result;
}

std::optional<RunResult> runFloor(const Options& options) {
  if (*options.floorApart) return runFloorApart(options);
  auto relay = FloorRelay::bind();
  if (!relay) {
    std::fprintf(stderr, "bench_room_load: the plain relay could not bind its sockets\n");
    return std::nullopt;
  }
  const Target target{std::nullopt, relay->phonePort(), relay->baseRelayPort(), [&] { return relay->sampleCpu(); }, {}, {}};
  RunResult result;
  std::thread server([&] { relay->run(); });
  serveMainLoopWhile(options, [&] {
    result = runLoad(options, target);
    relay->stop();
  });
  server.join();
  return result;
}

// The child's side of runFloorApart.
int serveFloor() {
  auto relay = FloorRelay::bind();
  if (!relay) return 1;
  pthread_setname_np(pthread_self(), kFloorThreadName);
  std::printf("%u %u\n", unsigned(relay->phonePort()), unsigned(relay->baseRelayPort()));
  std::fflush(stdout);
  std::thread watch([&] {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    relay->stop();
  });
  relay->run();
  watch.join();
  return 0;
}

std::optional<RunResult> runRoom(const Options& options) {
  engine::EngineMessenger messenger;
  NativeBridgeService bridge(&messenger);
  SystemClock clock;
  GlibTimerScheduler timers;
  SecondScreenService secondScreen(bridge, clock, timers);
  NetworkInterfaceService interfaces(
      [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"lo", "127.0.0.1", true}}); },
      [] { return std::optional<std::string>("bench-host"); });
  testing::TempDir dir("kestrune-room-bench-");
  auto store = StateStore::open(dir.path().string());
  if (!store) {
    std::fprintf(stderr, "bench_room_load: cannot open a settings store\n");
    return std::nullopt;
  }
  std::random_device device;
  const int base = std::uniform_int_distribution<int>(20000, 60000)(device);
  // Virtual gamepads off: the frames go to emulators only.
  store->write(PairingRoomService::kSettingsKey,
               nlohmann::json{{"roomPort", base - 1}, {"baseRelayPort", base}, {"isVirtualGamepadEnabled", false}});

  PairingRoomPlatform platform;
  platform.clock = &clock;
  platform.timers = &timers;
  platform.store = store;
  PairingRoomService room(interfaces, bridge, secondScreen, platform);
  room.setPadShaping(options.shaping);
  const auto snapshot = room.initializeRoom();
  if (!snapshot.session || room.boundRoomPort() == 0 || snapshot.openRelayPorts.empty()) {
    std::fprintf(stderr, "bench_room_load: the room could not bind its sockets\n");
    return std::nullopt;
  }
  const Target target{*snapshot.session, static_cast<std::uint16_t>(room.boundRoomPort()),
                      static_cast<std::uint16_t>(snapshot.baseRelayPort),
                      [] { return namedThreadCpu(RoomNetworkThread::kThreadName); }, {}, {}};
  RunResult result;
  serveMainLoopWhile(options, [&] { result = runLoad(options, target); });
  return result;
}

// The room of a running desktop program, found through its pairing code as a phone finds it.
std::optional<RunResult> runProgram(const Options& options) {
  const auto session = testing::openPairingUri(options.pairingUri);
  if (!session || session->p <= 0) {
    std::fprintf(stderr, "bench_room_load: the pairing URI does not open\n");
    return std::nullopt;
  }
  const int pid = options.programPid;
  const Target target{*session, static_cast<std::uint16_t>(session->p), static_cast<std::uint16_t>(options.relayPort),
                      [pid] { return namedThreadCpu(RoomNetworkThread::kThreadName, pid); },
                      [pid] { return processTreeCpu(pid); },
                      [pid] { return namedThreadRunQueueWaitNs(RoomNetworkThread::kThreadName, pid); }};
  RunResult result;
  serveMainLoopWhile(options, [&] { result = runLoad(options, target); });
  return result;
}

// One side's figures of one round, or nothing when the run failed (the reason is printed).
std::optional<Figures> serve(const Options& options, bool floor) {
  auto result = floor ? runFloor(options) : options.programPid ? runProgram(options) : runRoom(options);
  if (!result) return std::nullopt;
  if (!result->error.empty()) {
    std::fprintf(stderr, "bench_room_load: %s\n", result->error.c_str());
    return std::nullopt;
  }
  return report(options, floor, *result);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every setting off its default; the DSU stream event-driven unless `rate` says otherwise.
PadShaping changedSettings(DsuBroadcastRateMode rate) {
  DsuSettingsChanges changes;
  changes.gyroEnabled = false;
  changes.accelEnabled = false;
  changes.gyroSensitivity = 2.0;
  changes.gyroDeadzone = 1.0;
  changes.invertGyroPitch = true;
  changes.invertGyroYaw = true;
  changes.invertGyroRoll = true;
  changes.rotateGyroInPortrait = true;
  changes.leftStickDeadzone = 0.2;
  changes.rightStickDeadzone = 0.2;
  changes.triggerDeadzone = 0.1;
  changes.reportRealBattery = false;
  changes.rumbleEnabled = false;
  changes.rumbleStrength = 0.5;
  changes.broadcastRateMode = rate;
  return PadShaping::of(DsuSettings::defaults().copyWith(changes));
}

// --settings: the defaults, the changed settings and the 60 Hz rate take turns in every round.
int runSettings(Options options) {
  std::vector<double> defaultP99, changedP99;
  std::uint64_t changedLost = 0;
  double slowest = 1e9, fastest = 0;
  double rateGap = 0;  // the most an emulator's frames a second differed from what its phone supplied
  for (int round = 1; round <= options.rounds; ++round) {
    std::printf("== round %d of %d\n", round, options.rounds);
    std::printf("-- default settings\n");
    options.shaping = PadShaping::of(DsuSettings::defaults());
    auto defaults = runRoom(options);
    if (!defaults || !defaults->error.empty()) return 1;
    const Figures defaultFigures = report(options, false, *defaults);
    std::printf("-- every setting off its default, event-driven\n");
    options.shaping = changedSettings(DsuBroadcastRateMode::eventDriven);
    auto changed = runRoom(options);
    if (!changed || !changed->error.empty()) return 1;
    const Figures changedFigures = report(options, false, *changed);
    std::printf("-- every setting off its default, 60 Hz\n");
    options.shaping = changedSettings(DsuBroadcastRateMode::hz60);
    auto limited = runRoom(options);
    if (!limited || !limited->error.empty()) return 1;
    const auto& rates = limited->emulatorFrameRates;
    const auto& supplied = limited->emulatorSuppliedRates;
    if (rates.empty() || rates.size() != supplied.size()) return 1;
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    double worstGap = 0;
    for (std::size_t e = 0; e < rates.size(); ++e) worstGap = std::max(worstGap, std::abs(rates[e] - supplied[e]));
    std::printf("  frames sent      %llu (%.0f/s; %llu phone ticks skipped by the scheduler)\n",
                static_cast<unsigned long long>(limited->sent), double(limited->sent) / limited->streamSeconds,
                static_cast<unsigned long long>(limited->skippedTicks));
    std::printf("  60 Hz            each emulator got %.1f to %.1f frames a second from its slot (target %.0f +- %.0f); "
                "its phone's sends held to 60 Hz give %.1f to %.1f, at most %.1f from what it got\n",
                *low, *high, kTargetRateHz, kTargetRateToleranceHz, *std::min_element(supplied.begin(), supplied.end()),
                *std::max_element(supplied.begin(), supplied.end()), worstGap);
    rateGap = std::max(rateGap, worstGap);
    defaultP99.push_back(defaultFigures.p99Us);
    changedP99.push_back(changedFigures.p99Us);
    changedLost += changed->expectedDeliveries - changed->deliveries;
    slowest = std::min(slowest, *low);
    fastest = std::max(fastest, *high);
    std::printf("ROUND %d changed/default settings: steady p99 %.1f / %.1f us, lost %llu / %llu; 60 Hz: %.1f to %.1f "
                "frames a second\n",
                round, changedFigures.p99Us, defaultFigures.p99Us,
                static_cast<unsigned long long>(changed->expectedDeliveries - changed->deliveries),
                static_cast<unsigned long long>(defaults->expectedDeliveries - defaults->deliveries), *low, *high);
    std::fflush(stdout);
  }
  const double defaultMedian = median(defaultP99), changedMedian = median(changedP99);
  const double ratio = defaultMedian > 0 ? changedMedian / defaultMedian : 0;
  // At most 65 a second always; at least 55 unless the phone itself sent fewer new states (the
  // machine left its thread without a processor): then what the room sent is held to what it got.
  const bool rateMet = fastest <= kTargetRateHz + kTargetRateToleranceHz &&
                       (slowest >= kTargetRateHz - kTargetRateToleranceHz || rateGap <= kTargetRateToleranceHz);
  const bool met = changedLost == 0 && ratio <= kTargetSettingsP99Ratio && rateMet;
  std::printf("\nHEADLINE settings, medians of %d rounds: every setting off its default: steady p99 %.1f us against "
              "the defaults' %.1f us (%.3fx, target <= %.2fx), %llu frames lost (target 0); at 60 Hz each emulator got "
              "%.1f to %.1f frames a second (target %.0f +- %.0f; at most %.1f from what its phone supplied): %s\n",
              options.rounds, changedMedian, defaultMedian, ratio, kTargetSettingsP99Ratio,
              static_cast<unsigned long long>(changedLost), slowest, fastest, kTargetRateHz, kTargetRateToleranceHz,
              rateGap, met ? "met" : "MISSED");
  if (options.smoke) {
    std::printf("SMOKE: every run completed; targets %s but not judged in a smoke run\n", met ? "met" : "missed");
    return 0;
  }
  return met ? 0 : 1;
}

// The exit status: 0 when the targets were met (or, in a smoke run, when every run completed), 1 when
// one was missed or a run failed.
int run(const Options& options) {
  if (options.settings) return runSettings(options);
  std::vector<double> roomCpu, floorCpu, roomProgramCpu, floorProgramCpu, roomP99, floorP99, roomP999, floorP999,
      roomWorst, floorWorst, roomLost;
  int roomRoundsMet = 0, floorRoundsMet = 0;
  int roomRunsUnsound = 0;  // a smoke run fails on these: the room measured no steady frame or lost a tenth
  for (int round = 1; round <= options.rounds; ++round) {
    std::printf("== round %d of %d\n", round, options.rounds);
    std::optional<Figures> floor, room;
    if (options.floor && !(floor = serve(options, true))) return 1;
    if (options.room && !(room = serve(options, false))) return 1;
    if (floor) {
      floorCpu.push_back(floor->cpuPerFrameUs);
      floorProgramCpu.push_back(floor->programCpuPerFrameUs);
      floorP99.push_back(floor->p99Us);
      floorP999.push_back(floor->p999Us);
      floorWorst.push_back(floor->worstUs);
      floorRoundsMet += floor->met;
    }
    if (room) {
      roomCpu.push_back(room->cpuPerFrameUs);
      roomProgramCpu.push_back(room->programCpuPerFrameUs);
      roomP99.push_back(room->p99Us);
      roomP999.push_back(room->p999Us);
      roomWorst.push_back(room->worstUs);
      roomLost.push_back(room->lostFraction);
      roomRoundsMet += room->met;
      roomRunsUnsound += !room->sound;
    }
    if (floor && room) {
      std::printf("ROUND %d room/floor: p99 %.1f / %.1f us, p99.9 %.1f / %.1f us (%.2fx), worst %.1f / %.1f us; "
                  "round targets (p99 < %.0f us, worst < %.0f us, < %.1f %% lost): room %s, floor %s\n",
                  round, room->p99Us, floor->p99Us, room->p999Us, floor->p999Us,
                  floor->p999Us > 0 ? room->p999Us / floor->p999Us : 0.0, room->worstUs, floor->worstUs,
                  targetP99Us(options), kTargetWorstUs, kTargetLostFraction * 100, room->met ? "met" : "MISSED",
                  floor->met ? "met" : "MISSED");
      std::fflush(stdout);
    }
  }
  const auto verdict = [&](bool met) {
    if (options.smoke) {
      // The targets are not judged on a small shared machine, but a room that delivered no steady
      // frame or lost more than a tenth of them is broken, not slow.
      if (roomRunsUnsound > 0) {
        std::printf("SMOKE: FAILED: in %d of %d rounds the room measured no steady frame or lost over %.0f %% of its "
                    "deliveries\n",
                    roomRunsUnsound, options.rounds, kSmokeLostFraction * 100);
        return 1;
      }
      std::printf("SMOKE: every run completed; targets %s but not judged in a smoke run\n", met ? "met" : "missed");
      return 0;
    }
    return met ? 0 : 1;
  };
  if (roomP99.empty() || floorP99.empty()) {
    // One side alone: its own targets in every round.
    const int met = options.room ? roomRoundsMet : floorRoundsMet;
    std::printf("\nHEADLINE %s alone: round targets met in %d of %d rounds: %s\n", options.room ? "room" : "floor", met,
                options.rounds, met == options.rounds ? "met" : "MISSED");
    return verdict(met == options.rounds);
  }
  // The ratios are those of the medians printed beside them.
  const double roomCpuMedian = median(roomCpu), floorCpuMedian = median(floorCpu);
  const double roomP99Median = median(roomP99), floorP99Median = median(floorP99);
  const double lostMedian = median(roomLost);
  const double cpuRatio = floorCpuMedian > 0 ? roomCpuMedian / floorCpuMedian : 0;
  const double p99Ratio = floorP99Median > 0 ? roomP99Median / floorP99Median : 0;
  const double targetP99 = targetP99Us(options);
  // The room is held to what the machine allows: it meets the round targets in at least as many
  // rounds as the plain relay at the same priority on the same machine.
  const bool roundsMet = roomRoundsMet >= floorRoundsMet;
  const bool met = p99Ratio <= kTargetP99Ratio && roomP99Median < targetP99 && lostMedian < kTargetLostFraction && roundsMet;
  const char* window = options.programPid                 ? "its own"
                       : options.window == Window::busy ? "a busy"
                       : options.window == Window::idle ? "an idle"
                                                        : "no";
  std::printf("\nHEADLINE %sroom/floor beside %s window, medians of %d rounds: steady p99 %.2fx (room %.1f us, floor %.1f us), "
              "p99.9 room %.1f us, floor %.1f us, worst frame room %.1f us (worst round %.1f us), floor %.1f us, "
              "CPU per frame %.2fx (room %.2f us, floor %.2f us)",
              options.programPid ? "running program's " : "", window, options.rounds, p99Ratio, roomP99Median, floorP99Median,
              median(roomP999), median(floorP999), median(roomWorst), *std::max_element(roomWorst.begin(), roomWorst.end()),
              median(floorWorst), cpuRatio, roomCpuMedian, floorCpuMedian);
  if (options.programPid) {
    const double programRatio = median(floorProgramCpu) > 0 ? median(roomProgramCpu) / median(floorProgramCpu) : 0;
    std::printf(", whole program %.2fx (program %.2f us, relay process %.2f us, every thread and child)", programRatio,
                median(roomProgramCpu), median(floorProgramCpu));
  }
  std::printf(", room lost %.3f %%; round targets (p99 < %.0f us, worst frame < %.0f us, < %.1f %% lost) met by the room "
              "in %d of %d rounds, by the floor in %d; targets (room p99 < %.0f us and <= %.1fx the floor's, < %.1f %% lost, "
              "round targets met in at least as many rounds as the floor): %s\n",
              lostMedian * 100, targetP99, kTargetWorstUs, kTargetLostFraction * 100, roomRoundsMet, options.rounds,
              floorRoundsMet, targetP99, kTargetP99Ratio, kTargetLostFraction * 100, met ? "met" : "MISSED");
  return verdict(met);
}

}  // namespace
}  // namespace kestrune::room_bench

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kestrune::room_bench::kServeFloorFlag) {
    return kestrune::room_bench::serveFloor();
  }
  const auto options = kestrune::room_bench::parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: bench_room_load [--seconds 1..120] [--rate 1..5000] [--emulators-per-slot 1..4] "
                 "[--rounds 1..20] [--window busy|idle|none] [--floor | --room]\n"
                 "                       [--program PID --pairing-uri URI [--relay-port N] [--busy-cores N]]\n"
                 "                       [--floor-process apart|here] [--peers realtime|normal] [--smoke] [--settings]\n");
    return 2;
  }
  if (options->window != kestrune::room_bench::Window::none && !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_room_load: no display for the window (use scripts/with_xvfb.sh or --window none)\n");
    return 2;
  }
  if (const char* inNamespace = std::getenv("KESTRUNE_IN_NETNS"); !inNamespace || std::string(inNamespace) != "1") {
    std::fprintf(stderr, "bench_room_load: not in a loopback-only namespace (use scripts/in_netns.sh)\n");
  }
  return kestrune::room_bench::run(*options);
}
