// Datagrams that arrive on the room socket claiming to come from a phone's DSU server.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto packet = kestrune::DsuPacketParser::parseServerPacket(std::span(data, size));
  if (!packet) return 0;
  if (const auto* pad = std::get_if<kestrune::DsuParsedPadPacket>(&*packet)) {
    const auto& state = pad->padState;
    for (double v : {state.accelerometer().x, state.accelerometer().y, state.accelerometer().z, state.gyroscope().x,
                     state.gyroscope().y, state.gyroscope().z}) {
      if (!std::isfinite(v)) std::abort();
    }
    // Relaying what was read must give a packet that reads back with the same controls.
    const auto relayed = kestrune::DsuPacketBuilder::buildPadDataResponse(1, pad->senderId, 0, state);
    const auto again = kestrune::DsuPacketParser::parseServerPadPacket(relayed);
    if (!again || again->senderId != pad->senderId) std::abort();
    const auto& s2 = again->padState;
    if (s2.buttons1() != state.buttons1() || s2.buttons2() != state.buttons2() ||
        s2.leftStickX() != state.leftStickX() || s2.rightStickY() != state.rightStickY() ||
        s2.accelerometer() != state.accelerometer() || s2.gyroscope() != state.gyroscope() ||
        s2.motionTimestampUs() != state.motionTimestampUs()) {
      std::abort();
    }
  }
  return 0;
}
