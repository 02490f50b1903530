// Datagrams an emulator (or anyone on the network) sends to the desktop's DSU server.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/src/dsu/dsu_packet_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = kestrune::DsuPacketParser::parseClientRequest(std::span(data, size));
  if (request) {
    // Whatever passes must describe at most four slots, each a byte.
    if (request->slots.empty() || request->slots.size() > 4) std::abort();
    for (int slot : request->slots) {
      if (slot < 0 || slot > 255) std::abort();
    }
  }
  return 0;
}
