/*
 * Checks how a PadFrame becomes the batch of input_event records that describes the whole pad
 * state. Events reduces the batch to comparable type, code and value triples in their original
 * order, and ValueOf picks one of them out. The tests cover the full batch once, then the scaling,
 * trigger, hat and select rules separately.
 */
#include "linux/runner/linux_bridge/pad_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune_bridge {
namespace {

struct Ev {
  uint16_t type, code;
  int32_t value;
  bool operator==(const Ev&) const = default;
};

std::vector<Ev> Events(const PadFrame& frame) {
  std::vector<Ev> out;
  for (const input_event& e : BuildPadEventBatch(frame)) out.push_back({e.type, e.code, e.value});
  return out;
}

// Returns the first match. When there is none the failure is already recorded, and -99 equals no
// value expected here, so the caller's comparison fails too.
int32_t ValueOf(const PadFrame& frame, uint16_t type, uint16_t code) {
  for (const Ev& e : Events(frame)) {
    if (e.type == type && e.code == code) return e.value;
  }
  ADD_FAILURE() << "no event " << type << "/" << code;
  return -99;
}

TEST(PadFrameTest, StickBytesScaleToTheFullAxisRange) {
  // 128 is the centre and the two halves scale differently. Below it each step is 256, so 127
  // gives -256 and 0 gives -32768. Above it the offset is multiplied by 32767 / 127 and truncated:
  // 192 gives 64 * 32767 / 127 = 16512. Input outside 0 to 255 is clamped first.
  struct Case { int64_t in; int32_t out; } cases[] = {
      {128, 0}, {255, 32767}, {0, -32768}, {129, 258}, {192, 16512}, {127, -256},
      {300, 32767}, {-5, -32768}, {1, -32512}, {254, 32508},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleStickAxis(c.in), c.out) << "stick byte " << c.in;
}

TEST(PadFrameTest, OneFrameIsTheExactBatchEndingInSyn) {
  PadFrame f;
  f.player_number = 2;
  f.button_mask1 = 0b1000'1010;   // left, options, L3
  f.button_mask2 = 0b0100'0101;   // south, L1, L2 digital
  f.home_button = true;
  f.left_stick_x = 255;
  f.left_stick_y = 0;
  f.right_stick_x = 129;
  f.right_stick_y = 127;
  f.l2_analog = 10;
  // Clamped to 255 on the axis, and enough to press BTN_TR2 although its mask bit is clear. The L2
  // value of 10 is too low for that, so BTN_TL2 comes from bit 0 of the mask.
  f.r2_analog = 400;
  // Order matters: readers of an input device take everything up to SYN_REPORT as one update, so
  // it has to come last.
  const std::vector<Ev> expected = {
      {EV_KEY, BTN_SOUTH, 1},  {EV_KEY, BTN_EAST, 0},   {EV_KEY, BTN_WEST, 0},    {EV_KEY, BTN_NORTH, 0},
      {EV_KEY, BTN_TL, 1},     {EV_KEY, BTN_TR, 0},     {EV_KEY, BTN_TL2, 1},     {EV_KEY, BTN_TR2, 1},
      {EV_KEY, BTN_SELECT, 0}, {EV_KEY, BTN_START, 1},  {EV_KEY, BTN_MODE, 1},    {EV_KEY, BTN_THUMBL, 1},
      {EV_KEY, BTN_THUMBR, 0}, {EV_ABS, ABS_X, 32767},  {EV_ABS, ABS_Y, -32768},  {EV_ABS, ABS_RX, 258},
      {EV_ABS, ABS_RY, -256},  {EV_ABS, ABS_Z, 10},     {EV_ABS, ABS_RZ, 255},    {EV_ABS, ABS_HAT0X, -1},
      {EV_ABS, ABS_HAT0Y, 0},  {EV_SYN, SYN_REPORT, 0},
  };
  EXPECT_EQ(Events(f), expected);
  // 22 events of 24 bytes each, the size of input_event on 64-bit Linux.
  EXPECT_EQ(sizeof(PadEventBatch), 528u);
  for (const input_event& e : BuildPadEventBatch(f)) {
    EXPECT_EQ(e.time.tv_sec, 0);
    EXPECT_EQ(e.time.tv_usec, 0);
  }
}

TEST(PadFrameTest, AnalogTriggersPressTheDigitalButtonFrom31) {
  // Either source presses the button: an analog value of at least 31, or the mask bit even with
  // the axis at 0. The axis itself is clamped to 0 to 255.
  struct Case { int64_t analog; int64_t mask2; int32_t key; int32_t axis; } cases[] = {
      {30, 0, 0, 30}, {31, 0, 1, 31}, {0, 0b01, 1, 0}, {-7, 0, 0, 0}, {999, 0, 1, 255},
  };
  for (const Case& c : cases) {
    PadFrame l;
    l.l2_analog = c.analog;
    l.button_mask2 = c.mask2;
    EXPECT_EQ(ValueOf(l, EV_KEY, BTN_TL2), c.key) << "l2 " << c.analog;
    EXPECT_EQ(ValueOf(l, EV_ABS, ABS_Z), c.axis) << "l2 " << c.analog;
    PadFrame r;
    r.r2_analog = c.analog;
    // R2's bit sits one above L2's, so 0b01 becomes 0b10.
    r.button_mask2 = c.mask2 << 1;
    EXPECT_EQ(ValueOf(r, EV_KEY, BTN_TR2), c.key) << "r2 " << c.analog;
    EXPECT_EQ(ValueOf(r, EV_ABS, ABS_RZ), c.axis) << "r2 " << c.analog;
  }
}

TEST(PadFrameTest, DpadBitsBecomeHatValues) {
  // Opposite directions cancel to 0, and y grows downwards, so up is -1.
  struct Case { const char* name; int64_t mask1; int32_t x, y; } cases[] = {
      {"none", 0, 0, 0},          {"up", 1 << 4, 0, -1},           {"down", 1 << 6, 0, 1},
      {"left", 1 << 7, -1, 0},    {"right", 1 << 5, 1, 0},         {"left+right", (1 << 7) | (1 << 5), 0, 0},
      {"up+down", (1 << 4) | (1 << 6), 0, 0}, {"down+right", (1 << 6) | (1 << 5), 1, 1},
  };
  for (const Case& c : cases) {
    PadFrame f;
    f.button_mask1 = c.mask1;
    EXPECT_EQ(ValueOf(f, EV_ABS, ABS_HAT0X), c.x) << c.name;
    EXPECT_EQ(ValueOf(f, EV_ABS, ABS_HAT0Y), c.y) << c.name;
  }
}

TEST(PadFrameTest, SelectComesFromShareOrTouchpadClick) {
  PadFrame touch;
  touch.touch_click_button = true;
  EXPECT_EQ(ValueOf(touch, EV_KEY, BTN_SELECT), 1);
  PadFrame share;
  share.button_mask1 = 1;
  EXPECT_EQ(ValueOf(share, EV_KEY, BTN_SELECT), 1);
  EXPECT_EQ(ValueOf(PadFrame{}, EV_KEY, BTN_SELECT), 0);
}

}  // namespace
}  // namespace kestrune_bridge
