/*
 * Passes each device operation to the matching system call, leaving errno for the caller to read,
 * through one shared object that keeps no state.
 */
#include "linux/runner/linux_bridge/uinput_device_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune_bridge {
namespace {

class SystemIo final : public UinputDeviceIo {
 public:
  // Close-on-exec keeps programs started by this process from inheriting the descriptor and
  // holding the device open after Close.
  int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  int IoctlValue(int fd, unsigned long request, unsigned long value) override {
    return ::ioctl(fd, request, value);
  }
  int IoctlPointer(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  ssize_t Write(int fd, const void* data, size_t size) override {
    ssize_t n;
    // A signal that arrives before anything is written only repeats the write; other errors,
    // EAGAIN included, return at once.
    do {
      n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t Read(int fd, void* data, size_t size) override { return ::read(fd, data, size); }
  PollResult PollReadable(int fd, std::chrono::milliseconds timeout) override {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // An interrupted wait counts as a time-out, so the force-feedback loop rechecks its stop flag
    // without backing off.
    if (n == 0 || (n < 0 && errno == EINTR)) return PollResult::kTimeout;
    // An error or hang-up wins even when POLLIN is also set.
    if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return PollResult::kError;
    return PollResult::kReadable;
  }
  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }
  bool CanReadWrite(const std::string& path) override { return ::access(path.c_str(), R_OK | W_OK) == 0; }
};

}  // namespace

std::shared_ptr<UinputDeviceIo> SystemUinputDeviceIo() {
  static const std::shared_ptr<UinputDeviceIo> io = std::make_shared<SystemIo>();
  return io;
}

}  // namespace kestrune_bridge
