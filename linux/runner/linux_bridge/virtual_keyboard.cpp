/*
 * Turns shortcut names into evdev key codes and plays key chords and mouse buttons through one
 * uinput device, made on demand. A chord passes from SendKeyChord through the settling step to the
 * two batch builders, and each batch goes out in a single write. Chords take chord_mutex_ first
 * and keyboard_mutex_ inside it; the second covers just the creation or one write, so a mouse
 * button can go out while a chord is held down.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
#include "linux/runner/linux_bridge/virtual_keyboard.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/uinput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "linux/runner/linux_bridge/pad_frame.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

namespace kestrune_bridge {
namespace {

struct NamedKey {
  std::string_view name;
  uint16_t code;
};

// Names are upper case; the lookup upper-cases its input first.
constexpr NamedKey kNamedKeys[] = {
    {"F1", KEY_F1},       {"F2", KEY_F2},       {"F3", KEY_F3},         {"F4", KEY_F4},
    {"F5", KEY_F5},       {"F6", KEY_F6},       {"F7", KEY_F7},         {"F8", KEY_F8},
    {"F9", KEY_F9},       {"F10", KEY_F10},     {"F11", KEY_F11},       {"F12", KEY_F12},
    {"SPACE", KEY_SPACE}, {"TAB", KEY_TAB},     {"ENTER", KEY_ENTER},   {"RETURN", KEY_ENTER},
    {"ESC", KEY_ESC},     {"ESCAPE", KEY_ESC},  {"BACKSPACE", KEY_BACKSPACE},
    {"UP", KEY_UP},       {"DOWN", KEY_DOWN},   {"LEFT", KEY_LEFT},     {"RIGHT", KEY_RIGHT},
};

// evdev codes follow the keyboard's rows, not the alphabet.
constexpr uint16_t kLetterKeys[26] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
};
constexpr uint16_t kDigitKeys[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

}  // namespace

uint16_t MapCustomKeyStringToLinuxKey(std::string_view name) {
  if (name.empty()) return 0;
  std::string upper(name);
  // ASCII only and independent of the locale: bytes of other characters stay as they are and match
  // nothing below.
  for (char& c : upper) c = g_ascii_toupper(c);
  // "s" becomes 'S', index 18, which is KEY_S. Any other single character falls through to the
  // table, which has no one-character names, and so gives 0.
  if (upper.size() == 1) {
    const char c = upper[0];
    if (c >= 'A' && c <= 'Z') return kLetterKeys[c - 'A'];
    if (c >= '0' && c <= '9') return kDigitKeys[c - '0'];
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == upper) return key.code;
  }
  return 0;
}

std::vector<input_event> BuildKeyChordPress(const std::vector<uint16_t>& modifiers, uint16_t key) {
  std::vector<input_event> events;
  for (uint16_t m : modifiers) {
    if (m != 0) events.push_back(MakeInputEvent(EV_KEY, m, 1));
  }
  // The modifiers are already down when the key arrives, so the desktop reads a shortcut and not a
  // bare key. Modifiers {KEY_LEFTCTRL, 0} with KEY_S give three events: Ctrl down, S down,
  // SYN_REPORT.
  events.push_back(MakeInputEvent(EV_KEY, key, 1));
  events.push_back(MakeInputEvent(EV_SYN, SYN_REPORT, 0));
  return events;
}

std::vector<input_event> BuildKeyChordRelease(const std::vector<uint16_t>& modifiers, uint16_t key) {
  std::vector<input_event> events;
  // The key goes up while its modifiers still count as held.
  events.push_back(MakeInputEvent(EV_KEY, key, 0));
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (*it != 0) events.push_back(MakeInputEvent(EV_KEY, *it, 0));
  }
  events.push_back(MakeInputEvent(EV_SYN, SYN_REPORT, 0));
  return events;
}

bool UinputPadBackend::EnsureVirtualKeyboard(bool* created) {
  *created = false;
  // Held from the check to the end of creation, so two threads arriving together make one device
  // and just one of them sees `created` set.
  std::lock_guard<std::mutex> lock(keyboard_mutex_);
  if (keyboard_fd_.is_open()) return true;
  UinputDeviceIo& io = *seams_.io;
  UinputFd fd(&io, io.Open(seams_.device_path, O_WRONLY | O_NONBLOCK));
  if (!fd.is_open()) {
    g_warning("Cannot open %s for the virtual keyboard: %s", seams_.device_path.c_str(), g_strerror(errno));
    return false;
  }
  // The kernel takes a device's capabilities before UI_DEV_CREATE and drops events whose codes
  // were not declared.
  for (uint16_t type : kVirtualKeyboardEventTypes) io.IoctlValue(fd.get(), UI_SET_EVBIT, type);
  for (uint16_t key = 1; key <= kVirtualKeyboardLastKey; ++key) io.IoctlValue(fd.get(), UI_SET_KEYBIT, key);
  for (uint16_t button : kVirtualKeyboardMouseButtons) io.IoctlValue(fd.get(), UI_SET_KEYBIT, button);
  // No motion is sent here; udev recognises a mouse by its relative axes together with its
  // buttons.
  for (uint16_t axis : kVirtualKeyboardRelativeAxes) io.IoctlValue(fd.get(), UI_SET_RELBIT, axis);

  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = kVirtualKeyboardVendor;
  setup.id.product = kVirtualKeyboardProduct;
  setup.id.version = kVirtualKeyboardVersion;
  // The size includes the terminating null: 32 bytes into the 80 that uinput_setup has for a name.
  std::memcpy(setup.name, kVirtualKeyboardName, sizeof kVirtualKeyboardName);
  setup.ff_effects_max = 0;
  if (io.IoctlPointer(fd.get(), UI_DEV_SETUP, &setup) < 0 || io.IoctlValue(fd.get(), UI_DEV_CREATE, 0) < 0) {
    g_warning("The kernel refused the virtual keyboard: %s", g_strerror(errno));
    return false;  // the descriptor closes here; the next use tries again
  }
  // Stored only once the kernel has created the device, so an open keyboard_fd_ means one that can
  // take events.
  keyboard_fd_ = std::move(fd);
  *created = true;
  return true;
}

bool UinputPadBackend::EnsureVirtualKeyboardSettled() {
  bool created = false;
  if (!EnsureVirtualKeyboard(&created)) return false;
  // keyboard_mutex_ is free again by now, so the wait holds up other chords but no mouse button.
  if (created) seams_.clock->SleepFor(kVirtualKeyboardSettle);
  return true;
}

bool UinputPadBackend::WriteKeyboardEvents(const void* events, size_t size) {
  std::lock_guard<std::mutex> lock(keyboard_mutex_);
  if (!keyboard_fd_.is_open()) return false;
  // A partial write counts as failure. The cast keeps the comparison signed, so an error result of
  // -1 cannot match a size.
  return seams_.io->Write(keyboard_fd_.get(), events, size) == static_cast<ssize_t>(size);
}

bool UinputPadBackend::PrepareVirtualKeyboard() {
  std::lock_guard<std::mutex> chord(chord_mutex_);
  return EnsureVirtualKeyboardSettled();
}

bool UinputPadBackend::SendKeyChord(const std::vector<uint16_t>& modifiers, uint16_t key) {
  if (key == 0) return false;
  // Held through press, hold and release, so the keys of two chords never mix.
  std::lock_guard<std::mutex> chord(chord_mutex_);
  if (!EnsureVirtualKeyboardSettled()) return false;
  auto write = [this](const std::vector<input_event>& events) {
    return WriteKeyboardEvents(events.data(), events.size() * sizeof(input_event));
  };
  const bool pressed = write(BuildKeyChordPress(modifiers, key));
  if (pressed) seams_.clock->SleepFor(kKeyChordHold);
  // A press cut short may still have put some keys down; a key left down would keep repeating
  // on the desktop, so the release always goes out, and once more if the first try failed.
  const std::vector<input_event> release = BuildKeyChordRelease(modifiers, key);
  bool released = write(release);
  // Repeating the whole batch is harmless: the kernel ignores a release for a key that is already
  // up.
  if (!released) {
    g_warning("Releasing a key chord failed; trying again");
    released = write(release);
  }
  return pressed && released;
}

bool UinputPadBackend::SendMouseButton(uint16_t button, bool pressed) {
  if (button == 0) return false;
  // Normally prepared long before; a mouse that makes the keyboard itself lets it settle first,
  // without any lock held.
  bool created = false;
  // chord_mutex_ is not taken, so a click never waits for a chord's hold.
  if (!EnsureVirtualKeyboard(&created)) return false;
  if (created) seams_.clock->SleepFor(kVirtualKeyboardSettle);
  input_event events[2] = {MakeInputEvent(EV_KEY, button, pressed ? 1 : 0), MakeInputEvent(EV_SYN, SYN_REPORT, 0)};
  return WriteKeyboardEvents(events, sizeof events);
}

}  // namespace kestrune_bridge
