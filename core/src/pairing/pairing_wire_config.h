// The constants the desktop shares with the phone app for pairing, in one place. The phone holds
// the same values; changing any of them here without the phone breaks pairing. None of them is a
// secret worth the name (the app ships them), but they are still never logged.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

namespace pairing_defaults {
// Sealed QR token: the envelope key (36 ASCII letters, digits and hyphens) and the two labels
// from which the encryption and MAC keys are derived (18 characters each).
inline constexpr std::string_view kEnvelopeKey = "kestrune-qr-envelope-2026-v1-desktop";
inline constexpr std::string_view kEnvelopeEncryptionLabel = "kestrune-qr-enc-v1";
inline constexpr std::string_view kEnvelopeMacLabel = "kestrune-qr-mac-v1";
static_assert(kEnvelopeKey.size() == 36);
static_assert(kEnvelopeEncryptionLabel.size() == 18 && kEnvelopeMacLabel.size() == 18);

// Pair handshake tag domains (hello 13 characters, ack 11).
inline constexpr std::string_view kPairHelloLabel = "pair-hello-v1";
inline constexpr std::string_view kPairAckLabel = "pair-ack-v1";
static_assert(kPairHelloLabel.size() == 13 && kPairAckLabel.size() == 11);

// Prefix of the session sender id: CRC-32 of this text followed by the session key. Both ends
// derive the paired phone's DSU server id from it.
inline constexpr std::string_view kSenderIdPrefix = "kestrune-id:";
static_assert(kSenderIdPrefix.size() == 12 && kSenderIdPrefix.back() == ':');
}  // namespace pairing_defaults

// Configuration of the sealed QR envelope. Defaults equal the phone app's values; a build or a
// deployment that pairs with a differently configured app overrides them here only.
struct PairingEnvelopeConfig {
  std::string envelopeKey{pairing_defaults::kEnvelopeKey};
  std::string encryptionLabel{pairing_defaults::kEnvelopeEncryptionLabel};
  std::string macLabel{pairing_defaults::kEnvelopeMacLabel};
};

}  // namespace kestrune
