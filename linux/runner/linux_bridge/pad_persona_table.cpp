#include "linux/runner/linux_bridge/pad_persona_table.h"

#include <linux/input.h>

namespace kestrune_bridge {
namespace {

// Games and SDL mappings key off these USB identities, so they are copied from the real pads.
constexpr std::array<PadPersonaRow, 3> kPersonas{{
    {kPersonaDualsense, 0x054C, 0x09CC, 0x8111, "Sony Interactive Entertainment Wireless Controller"},
    {kPersonaSwitchPro, 0x057E, 0x2009, 0x0210, "Nintendo Co., Ltd. Pro Controller"},
    {kPersonaXboxSeries, 0x045E, 0x028E, 0x0114, "Microsoft X-Box 360 pad"},
}};

constexpr std::array<uint16_t, 4> kEventTypes{EV_KEY, EV_ABS, EV_SYN, EV_FF};

// BTN_C (306) and BTN_Z (309) stay off: with them a pad reads as a six-face-button device.
constexpr std::array<uint16_t, 13> kKeys{BTN_SOUTH,  BTN_EAST,  BTN_NORTH, BTN_WEST,   BTN_TL,
                                         BTN_TR,     BTN_TL2,   BTN_TR2,   BTN_SELECT, BTN_START,
                                         BTN_MODE,   BTN_THUMBL, BTN_THUMBR};

constexpr std::array<PadAxisRow, 8> kAxes{{
    {ABS_X, -32768, 32767, 16, 128},
    {ABS_Y, -32768, 32767, 16, 128},
    {ABS_RX, -32768, 32767, 16, 128},
    {ABS_RY, -32768, 32767, 16, 128},
    {ABS_Z, 0, 255, 0, 0},
    {ABS_RZ, 0, 255, 0, 0},
    {ABS_HAT0X, -1, 1, 0, 0},
    {ABS_HAT0Y, -1, 1, 0, 0},
}};

}  // namespace

std::span<const PadPersonaRow> PadPersonaRows() { return kPersonas; }

const PadPersonaRow& PadPersonaFor(int64_t persona) {
  for (const PadPersonaRow& row : kPersonas) {
    if (row.persona == persona) return row;
  }
  return kPersonas.back();
}

std::span<const uint16_t> PadEventTypes() { return kEventTypes; }
std::span<const uint16_t> PadKeyCodes() { return kKeys; }
std::span<const PadAxisRow> PadAxes() { return kAxes; }

}  // namespace kestrune_bridge
