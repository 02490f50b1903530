#pragma once
// Follows the frames a WebSocket client sends, byte by byte as they arrive on the socket, without
// keeping their payloads: how large the message being assembled from its frames is, and how many
// bytes of replies (pongs) the server owes for the pings among them. A WebSocket library assembles
// fragmented messages before anyone sees them; this lets a server stop a client whose message, or
// whose owed replies, would grow past a bound before the library has buffered it.

#include <cstddef>
#include <cstdint>

namespace kestrune {

class WebSocketFrameMeter {
 public:
  explicit WebSocketFrameMeter(std::uint64_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

  // Takes the next bytes the client sent. False (and from then on always false) once a message's
  // frames together exceed the bound, a control frame is longer than 125 bytes, or a frame is
  // malformed (an unknown opcode, a continuation without a message, a new message inside one).
  bool feed(const std::uint8_t* data, std::size_t size);

  bool broken() const { return broken_; }
  // Payload plus frame header of every pong owed so far.
  std::uint64_t owedReplyBytes() const { return owedReplyBytes_; }
  // The size of the fragmented message being assembled (0 between messages).
  std::uint64_t assembledBytes() const { return assembled_; }

  // The size on the wire of an unmasked (server) frame carrying `payload` bytes.
  static std::uint64_t serverFrameBytes(std::uint64_t payload);

 private:
  bool startFrame();

  std::uint64_t maxMessageBytes_;
  std::uint8_t header_[14] = {};
  std::size_t headerSize_ = 0;
  std::uint64_t payloadLeft_ = 0;
  bool inPayload_ = false;
  bool frameEndsMessage_ = false;
  bool inMessage_ = false;
  std::uint64_t assembled_ = 0;
  std::uint64_t owedReplyBytes_ = 0;
  bool broken_ = false;
};

}  // namespace kestrune
