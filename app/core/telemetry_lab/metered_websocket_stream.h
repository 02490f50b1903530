#pragma once
// The byte stream under one lab WebSocket, with a meter on each direction: what the client sends
// goes through a WebSocketFrameMeter (a message assembled from too many fragments, or too many
// pings left unanswered because the client does not read, ends the connection with a read
// error), and what reaches the socket is counted, so that the lab knows how much output is still
// waiting in the WebSocket's queue and can stop adding to it.

#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "core/src/common/websocket_frame_meter.h"

namespace kestrune {

struct WebSocketStreamMeter {
  explicit WebSocketStreamMeter(std::uint64_t maxMessageBytes, std::uint64_t maxPendingOutputBytes)
      : frames(maxMessageBytes), maxPendingOutputBytes(maxPendingOutputBytes) {}

  WebSocketFrameMeter frames;
  std::uint64_t maxPendingOutputBytes;
  std::uint64_t queuedBytes = 0;   // frames the server queued (its own and the pongs it owes)
  std::uint64_t writtenBytes = 0;  // bytes that reached the socket

  // Output queued but not yet written.
  std::uint64_t pendingOutputBytes() const {
    const std::uint64_t queued = queuedBytes + frames.owedReplyBytes();
    return queued > writtenBytes ? queued - writtenBytes : 0;
  }
  // Whether a frame of `payload` bytes may still be queued; counts it when it may.
  bool admit(std::uint64_t payload) {
    const std::uint64_t wire = WebSocketFrameMeter::serverFrameBytes(payload);
    if (pendingOutputBytes() + wire > maxPendingOutputBytes) return false;
    queuedBytes += wire;
    return true;
  }
};

// A stream over `base` (the connection taken over from the HTTP server) whose input and output
// are metered by `meter`. Closing it does not close `base`.
GIOStream* meteredWebSocketStreamNew(GIOStream* base, std::shared_ptr<WebSocketStreamMeter> meter);

}  // namespace kestrune
