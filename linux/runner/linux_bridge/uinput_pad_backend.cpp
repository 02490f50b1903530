#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/uinput.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/runner/linux_bridge/controller_name.h"
#include "linux/runner/linux_bridge/pad_persona_table.h"

namespace kestrune_bridge {

UinputPadBackend::UinputPadBackend(RumbleCallback rumble_callback, UinputPadBackendSeams seams)
    : seams_(std::move(seams)), rumble_callback_(std::move(rumble_callback)) {}

UinputPadBackend::~UinputPadBackend() {
  UnmountAll();
  {
    std::lock_guard<std::mutex> lock(keyboard_mutex_);
    if (keyboard_fd_.is_open()) {
      seams_.io->IoctlValue(keyboard_fd_.get(), UI_DEV_DESTROY, 0);
      keyboard_fd_.Reset();
    }
  }
  rumble_callback_ = nullptr;
}

UinputFd UinputPadBackend::CreateDevice(int64_t persona, std::string_view display_name) {
  UinputDeviceIo& io = *seams_.io;
  UinputFd fd(&io, io.Open(seams_.device_path, O_RDWR | O_NONBLOCK));
  if (!fd.is_open()) {
    g_warning("Cannot open %s: %s", seams_.device_path.c_str(), g_strerror(errno));
    return {};
  }
  // Capability calls only fail for codes the kernel does not know; the device set-up below
  // reports anything that matters.
  for (uint16_t type : PadEventTypes()) io.IoctlValue(fd.get(), UI_SET_EVBIT, type);
  for (uint16_t key : PadKeyCodes()) io.IoctlValue(fd.get(), UI_SET_KEYBIT, key);
  for (const PadAxisRow& axis : PadAxes()) {
    io.IoctlValue(fd.get(), UI_SET_ABSBIT, axis.code);
    uinput_abs_setup abs{};
    abs.code = axis.code;
    abs.absinfo.minimum = axis.minimum;
    abs.absinfo.maximum = axis.maximum;
    abs.absinfo.fuzz = axis.fuzz;
    abs.absinfo.flat = axis.flat;
    io.IoctlPointer(fd.get(), UI_ABS_SETUP, &abs);
  }
  io.IoctlValue(fd.get(), UI_SET_FFBIT, kPadForceFeedbackEffect);

  const PadPersonaRow& row = PadPersonaFor(persona);
  std::string name = SanitizeControllerName(display_name);
  if (name.empty()) name = row.default_name;
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = row.vendor;
  setup.id.product = row.product;
  setup.id.version = row.version;
  std::memcpy(setup.name, name.data(), std::min(name.size(), sizeof setup.name - 1));
  setup.ff_effects_max = kPadForceFeedbackSlots;
  if (io.IoctlPointer(fd.get(), UI_DEV_SETUP, &setup) < 0 || io.IoctlValue(fd.get(), UI_DEV_CREATE, 0) < 0) {
    g_warning("The kernel refused the virtual gamepad: %s", g_strerror(errno));
    return {};
  }
  return fd;
}

bool UinputPadBackend::MountController(int64_t player_number, int64_t persona, std::string_view display_name) {
  if (player_number < kMinPlayer || player_number > kMaxPlayer) return false;
  std::unique_ptr<MountedSlot> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(player_number);
    if (it != slots_.end()) {
      // Same device identity: the game keeps its pad; a new name alone is not worth a replug.
      if (&PadPersonaFor(it->second->persona) == &PadPersonaFor(persona) && it->second->fd.is_open()) return true;
      previous = std::move(it->second);
      slots_.erase(it);
    }
  }
  // The old device goes before the new one appears, so a game never sees two pads for a player.
  if (previous) StopSlotInternal(std::move(previous));

  UinputFd fd = CreateDevice(persona, display_name);
  if (!fd.is_open()) return false;

  auto slot = std::make_unique<MountedSlot>();
  slot->player_number = player_number;
  slot->fd = std::move(fd);
  slot->persona = persona;
  MountedSlot* started = slot.get();
  std::unique_ptr<MountedSlot> displaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<MountedSlot>& entry = slots_[player_number];
    displaced = std::move(entry);
    entry = std::move(slot);
  }
  if (displaced) StopSlotInternal(std::move(displaced));
  StartForceFeedbackWorker(started);
  return true;
}

bool UinputPadBackend::UnmountController(int64_t player_number) {
  std::unique_ptr<MountedSlot> slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(player_number);
    if (it == slots_.end()) return true;
    slot = std::move(it->second);
    slots_.erase(it);
  }
  StopSlotInternal(std::move(slot));
  return true;
}

void UinputPadBackend::UnmountAll() {
  std::map<int64_t, std::unique_ptr<MountedSlot>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(slots_);
  }
  for (auto& [player, slot] : taken) StopSlotInternal(std::move(slot));
}

void UinputPadBackend::StopSlotInternal(std::unique_ptr<MountedSlot> slot) {
  if (!slot) return;
  slot->stop_requested.store(true);
  // Joined before the descriptor closes: the worker may be inside a read or an ioctl on it.
  if (slot->ff_thread.joinable()) slot->ff_thread.join();
  if (slot->fd.is_open()) {
    seams_.io->IoctlValue(slot->fd.get(), UI_DEV_DESTROY, 0);
    slot->fd.Reset();
  }
}

bool UinputPadBackend::SubmitFrame(const PadFrame& frame) {
  const PadEventBatch batch = BuildPadEventBatch(frame);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = slots_.find(frame.player_number);
  if (it == slots_.end() || !it->second->fd.is_open()) return false;
  // One write per frame: the kernel hands the whole batch, SYN_REPORT included, to readers at once.
  const ssize_t written = seams_.io->Write(it->second->fd.get(), batch.data(), sizeof batch);
  return written == static_cast<ssize_t>(sizeof batch);
}

int64_t UinputPadBackend::MountedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(slots_.size());
}

void UinputPadBackend::StartForceFeedbackWorker(MountedSlot* slot) {
  if (!slot->fd.is_open()) return;
  slot->ff_thread = std::thread([this, slot] { ForceFeedbackLoop(slot); });
}

void UinputPadBackend::ForceFeedbackLoop(MountedSlot* slot) {
  UinputDeviceIo& io = *seams_.io;
  const int fd = slot->fd.get();
  while (!slot->stop_requested.load()) {
    const PollResult ready = io.PollReadable(fd, kForceFeedbackPoll);
    if (ready == PollResult::kError) {
      seams_.clock->SleepFor(kForceFeedbackErrorBackoff);
      continue;
    }
    if (ready == PollResult::kTimeout) continue;
    // Non-blocking descriptor: the batch ends when the queue is empty, or when stopping, so a
    // game that keeps writing effects cannot hold up an unmount.
    input_event event{};
    while (!slot->stop_requested.load() && io.Read(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
      HandleForceFeedbackEvent(slot, event);
    }
  }
}

void UinputPadBackend::HandleForceFeedbackEvent(MountedSlot* slot, const input_event& event) {
  UinputDeviceIo& io = *seams_.io;
  const int fd = slot->fd.get();
  if (event.type == EV_UINPUT && event.code == UI_FF_UPLOAD) {
    uinput_ff_upload upload{};
    upload.request_id = static_cast<uint32_t>(event.value);
    if (io.IoctlPointer(fd, UI_BEGIN_FF_UPLOAD, &upload) < 0) return;
    if (upload.effect.type == FF_RUMBLE) {
      slot->effects[upload.effect.id] = {upload.effect.u.rumble.strong_magnitude,
                                         upload.effect.u.rumble.weak_magnitude};
    }
    // Every effect kind is accepted so games that probe with other kinds keep going.
    upload.retval = 0;
    io.IoctlPointer(fd, UI_END_FF_UPLOAD, &upload);
    return;
  }
  if (event.type == EV_UINPUT && event.code == UI_FF_ERASE) {
    uinput_ff_erase erase{};
    erase.request_id = static_cast<uint32_t>(event.value);
    if (io.IoctlPointer(fd, UI_BEGIN_FF_ERASE, &erase) < 0) return;
    slot->effects.erase(static_cast<int32_t>(erase.effect_id));
    erase.retval = 0;
    io.IoctlPointer(fd, UI_END_FF_ERASE, &erase);
    return;
  }
  // FF_GAIN and FF_AUTOCENTER (96, 97) are device settings, not effect ids.
  if (event.type == EV_FF && event.code < FF_GAIN) {
    int64_t left = 0;
    int64_t right = 0;
    auto it = slot->effects.find(static_cast<int32_t>(event.code));
    if (event.value > 0 && it != slot->effects.end()) {
      left = it->second.strong_magnitude / 257;
      right = it->second.weak_magnitude / 257;
    }
    if (rumble_callback_) rumble_callback_(slot->player_number, left, right);
  }
}

}  // namespace kestrune_bridge
