// The second screen's delivered frame rate in the shipped program, as a phone sees it. Runs beside
// the release bundle (bench/second_screen/real_program.sh starts both) and does what a user and a
// phone do: reads the pairing code off the screen, pairs a phone and joins, starts a window whose
// picture changes about 110 times a second (bench_second_screen_source), opens "2nd Screen",
// shares that window and picks "Smooth 60 FPS" there, lets the phone open its viewer, and counts
// the whole frames (every fragment of a frame id arrived) that reach the phone each second. Then
// the phone asks for "balanced30Fps" itself, and the next source size is shared the same way.
//
//   bench_second_screen_rate --program PID --source PATH [--sizes 1280x720,1920x1080]
//                            [--seconds 10] [--settle 3] [--rate 110] [--dialog closed|open] [--log FILE]
//                            [--smooth-only] [--smoke]
//
// --dialog open keeps the "Second Screen" dialog (and so the desktop preview) open while it
// measures; by default the user closes it after sharing. Per measurement it prints the frames per
// second over the whole time and the slowest and fastest single second, the gaps between frames,
// the frame size, frames that arrived incomplete, the source's own change rate, the CPU time of
// the program's main thread, its capture thread and its sending thread, and the machine's load
// average. Smooth 60 has targets: every second at least 58 whole frames, and the program's main (UI)
// thread under 2 ms of CPU per frame delivered; the program exits with 1 when a measurement misses
// them. --smooth-only leaves out the Balanced 30 measurements; --smoke runs as usual but exits 0
// whatever the figures (CI checks that the benchmark still runs).
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "core/src/second_screen/ktkv_packet_codec.h"
#include "tests/journeys/journey_support.h"

namespace kestrune::journeys {
namespace {

using Clock = std::chrono::steady_clock;
using Predicate = std::function<bool(const Node&)>;

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}
// CLOCK_MONOTONIC in µs, the time base the source program reports in.
int64_t monotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// ---- the phone ---------------------------------------------------------------------------------

// One frame that reached the phone whole.
struct WholeFrame {
  int64_t atUs;  // when its last fragment arrived
  uint32_t id;
  size_t bytes;
};

// A phone that pairs, joins, keeps streaming pad data, opens its viewer and reassembles the
// second screen's frames the way the phone's viewer does (by frame id; a frame is shown once
// every fragment of it arrived). Its receive buffer is large and a thread of its own drains it,
// so the phone's side is never what limits the rate.
class ViewerPhone {
 public:
  explicit ViewerPhone(uint32_t serverId) : serverId_(serverId) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int want = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want));
    socklen_t size = sizeof(receiveBuffer_);
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, &size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    reader_ = std::thread([this] { read(); });
  }
  ~ViewerPhone() {
    stop_ = true;
    if (stream_.joinable()) stream_.join();
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
  ViewerPhone(const ViewerPhone&) = delete;
  ViewerPhone& operator=(const ViewerPhone&) = delete;

  int receiveBuffer() const { return receiveBuffer_; }

  void send(std::span<const uint8_t> bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(roomPort_));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  void sendJson(nlohmann::json message) {
    message["k"] = session_.sec;
    message["seq"] = ++seq_;
    const std::string text = message.dump();
    send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  // The pair hello, then pad data every 200 ms (as the phone's DSU server streams it, so the room
  // keeps the slot), and the join.
  void pairAndJoin(const DsuPairingSession& session, const std::string& name) {
    session_ = session;
    roomPort_ = session.p;
    send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, serverId_, 0, port_));
    stream_ = std::thread([this] {
      uint32_t counter = 0;
      while (!stop_) {
        DsuPadState::Fields fields;
        fields.battery = 5;
        fields.connectionType = 2;
        fields.model = 2;
        send(DsuPacketBuilder::buildPadDataResponse(++counter, serverId_, 0, DsuPadState(fields)));
        for (int i = 0; i < 4 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    char id[32];
    std::snprintf(id, sizeof(id), "DSU-%08X", serverId_);
    sendJson({{"t", "join"}, {"id", id}, {"n", name}});
  }

  // The viewer opened (or kept open) with a profile by name, or the desktop's when empty.
  void view(const std::string& profile = {}) {
    nlohmann::json message = {{"t", "second_screen_ctrl"}, {"p", 1}, {"v", true}};
    if (!profile.empty()) message["qp"] = profile;
    sendJson(message);
  }

  // The newest "second_screen_state" the desktop sent.
  nlohmann::json lastState() {
    std::lock_guard lock(mutex_);
    return lastState_;
  }
  // The whole frames that arrived in [fromUs, toUs).
  std::vector<WholeFrame> framesBetween(int64_t fromUs, int64_t toUs) {
    std::lock_guard lock(mutex_);
    std::vector<WholeFrame> found;
    for (const WholeFrame& f : frames_) {
      if (f.atUs >= fromUs && f.atUs < toUs) found.push_back(f);
    }
    return found;
  }
  size_t wholeFrames() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  // Frames of which some fragments came but a newer frame was complete first.
  size_t incompleteFrames() {
    std::lock_guard lock(mutex_);
    return incomplete_;
  }

 private:
  struct Partial {
    std::vector<bool> have;
    int got = 0;
    size_t bytes = 0;
  };

  void read() {
    constexpr int kBatch = 64;
    std::vector<std::array<uint8_t, 2048>> buffers(kBatch);
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> vectors{};
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers[i].data(), buffers[i].size()};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int n = recvmmsg(fd_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) continue;
      const int64_t at = nowUs();
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) take(std::span<const uint8_t>(buffers[i].data(), messages[i].msg_len), at);
    }
  }

  void take(std::span<const uint8_t> datagram, int64_t at) {
    if (!datagram.empty() && datagram[0] == '{') {
      auto json = nlohmann::json::parse(datagram.begin(), datagram.end(), nullptr, false);
      if (json.is_object() && json.value("t", "") == "second_screen_state") lastState_ = json;
      return;
    }
    const auto fragment = KtkvPacketCodec::parseFragment(datagram);
    if (!fragment) return;
    // A frame sent again (a still picture is resent now and then) counts once.
    if (fragment->frameId <= lastWhole_) return;
    Partial& partial = partials_[fragment->frameId];
    if (partial.have.empty()) partial.have.assign(size_t(fragment->count), false);
    if (size_t(fragment->index) >= partial.have.size() || partial.have[size_t(fragment->index)]) return;
    partial.have[size_t(fragment->index)] = true;
    partial.bytes += fragment->payload.size();
    if (++partial.got < fragment->count) return;
    frames_.push_back({at, fragment->frameId, partial.bytes});
    lastWhole_ = fragment->frameId;
    // Older frames still missing fragments will never be shown.
    for (auto it = partials_.begin(); it != partials_.end() && it->first <= lastWhole_;) {
      if (it->first < lastWhole_) ++incomplete_;
      it = partials_.erase(it);
    }
  }

  uint32_t serverId_;
  int fd_ = -1;
  int receiveBuffer_ = 0;
  uint16_t port_ = 0;
  int roomPort_ = 0;
  int64_t seq_ = 0;
  DsuPairingSession session_;
  std::atomic<bool> stop_{false};
  std::thread reader_, stream_;
  std::mutex mutex_;
  std::map<uint32_t, Partial> partials_;
  uint32_t lastWhole_ = 0;
  size_t incomplete_ = 0;
  std::vector<WholeFrame> frames_;
  nlohmann::json lastState_;
};

// ---- the source window -------------------------------------------------------------------------

// bench_second_screen_source, with the counts it reports read on a thread.
class Source {
 public:
  Source(const std::string& program, int width, int height, int x, int y, double rate) {
    title_ = "Changing " + std::to_string(width) + "x" + std::to_string(height);
    const std::vector<std::string> arguments = {program,   "--size",     std::to_string(width) + "x" + std::to_string(height),
                                                "--rate",  std::to_string(rate), "--title", title_,
                                                "--position", std::to_string(x) + "," + std::to_string(y)};
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process_) {
      std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), error ? error->message : "?");
      if (error) g_error_free(error);
      return;
    }
    reader_ = std::thread([this] {
      GInputStream* out = g_subprocess_get_stdout_pipe(process_);
      GDataInputStream* lines = g_data_input_stream_new(out);
      while (gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr)) {
        unsigned long long frames = 0;
        long long at = 0;
        if (std::sscanf(line, "frames %llu %lld", &frames, &at) == 2) {
          std::lock_guard lock(mutex_);
          reports_.push_back({int64_t(at), frames});
        }
        g_free(line);
      }
      g_object_unref(lines);
    });
  }
  ~Source() { stop(); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool started() const { return process_ != nullptr; }
  const std::string& title() const { return title_; }
  void stop() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    if (reader_.joinable()) reader_.join();
    g_object_unref(process_);
    process_ = nullptr;
  }
  // The source's changes per second between two CLOCK_MONOTONIC times (from its reports).
  double rateBetween(int64_t fromUs, int64_t toUs) {
    std::lock_guard lock(mutex_);
    const std::pair<int64_t, uint64_t>* first = nullptr;
    const std::pair<int64_t, uint64_t>* last = nullptr;
    for (const auto& report : reports_) {
      if (report.first >= fromUs && !first) first = &report;
      if (report.first <= toUs) last = &report;
    }
    if (!first || !last || last->first <= first->first) return 0;
    return double(last->second - first->second) * 1e6 / double(last->first - first->first);
  }

 private:
  std::string title_;
  GSubprocess* process_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::pair<int64_t, uint64_t>> reports_;  // (µs, frames so far)
};

// ---- the program's threads ---------------------------------------------------------------------

// CPU time and time spent waiting for a CPU (ns, from schedstat) of the program's main thread, of
// its capture thread, of the capture's strip helpers and of the thread that sends the frames'
// fragments.
struct ProgramCpu {
  int64_t mainNs = 0, mainWaitNs = 0;
  int64_t allNs = 0;  // every thread's that runs now
  int64_t captureNs = 0, captureWaitNs = 0;
  bool captureFound = false;
  int64_t stripsNs = 0, stripsWaitNs = 0;  // the capture's strip helpers, together
  bool stripsFound = false;
  int64_t sendNs = 0, sendWaitNs = 0;
  bool sendFound = false;
};

ProgramCpu programCpu(int pid) {
  ProgramCpu cpu;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  GDir* dir = g_dir_open(tasks.c_str(), 0, nullptr);
  if (!dir) return cpu;
  while (const char* tid = g_dir_read_name(dir)) {
    std::ifstream comm(tasks + "/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream stat(tasks + "/" + tid + "/schedstat");
    int64_t ns = 0, waitNs = 0;
    stat >> ns >> waitNs;
    cpu.allNs += ns;
    if (std::atoi(tid) == pid) {
      cpu.mainNs = ns;
      cpu.mainWaitNs = waitNs;
    } else if (name == "kestrune-frames") {
      cpu.captureNs += ns;
      cpu.captureWaitNs += waitNs;
      cpu.captureFound = true;
    } else if (name == "kestrune-strips") {
      cpu.stripsNs += ns;
      cpu.stripsWaitNs += waitNs;
      cpu.stripsFound = true;
    } else if (name == "kestrune-screen") {
      cpu.sendNs += ns;
      cpu.sendWaitNs += waitNs;
      cpu.sendFound = true;
    }
  }
  g_dir_close(dir);
  return cpu;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// ---- the user's side ---------------------------------------------------------------------------

class User {
 public:
  explicit User(int pid) : pid_(pid) {}

  std::optional<Node> find(const Predicate& match) {
    for (const Node& n : AccessibilityTree::showing(pid_)) {
      if (match(n)) return n;
    }
    return std::nullopt;
  }
  std::optional<Node> waitFor(const Predicate& match, int timeoutMs = 30000) {
    std::optional<Node> found;
    waitUntil([&] { return (found = find(match)).has_value(); }, timeoutMs);
    return found;
  }
  bool waitGone(const Predicate& match, int timeoutMs = 15000) {
    return waitUntil([&] { return !find(match).has_value(); }, timeoutMs);
  }
  bool clickText(const std::string& text, int timeoutMs = 30000) {
    auto node = waitFor(named(text), timeoutMs);
    if (node) click(node->box);
    return node.has_value();
  }
  // The dialog's own Close along its foot (not the title bar's, which ends the program).
  bool clickDialogsClose(const Rect& window, int timeoutMs = 30000) {
    auto node = waitFor(dialogsFootClose(window), timeoutMs);
    if (node) click(node->box);
    return node.has_value();
  }

  static Predicate named(const std::string& text) {
    return [text](const Node& n) { return n.name == text && n.box.width > 0 && n.box.height > 0; };
  }
  static Predicate nameStartsWith(const std::string& text) {
    return [text](const Node& n) { return n.name.rfind(text, 0) == 0 && n.box.width > 0 && n.box.height > 0; };
  }
  static Predicate described(const std::string& text) {
    return [text](const Node& n) { return n.description == text && n.box.width > 0 && n.box.height > 0; };
  }

  // The pairing code of the command center, read from the screen at its native size.
  std::optional<std::string> pairingUri(const std::string& workDir) {
    if (!waitFor(nameStartsWith("Player Slots"), 60000)) return std::nullopt;
    const std::string tooltip = catalogueText("en", "desktop.clickQrToEnlarge");
    std::optional<std::string> uri;
    waitUntil(
        [&] {
          auto code = waitFor(described(tooltip), 2000);
          if (!code) return false;
          const Rect crop{code->box.x - 8, code->box.y - 8, code->box.width + 16, code->box.height + 16};
          const std::string path = workDir + "/pairing-code.png";
          if (!screenshot(path, crop)) return false;
          for (const std::string& t : readQrCodes(path)) {
            if (t.rfind(std::string(DsuPairingQrCodec::kUriPrefix), 0) == 0) uri = t;
          }
          return uri.has_value();
        },
        30000);
    return uri;
  }

 private:
  int pid_;
};

// ---- the run -------------------------------------------------------------------------------------

struct Options {
  int pid = 0;
  std::string source;
  std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}};
  int seconds = 10;
  int settle = 3;
  double rate = 110;
  bool dialogOpen = false;
  bool smoothOnly = false;  // no Balanced 30 measurement after Smooth 60
  bool smoke = false;       // the targets are printed, not judged
  std::string log;
  std::string workDir = g_get_tmp_dir();
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size() - 1) + 0.5));
  return values[at];
}

// Lines of the program's log that say something about the stream's size steps.
void printNewLogLines(const std::string& log, size_t& seen) {
  if (log.empty()) return;
  std::ifstream in(log);
  std::string line;
  size_t index = 0;
  while (std::getline(in, line)) {
    if (index++ < seen) continue;
    if (line.find("reduction level") != std::string::npos || line.find("fragments") != std::string::npos) {
      std::printf("  program: %s\n", line.c_str());
    }
  }
  seen = index;
}

// What one measurement is judged by.
struct Measured {
  int slowestSecond = 0;       // whole frames in the slowest second
  double mainMsPerFrame = 0;   // the UI thread's CPU time per frame delivered
};

Measured measure(ViewerPhone& phone, Source& source, const Options& options, int pid, const std::string& label) {
  const std::string loadBefore = loadAverage();
  const size_t incompleteBefore = phone.incompleteFrames();
  const ProgramCpu cpuBefore = programCpu(pid);
  const int64_t from = nowUs();
  const int64_t fromMonotonic = monotonicUs();
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));  // the time being measured
  const int64_t to = from + int64_t(options.seconds) * 1'000'000;
  while (nowUs() < to + 20'000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const ProgramCpu cpuAfter = programCpu(pid);
  const double sourceRate = source.rateBetween(fromMonotonic, fromMonotonic + (to - from));
  const std::vector<WholeFrame> frames = phone.framesBetween(from, to);
  const size_t incomplete = phone.incompleteFrames() - incompleteBefore;

  std::vector<int> perSecond(size_t(options.seconds), 0);
  std::vector<double> gapsMs;
  double bytes = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    perSecond[size_t((frames[i].atUs - from) / 1'000'000)]++;
    bytes += double(frames[i].bytes);
    if (i > 0) gapsMs.push_back(double(frames[i].atUs - frames[i - 1].atUs) / 1000.0);
  }
  const auto [lo, hi] = std::minmax_element(perSecond.begin(), perSecond.end());
  const double fps = double(frames.size()) / options.seconds;
  std::string seconds;
  for (int n : perSecond) {
    if (!seconds.empty()) seconds += ' ';
    seconds += std::to_string(n);
  }
  std::printf("%s: %.1f frames/s over %d s (per second min %d, max %d: %s)\n", label.c_str(), fps, options.seconds, *lo,
              *hi, seconds.c_str());
  std::printf("  gaps between frames: p50 %.1f ms, p99 %.1f ms, max %.1f ms; %.0f KB per frame; %zu incomplete frames\n",
              percentile(gapsMs, 50), percentile(gapsMs, 99), gapsMs.empty() ? 0.0 : *std::max_element(gapsMs.begin(), gapsMs.end()),
              frames.empty() ? 0.0 : bytes / double(frames.size()) / 1024.0, incomplete);
  const double perSecond100 = 1e7 * options.seconds;  // ns over the run -> % of a core
  std::printf("  source %.1f changes/s; program main thread %.0f %% of a core (waited %.0f %% for one)", sourceRate,
              double(cpuAfter.mainNs - cpuBefore.mainNs) / perSecond100,
              double(cpuAfter.mainWaitNs - cpuBefore.mainWaitNs) / perSecond100);
  if (cpuAfter.captureFound && !frames.empty()) {
    std::printf(", capture thread %.1f ms per frame (%.0f %% of a core, waited %.0f %% for one)",
                double(cpuAfter.captureNs - cpuBefore.captureNs) / 1e6 / double(frames.size()),
                double(cpuAfter.captureNs - cpuBefore.captureNs) / perSecond100,
                double(cpuAfter.captureWaitNs - cpuBefore.captureWaitNs) / perSecond100);
  }
  if (cpuAfter.stripsFound && !frames.empty()) {
    std::printf(", strip helpers %.1f ms per frame together (waited %.0f %% of a core for one)",
                double(cpuAfter.stripsNs - cpuBefore.stripsNs) / 1e6 / double(frames.size()),
                double(cpuAfter.stripsWaitNs - cpuBefore.stripsWaitNs) / perSecond100);
  }
  if (cpuAfter.sendFound && !frames.empty()) {
    std::printf(", sending thread %.1f ms per frame (waited %.0f %% of a core for one)",
                double(cpuAfter.sendNs - cpuBefore.sendNs) / 1e6 / double(frames.size()),
                double(cpuAfter.sendWaitNs - cpuBefore.sendWaitNs) / perSecond100);
  }
  const double mainMsPerFrame =
      frames.empty() ? 1e9 : double(cpuAfter.mainNs - cpuBefore.mainNs) / 1e6 / double(frames.size());
  if (!frames.empty()) {
    std::printf(", main thread %.2f ms per frame, all threads %.1f ms per frame", mainMsPerFrame,
                double(cpuAfter.allNs - cpuBefore.allNs) / 1e6 / double(frames.size()));
  }
  std::printf("; load average %s -> %s\n", loadBefore.c_str(), loadAverage().c_str());
  std::fflush(stdout);
  return {*lo, mainMsPerFrame};
}

// Smooth 60's targets: every second at least 58 whole frames on the phone, and the UI thread at
// most 2 ms of CPU per frame (a frame passes the UI thread as a small message, never whole).
constexpr int kSmoothMinFramesPerSecond = 58;
constexpr double kMaxMainMsPerFrame = 2.0;

bool judgeSmooth(const Measured& m, const std::string& label) {
  const bool met = m.slowestSecond >= kSmoothMinFramesPerSecond && m.mainMsPerFrame < kMaxMainMsPerFrame;
  std::printf("  targets of %s (every second >= %d frames, main thread < %.1f ms per frame): slowest second %d, "
              "main thread %.2f ms per frame: %s\n",
              label.c_str(), kSmoothMinFramesPerSecond, kMaxMainMsPerFrame, m.slowestSecond, m.mainMsPerFrame,
              met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

bool parseSize(const std::string& text, std::pair<int, int>& size) {
  return std::sscanf(text.c_str(), "%dx%d", &size.first, &size.second) == 2 && size.first >= 64 && size.second >= 64;
}

// The exit status: 0 when every Smooth 60 measurement met its targets (or in a smoke run, when every
// measurement ran), 1 when one missed or the run could not go on.
int run(const Options& options) {
  int missed = 0;
  User user(options.pid);
  const auto uri = user.pairingUri(options.workDir);
  if (!uri) {
    std::fprintf(stderr, "second_screen_rate: no pairing code on the screen\n");
    return 1;
  }
  const auto session = kestrune::testing::openPairingUri(*uri);
  if (!session) {
    std::fprintf(stderr, "second_screen_rate: the pairing code does not open\n");
    return 1;
  }
  ViewerPhone phone(0x5C2EE601);
  phone.pairAndJoin(*session, "Viewer");
  if (!user.waitFor(User::named("Viewer"))) {
    std::fprintf(stderr, "second_screen_rate: the phone does not show in its card\n");
    return 1;
  }
  std::printf("second_screen_rate: phone paired as player 1, receive buffer %d KB; dialog %s while measuring\n",
              phone.receiveBuffer() / 1024, options.dialogOpen ? "open" : "closed");

  // Where the program's window is: the sources go beside it, wholly on the screen.
  const std::string programWindow = [&] {
    std::string ids = runTool({"xdotool", "search", "--all", "--pid", std::to_string(options.pid), "--name", "^Kestrune Desktop$"});
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
      if (!id.empty() && runTool({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos) return id;
    }
    return std::string();
  }();
  // The window manager puts it in the middle of the wide screen: the user moves it to the left
  // edge, so a full-HD source fits beside it, uncovered (a covered part would be read as the
  // program's own pixels).
  runTool({"xdotool", "windowmove", programWindow, "0", "0"});
  waitUntil([&] { return windowGeometry(programWindow).x < 20; }, 5000);
  const Rect window = windowGeometry(programWindow);
  const std::string root = runTool({"xwininfo", "-root"});
  const auto rootValue = [&](const std::string& label) {
    const size_t at = root.find(label);
    return at == std::string::npos ? 0 : std::atoi(root.c_str() + at + label.size());
  };
  const int screenWidth = rootValue("Width:");
  size_t logSeen = 0;
  printNewLogLines(options.log, logSeen);

  const std::string smooth = catalogueText("en", "secondScreen.qualitySmooth");
  const std::string idle = catalogueText("en", "secondScreen.statusIdle");
  bool viewing = false;
  for (const auto& [width, height] : options.sizes) {
    const int x = std::min(window.x + window.width + 20, std::max(0, screenWidth - width - 4));
    Source source(options.source, width, height, x, 40, options.rate);
    if (!source.started()) return 1;
    if (!waitUntil([&] {
          return !runTool({"xdotool", "search", "--onlyvisible", "--name", "^" + source.title() + "$"}).empty();
        })) {
      std::fprintf(stderr, "second_screen_rate: the source window does not show\n");
      return 1;
    }

    // The user shares it in the "Second Screen" dialog and picks "Smooth 60 FPS" there.
    auto button = user.waitFor(
        [&](const Node& n) { return n.name == "2nd Screen" && n.box.width > 0 && n.box.y > window.y + 80; });
    if (!button) {
      std::fprintf(stderr, "second_screen_rate: no \"2nd Screen\" button\n");
      return 1;
    }
    click(button->box);
    if (!user.waitFor(User::named(catalogueText("en", "secondScreen.title")))) {
      std::fprintf(stderr, "second_screen_rate: the dialog does not open\n");
      return 1;
    }
    // The dialog lists the windows again as it opens, and a click on a list being rebuilt is
    // lost: the user clicks again.
    bool shared = false;
    for (int attempt = 0; attempt < 5 && !shared; ++attempt) {
      if (!user.clickText(source.title())) break;
      shared = waitUntil([&] {
        const auto header = user.find([&](const Node& n) { return n.name.find(source.title() + " (") != std::string::npos; });
        return header.has_value() && !user.find(User::named(idle));
      }, 5000);
    }
    if (!shared) {
      std::fprintf(stderr, "second_screen_rate: %s is not shared\n", source.title().c_str());
      return 1;
    }
    if (!user.clickText(smooth) || !user.waitFor(User::nameStartsWith("Streaming (60 FPS"))) {
      std::fprintf(stderr, "second_screen_rate: \"%s\" does not take\n", smooth.c_str());
      return 1;
    }
    if (!viewing) {
      phone.view();  // the desktop's profile
      viewing = true;
    }
    if (!options.dialogOpen && !user.clickDialogsClose(window)) {
      std::fprintf(stderr, "second_screen_rate: the dialog does not close\n");
      return 1;
    }
    const size_t before = phone.wholeFrames();
    if (!waitUntil([&] { return phone.wholeFrames() > before + 10; })) {
      std::fprintf(stderr, "second_screen_rate: no frames reach the phone (%zu in all; the program %s)\n",
                   phone.wholeFrames(), ::kill(options.pid, 0) == 0 ? "runs" : "has ended");
      return 1;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::this_thread::sleep_for(std::chrono::seconds(options.settle));  // the stream settles before it is measured
    printNewLogLines(options.log, logSeen);
    const std::string smoothLabel = size + " \"" + smooth + "\" (chosen in the dialog)";
    const Measured smoothFigures = measure(phone, source, options, options.pid, smoothLabel);
    missed += judgeSmooth(smoothFigures, size + " Smooth 60") ? 0 : 1;
    printNewLogLines(options.log, logSeen);
    if (options.dialogOpen) {
      // What the user sees meanwhile (kept with KEEP_WORK=1).
      const std::string shot = options.workDir + "/dialog-" + size + ".png";
      if (screenshot(shot, windowGeometry(programWindow))) std::printf("  the window: %s\n", shot.c_str());
    }

    if (options.smoothOnly) {
      if (options.dialogOpen) user.clickDialogsClose(window);
      user.waitGone(User::named(catalogueText("en", "secondScreen.title")));
      source.stop();
      waitUntil([&] { return !phone.lastState().value("av", true); }, 10000);
      continue;
    }
    // The phone asks for the balanced profile itself.
    phone.view("balanced30Fps");
    if (!waitUntil([&] { return phone.lastState().value("qp", "") == "balanced30Fps"; }, 10000)) {
      std::fprintf(stderr, "second_screen_rate: the desktop does not take the phone's profile\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.settle));  // the stream settles before it is measured
    measure(phone, source, options, options.pid, size + " balanced30Fps (asked by the phone)");
    printNewLogLines(options.log, logSeen);

    if (options.dialogOpen) user.clickDialogsClose(window);
    user.waitGone(User::named(catalogueText("en", "secondScreen.title")));
    source.stop();  // the shared window closes; sharing ends with it
    waitUntil([&] { return !phone.lastState().value("av", true); }, 10000);
  }
  if (options.smoke) {
    std::printf("SMOKE: every measurement ran; %d of %zu Smooth 60 measurements missed their targets (not judged in a "
                "smoke run)\n", missed, options.sizes.size());
    return 0;
  }
  // "met in" counts the sizes that met, "MISSED in" those that missed.
  std::printf("HEADLINE Smooth 60 targets (every second >= %d frames, main thread < %.1f ms per frame): %s in %zu of %zu "
              "sizes\n", kSmoothMinFramesPerSecond, kMaxMainMsPerFrame, missed == 0 ? "met" : "MISSED",
              missed == 0 ? options.sizes.size() : size_t(missed), options.sizes.size());
  return missed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrune::journeys

int main(int argc, char** argv) {
  using kestrune::journeys::Options;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    if (flag == "--program" && ok) {
      options.pid = std::atoi(value);
    } else if (flag == "--source" && ok) {
      options.source = value;
    } else if (flag == "--sizes" && ok) {
      options.sizes.clear();
      std::istringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        std::pair<int, int> size;
        ok = ok && kestrune::journeys::parseSize(item, size);
        options.sizes.push_back(size);
      }
    } else if (flag == "--seconds" && ok) {
      options.seconds = std::max(1, std::atoi(value));
    } else if (flag == "--settle" && ok) {
      options.settle = std::max(0, std::atoi(value));
    } else if (flag == "--rate" && ok) {
      options.rate = std::atof(value);
    } else if (flag == "--dialog" && ok) {
      options.dialogOpen = std::string(value) == "open";
      ok = options.dialogOpen || std::string(value) == "closed";
    } else if (flag == "--smooth-only" || flag == "--smoke") {
      (flag == "--smoke" ? options.smoke : options.smoothOnly) = true;
      ok = true;
      --i;  // no value follows
    } else if (flag == "--log" && ok) {
      options.log = value;
    } else if (flag == "--work" && ok) {
      options.workDir = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr,
                   "usage: %s --program PID --source PATH [--sizes 1280x720,1920x1080] [--seconds 10] [--settle 3]\n"
                   "          [--rate 110] [--dialog closed|open] [--smooth-only] [--smoke] [--log FILE] [--work DIR]\n",
                   argv[0]);
      return 2;
    }
    ++i;
  }
  if (options.pid <= 0 || options.source.empty()) {
    std::fprintf(stderr, "%s: --program and --source are needed\n", argv[0]);
    return 2;
  }
  return kestrune::journeys::run(options);
}
