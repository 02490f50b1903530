// The bytes a page sends to the telemetry lab, as its WebSocket frame meter follows them (in pieces
// of any size): it never crashes, never lets a message grow past its bound, and reads the same
// verdict whether the bytes come at once or one by one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/src/common/websocket_frame_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kBound = 4096;
  kestrune::WebSocketFrameMeter whole(kBound);
  kestrune::WebSocketFrameMeter pieces(kBound);
  const bool wholeOk = whole.feed(data, size);
  bool piecesOk = true;
  for (std::size_t i = 0; i < size && piecesOk; ++i) {
    piecesOk = pieces.feed(data + i, 1);
    if (pieces.assembledBytes() > kBound) std::abort();
  }
  if (wholeOk != piecesOk || whole.assembledBytes() > kBound) std::abort();
  if (wholeOk && (whole.owedReplyBytes() != pieces.owedReplyBytes() || whole.assembledBytes() != pieces.assembledBytes())) {
    std::abort();
  }
  return 0;
}
