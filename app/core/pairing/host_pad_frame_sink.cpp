// The room's default pad sink: the host's direct path through the engine, when the host offers one.
#include "engine/pad_frame_sink.h"

#include "app/core/pairing/pad_frame_sink.h"

namespace kestrune {
namespace {

class EnginePadFrameSink final : public PadFrameSink {
 public:
  bool submit(const app::VirtualControllerFrame& f) override {
    KestrunePadFrame frame{};
    frame.player_number = f.playerNumber;
    frame.button_mask1 = f.buttonMask1;
    frame.button_mask2 = f.buttonMask2;
    frame.home_button = f.homeButton ? 1 : 0;
    frame.touch_click_button = f.touchClickButton ? 1 : 0;
    frame.left_stick_x = f.leftStickX;
    frame.left_stick_y = f.leftStickY;
    frame.right_stick_x = f.rightStickX;
    frame.right_stick_y = f.rightStickY;
    frame.l2_analog = f.l2Analog;
    frame.r2_analog = f.r2Analog;
    return engine::SubmitPadFrame(frame);
  }
};

}  // namespace

std::shared_ptr<PadFrameSink> hostPadFrameSink() { return std::make_shared<EnginePadFrameSink>(); }

}  // namespace kestrune
