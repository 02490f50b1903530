// The pairing URI and its sealed token. The token carries the session's compact JSON, encrypted
// with an HMAC-SHA256 keystream and authenticated with a truncated HMAC-SHA256 tag:
//
//   token   = base64url-without-padding(body || tag)
//   body    = 0x01 || nonce (16 random bytes) || plaintext XOR keystream
//   block i = HMAC(encKey, nonce || i as big-endian u32), 32 bytes each, the last one cut short
//   encKey  = HMAC(envelopeKey, encryptionLabel)
//   tag     = first 16 bytes of HMAC(HMAC(envelopeKey, macLabel), body)
//
// Only the desktop writes tokens; the phone opens them. Tokens contain the room secret: never log
// one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/hmac_sha256.h"
#include "core/src/pairing/pairing_wire_config.h"
#include "core/src/pairing/secure_random.h"

namespace kestrune {

class DsuPairingQrCodec {
 public:
  static constexpr std::string_view kUriPrefix = "kestrune://pair?p=";
  static constexpr std::uint8_t kTokenVersion = 1;
  static constexpr std::size_t kNonceBytes = 16;
  static constexpr std::size_t kTagBytes = 16;

  // Derives the two envelope keys once; the codec is then cheap to use for the whole run.
  explicit DsuPairingQrCodec(const PairingEnvelopeConfig& config = {});

  // "kestrune://pair?p=" followed by a fresh sealed token. Each call draws a new nonce, so two
  // URIs of one session differ. nullopt when the random source fails.
  std::optional<std::string> encodeDesktopQrUri(const DsuPairingSession& session,
                                                const SecureRandomSource& random = systemSecureRandom) const;

  std::optional<std::string> encodeSealedToken(const DsuPairingSession& session,
                                               const SecureRandomSource& random = systemSecureRandom) const;

  // "<ip>:<port>", what the pairing screen shows for typing in by hand.
  static std::string formatManualPairingAddress(const DsuPairingSession& session);

  // RFC 4648 URL-safe base64 with every "=" removed.
  static std::string base64UrlNoPadding(std::span<const std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t> xorKeystream(std::span<const std::uint8_t> plaintext,
                                         std::span<const std::uint8_t> nonce) const;
  std::array<std::uint8_t, kTagBytes> computeMacTag(std::span<const std::uint8_t> body) const;

  Sha256Digest encryptionKey_{};
  Sha256Digest macKey_{};
};

}  // namespace kestrune
