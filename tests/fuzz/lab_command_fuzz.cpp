// The telemetry lab's page commands come from whatever page reaches the lab's WebSocket: reading
// one never crashes, and what it yields stays within the ranges the lab acts on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/dsu/dsu_lab_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrune::DsuLabCommand;
  const auto command = DsuLabCommand::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  using Kind = DsuLabCommand::Kind;
  const bool slotOk = !command.slot || (*command.slot >= 0 && *command.slot <= 3);
  const bool portOk = !command.port || (*command.port >= 1 && *command.port <= 65535);
  if (!slotOk || !portOk) std::abort();
  if (command.kind == Kind::connect && command.host.empty()) std::abort();
  if (command.kind == Kind::selectSlot && !command.slot) std::abort();
  if (command.kind == Kind::customUdp && command.payload.empty()) std::abort();
  if (command.leftMotor < 0 || command.leftMotor > 255 || command.rightMotor < 0 || command.rightMotor > 255 ||
      command.durationMs < 0 || command.durationMs > DsuLabCommand::kMaxRumbleMs) {
    std::abort();
  }
  return 0;
}
