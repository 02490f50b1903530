/*
 * Builds a session from a payload by settling each field in turn, the key before the client id
 * because the id may be derived from it.
 */
#include "core/src/pairing/pairing_qr_payload.h"

#include "core/src/dsu/wire_bytes.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "core/src/pairing/text_util.h"

namespace kestrune {

std::string PairingQrPayload::primaryIp() const { return hostIps.empty() ? "127.0.0.1" : hostIps.front(); }

std::optional<DsuPairingSession> PairingQrPayload::toDsuSession(std::int64_t nowMs,
                                                                const SecureRandomSource& random) const {
  DsuPairingSession session;
  const std::string primary = primaryIp();
  const auto trimmedIp = text::trim(primary);
  // A first address made only of blanks also falls back to loopback; primaryIp does not catch it,
  // since it tests only for an empty list.
  session.ip = trimmedIp.empty() ? "127.0.0.1" : std::string(trimmedIp);
  // Zero or a negative issue time gives way to nowMs, and without an explicit expiry the next line
  // counts from whichever time was chosen here.
  session.iat = issuedAtMs >= 1 ? issuedAtMs : nowMs;
  session.exp = expiresAtMs ? *expiresAtMs : DsuPairingSession::expiryFor(session.iat);
  session.p = static_cast<int>(wire::clampInt(port, 1024, 65535));
  session.sl = static_cast<int>(wire::clampInt(slot, 0, 3));

  if (PairingCryptoCodec::isValidSessionKey(sessionKey)) {
    session.sec = sessionKey;
  } else {
    auto fresh = PairingCryptoCodec::generateSessionKey(random);
    if (!fresh) return std::nullopt;
    session.sec = std::move(*fresh);
  }

  if (senderId && *senderId >= DsuPairingSession::kMinClientId && *senderId <= DsuPairingSession::kMaxClientId) {
    session.cid = static_cast<std::uint32_t>(*senderId);
  } else {
    // The derived id, kept inside the client-id range the phone accepts.
    const std::uint32_t derived = PairingCryptoCodec::deriveSessionSenderId(session.sec) & 0x7FFFFFFFu;
    // The mask leaves two values outside the range, 0 and 0x7FFFFFFF, which the clamp moves to 1
    // and 0x7FFFFFFE. The id comes from session.sec, so a replaced key gets its own id.
    session.cid = static_cast<std::uint32_t>(
        wire::clampInt(derived, DsuPairingSession::kMinClientId, DsuPairingSession::kMaxClientId));
  }

  session.hn = hostName.empty() ? DsuPairingSession::kDefaultHostName : hostName;
  session.v = 1;
  return session;
}

}  // namespace kestrune
