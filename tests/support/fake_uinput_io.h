// A recording stand-in for /dev/uinput: remembers every device the back end builds and every
// batch it writes, and plays a game's side of force feedback (upload, play, stop, erase).
#pragma once

#include <linux/uinput.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "linux/runner/linux_bridge/command_runner.h"
#include "linux/runner/linux_bridge/monotonic_clock.h"
#include "linux/runner/linux_bridge/uinput_device_io.h"

namespace kestrune::testing {

struct FakeUinputDevice {
  int fd = -1;
  std::string path;
  int open_flags = 0;
  std::vector<unsigned long> ev_bits, key_bits, abs_bits, ff_bits;
  std::vector<uinput_abs_setup> abs_setups;
  uinput_setup setup{};
  bool created = false, destroyed = false, closed = false;
  std::vector<std::vector<uint8_t>> writes;
  std::map<uint32_t, ff_effect> upload_requests;   // request id -> effect the game uploads
  std::map<uint32_t, uint32_t> erase_requests;     // request id -> effect id
  std::vector<int32_t> upload_results, erase_results;
  std::deque<input_event> to_read;
  bool last_read_empty = false;  // the reader found the queue empty: it handled all it read
};

class FakeUinputIo : public kestrune_bridge::UinputDeviceIo {
 public:
  // Scripting; tests may change these while the back end's threads run.
  std::atomic<bool> exists{true};
  std::atomic<bool> can_read_write{true};
  std::atomic<bool> fail_open{false};
  std::atomic<bool> fail_create{false};
  std::atomic<ssize_t> short_write{-1};  // >= 0: every write returns this many bytes
  std::atomic<int> poll_errors{0};       // the next n polls fail
  // Answers for the next writes, in turn, before short_write; set while no write is in flight.
  std::deque<ssize_t> write_results;

  // Inspection (copies, taken under the lock).
  std::vector<FakeUinputDevice> Devices();
  FakeUinputDevice Device(int fd);
  std::vector<std::string> Log();  // "open 100", "create 100", "destroy 100", "close 100"
  int calls_on_closed_fd();
  int open_attempts();

  // The game's side of force feedback on the device `fd`.
  void GameUploadRumble(int fd, uint32_t request_id, int16_t effect_id, uint16_t strong, uint16_t weak);
  void GameUploadEffect(int fd, uint32_t request_id, const ff_effect& effect);
  void GameErase(int fd, uint32_t request_id, uint32_t effect_id);
  void GameSend(int fd, uint16_t type, uint16_t code, int32_t value);
  // Whether the device's reader has taken and handled everything the game sent.
  bool Drained(int fd);
  // Waits (on a condition, not a timer) until `done` holds; false after 5 s.
  bool WaitUntil(const std::function<bool()>& done);

  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int IoctlValue(int fd, unsigned long request, unsigned long value) override;
  int IoctlPointer(int fd, unsigned long request, void* arg) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  ssize_t Read(int fd, void* data, size_t size) override;
  kestrune_bridge::PollResult PollReadable(int fd, std::chrono::milliseconds timeout) override;
  bool Exists(const std::string& path) override;
  bool CanReadWrite(const std::string& path) override;

 private:
  FakeUinputDevice* Find(int fd);  // counts calls on closed descriptors
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, FakeUinputDevice> devices_;
  std::vector<std::string> log_;
  int next_fd_ = 100;
  int calls_on_closed_fd_ = 0;
  int open_attempts_ = 0;
};

// Sleeps are recorded and return at once.
class FakeClock : public kestrune_bridge::MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() override;
  void SleepFor(std::chrono::milliseconds duration) override;
  std::vector<std::chrono::milliseconds> Sleeps();

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Records each command line; `on_run` may change the world (e.g. make the device usable).
class FakeCommandRunner : public kestrune_bridge::CommandRunner {
 public:
  std::function<kestrune_bridge::CommandResult(const std::vector<std::string>&)> on_run;
  kestrune_bridge::CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override;
  std::vector<std::vector<std::string>> Runs();

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> runs_;
};

}  // namespace kestrune::testing
