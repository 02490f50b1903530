// The pair handshake: after scanning the QR code a phone sends a 52-byte pair hello to the room
// socket, and the desktop answers with a 56-byte pair ack. Both follow the DSU header and CRC
// rules and carry a 24-byte truncated HMAC-SHA256 tag keyed with "<label>:<session secret>",
// which proves the sender read the current QR code.
//
// Pair hello (phone -> desktop):
//   0 "DSUS" | 4 u16 version | 6 u16 length | 8 CRC | 12 phone's DSU server id | 16 0x200001
//   20 u32 client id (= session cid) | 24 slot | 25 u16 phone port | 27 unused | 28..51 tag(12..27)
// Pair ack (desktop -> phone):
//   0 "DSUC" | 4 1001 | 6 40 | 8 CRC | 12 session cid | 16 0x200002 | 20 phone's server id
//   24 slot | 25 status (0 accepted, 1 room full) | 26 u16 1001 | 28 u32 0 | 32..55 tag(12..31)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/pairing/dsu_pairing_session.h"

namespace kestrune {

struct DsuParsedPairHello {
  std::uint32_t senderId = 0;  // the phone's DSU server id
  std::uint32_t clientId = 0;  // equals the session's cid
  int slot = 0;                // requested slot 0..3
  int port = 0;                // the phone's own UDP port, possibly 0
  friend bool operator==(const DsuParsedPairHello&, const DsuParsedPairHello&) = default;
};

class DsuPairingHandshakeCodec {
 public:
  static constexpr std::size_t kHelloSize = 52;
  static constexpr std::size_t kAckSize = 56;
  static constexpr std::size_t kTagBytes = 24;
  static constexpr int kStatusAccepted = 0;
  static constexpr int kStatusRoomFull = 1;

  // Checks, in this order, and gives nullopt at the first failure: the session is not expired at
  // nowMs; at least 52 bytes (later ones are ignored); "DSUS" and type 0x200001; the CRC over the
  // 52 bytes; the client id equals the session's cid; the tag, compared in constant time.
  // The room retries against its previous session with nowMs 60 s in the past.
  static std::optional<DsuParsedPairHello> verifyMobilePairHelloPacket(const DsuPairingSession& session,
                                                                       std::span<const std::uint8_t> datagram,
                                                                       std::int64_t nowMs);

  // The 56-byte ack: slot clamped into 0..3, status as given (low 8 bits), tag, then the CRC.
  static std::vector<std::uint8_t> buildDesktopPairAckPacket(std::int64_t slot, std::uint32_t phoneServerId,
                                                             const DsuPairingSession& session,
                                                             int statusCode = kStatusAccepted);

  // The hello a phone sends for `session`; the desktop uses it to test the room and in tools.
  static std::vector<std::uint8_t> buildMobilePairHelloPacket(const DsuPairingSession& session,
                                                              std::uint32_t phoneServerId, int slot,
                                                              std::uint16_t phonePort);
};

}  // namespace kestrune
