// Session keys and the session sender id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/pairing/secure_random.h"

namespace kestrune {

struct PairingQrPayload;
class DsuPairingQrCodec;

class PairingCryptoCodec {
 public:
  static constexpr std::size_t kSessionKeyBytes = 32;

  // 32 bytes from the secure source as 64 lower-case hex digits; nullopt when the source fails.
  static std::optional<std::string> generateSessionKey(const SecureRandomSource& random = systemSecureRandom);

  // True for exactly 64 lower-case hex digits, the only form of a session key the desktop uses.
  static bool isValidSessionKey(std::string_view key);

  // CRC-32 of the shared sender-id prefix followed by the key (unsigned 32 bits). Callers that
  // need a positive 31-bit id mask it themselves.
  static std::uint32_t deriveSessionSenderId(std::string_view sessionKey);

  // The pairing URI of the payload's session (see PairingQrPayload::toDsuSession);
  // nullopt when randomness fails.
  static std::optional<std::string> encodeQrUriFromPayload(const PairingQrPayload& payload, std::int64_t nowMs,
                                                           const DsuPairingQrCodec& codec,
                                                           const SecureRandomSource& random = systemSecureRandom);
};

}  // namespace kestrune
