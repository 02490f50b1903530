/*
 * Tracks a client's frames as a small state machine over a byte stream cut at arbitrary points.
 * feed collects one header in header_, startFrame checks it and updates the message totals, then
 * feed counts the payload down without storing it. Bytes must arrive in order, because the state
 * carries over from call to call.
 */
#include "core/src/common/websocket_frame_meter.h"

#include <algorithm>

namespace kestrune {

namespace {

// Needs the first two header bytes; the longest result, 2 + 8 + 4 = 14, exactly fills header_.
std::size_t headerLength(const std::uint8_t* header) {
  const std::uint8_t length7 = header[1] & 0x7F;
  const std::size_t extended = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
  return 2 + extended + ((header[1] & 0x80) ? 4 : 0);
}

}  // namespace

// For example, 125 bytes make 127 on the wire, 126 make 130 and 65536 make 65546.
std::uint64_t WebSocketFrameMeter::serverFrameBytes(std::uint64_t payload) {
  return payload + (payload < 126 ? 2 : (payload <= 0xFFFF ? 4 : 10));
}

bool WebSocketFrameMeter::startFrame() {
  const bool fin = (header_[0] & 0x80) != 0;
  const std::uint8_t opcode = header_[0] & 0x0F;
  const std::uint8_t length7 = header_[1] & 0x7F;
  std::uint64_t length = length7;
  if (length7 == 126) {
    length = (std::uint64_t{header_[2]} << 8) | header_[3];
  } else if (length7 == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | header_[2 + i];
  }
  if (opcode >= 8) {
    // Close, ping, pong: never fragmented, at most 125 bytes, allowed between fragments.
    if (opcode > 10 || !fin || length > 125) return false;
    if (opcode == 9) owedReplyBytes_ += serverFrameBytes(length);
    frameEndsMessage_ = false;
  } else if (opcode == 0) {
    // assembled_ never exceeds the bound, so the subtraction cannot wrap, while adding a huge
    // length first could.
    if (!inMessage_ || length > maxMessageBytes_ - assembled_) return false;
    assembled_ += length;
    frameEndsMessage_ = fin;
  } else if (opcode == 1 || opcode == 2) {
    if (inMessage_ || length > maxMessageBytes_) return false;
    assembled_ = length;
    inMessage_ = true;
    frameEndsMessage_ = fin;
  } else {
    return false;
  }
  payloadLeft_ = length;
  inPayload_ = true;
  return true;
}

bool WebSocketFrameMeter::feed(const std::uint8_t* data, std::size_t size) {
  while (!broken_ && size > 0) {
    if (!inPayload_) {
      header_[headerSize_++] = *data++;
      --size;
      if (headerSize_ < 2 || headerSize_ < headerLength(header_)) continue;
      headerSize_ = 0;
      if (!startFrame()) {
        broken_ = true;
        break;
      }
    } else {
      const std::uint64_t take = std::min<std::uint64_t>(payloadLeft_, size);
      data += take;
      size -= static_cast<std::size_t>(take);
      payloadLeft_ -= take;
    }
    // Also runs right after a header, so an empty frame ends without waiting for another byte.
    if (inPayload_ && payloadLeft_ == 0) {
      inPayload_ = false;
      if (frameEndsMessage_) {
        inMessage_ = false;
        assembled_ = 0;
      }
    }
  }
  return !broken_;
}

}  // namespace kestrune
