/*
 * Turns random bytes into hex session keys, checks that form, derives a sender id from a key by
 * checksum and takes a payload through its session to a QR URI, with a failed key draw ending as
 * nullopt.
 */
#include "core/src/pairing/pairing_crypto_codec.h"

#include <array>

#include "core/src/dsu/crc32.h"
#include "core/src/pairing/dsu_pairing_qr_codec.h"
#include "core/src/pairing/hmac_sha256.h"
#include "core/src/pairing/pairing_qr_payload.h"
#include "core/src/pairing/pairing_wire_config.h"

namespace kestrune {

std::optional<std::string> PairingCryptoCodec::generateSessionKey(const SecureRandomSource& random) {
  std::array<std::uint8_t, kSessionKeyBytes> bytes{};
  // An empty std::function is refused before the call, which would otherwise throw
  // std::bad_function_call.
  if (!random || !random(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // High half first, so the byte 0x3A becomes "3a"; the table's lower-case letters are the ones
    // isValidSessionKey accepts.
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0x0F]);
  }
  return key;
}

bool PairingCryptoCodec::isValidSessionKey(std::string_view key) {
  if (key.size() != 2 * kSessionKeyBytes) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::uint32_t PairingCryptoCodec::deriveSessionSenderId(std::string_view sessionKey) {
  const std::uint32_t prefixCrc = Crc32::compute(pairing_defaults::kSenderIdPrefix);
  // Continuing from the prefix's CRC gives the checksum of prefix and key joined, without building
  // the joined string.
  return Crc32::extend(prefixCrc, asBytes(sessionKey));
}

std::optional<std::string> PairingCryptoCodec::encodeQrUriFromPayload(const PairingQrPayload& payload,
                                                                      std::int64_t nowMs,
                                                                      const DsuPairingQrCodec& codec,
                                                                      const SecureRandomSource& random) {
  const auto session = payload.toDsuSession(nowMs, random);
  if (!session) return std::nullopt;
  return codec.encodeDesktopQrUri(*session, random);
}

}  // namespace kestrune
