#pragma once
// The virtual keyboard and mouse that quick-deck actions type on, and the key names a phone may
// use for a custom shortcut. The device itself belongs to UinputPadBackend (under a lock of its
// own, apart from the gamepads'); this file holds its description and the event batches, as data.

#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrune_bridge {

inline constexpr char kVirtualKeyboardName[] = "Kestrune Virtual Macro Keyboard";
inline constexpr uint16_t kVirtualKeyboardVendor = 0x1209;
inline constexpr uint16_t kVirtualKeyboardProduct = 0x4B54;
inline constexpr uint16_t kVirtualKeyboardVersion = 1;
// Key codes 1..248 are the whole keyboard; the three mouse buttons follow.
inline constexpr uint16_t kVirtualKeyboardLastKey = 248;
inline constexpr uint16_t kVirtualKeyboardMouseButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
inline constexpr uint16_t kVirtualKeyboardEventTypes[] = {EV_KEY, EV_REL, EV_SYN};
inline constexpr uint16_t kVirtualKeyboardRelativeAxes[] = {REL_X, REL_Y};

// Desktops ignore input from a device they have not finished setting up; the first key after
// creation waits this long.
inline constexpr std::chrono::milliseconds kVirtualKeyboardSettle{40};
// How long a chord is held: long enough for every desktop to see the keys down together.
inline constexpr std::chrono::milliseconds kKeyChordHold{18};

// A custom shortcut's key name ("s", "F11", "Enter", ...) to its evdev key code, 0 when the name
// is not one the phone may send. Letters are matched without regard to case; nothing is trimmed.
uint16_t MapCustomKeyStringToLinuxKey(std::string_view name);

// Press: every modifier in order, then the key, then SYN_REPORT. Release: the key, the
// modifiers in reverse order, then SYN_REPORT. Modifier codes of 0 are skipped. Time stamps are
// zero for the kernel to fill.
std::vector<input_event> BuildKeyChordPress(const std::vector<uint16_t>& modifiers, uint16_t key);
std::vector<input_event> BuildKeyChordRelease(const std::vector<uint16_t>& modifiers, uint16_t key);

}  // namespace kestrune_bridge
