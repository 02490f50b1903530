// The pairing session a room offers through its QR code: where the room listens, which client id
// and secret the phone must use, and when the offer expires. Time is given in UTC epoch
// milliseconds by the caller; randomness comes from a SecureRandomSource.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/src/pairing/secure_random.h"

namespace kestrune {

struct DsuPairingSession {
  static constexpr std::int64_t kLifetimeMs = 300'000;
  static constexpr std::uint32_t kMinClientId = 1;
  static constexpr std::uint32_t kMaxClientId = 0x7FFFFFFE;
  static constexpr const char* kDefaultHostName = "Kestrune Desktop";

  int v = 1;             // session format version
  std::string ip;        // the room's primary LAN IPv4 address
  int p = 0;             // room UDP port, 1024..65535
  std::string hn;        // host display name
  int sl = 0;            // requested slot 0..3 (the desktop offers 0)
  std::uint32_t cid = 0; // client id 1..0x7FFFFFFE the phone puts into its pair hello
  std::string sec;       // room secret: 64 lower-case hex digits
  std::int64_t iat = 0;  // issued at, UTC epoch ms
  std::int64_t exp = 0;  // expires at, UTC epoch ms; <= 0 never expires

  // A fresh session issued at `nowMs`, living 300 s, with a random secret and client id.
  // nullopt when the random source fails: the room must not offer a guessable session.
  static std::optional<DsuPairingSession> createForDesktopHost(std::string_view ip, std::string_view hostName,
                                                               std::int64_t port, std::int64_t nowMs,
                                                               const SecureRandomSource& random = systemSecureRandom);

  // issuedAtMs + lifetime, saturating instead of overflowing.
  static std::int64_t expiryFor(std::int64_t issuedAtMs);

  // Still valid in its last millisecond: expired only when exp < nowMs.
  bool isExpired(std::int64_t nowMs) const { return exp > 0 && exp < nowMs; }

  // Time left at `nowMs`; the full lifetime for a session that never expires, never negative.
  std::chrono::milliseconds remainingTime(std::int64_t nowMs) const;

  // The JSON object the sealed token carries: keys v, ip, p, hn, sl, cid, sec, iat, exp in order.
  nlohmann::ordered_json toCompactJson() const;

  friend bool operator==(const DsuPairingSession&, const DsuPairingSession&) = default;
};

}  // namespace kestrune
