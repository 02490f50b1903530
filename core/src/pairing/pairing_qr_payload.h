// The room's QR payload: what the pairing screen shows, and from which a session can be rebuilt
// when the room needs a URI for a payload that has none yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/secure_random.h"

namespace kestrune {

struct PairingQrPayload {
  int version = 1;
  std::string hostName;
  std::vector<std::string> hostIps;  // LAN addresses in preference order
  std::int64_t port = 0;             // room port
  std::string sessionKey;            // the session's sec
  std::int64_t issuedAtMs = 0;
  std::optional<std::int64_t> senderId;  // the session's cid
  std::optional<std::int64_t> expiresAtMs;
  int slot = 0;

  // First address, or "127.0.0.1" when there is none.
  std::string primaryIp() const;

  // The session this payload describes. A session key that is not 64 lower-case hex digits is
  // replaced by a fresh one (never padded); a sender id outside 1..0x7FFFFFFE is replaced by the
  // key's derived id. nullopt only when a fresh key was needed and randomness failed.
  std::optional<DsuPairingSession> toDsuSession(std::int64_t nowMs,
                                                const SecureRandomSource& random = systemSecureRandom) const;

  friend bool operator==(const PairingQrPayload&, const PairingQrPayload&) = default;
};

}  // namespace kestrune
