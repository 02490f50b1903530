#pragma once
// Virtual game controllers over Linux uinput: one device per player (1-8), shaped as one of the
// personas of pad_persona_table.h, fed one batch of evdev events per controller frame, with one
// force-feedback worker per device that turns a game's rumble effects into strengths reported
// through the rumble callback. Also tells whether /dev/uinput is usable and sets it up through the
// desktop's privilege prompt.
//
// Mount, unmount and frame submission run on the main thread; the readiness and set-up operations
// touch no field and may run on any thread; the rumble callback runs on force-feedback workers,
// without the back end's lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linux/runner/linux_bridge/command_runner.h"
#include "linux/runner/linux_bridge/monotonic_clock.h"
#include "linux/runner/linux_bridge/pad_frame.h"
#include "linux/runner/linux_bridge/privileged_helpers.h"
#include "linux/runner/linux_bridge/uinput_device_io.h"

namespace kestrune_bridge {

// Values equal the indices of the bridge's driver-readiness enumeration.
enum class DriverReadiness : int64_t { kReady = 0, kDriverMissing = 1, kPermissionDenied = 2 };

using RumbleCallback = std::function<void(int64_t player_number, int64_t left, int64_t right)>;

// Where the back end meets the system; every member has the shipped default.
struct UinputPadBackendSeams {
  std::shared_ptr<UinputDeviceIo> io = SystemUinputDeviceIo();
  std::shared_ptr<CommandRunner> commands = SystemCommandRunner();
  std::shared_ptr<MonotonicClock> clock = SystemMonotonicClock();
  std::string device_path = "/dev/uinput";
  std::string helper_dir = PrivilegedHelperDir();  // where kUinputSetupHelper lives
};
inline constexpr std::chrono::minutes kDriverSetupTimeout{5};

class UinputPadBackend {
 public:
  explicit UinputPadBackend(RumbleCallback rumble_callback, UinputPadBackendSeams seams = {});
  ~UinputPadBackend();
  UinputPadBackend(const UinputPadBackend&) = delete;
  UinputPadBackend& operator=(const UinputPadBackend&) = delete;

  static constexpr int64_t kMinPlayer = 1;
  static constexpr int64_t kMaxPlayer = 8;
  // How long a force-feedback worker waits for input before it looks at its stop flag again.
  static constexpr std::chrono::milliseconds kForceFeedbackPoll{100};
  // Pause after a failed poll, so a broken descriptor cannot make the worker spin.
  static constexpr std::chrono::milliseconds kForceFeedbackErrorBackoff{50};

  bool MountController(int64_t player_number, int64_t persona, std::string_view display_name);
  bool UnmountController(int64_t player_number);
  void UnmountAll();
  // False without a mounted pad for the frame's player or when the device took less than the
  // whole batch.
  bool SubmitFrame(const PadFrame& frame);
  int64_t MountedCount();

  DriverReadiness CheckReadiness() const;
  // True when the device is usable afterwards. `step` (if given) hears how the prompt ended.
  bool SetupOrRepairDriverInteractive(PrivilegedStep* step = nullptr) const;

  // The virtual keyboard and mouse (virtual_keyboard.cpp) have their own lock, apart from the
  // gamepads', and no lock that frames or clicks take is ever held while sleeping: a chord's hold
  // and the settle after creation keep only other chords waiting.
  //
  // Makes the keyboard now and waits for the desktop to take it up, so the first chord does not;
  // false when it cannot be made. Sleeps: call it off the main thread.
  bool PrepareVirtualKeyboard();
  // Made on first use unless prepared. False for a key code of 0, when the device cannot be
  // made, or when the press or the release did not reach the device whole; the release is
  // written even when the press was not.
  bool SendKeyChord(const std::vector<uint16_t>& modifiers, uint16_t key);
  // False for a button code of 0 (no device is made for it) or when the event did not go out.
  bool SendMouseButton(uint16_t button, bool pressed);

 private:
  struct FfEffectSlot {
    uint16_t strong_magnitude = 0;
    uint16_t weak_magnitude = 0;
  };
  struct MountedSlot {
    // Normally stopped through StopSlotInternal; this only keeps a forgotten worker from
    // outliving its descriptor.
    ~MountedSlot() {
      stop_requested.store(true);
      if (ff_thread.joinable()) ff_thread.join();
    }
    int64_t player_number = 0;
    UinputFd fd;
    int64_t persona = 0;
    std::atomic<bool> stop_requested{false};
    std::thread ff_thread;
    std::map<int32_t, FfEffectSlot> effects;  // touched only by the worker
  };

  UinputFd CreateDevice(int64_t persona, std::string_view display_name);
  void StopSlotInternal(std::unique_ptr<MountedSlot> slot);
  void StartForceFeedbackWorker(MountedSlot* slot);
  void ForceFeedbackLoop(MountedSlot* slot);
  void HandleForceFeedbackEvent(MountedSlot* slot, const input_event& event);
  // Creates the keyboard when there is none; `created` tells whether this call made it (the
  // caller then lets it settle, without holding keyboard_mutex_).
  bool EnsureVirtualKeyboard(bool* created);
  bool EnsureVirtualKeyboardSettled();  // caller holds chord_mutex_
  bool WriteKeyboardEvents(const void* events, size_t size);

  const UinputPadBackendSeams seams_;
  std::mutex mutex_;
  std::map<int64_t, std::unique_ptr<MountedSlot>> slots_;
  std::mutex chord_mutex_;     // one chord (or preparation) at a time, held while it sleeps
  std::mutex keyboard_mutex_;  // guards keyboard_fd_; never held while sleeping
  UinputFd keyboard_fd_;       // the virtual keyboard and mouse (virtual_keyboard.cpp)
  RumbleCallback rumble_callback_;
};

}  // namespace kestrune_bridge
