/*
 * The test plays the game on one side while the back end's threads use the device calls on the
 * other, and both meet in one map of devices under one mutex. The Game methods queue events that
 * PollReadable announces and Read hands out; the reader then fetches the effect by request id
 * through IoctlPointer and reports its result there. WaitUntil and Drained let the test wait for
 * that exchange to finish. Closed devices stay in the map, so their records can still be
 * inspected.
 */
#include "tests/support/fake_uinput_io.h"

#include <cstring>

namespace kestrune::testing {

using kestrune_bridge::PollResult;

std::vector<FakeUinputDevice> FakeUinputIo::Devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FakeUinputDevice> out;
  for (auto& [fd, d] : devices_) out.push_back(d);
  return out;
}

FakeUinputDevice FakeUinputIo::Device(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(fd);
  // An unknown descriptor gives a blank record, recognisable by its fd of -1.
  return it == devices_.end() ? FakeUinputDevice{} : it->second;
}

std::vector<std::string> FakeUinputIo::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

int FakeUinputIo::calls_on_closed_fd() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_on_closed_fd_;
}

int FakeUinputIo::open_attempts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_attempts_;
}

void FakeUinputIo::GameUploadRumble(int fd, uint32_t request_id, int16_t effect_id, uint16_t strong,
                                    uint16_t weak) {
  ff_effect effect{};
  effect.type = FF_RUMBLE;
  effect.id = effect_id;
  effect.u.rumble.strong_magnitude = strong;
  effect.u.rumble.weak_magnitude = weak;
  GameUploadEffect(fd, request_id, effect);
}

void FakeUinputIo::GameUploadEffect(int fd, uint32_t request_id, const ff_effect& effect) {
  {
    // The effect must be stored before the event is queued, because the reader may ask for it as
    // soon as it wakes. The block ends before GameSend, which takes the same non-recursive mutex
    // and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[fd].upload_requests[request_id] = effect;
  }
  GameSend(fd, EV_UINPUT, UI_FF_UPLOAD, static_cast<int32_t>(request_id));
}

void FakeUinputIo::GameErase(int fd, uint32_t request_id, uint32_t effect_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[fd].erase_requests[request_id] = effect_id;
  }
  GameSend(fd, EV_UINPUT, UI_FF_ERASE, static_cast<int32_t>(request_id));
}

void FakeUinputIo::GameSend(int fd, uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[fd].to_read.push_back(e);
    // Clearing the flag keeps Drained false until the reader has taken this event and come back to
    // an empty queue.
    devices_[fd].last_read_empty = false;
  }
  changed_.notify_all();
}

bool FakeUinputIo::WaitUntil(const std::function<bool()>& done) {
  // `done` usually inspects this fake, so it is evaluated without the lock held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait is cut into slices of at most 5 ms, since a change made between the check of `done`
    // and this wait would send its notification unheard. Write sends none at all, so its effects
    // are noticed by the next check.
    if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(5))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last check counts a condition that came true during the final slice.
      return done();
    }
  }
  return true;
}

bool FakeUinputIo::Drained(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(fd);
  // An empty queue is not enough, as the reader may still be working on the last event. After one
  // event is sent, the first Read empties the queue but leaves the flag false; only the second
  // Read, finding nothing, sets it.
  return it != devices_.end() && it->second.to_read.empty() && it->second.last_read_empty;
}

// The caller must hold mutex_. A descriptor that was never opened also gives nullptr but is not
// counted. The pointer survives later opens, since map elements do not move.
FakeUinputDevice* FakeUinputIo::Find(int fd) {
  auto it = devices_.find(fd);
  if (it == devices_.end()) return nullptr;
  if (it->second.closed) {
    ++calls_on_closed_fd_;
    return nullptr;
  }
  return &it->second;
}

int FakeUinputIo::Open(const std::string& path, int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++open_attempts_;
  if (fail_open) {
    errno = ENOENT;
    return -1;
  }
  // Numbers are not reused, so a late call on a closed descriptor cannot land on a newer device.
  const int fd = next_fd_++;
  FakeUinputDevice& d = devices_[fd];
  d.fd = fd;
  d.path = path;
  d.open_flags = flags;
  log_.push_back("open " + std::to_string(fd));
  return fd;
}

int FakeUinputIo::Close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUinputDevice* d = Find(fd);
  if (d == nullptr) return -1;
  // Only a mark is set, so a second close is counted by Find and returns -1.
  d->closed = true;
  log_.push_back("close " + std::to_string(fd));
  changed_.notify_all();
  return 0;
}

int FakeUinputIo::IoctlValue(int fd, unsigned long request, unsigned long value) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUinputDevice* d = Find(fd);
  if (d == nullptr) return -1;
  switch (request) {
    case UI_SET_EVBIT: d->ev_bits.push_back(value); break;
    case UI_SET_KEYBIT: d->key_bits.push_back(value); break;
    case UI_SET_ABSBIT: d->abs_bits.push_back(value); break;
    case UI_SET_FFBIT: d->ff_bits.push_back(value); break;
    case UI_DEV_CREATE:
      // A scripted failure leaves `created` false and adds nothing to the log.
      if (fail_create) {
        errno = EINVAL;
        return -1;
      }
      d->created = true;
      log_.push_back("create " + std::to_string(fd));
      break;
    case UI_DEV_DESTROY:
      d->destroyed = true;
      log_.push_back("destroy " + std::to_string(fd));
      break;
    default: return -1;
  }
  changed_.notify_all();
  return 0;
}

int FakeUinputIo::IoctlPointer(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUinputDevice* d = Find(fd);
  if (d == nullptr) return -1;
  if (request == UI_ABS_SETUP) {
    d->abs_setups.push_back(*static_cast<uinput_abs_setup*>(arg));
  } else if (request == UI_DEV_SETUP) {
    d->setup = *static_cast<uinput_setup*>(arg);
  } else if (request == UI_BEGIN_FF_UPLOAD) {
    auto* up = static_cast<uinput_ff_upload*>(arg);
    auto it = d->upload_requests.find(up->request_id);
    if (it == d->upload_requests.end()) return -1;
    up->effect = it->second;
    // Preset to failure, so a back end that ends the upload without filling in its own result has
    // -1 recorded. Erase works the same way.
    up->retval = -1;
  } else if (request == UI_END_FF_UPLOAD) {
    d->upload_results.push_back(static_cast<uinput_ff_upload*>(arg)->retval);
  } else if (request == UI_BEGIN_FF_ERASE) {
    auto* er = static_cast<uinput_ff_erase*>(arg);
    auto it = d->erase_requests.find(er->request_id);
    if (it == d->erase_requests.end()) return -1;
    er->effect_id = it->second;
    er->retval = -1;
  } else if (request == UI_END_FF_ERASE) {
    d->erase_results.push_back(static_cast<uinput_ff_erase*>(arg)->retval);
  } else {
    return -1;
  }
  changed_.notify_all();
  return 0;
}

ssize_t FakeUinputIo::Write(int fd, const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUinputDevice* d = Find(fd);
  if (d == nullptr) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The whole batch is recorded before the result is chosen, so a write reported as short or
  // failed still shows all its bytes.
  d->writes.emplace_back(bytes, bytes + size);
  // Scripted results go first, then short_write, then full success. With write_results holding -1
  // and 24 and short_write at -1, three writes of 48 bytes return -1, 24 and 48.
  if (!write_results.empty()) {
    const ssize_t result = write_results.front();
    write_results.pop_front();
    return result;
  }
  const ssize_t cut = short_write.load();
  return cut >= 0 ? cut : static_cast<ssize_t>(size);
}

ssize_t FakeUinputIo::Read(int fd, void* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeUinputDevice* d = Find(fd);
  if (d == nullptr) return -1;
  // One event is handed out per call, however large the buffer. A buffer too small for an event is
  // treated like an empty queue and removes nothing.
  if (d->to_read.empty() || size < sizeof(input_event)) {
    d->last_read_empty = true;
    changed_.notify_all();
    errno = EAGAIN;
    return -1;
  }
  d->last_read_empty = false;
  std::memcpy(data, &d->to_read.front(), sizeof(input_event));
  d->to_read.pop_front();
  changed_.notify_all();
  return sizeof(input_event);
}

PollResult FakeUinputIo::PollReadable(int fd, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Scripted errors come before the descriptor check, so a poll that uses one up is not counted as
  // a call on a closed descriptor.
  if (poll_errors > 0) {
    --poll_errors;
    changed_.notify_all();
    return PollResult::kError;
  }
  if (Find(fd) == nullptr) return PollResult::kError;
  // Capped so stopping a worker in tests takes milliseconds, not the full poll period.
  const auto wait = std::min(timeout, std::chrono::milliseconds(5));
  // The device is looked up afresh because the lock is released during the wait, and without Find
  // so that wake-ups do not add to the closed-call count. An event already queued returns at once.
  const bool readable = changed_.wait_for(lock, wait, [&] {
    auto it = devices_.find(fd);
    return it != devices_.end() && !it->second.to_read.empty();
  });
  return readable ? PollResult::kReadable : PollResult::kTimeout;
}

bool FakeUinputIo::Exists(const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  return exists;
}

bool FakeUinputIo::CanReadWrite(const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing device is unusable whatever can_read_write says; the path plays no part.
  return exists.load() && can_read_write.load();
}

std::chrono::steady_clock::time_point FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void FakeClock::SleepFor(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeps_.push_back(duration);
  // Time moves only here: two sleeps of 250 ms put Now 500 ms further on and leave two entries in
  // Sleeps.
  now_ += duration;
}

std::vector<std::chrono::milliseconds> FakeClock::Sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

kestrune_bridge::CommandResult FakeCommandRunner::Run(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds) {
  {
    // The lock is dropped before on_run is called, so the callback may use Runs or start another
    // command. Without a callback the command counts as started with exit status 0.
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(argv);
  }
  if (on_run) return on_run(argv);
  kestrune_bridge::CommandResult r;
  r.started = true;
  r.exit_status = 0;
  return r;
}

std::vector<std::vector<std::string>> FakeCommandRunner::Runs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}

}  // namespace kestrune::testing
