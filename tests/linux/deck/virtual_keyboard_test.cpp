/*
 * Checks the virtual keyboard at the level of the bytes and ioctl settings it sends: key names to
 * evdev codes, the device setup, the batches of a chord, and what happens when a write or the
 * creation fails. Tests drive a UinputPadBackend over a FakeUinputIo that keeps each write, and
 * Decode turns those bytes back into comparable events. Two clocks replace real sleeping:
 * TimelineClock records when a sleep happens relative to the writes, and GateClock holds a sleeper
 * in place so that other calls can be tried meanwhile.
 */
#include "linux/runner/linux_bridge/virtual_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "linux/runner/linux_bridge/uinput_pad_backend.h"
#include "tests/support/fake_uinput_io.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputIo;
using std::chrono::milliseconds;

// Names match without regard to case, and 0 means that no key was found. The codes are not in
// numeric order of the names: "1" is 2 and "9" is 10, but "0" is 11, and F10 is 68 while F11 jumps
// to 87.
TEST(CustomKeyNameTest, NamesMapToEvdevCodes) {
  struct Case { const char* name; uint16_t code; } cases[] = {
      {"s", KEY_S},        {"S", KEY_S},       {"q", 16},          {"m", 50},        {"z", 44},
      {"7", KEY_7},        {"1", 2},           {"0", 11},          {"9", 10},        {"f1", 59},
      {"F10", 68},         {"f11", 87},        {"F12", 88},        {"space", 57},    {"Tab", 15},
      {"ENTER", 28},       {"return", 28},     {"Esc", 1},         {"escape", 1},    {"BackSpace", 14},
      {"up", 103},         {"DOWN", 108},      {"left", 105},      {"Right", 106},
      // Not trimmed, not in the table, not ASCII, empty.
      {"Enter ", 0},       {" s", 0},          {"F13", 0},         {"\xc3\xa9", 0},  {"", 0},
      {"ctrl", 0},         {"-", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MapCustomKeyStringToLinuxKey(c.name), c.code) << '"' << c.name << '"';
}

// Leaves out the timestamp, so whole batches can be compared with a literal list; the defaulted
// equality is what EXPECT_EQ on vectors uses.
struct KeyEvent {
  uint16_t type, code;
  int32_t value;
  bool operator==(const KeyEvent&) const = default;
};

// Splits a batch into events: 48 bytes give two where an input_event takes 24 bytes, as on 64-bit
// Linux.
std::vector<KeyEvent> Decode(const std::vector<uint8_t>& bytes) {
  std::vector<KeyEvent> events;
  for (size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
    input_event e;
    std::memcpy(&e, bytes.data() + at, sizeof e);
    // Events are expected to be sent with zero seconds in their timestamp.
    EXPECT_EQ(e.time.tv_sec, 0);
    events.push_back({e.type, e.code, e.value});
  }
  return events;
}

// Records each sleep together with how many batches the keyboard had received by then, so the
// test sees the order of device creation, settle, press, hold and release.
class TimelineClock : public MonotonicClock {
 public:
  explicit TimelineClock(FakeUinputIo* io) : io_(io) {}
  // Time stands still; only the requested sleeps matter to these tests.
  std::chrono::steady_clock::time_point Now() override { return {}; }
  void SleepFor(milliseconds d) override {
    const std::vector<kestrune::testing::FakeUinputDevice> devices = io_->Devices();
    // Looks at the newest device only. With no device yet the count is 0 and the entry ends in "
    // before create", so a settle that came too early shows up in the text.
    const size_t writes = devices.empty() ? 0 : devices.back().writes.size();
    const bool created = !devices.empty() && devices.back().created;
    timeline.push_back("sleep " + std::to_string(d.count()) + " after " + std::to_string(writes) + " writes" +
                       (created ? "" : " before create"));
  }
  std::vector<std::string> timeline;

 private:
  // Not owned: the fake must outlive this clock.
  FakeUinputIo* io_;
};

// `io` is declared first because the clock takes a raw pointer to it, and the backend last because
// it uses both; destruction runs the other way round.
struct KeyboardRig {
  std::shared_ptr<FakeUinputIo> io = std::make_shared<FakeUinputIo>();
  std::shared_ptr<TimelineClock> clock = std::make_shared<TimelineClock>(io.get());
  UinputPadBackend backend{nullptr, {.io = io, .commands = std::make_shared<FakeCommandRunner>(), .clock = clock}};
};

TEST(VirtualKeyboardTest, FirstChordCreatesTheDeviceSettlesThenPressesHoldsAndReleases) {
  KeyboardRig rig;
  ASSERT_TRUE(rig.backend.SendKeyChord({}, KEY_F12));

  const std::vector<kestrune::testing::FakeUinputDevice> devices = rig.io->Devices();
  ASSERT_EQ(devices.size(), 1u);
  const auto& d = devices[0];
  EXPECT_EQ(d.open_flags, O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(d.ev_bits, (std::vector<unsigned long>{EV_KEY, EV_REL, EV_SYN}));
  // 248 key codes, 1 to 248, plus the three mouse buttons make 251. Index 247 therefore holds 248,
  // and the buttons fill the last three places.
  ASSERT_EQ(d.key_bits.size(), 251u);
  EXPECT_EQ(d.key_bits.front(), 1u);
  EXPECT_EQ(d.key_bits[247], 248u);
  EXPECT_EQ(std::vector<unsigned long>(d.key_bits.end() - 3, d.key_bits.end()),
            (std::vector<unsigned long>{BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}));
  EXPECT_STREQ(d.setup.name, "Kestrune Virtual Macro Keyboard");
  EXPECT_EQ(d.setup.id.bustype, BUS_USB);
  EXPECT_EQ(d.setup.id.vendor, 0x1209);
  EXPECT_EQ(d.setup.id.product, 0x4B54);
  EXPECT_EQ(d.setup.id.version, 1);
  EXPECT_EQ(d.setup.ff_effects_max, 0u);
  EXPECT_TRUE(d.created);

  // The 40 ms settle falls after creation and before any write; the 18 ms hold falls between the
  // press and the release.
  EXPECT_EQ(rig.clock->timeline, (std::vector<std::string>{"sleep 40 after 0 writes", "sleep 18 after 1 writes"}));
  ASSERT_EQ(d.writes.size(), 2u);
  EXPECT_EQ(Decode(d.writes[0]), (std::vector<KeyEvent>{{EV_KEY, KEY_F12, 1}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_EQ(Decode(d.writes[1]), (std::vector<KeyEvent>{{EV_KEY, KEY_F12, 0}, {EV_SYN, SYN_REPORT, 0}}));

  // The device stays: a second chord neither re-creates it nor waits for it to settle.
  rig.clock->timeline.clear();
  // The 0 among the modifiers is skipped: the press below has two modifiers and the key, with no
  // event of code 0.
  ASSERT_TRUE(rig.backend.SendKeyChord({KEY_LEFTCTRL, 0, KEY_LEFTSHIFT}, KEY_S));
  EXPECT_EQ(rig.io->Devices().size(), 1u);
  // Three writes are the first chord's press and release plus this chord's press.
  EXPECT_EQ(rig.clock->timeline, (std::vector<std::string>{"sleep 18 after 3 writes"}));
  // Read anew, since `devices` is a copy taken before this chord.
  const auto writes = rig.io->Devices()[0].writes;
  EXPECT_EQ(Decode(writes[2]), (std::vector<KeyEvent>{{EV_KEY, KEY_LEFTCTRL, 1},
                                                      {EV_KEY, KEY_LEFTSHIFT, 1},
                                                      {EV_KEY, KEY_S, 1},
                                                      {EV_SYN, SYN_REPORT, 0}}));
  // Released in reverse order, the key first, so the modifiers are still down when the key goes
  // up.
  EXPECT_EQ(Decode(writes[3]), (std::vector<KeyEvent>{{EV_KEY, KEY_S, 0},
                                                      {EV_KEY, KEY_LEFTSHIFT, 0},
                                                      {EV_KEY, KEY_LEFTCTRL, 0},
                                                      {EV_SYN, SYN_REPORT, 0}}));
}

TEST(VirtualKeyboardTest, AKeyIsReleasedEvenWhenThePressWasCutShort) {
  KeyboardRig rig;
  // Three events make 72 bytes at 24 each, so a result of 24 covers the first event only. The
  // release must still name both keys, because the keyboard cannot assume which of them went down.
  rig.io->write_results = {24};  // the press reaches the device only half
  EXPECT_FALSE(rig.backend.SendKeyChord({KEY_LEFTALT}, KEY_TAB));
  const auto writes = rig.io->Devices()[0].writes;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(Decode(writes[1]),
            (std::vector<KeyEvent>{{EV_KEY, KEY_TAB, 0}, {EV_KEY, KEY_LEFTALT, 0}, {EV_SYN, SYN_REPORT, 0}}));

  // A failed release is tried once more, and the chord still reports failure.
  KeyboardRig second;
  // The press fails and the 48-byte release of two events succeeds, so there is no third write.
  second.io->write_results = {-1, 48};
  EXPECT_FALSE(second.backend.SendKeyChord({}, KEY_F5));  // press failed, release ok on the first try
  EXPECT_EQ(second.io->Devices()[0].writes.size(), 2u);
  // One press and two release attempts add three writes to the earlier two, giving 5. All land on
  // the same device, so a failed chord does not replace the keyboard.
  second.io->write_results = {48, -1, -1};
  EXPECT_FALSE(second.backend.SendKeyChord({}, KEY_F5));  // release failed twice
  EXPECT_EQ(second.io->Devices()[0].writes.size(), 5u);
}

TEST(VirtualKeyboardTest, RefusalsCreateNothingAndAFailedCreationIsRetried) {
  KeyboardRig rig;
  // Code 0 is refused for keys and buttons alike, before any device is opened.
  EXPECT_FALSE(rig.backend.SendKeyChord({KEY_LEFTCTRL}, 0));
  EXPECT_FALSE(rig.backend.SendMouseButton(0, true));
  EXPECT_EQ(rig.io->open_attempts(), 0);

  rig.io->fail_create = true;
  EXPECT_FALSE(rig.backend.SendKeyChord({}, KEY_F9));
  EXPECT_TRUE(rig.clock->timeline.empty());  // no settle for a device that does not exist
  // The descriptor of the failed attempt is closed, and the next call opens a new one instead of
  // remembering the failure.
  EXPECT_TRUE(rig.io->Devices()[0].closed);
  rig.io->fail_create = false;
  EXPECT_TRUE(rig.backend.SendMouseButton(BTN_LEFT, true));
  EXPECT_EQ(rig.io->open_attempts(), 2);
}

TEST(VirtualKeyboardTest, MouseButtonIsOneWriteOfTwoEvents) {
  KeyboardRig rig;
  ASSERT_TRUE(rig.backend.SendMouseButton(BTN_LEFT, true));
  ASSERT_TRUE(rig.backend.SendMouseButton(BTN_LEFT, false));
  const auto writes = rig.io->Devices()[0].writes;
  ASSERT_EQ(writes.size(), 2u);
  // Both events go in a single write: 2 times 24 bytes.
  EXPECT_EQ(writes[0].size(), 48u);
  EXPECT_EQ(Decode(writes[0]), (std::vector<KeyEvent>{{EV_KEY, BTN_LEFT, 1}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_EQ(Decode(writes[1]), (std::vector<KeyEvent>{{EV_KEY, BTN_LEFT, 0}, {EV_SYN, SYN_REPORT, 0}}));
  // 10 bytes accepted out of 48 count as a failure, even though the write itself returned no
  // error.
  rig.io->short_write = 10;
  EXPECT_FALSE(rig.backend.SendMouseButton(BTN_RIGHT, true));
}

// A clock whose sleeps last until the test lets them end.
class GateClock : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return {}; }
  // Announces the sleeper before waiting, so WaitUntilSleeping can return. The wait releases the
  // mutex, and with the gate already open it ends at once.
  void SleepFor(milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --sleeping_;
  }
  void WaitUntilSleeping() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return sleeping_ > 0; });
  }
  void Open() { Set(true); }
  // Close only when no thread is in SleepFor: a sleeper that was notified but has not yet run
  // checks `open_` again and would go on waiting.
  void Close() { Set(false); }

 private:
  void Set(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    // Sleepers and the test wait on the same condition variable, so all are woken and each checks
    // its own predicate.
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both values are guarded by `mutex_`; the gate starts closed.
  int sleeping_ = 0;
  bool open_ = false;
};

// While a chord is held (or the keyboard settles), a frame and a mouse click from the main
// thread go through at once instead of waiting for the sleeping deck worker.
TEST(VirtualKeyboardTest, FramesAndClicksNeverWaitForASleepingChord) {
  // Without preparation the chord stops in the settle after creation. With it, the settle has
  // passed while the gate was open, so the chord stops in its hold.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared keyboard, held chord" : "chord that makes the keyboard");
    auto io = std::make_shared<FakeUinputIo>();
    auto clock = std::make_shared<GateClock>();
    UinputPadBackend backend{nullptr, {.io = io, .commands = std::make_shared<FakeCommandRunner>(), .clock = clock}};
    // The gate is closed here, so a sleep inside this call would hang the test.
    ASSERT_TRUE(backend.MountController(1, 0, "Pad"));
    if (prepared) {
      clock->Open();
      ASSERT_TRUE(backend.PrepareVirtualKeyboard());
      clock->Close();
    }
    auto chord = std::async(std::launch::async, [&] { return backend.SendKeyChord({KEY_LEFTCTRL}, KEY_S); });
    // Makes sure the chord is really asleep before the other calls start; otherwise they could win
    // simply by being first.
    clock->WaitUntilSleeping();
    auto others = std::async(std::launch::async, [&] {
      PadFrame frame;
      frame.player_number = 1;
      return backend.SubmitFrame(frame) && backend.SendMouseButton(BTN_LEFT, true) && backend.MountedCount() == 1;
    });
    // Generous: only a wait on the gated sleep could take this long.
    const bool done = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Opened before the results are collected. If the other calls were stuck behind the sleep,
    // get() would block for good with the gate closed.
    clock->Open();
    EXPECT_TRUE(done);
    EXPECT_TRUE(others.get());
    EXPECT_TRUE(chord.get());
  }
}

TEST(VirtualKeyboardTest, TheBackendDestroysTheKeyboardWithItself) {
  auto io = std::make_shared<FakeUinputIo>();
  {
    // The inner scope ends the backend's life while `io` stays, so the log can be read afterwards.
    UinputPadBackend backend(nullptr, {.io = io, .commands = std::make_shared<FakeCommandRunner>(),
                                       .clock = std::make_shared<kestrune::testing::FakeClock>()});
    ASSERT_TRUE(backend.SendKeyChord({}, KEY_A));
  }
  // Destroy comes before close on the same descriptor, and each happens once.
  EXPECT_EQ(io->Log(), (std::vector<std::string>{"open 100", "create 100", "destroy 100", "close 100"}));
}

}  // namespace
}  // namespace kestrune_bridge
