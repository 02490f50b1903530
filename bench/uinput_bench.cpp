// Cost of one controller frame on the host: the submit through the device seam, and the whole
// road from the channel's bytes (decode, frame message, submit). The device seam counts writes, so
// the figure shows one write system call per frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "linux/runner/bridge/kestrune_bridge_message_codec.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/pad_frame_message.h"
#include "linux/runner/linux_bridge/pad_persona_table.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

namespace {

using kestrune_bridge::PollResult;

// A device that takes every write whole; the force-feedback worker just idles on it.
class CountingIo final : public kestrune_bridge::UinputDeviceIo {
 public:
  std::atomic<int64_t> writes{0};
  int Open(const std::string&, int) override { return 3; }
  int Close(int) override { return 0; }
  int IoctlValue(int, unsigned long, unsigned long) override { return 0; }
  int IoctlPointer(int, unsigned long, void*) override { return 0; }
  ssize_t Write(int, const void*, size_t size) override {
    writes.fetch_add(1, std::memory_order_relaxed);
    return static_cast<ssize_t>(size);
  }
  ssize_t Read(int, void*, size_t) override { return -1; }
  PollResult PollReadable(int, std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
    return PollResult::kTimeout;
  }
  bool Exists(const std::string&) override { return true; }
  bool CanReadWrite(const std::string&) override { return true; }
};

struct MountedPad {
  std::shared_ptr<CountingIo> io = std::make_shared<CountingIo>();
  kestrune_bridge::UinputPadBackend backend{nullptr, {.io = io}};
  MountedPad() { backend.MountController(1, kestrune_bridge::kPersonaDualsense, ""); }
};

// A frame as a phone streams it: sticks off centre, a button, a trigger, motion and one touch.
KestruneBridgeVirtualControllerFrame* TypicalFrame() {
  return kestrune_bridge_virtual_controller_frame_new(1, 0x18, 0x40, FALSE, FALSE, 200, 60, 128, 128, 12, 250, 0.1, 0.2,
                                                      0.3, 0.0, -9.81, 0.0, 123456789, TRUE, 1, 400, 300, FALSE, 0, 0, 0);
}

// The arguments of pushControllerFrame as the channel receives them: [frame].
std::vector<uint8_t> PushFrameMessageBytes(const kestrune_bridge::KestruneBridgeMessageCodec& codec) {
  KestruneBridgeVirtualControllerFrame* message = TypicalFrame();
  std::vector<uint8_t> bytes = codec.EncodeMessage(
      kestrune::engine::EncodableValue(kestrune::engine::EncodableList{kestrune_bridge::MessageValue(message)}));
  g_object_unref(message);
  return bytes;
}

void BM_SubmitFrame(benchmark::State& state) {
  MountedPad pad;
  kestrune_bridge::PadFrame frame;
  frame.player_number = 1;
  int64_t i = 0;
  for (auto _ : state) {
    frame.left_stick_x = i++ & 0xFF;
    benchmark::DoNotOptimize(pad.backend.SubmitFrame(frame));
  }
  state.counters["writes_per_frame"] =
      static_cast<double>(pad.io->writes.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SubmitFrame);

void BM_DecodeAndSubmitFrame(benchmark::State& state) {
  MountedPad pad;
  kestrune_bridge::KestruneBridgeMessageCodec codec;
  const std::vector<uint8_t> bytes = PushFrameMessageBytes(codec);
  for (auto _ : state) {
    auto decoded = codec.Decode(bytes);
    const auto& args = std::get<kestrune::engine::EncodableList>(*decoded);
    auto* frame = static_cast<KestruneBridgeVirtualControllerFrame*>(
        kestrune_bridge::MessageFromValue(args[0], kestrune_bridge_virtual_controller_frame_type_id));
    benchmark::DoNotOptimize(pad.backend.SubmitFrame(kestrune_bridge::PadFrameFromMessage(frame)));
  }
  state.counters["writes_per_frame"] =
      static_cast<double>(pad.io->writes.load()) / static_cast<double>(state.iterations());
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeAndSubmitFrame);

// The host's share of the above: reading the frame message and submitting it.
void BM_AdaptAndSubmitFrame(benchmark::State& state) {
  MountedPad pad;
  KestruneBridgeVirtualControllerFrame* message = TypicalFrame();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pad.backend.SubmitFrame(kestrune_bridge::PadFrameFromMessage(message)));
  }
  g_object_unref(message);
}
BENCHMARK(BM_AdaptAndSubmitFrame);

// The channel's share of the above: decoding the bytes into the frame message.
void BM_DecodeFrameOnly(benchmark::State& state) {
  kestrune_bridge::KestruneBridgeMessageCodec codec;
  const std::vector<uint8_t> bytes = PushFrameMessageBytes(codec);
  for (auto _ : state) benchmark::DoNotOptimize(codec.Decode(bytes));
}
BENCHMARK(BM_DecodeFrameOnly);

}  // namespace

BENCHMARK_MAIN();
