#pragma once
// The narrow door between the gamepad back end and the kernel's uinput device. The shipped
// implementation calls the system; tests record what the back end asks for and play a game's part
// (force-feedback uploads and plays) without a kernel.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace kestrune_bridge {

enum class PollResult { kReadable, kTimeout, kError };

class UinputDeviceIo {
 public:
  virtual ~UinputDeviceIo() = default;
  // open(2); returns the descriptor or -1.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // ioctl(2) with an integer argument (UI_SET_EVBIT and friends, UI_DEV_CREATE with 0).
  virtual int IoctlValue(int fd, unsigned long request, unsigned long value) = 0;
  // ioctl(2) with a record argument (UI_DEV_SETUP, UI_ABS_SETUP, force-feedback requests).
  virtual int IoctlPointer(int fd, unsigned long request, void* arg) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual ssize_t Read(int fd, void* data, size_t size) = 0;
  // Waits until `fd` has input or the time-out passes.
  virtual PollResult PollReadable(int fd, std::chrono::milliseconds timeout) = 0;
  // Whether `path` exists, and whether the real user may read and write it.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool CanReadWrite(const std::string& path) = 0;
};

// The shipped implementation: plain system calls.
std::shared_ptr<UinputDeviceIo> SystemUinputDeviceIo();

// Owns one descriptor opened through a UinputDeviceIo and closes it through the same seam.
class UinputFd {
 public:
  UinputFd() = default;
  UinputFd(UinputDeviceIo* io, int fd) : io_(io), fd_(fd) {}
  UinputFd(const UinputFd&) = delete;
  UinputFd& operator=(const UinputFd&) = delete;
  UinputFd(UinputFd&& other) noexcept : io_(other.io_), fd_(other.Release()) {}
  UinputFd& operator=(UinputFd&& other) noexcept {
    if (this != &other) {
      Reset();
      io_ = other.io_;
      fd_ = other.Release();
    }
    return *this;
  }
  ~UinputFd() { Reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0 && io_ != nullptr) io_->Close(fd_);
    fd_ = -1;
  }

 private:
  UinputDeviceIo* io_ = nullptr;
  int fd_ = -1;
};

}  // namespace kestrune_bridge
