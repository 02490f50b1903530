/*
 * Creates the session a room offers and answers how long it lasts. Creation draws the secret and
 * the client id, cleans up the caller's address, name and port, and stamps the expiry from the
 * issue time. The clock is passed in as a number, so the time arithmetic has to cope with extreme
 * values without overflowing.
 */
#include "core/src/pairing/dsu_pairing_session.h"

#include <limits>

#include "core/src/dsu/wire_bytes.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "core/src/pairing/text_util.h"

namespace kestrune {

std::optional<DsuPairingSession> DsuPairingSession::createForDesktopHost(std::string_view ip,
                                                                         std::string_view hostName,
                                                                         std::int64_t port, std::int64_t nowMs,
                                                                         const SecureRandomSource& random) {
  auto secret = PairingCryptoCodec::generateSessionKey(random);
  if (!secret) return std::nullopt;
  // Either draw may fail, and both are done before the session is filled, so no half-made session
  // gets out.
  const auto clientId = secureRandomInRange(random, kMinClientId, kMaxClientId);
  if (!clientId) return std::nullopt;

  DsuPairingSession session;
  session.ip = std::string(text::trim(ip));
  // A port outside the range is moved to the nearer end, not refused: 80 becomes 1024 and 70000
  // becomes 65535.
  session.p = static_cast<int>(wire::clampInt(port, 1024, 65535));
  const auto trimmedName = text::trim(hostName);
  session.hn = trimmedName.empty() ? kDefaultHostName : std::string(trimmedName);
  session.sl = 0;
  session.cid = *clientId;
  session.sec = std::move(*secret);
  session.iat = nowMs;
  session.exp = expiryFor(nowMs);
  return session;
}

std::int64_t DsuPairingSession::expiryFor(std::int64_t issuedAtMs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The comparison subtracts from the maximum because testing the sum itself would already
  // overflow. Issued at 1000, a session expires at 301000.
  return issuedAtMs > kMax - kLifetimeMs ? kMax : issuedAtMs + kLifetimeMs;
}

std::chrono::milliseconds DsuPairingSession::remainingTime(std::int64_t nowMs) const {
  if (exp < 1) return std::chrono::milliseconds(kLifetimeMs);
  // At nowMs == exp nothing is left, although isExpired still calls the session valid for that
  // millisecond.
  if (nowMs >= exp) return std::chrono::milliseconds(0);
  // exp > nowMs here; a clock far in the past saturates instead of overflowing.
  const std::int64_t left = nowMs < 0 && exp > std::numeric_limits<std::int64_t>::max() + nowMs
                                ? std::numeric_limits<std::int64_t>::max()
                                : exp - nowMs;
  return std::chrono::milliseconds(left);
}

nlohmann::ordered_json DsuPairingSession::toCompactJson() const {
  // ordered_json writes keys in insertion order, so the order of these assignments is the order in
  // the token.
  nlohmann::ordered_json json;
  json["v"] = v;
  json["ip"] = ip;
  json["p"] = p;
  json["hn"] = hn;
  json["sl"] = sl;
  json["cid"] = cid;
  json["sec"] = sec;
  json["iat"] = iat;
  json["exp"] = exp;
  return json;
}

}  // namespace kestrune
