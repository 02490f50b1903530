/*
 * Drives the uinput pad backend from both ends without a real kernel device. The tests mount, feed
 * and unmount pads through the backend, then read from the fake uinput layer which device calls
 * and bytes came out. Force feedback runs the other way: a test plays the game by sending events
 * into the fake, a backend worker picks them up, and the resulting strengths land in a list
 * guarded by a mutex. Because that path is asynchronous, tests wait for an expected number of
 * rumbles before they compare the list.
 */
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "linux/runner/linux_bridge/pad_persona_table.h"
#include "tests/support/fake_uinput_io.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::FakeClock;
using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputDevice;
using kestrune::testing::FakeUinputIo;
using Rumble = std::tuple<int64_t, int64_t, int64_t>;

// backend_ is declared last so that it is destroyed first: its callback captures this and writes
// to rumbles_ under rumble_mutex_, so both must outlive the workers.
class PadBackendTest : public ::testing::Test {
 protected:
  // The default member initialisers have already built io_ and clock_ when this body runs, so the
  // backend and the tests share the same fakes.
  PadBackendTest() {
    UinputPadBackendSeams seams;
    seams.io = io_;
    seams.clock = clock_;
    seams.commands = std::make_shared<FakeCommandRunner>();
    backend_ = std::make_unique<UinputPadBackend>(
        [this](int64_t p, int64_t l, int64_t r) {
          std::lock_guard<std::mutex> lock(rumble_mutex_);
          rumbles_.emplace_back(p, l, r);
        },
        seams);
  }

  std::vector<Rumble> Rumbles() {
    std::lock_guard<std::mutex> lock(rumble_mutex_);
    return rumbles_;
  }
  // The predicate takes rumble_mutex_ through Rumbles(), so a caller must not hold that mutex.
  // More than n rumbles also ends the wait; an exact count needs a comparison of the list
  // afterwards.
  bool WaitForRumbles(size_t n) {
    return io_->WaitUntil([&] { return Rumbles().size() >= n; });
  }
  // Uses EXPECT because ASSERT cannot return from a non-void function; the -1 keeps back() from
  // being called on an empty list.
  int OnlyDeviceFd() {
    auto devices = io_->Devices();
    EXPECT_EQ(devices.size(), 1u);
    return devices.empty() ? -1 : devices.back().fd;
  }

  std::shared_ptr<FakeUinputIo> io_ = std::make_shared<FakeUinputIo>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::mutex rumble_mutex_;
  std::vector<Rumble> rumbles_;
  std::unique_ptr<UinputPadBackend> backend_;
};

TEST_F(PadBackendTest, EachPersonaBuildsItsUsbIdentityAndTheSharedCapabilities) {
  // Persona 7 expects the same identity as persona 1: a number without a row of its own must still
  // mount, as the Xbox 360 pad.
  struct Case { int64_t persona; uint16_t vendor, product, version; const char* name; } cases[] = {
      {0, 0x054C, 0x09CC, 0x8111, "Sony Interactive Entertainment Wireless Controller"},
      {1, 0x045E, 0x028E, 0x0114, "Microsoft X-Box 360 pad"},
      {2, 0x057E, 0x2009, 0x0210, "Nintendo Co., Ltd. Pro Controller"},
      {7, 0x045E, 0x028E, 0x0114, "Microsoft X-Box 360 pad"},
  };
  // A new player for each case makes each mount add a device instead of replacing the previous
  // one, hence the count of 4 at the end.
  int64_t player = 1;
  for (const Case& c : cases) {
    ASSERT_TRUE(backend_->MountController(player, c.persona, "")) << c.persona;
    const FakeUinputDevice d = io_->Devices().back();
    EXPECT_EQ(d.path, "/dev/uinput");
    // Masked, so further open flags are allowed. Read access matters as well as write: force
    // feedback requests come back on the same descriptor.
    EXPECT_EQ(d.open_flags & (O_RDWR | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(d.setup.id.bustype, BUS_USB);
    EXPECT_EQ(d.setup.id.vendor, c.vendor) << c.persona;
    EXPECT_EQ(d.setup.id.product, c.product) << c.persona;
    EXPECT_EQ(d.setup.id.version, c.version) << c.persona;
    EXPECT_STREQ(d.setup.name, c.name);
    EXPECT_EQ(d.setup.ff_effects_max, 16u);
    // Comparing whole vectors pins the order of registration and also rules out extra bits.
    EXPECT_EQ(d.ev_bits, (std::vector<unsigned long>{EV_KEY, EV_ABS, EV_SYN, EV_FF}));
    EXPECT_EQ(d.key_bits, (std::vector<unsigned long>{304, 305, 307, 308, 310, 311, 312, 313, 314, 315, 316, 317, 318}));
    EXPECT_EQ(d.abs_bits, (std::vector<unsigned long>{0, 1, 3, 4, 2, 5, 16, 17}));
    EXPECT_EQ(d.ff_bits, (std::vector<unsigned long>{FF_RUMBLE}));
    // Stops the test before the loop indexes PadAxes() by the position of each setup; the axes
    // must be set up in table order, not merely all be present.
    ASSERT_EQ(d.abs_setups.size(), 8u);
    for (size_t i = 0; i < d.abs_setups.size(); ++i) {
      const PadAxisRow& want = PadAxes()[i];
      const uinput_abs_setup& got = d.abs_setups[i];
      EXPECT_EQ(got.code, want.code);
      EXPECT_EQ(std::make_tuple(got.absinfo.minimum, got.absinfo.maximum, got.absinfo.fuzz, got.absinfo.flat,
                                got.absinfo.value, got.absinfo.resolution),
                std::make_tuple(want.minimum, want.maximum, want.fuzz, want.flat, 0, 0))
          << "axis " << want.code;
    }
    EXPECT_TRUE(d.created);
    ++player;
  }
  EXPECT_EQ(backend_->MountedCount(), 4);
}

TEST_F(PadBackendTest, PlayersOutsideOneToEightAreRefusedBeforeAnyDevice) {
  // 0 and 9 are the nearest values outside the range, so an off-by-one at either end shows here.
  for (int64_t player : {int64_t{0}, int64_t{9}, int64_t{-1}, INT64_MAX}) EXPECT_FALSE(backend_->MountController(player, 0, "x")) << player;
  EXPECT_EQ(io_->open_attempts(), 0);
  EXPECT_EQ(backend_->MountedCount(), 0);
}

TEST_F(PadBackendTest, RemountKeepsTheSameDeviceUnlessThePersonaChanges) {
  ASSERT_TRUE(backend_->MountController(3, 0, "First"));
  // The second mount succeeds but its new name is dropped: with an unchanged persona the device
  // stays as it was created.
  ASSERT_TRUE(backend_->MountController(3, 0, "Renamed"));
  ASSERT_EQ(io_->Devices().size(), 1u);
  EXPECT_STREQ(io_->Devices()[0].setup.name, "First");

  ASSERT_TRUE(backend_->MountController(3, 2, ""));
  // The old pad is gone before the new one exists.
  EXPECT_EQ(io_->Log(), (std::vector<std::string>{"open 100", "create 100", "destroy 100", "close 100", "open 101",
                                                  "create 101"}));
  EXPECT_EQ(backend_->MountedCount(), 1);
}

TEST_F(PadBackendTest, DisplayNameIsCleanedAndCutBeforeTheKernelSeesIt) {
  // 100 characters are cut to 79, which leaves the last byte of the 80-byte name for the
  // terminator. Only the control characters 0x1b and 0x07 are removed, so the printable rest of
  // the escape sequence stays. Two newlines clean down to nothing, and the persona's own name
  // takes over.
  struct Case { std::string in; std::string want; } cases[] = {
      {std::string(100, 'n'), std::string(79, 'n')},
      {"Pad\x1b]0;evil\x07 one", "Pad]0;evil one"},
      {"\n\n", "Sony Interactive Entertainment Wireless Controller"},
  };
  int64_t player = 1;
  for (const Case& c : cases) {
    ASSERT_TRUE(backend_->MountController(player++, 0, c.in));
    const FakeUinputDevice d = io_->Devices().back();
    EXPECT_EQ(std::string(d.setup.name), c.want);
    EXPECT_EQ(d.setup.name[sizeof d.setup.name - 1], '\0');
  }
}

TEST_F(PadBackendTest, RefusedOpenOrCreateLeavesNoPadAndNoDescriptor) {
  io_->fail_open = true;
  EXPECT_FALSE(backend_->MountController(1, 0, ""));
  io_->fail_open = false;
  io_->fail_create = true;
  EXPECT_FALSE(backend_->MountController(1, 0, ""));
  EXPECT_EQ(backend_->MountedCount(), 0);
  // The one device comes from the failed create; the failed open left none. Its descriptor was
  // already open when the create was refused, so the backend has to close it.
  ASSERT_EQ(io_->Devices().size(), 1u);
  EXPECT_TRUE(io_->Devices()[0].closed);
}

TEST_F(PadBackendTest, AFrameIsOneWholeBatchInOneWrite) {
  ASSERT_TRUE(backend_->MountController(4, 1, ""));
  PadFrame frame;
  frame.player_number = 4;
  frame.button_mask2 = 0x40;
  frame.left_stick_x = 192;
  EXPECT_TRUE(backend_->SubmitFrame(frame));
  const FakeUinputDevice d = io_->Device(OnlyDeviceFd());
  ASSERT_EQ(d.writes.size(), 1u);
  const PadEventBatch want = BuildPadEventBatch(frame);
  // 528 bytes are 22 input_event records of 24 bytes each, their size on 64-bit Linux. The size is
  // asserted first because memcmp below reads sizeof want bytes from the write.
  ASSERT_EQ(d.writes[0].size(), 528u);
  EXPECT_EQ(std::memcmp(d.writes[0].data(), want.data(), sizeof want), 0);

  frame.player_number = 5;
  EXPECT_FALSE(backend_->SubmitFrame(frame)) << "no pad for player 5";
  // One byte less than the batch: a partly accepted frame has to be reported as a failure.
  io_->short_write = 527;
  frame.player_number = 4;
  EXPECT_FALSE(backend_->SubmitFrame(frame)) << "short write";
  // d is a copy taken before the later frames, so the device is fetched again. Two writes are the
  // good frame and the short one: player 5's frame wrote nothing and the short write was not
  // followed by another.
  EXPECT_EQ(io_->Device(d.fd).writes.size(), 2u);
}

TEST_F(PadBackendTest, UnmountRemovesTheDeviceAndUnknownPlayersAreFine) {
  // Neither a valid player without a pad nor a number out of range is an error, so the result does
  // not tell whether a pad existed.
  EXPECT_TRUE(backend_->UnmountController(6));
  EXPECT_TRUE(backend_->UnmountController(42));
  ASSERT_TRUE(backend_->MountController(6, 0, ""));
  EXPECT_TRUE(backend_->UnmountController(6));
  const FakeUinputDevice d = io_->Devices()[0];
  EXPECT_TRUE(d.destroyed);
  EXPECT_TRUE(d.closed);
  EXPECT_EQ(backend_->MountedCount(), 0);
  PadFrame frame;
  frame.player_number = 6;
  EXPECT_FALSE(backend_->SubmitFrame(frame));
}

TEST_F(PadBackendTest, RumbleEffectsReachTheCallbackAsStrengths) {
  ASSERT_TRUE(backend_->MountController(2, 0, ""));
  const int fd = OnlyDeviceFd();
  // Strengths go from 16 to 8 bits as if divided by 257 and cut: 65535 gives 255, 32768 gives 127.
  io_->GameUploadRumble(fd, 7, /*effect*/ 0, 65535, 32768);
  io_->GameSend(fd, EV_FF, 0, 1);    // play
  io_->GameSend(fd, EV_FF, 0, 0);    // stop
  io_->GameSend(fd, EV_FF, 5, 1);    // never uploaded
  // EV_FF carries either an effect id or a setting in its code. Ids stay below the 16 effects
  // announced at setup, far under FF_GAIN, so the two cannot clash.
  io_->GameSend(fd, EV_FF, FF_GAIN, 0xC000);       // a setting, not an effect
  io_->GameSend(fd, EV_FF, FF_AUTOCENTER, 0);
  ff_effect periodic{};
  periodic.type = FF_PERIODIC;
  periodic.id = 1;
  io_->GameUploadEffect(fd, 8, periodic);
  io_->GameSend(fd, EV_FF, 1, 1);    // accepted but not a rumble: no strength
  io_->GameErase(fd, 9, 0);
  io_->GameSend(fd, EV_FF, 0, 1);    // erased
  // Five of the seven EV_FF events report: play, stop, the unknown effect, the periodic one and
  // the erased one. The two settings add nothing. The last play was sent after the erase, so its
  // rumble also means the upload and erase results below are in.
  ASSERT_TRUE(WaitForRumbles(5));
  EXPECT_EQ(Rumbles(), (std::vector<Rumble>{{2, 255, 127}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}));
  const FakeUinputDevice d = io_->Device(fd);
  EXPECT_EQ(d.upload_results, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(d.erase_results, (std::vector<int32_t>{0}));
}

TEST_F(PadBackendTest, UnknownForceFeedbackRequestsAreSkippedAndTheWorkerGoesOn) {
  ASSERT_TRUE(backend_->MountController(1, 0, ""));
  const int fd = OnlyDeviceFd();
  io_->GameSend(fd, EV_UINPUT, UI_FF_UPLOAD, 99);  // the kernel no longer knows this request
  io_->GameSend(fd, EV_UINPUT, UI_FF_ERASE, 98);
  io_->GameUploadRumble(fd, 1, 3, 514, 257);
  io_->GameSend(fd, EV_FF, 3, 1);
  ASSERT_TRUE(WaitForRumbles(1));
  EXPECT_EQ(Rumbles(), (std::vector<Rumble>{{1, 2, 1}}));
  // Only the known upload was answered; requests 99 and 98 must not stop the worker before it gets
  // there.
  EXPECT_EQ(io_->Device(fd).upload_results.size(), 1u);
}

TEST_F(PadBackendTest, PollErrorsBackOffInsteadOfSpinning) {
  // Set before mounting, so that the failures are already waiting when the pad's worker starts to
  // poll.
  io_->poll_errors = 3;
  ASSERT_TRUE(backend_->MountController(1, 0, ""));
  ASSERT_TRUE(io_->WaitUntil([&] { return clock_->Sleeps().size() >= 3; }));
  for (auto s : clock_->Sleeps()) EXPECT_EQ(s, UinputPadBackend::kForceFeedbackErrorBackoff);
  // Still serving afterwards.
  io_->GameUploadRumble(OnlyDeviceFd(), 1, 0, 257, 0);
  io_->GameSend(OnlyDeviceFd(), EV_FF, 0, 1);
  ASSERT_TRUE(WaitForRumbles(1));
}

TEST_F(PadBackendTest, ShutdownJoinsEveryWorkerBeforeClosingItsDevice) {
  for (int64_t p = 1; p <= 8; ++p) ASSERT_TRUE(backend_->MountController(p, p % 3, ""));
  // Keep the workers busy while they are being stopped.
  for (const FakeUinputDevice& d : io_->Devices()) {
    io_->GameUploadRumble(d.fd, 1, 0, 65535, 65535);
    // Alternates stop and play and waits for neither, so events can still be pending when the
    // backend is destroyed.
    for (int i = 0; i < 20; ++i) io_->GameSend(d.fd, EV_FF, 0, i % 2);
  }
  backend_.reset();
  for (const FakeUinputDevice& d : io_->Devices()) {
    EXPECT_TRUE(d.destroyed) << d.fd;
    EXPECT_TRUE(d.closed) << d.fd;
  }
  EXPECT_EQ(io_->calls_on_closed_fd(), 0) << "a worker touched a closed device";
}

}  // namespace
}  // namespace kestrune_bridge
