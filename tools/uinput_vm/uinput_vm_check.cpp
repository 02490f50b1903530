// Runs as /init's payload inside a virtual machine with the real uinput and evdev modules: mounts
// pads through the shipped back end and looks at them the way a game does, through
// /dev/input/eventN. Prints one line per check and a final result line; exits non-zero on failure.

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "linux/runner/linux_bridge/pad_persona_table.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"
#include "linux/runner/linux_bridge/virtual_keyboard.h"

namespace {

using kestrune_bridge::PadFrame;
using kestrune_bridge::UinputPadBackend;
using Rumble = std::tuple<int64_t, int64_t, int64_t>;

// Plain integers are enough: Check runs on the main thread, and the rumble callback never calls
// it.
int g_failures = 0;
int g_checks = 0;

// Records a result and carries on, so one failure does not hide later ones; callers return early
// themselves when the next steps have nothing to work on. Flushing each line keeps the results so
// far visible if a later step hangs.
void Check(bool ok, const std::string& what) {
  ++g_checks;
  if (!ok) ++g_failures;
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
}

// Polls every 5 ms until the condition holds or the limit passes. The condition is tried before
// the clock, so one that already holds costs no wait. Several callers let it store what it found
// in a captured variable, ignore the result here and check that variable afterwards.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The kernel packs these bitmaps into unsigned longs. With 64-bit words, code 304 is bit 48 of
// word 4 (4 * 64 + 48). A code beyond the bitmap counts as not set.
bool TestBit(const std::vector<unsigned long>& bits, unsigned n) {
  const unsigned per = sizeof(unsigned long) * 8;
  return n / per < bits.size() && ((bits[n / per] >> (n % per)) & 1UL) != 0;
}

// Asks for the codes a device supports for one event type; type 0 asks for the event types
// themselves. The size covers max itself: for 767 and 64-bit words, 767 / 64 + 1 = 12 words. If
// the ioctl fails the words stay zero, so the device appears to support nothing.
std::vector<unsigned long> Bits(int fd, unsigned type, unsigned max) {
  std::vector<unsigned long> bits(max / (sizeof(unsigned long) * 8) + 1);
  ioctl(fd, EVIOCGBIT(type, bits.size() * sizeof(unsigned long)), bits.data());
  return bits;
}

// Lists the codes in ascending order with max included, so expected lists must be in ascending
// order too.
std::vector<unsigned> SetBits(const std::vector<unsigned long>& bits, unsigned max) {
  std::vector<unsigned> out;
  for (unsigned i = 0; i <= max; ++i) {
    if (TestBit(bits, i)) out.push_back(i);
  }
  return out;
}

// The event node whose name and identity match, or "".
std::string FindEventNode(const std::string& name, uint16_t vendor, uint16_t product) {
  std::string found;
  DIR* dir = opendir("/dev/input");
  if (dir == nullptr) return found;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "event", 5) != 0) continue;
    const std::string path = std::string("/dev/input/") + e->d_name;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    // Zeroed, with one byte less offered to the ioctl, so the name always ends in a NUL.
    char got[256] = {};
    input_id id{};
    ioctl(fd, EVIOCGNAME(sizeof got - 1), got);
    ioctl(fd, EVIOCGID, &id);
    close(fd);
    // The scan goes on after a match, so with several matching nodes the one listed last is
    // returned.
    if (name == got && id.vendor == vendor && id.product == product) found = path;
  }
  closedir(dir);
  return found;
}

// An input event without its timestamp, which no expected list could predict, so that whole
// sequences compare with ==.
struct Ev {
  uint16_t type, code;
  int32_t value;
  bool operator==(const Ev&) const = default;
};

// Writes each event as type/code=value in decimal: pressing the south button reads "1/304=1" and a
// closing SYN_REPORT "0/0=0".
std::string Show(const std::vector<Ev>& evs) {
  std::string s;
  for (const Ev& e : evs) s += std::to_string(e.type) + "/" + std::to_string(e.code) + "=" + std::to_string(e.value) + " ";
  return s;
}

// What a reader sees of one submitted frame: the kernel passes on only changed values.
std::vector<Ev> ExpectedDelivery(const PadFrame& frame, std::map<std::pair<int, int>, int32_t>& state) {
  std::vector<Ev> out;
  for (const input_event& e : kestrune_bridge::BuildPadEventBatch(frame)) {
    // Frame ends are passed on even when no value in the frame changed.
    if (e.type == EV_SYN) {
      out.push_back({e.type, e.code, e.value});
      continue;
    }
    // A code not seen before starts at 0, so a first value of 0 is not expected to arrive. The
    // caller keeps the map between frames: an axis sent as 255 twice appears in the first list and
    // not in the second.
    int32_t& last = state[{e.type, e.code}];
    if (e.value != last) out.push_back({e.type, e.code, e.value});
    last = e.value;
  }
  return out;
}

// Takes one event at a time up to and including SYN_REPORT, so a second report already queued
// stays there for the next call. The descriptor must be non-blocking, or a missing event would
// hold the read past the deadline. After two seconds it returns what has arrived, and the caller's
// comparison then fails.
std::vector<Ev> ReadUntilSyn(int fd) {
  std::vector<Ev> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    input_event e{};
    if (read(fd, &e, sizeof e) != static_cast<ssize_t>(sizeof e)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    out.push_back({e.type, e.code, e.value});
    if (e.type == EV_SYN && e.code == SYN_REPORT) break;
  }
  return out;
}

// Filled by the back end's callback and read by the checks, hence the mutex. Get returns a copy,
// so callers can go through it without holding the lock.
struct RumbleLog {
  std::mutex mutex;
  std::vector<Rumble> events;
  std::vector<Rumble> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

// Takes one pad through its whole life: mount, find the node, compare identity and capabilities
// with the persona tables, read frames back, play a rumble effect, unmount. The display name is
// what is asked for and the expected name what the kernel should report; the two differ when the
// first is empty or too long.
void CheckPersona(UinputPadBackend& backend, RumbleLog& rumbles, int64_t player, int64_t persona,
                  const std::string& display_name, const std::string& expected_name) {
  const kestrune_bridge::PadPersonaRow& row = kestrune_bridge::PadPersonaFor(persona);
  const std::string tag = "player " + std::to_string(player) + " persona " + std::to_string(persona) + ": ";
  Check(backend.MountController(player, persona, display_name), tag + "mount");
  std::string node;
  // The node appears some time after the mount returns, so the lookup is repeated and leaves its
  // last result in node.
  WaitFor([&] { return !(node = FindEventNode(expected_name, row.vendor, row.product)).empty(); });
  Check(!node.empty(), tag + "event node appears with name \"" + expected_name + "\"");
  if (node.empty()) return;

  // Write access is needed to upload and play effects, and non-blocking mode lets ReadUntilSyn
  // keep its deadline. It must be open before the first frame is submitted, because a reader gets
  // only events that come after its open.
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
  Check(fd >= 0, tag + "event node opens");
  if (fd < 0) return;
  input_id id{};
  ioctl(fd, EVIOCGID, &id);
  Check(id.bustype == BUS_USB && id.vendor == row.vendor && id.product == row.product && id.version == row.version,
        tag + "USB identity");

  // The whole list is compared, so an extra event type fails as surely as a missing one.
  const std::vector<unsigned> types = SetBits(Bits(fd, 0, EV_MAX), EV_MAX);
  Check(types == std::vector<unsigned>{EV_SYN, EV_KEY, EV_ABS, EV_FF}, tag + "event types SYN KEY ABS FF");
  std::vector<unsigned> want_keys(kestrune_bridge::PadKeyCodes().begin(), kestrune_bridge::PadKeyCodes().end());
  // SetBits returns ascending codes, whereas the table may list the buttons in another order.
  std::sort(want_keys.begin(), want_keys.end());
  Check(SetBits(Bits(fd, EV_KEY, KEY_MAX), KEY_MAX) == want_keys, tag + "exactly the 13 buttons");
  std::vector<unsigned> want_axes;
  for (const auto& a : kestrune_bridge::PadAxes()) want_axes.push_back(a.code);
  std::sort(want_axes.begin(), want_axes.end());
  Check(SetBits(Bits(fd, EV_ABS, ABS_MAX), ABS_MAX) == want_axes, tag + "exactly the 8 axes");
  bool ranges_ok = true;
  for (const auto& a : kestrune_bridge::PadAxes()) {
    input_absinfo info{};
    ioctl(fd, EVIOCGABS(a.code), &info);
    ranges_ok = ranges_ok && info.minimum == a.minimum && info.maximum == a.maximum && info.fuzz == a.fuzz &&
                info.flat == a.flat;
  }
  Check(ranges_ok, tag + "axis ranges, fuzz and flat");
  Check(TestBit(Bits(fd, EV_FF, FF_MAX), FF_RUMBLE), tag + "rumble capability");
  int effects = 0;
  ioctl(fd, EVIOCGEFFECTS, &effects);
  Check(effects == 16, tag + "16 force-feedback slots");

  // Frames arrive as the expected events, in order, each ending in SYN_REPORT.
  std::map<std::pair<int, int>, int32_t> state;
  PadFrame press;
  press.player_number = player;
  press.button_mask1 = (1 << 7) | (1 << 3) | (1 << 6);  // left, options, down
  press.button_mask2 = (1 << 6) | (1 << 2);             // south, L1
  press.home_button = true;
  press.left_stick_x = 255;
  press.left_stick_y = 0;
  press.right_stick_x = 192;
  press.l2_analog = 200;
  press.r2_analog = 20;
  // Fields not set here hold PadFrame's defaults. The expected list therefore contains what
  // differs from the press frame, including the values that fall back.
  PadFrame release;
  release.player_number = player;
  release.touch_click_button = true;
  release.right_stick_y = 129 + 64;
  release.r2_analog = 255;
  for (const PadFrame& frame : {press, release}) {
    // Must run once for each frame and in the order of submission, since it moves state on to this
    // frame's values.
    const std::vector<Ev> want = ExpectedDelivery(frame, state);
    Check(backend.SubmitFrame(frame), tag + "submit frame");
    const std::vector<Ev> got = ReadUntilSyn(fd);
    Check(got == want, tag + "frame read back: " + Show(got) + (got == want ? "" : " want " + Show(want)));
  }

  // A game's rumble effect, played and stopped through the event node, reaches the callback.
  ff_effect effect{};
  effect.type = FF_RUMBLE;
  // An id of -1 asks the kernel for a new slot; the ioctl writes the chosen id back, and the play
  // and erase steps below use it.
  effect.id = -1;
  effect.u.rumble.strong_magnitude = 65535;
  effect.u.rumble.weak_magnitude = 32768;
  effect.replay.length = 1000;
  // The kernel hands the upload to the uinput side and waits for its answer, so the back end has
  // to serve it on a thread other than this one.
  const int upload = ioctl(fd, EVIOCSFF, &effect);
  Check(upload == 0 && effect.id >= 0, tag + "game uploads a rumble effect");
  // The log is shared by all personas, so this marks where the events of this effect begin.
  const size_t before = rumbles.Get().size();
  input_event play{};
  play.type = EV_FF;
  play.code = static_cast<uint16_t>(effect.id);
  // For a force-feedback event the value is the number of times to play, and 0 stops the effect.
  play.value = 1;
  Check(write(fd, &play, sizeof play) == static_cast<ssize_t>(sizeof play), tag + "game plays it");
  // Waiting for the play to arrive before sending the stop keeps the two callbacks apart and their
  // order certain.
  WaitFor([&] { return rumbles.Get().size() >= before + 1; });
  play.value = 0;
  Check(write(fd, &play, sizeof play) == static_cast<ssize_t>(sizeof play), tag + "game stops it");
  WaitFor([&] { return rumbles.Get().size() >= before + 2; });
  const std::vector<Rumble> all = rumbles.Get();
  const std::vector<Rumble> seen(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  // Magnitudes are expected on a scale of 0 to 255: 65535 gives 255, and 32768 * 255 / 65535 is
  // 127.5, cut to 127. Merely dropping the low byte would give 128 and fail here. Stopping must
  // report zero for both motors.
  Check(seen == std::vector<Rumble>{{player, 255, 127}, {player, 0, 0}}, tag + "rumble callback got play then stop");
  Check(ioctl(fd, EVIOCRMFF, effect.id) == 0, tag + "game erases the effect");
  close(fd);

  Check(backend.UnmountController(player), tag + "unmount");
  // The node can outlast the unmount call for a moment, so its removal is waited for.
  Check(WaitFor([&] { return access(node.c_str(), F_OK) != 0; }), tag + node + " removed");
}

// The deck's keyboard and mouse as the desktop sees them: one node with the whole keyboard and
// three buttons, a chord delivered as press, then release in reverse order.
void CheckVirtualKeyboard(UinputPadBackend& backend) {
  const std::string tag = "keyboard: ";
  // The first chord creates the device; nobody can be reading it yet.
  Check(backend.SendKeyChord({}, KEY_F12), tag + "first chord creates the device");
  std::string node;
  WaitFor([&] {
    node = FindEventNode(kestrune_bridge::kVirtualKeyboardName, 0x1209, 0x4B54);
    return !node.empty();
  });
  Check(!node.empty(), tag + "event node appears");
  // If no node was found the path is empty, the open fails, and the function ends below.
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
  Check(fd >= 0, tag + "event node opens");
  if (fd < 0) return;
  std::vector<unsigned> want_keys;
  // Starts at 1 because code 0 is reserved. The mouse buttons have higher codes than 248, so
  // appending them keeps the list ascending without a sort.
  for (unsigned k = 1; k <= 248; ++k) want_keys.push_back(k);
  want_keys.insert(want_keys.end(), {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE});
  Check(SetBits(Bits(fd, EV_KEY, KEY_MAX), KEY_MAX) == want_keys, tag + "keys 1-248 and three mouse buttons");
  Check(SetBits(Bits(fd, EV_REL, REL_MAX), REL_MAX) == std::vector<unsigned>{REL_X, REL_Y}, tag + "REL_X and REL_Y");

  Check(backend.SendKeyChord({KEY_LEFTCTRL, KEY_LEFTSHIFT}, KEY_S), tag + "ctrl+shift+s");
  // One chord makes two reports. Each read stops at its SYN_REPORT, so they come apart cleanly
  // even if both are already queued.
  const std::vector<Ev> press = ReadUntilSyn(fd);
  const std::vector<Ev> release = ReadUntilSyn(fd);
  const std::vector<Ev> want_press = {{EV_KEY, KEY_LEFTCTRL, 1}, {EV_KEY, KEY_LEFTSHIFT, 1}, {EV_KEY, KEY_S, 1},
                                      {EV_SYN, SYN_REPORT, 0}};
  const std::vector<Ev> want_release = {{EV_KEY, KEY_S, 0}, {EV_KEY, KEY_LEFTSHIFT, 0}, {EV_KEY, KEY_LEFTCTRL, 0},
                                        {EV_SYN, SYN_REPORT, 0}};
  Check(press == want_press, tag + "press read back: " + Show(press));
  Check(release == want_release, tag + "release read back: " + Show(release));

  // The release is sent only if the press was accepted; each makes a report of its own.
  Check(backend.SendMouseButton(BTN_LEFT, true) && backend.SendMouseButton(BTN_LEFT, false), tag + "left click");
  const std::vector<Ev> down = ReadUntilSyn(fd);
  const std::vector<Ev> up = ReadUntilSyn(fd);
  Check(down == std::vector<Ev>{{EV_KEY, BTN_LEFT, 1}, {EV_SYN, SYN_REPORT, 0}} &&
            up == std::vector<Ev>{{EV_KEY, BTN_LEFT, 0}, {EV_SYN, SYN_REPORT, 0}},
        tag + "click read back: " + Show(down) + Show(up));
  close(fd);
}

}  // namespace

int main() {
  const auto start = std::chrono::steady_clock::now();
  // Declared outside the block below so that it outlives the back end, whose callback holds a
  // reference to it.
  RumbleLog rumbles;
  {
    UinputPadBackend backend([&](int64_t p, int64_t l, int64_t r) {
      std::lock_guard<std::mutex> lock(rumbles.mutex);
      rumbles.events.emplace_back(p, l, r);
    });
    Check(backend.CheckReadiness() == kestrune_bridge::DriverReadiness::kReady, "/dev/uinput is ready");
    // With an empty display name the pad should carry the persona's own name.
    CheckPersona(backend, rumbles, 1, kestrune_bridge::kPersonaDualsense, "",
                 "Sony Interactive Entertainment Wireless Controller");
    CheckPersona(backend, rumbles, 2, kestrune_bridge::kPersonaXboxSeries, "", "Microsoft X-Box 360 pad");
    // A uinput name holds 80 bytes including its NUL, so of the 100 letters 79 remain, and the
    // newline is gone too. Player 8 is accepted here, while 9 is refused just below.
    CheckPersona(backend, rumbles, 8, kestrune_bridge::kPersonaSwitchPro, std::string(100, 'k') + "\n",
                 std::string(79, 'k'));
    Check(!backend.MountController(9, 0, ""), "player 9 refused");
    CheckVirtualKeyboard(backend);

    // Mounting again with the same persona keeps the pad; another persona replaces it.
    Check(backend.MountController(5, kestrune_bridge::kPersonaDualsense, "Same") &&
              backend.MountController(5, kestrune_bridge::kPersonaDualsense, "Renamed"),
          "remount with the same persona");
    std::string same;
    WaitFor([&] { return !(same = FindEventNode("Same", 0x054C, 0x09CC)).empty(); });
    // The second mount reported success, yet the pad keeps the name it was first given.
    Check(!same.empty() && FindEventNode("Renamed", 0x054C, 0x09CC).empty(), "the first pad stays, under its name");
    Check(backend.MountController(5, kestrune_bridge::kPersonaSwitchPro, "Switched"), "remount as another persona");
    std::string switched;
    WaitFor([&] { return !(switched = FindEventNode("Switched", 0x057E, 0x2009)).empty(); });
    Check(!switched.empty() && FindEventNode("Same", 0x054C, 0x09CC).empty(), "the old pad is replaced");
    // CheckPersona unmounted the pads of players 1, 2 and 8 at its end, so player 5's should be
    // the only one left; a count of 2 would mean the replaced pad was still held.
    Check(backend.MountedCount() == 1 && backend.UnmountController(5), "one pad for player 5, unmounted");

    // Shutdown with pads mounted removes them all.
    Check(backend.MountController(3, 0, "Left") && backend.MountController(4, 1, "Right"), "mount two pads");
    std::string left, right;
    // Both nodes have to be found in the same round. Their paths are kept, because the removal
    // check below looks for exactly these files.
    WaitFor([&] {
      left = FindEventNode("Left", 0x054C, 0x09CC);
      right = FindEventNode("Right", 0x045E, 0x028E);
      return !left.empty() && !right.empty();
    });
    Check(!left.empty() && !right.empty(), "both pads present");
    backend.UnmountAll();
    Check(WaitFor([&] { return access(left.c_str(), F_OK) != 0 && access(right.c_str(), F_OK) != 0; }),
          "unmount all removes both nodes");
  }
  // Taken after the block has ended, so the time includes taking down the back end.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A single line with the verdict and the counts. The verdict and the exit status both follow
  // from g_failures, so they always agree.
  std::printf("KESTRUNE_UINPUT_VM_RESULT %s %d checks, %d failed, %lld ms\n", g_failures == 0 ? "PASS" : "FAIL",
              g_checks, g_failures, static_cast<long long>(ms.count()));
  std::fflush(stdout);
  return g_failures == 0 ? 0 : 1;
}
