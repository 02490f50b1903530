/*
 * Turns a pairing session into the text of its QR code. The session's JSON is encrypted, the
 * result is tagged, and body and tag together are base64-encoded and put behind the URI prefix.
 * Encrypting before tagging lets a reader check the tag without decrypting anything. The two keys
 * derived in the constructor are the only state, and the encoding methods are const, so one codec
 * serves many sessions.
 */
#include "core/src/pairing/dsu_pairing_qr_codec.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace kestrune {

// Encryption and tagging get separate keys from the one envelope key as long as the two labels
// differ.
DsuPairingQrCodec::DsuPairingQrCodec(const PairingEnvelopeConfig& config)
    : encryptionKey_(hmacSha256(asBytes(config.envelopeKey), asBytes(config.encryptionLabel))),
      macKey_(hmacSha256(asBytes(config.envelopeKey), asBytes(config.macLabel))) {}

std::vector<std::uint8_t> DsuPairingQrCodec::xorKeystream(std::span<const std::uint8_t> plaintext,
                                                          std::span<const std::uint8_t> nonce) const {
  std::vector<std::uint8_t> out(plaintext.begin(), plaintext.end());
  std::uint32_t counter = 0;
  // Each round covers 32 bytes: a 70-byte text takes blocks 0, 1 and 2 and uses 6 bytes of the
  // last. Applying the same keystream again would restore the text.
  for (std::size_t offset = 0; offset < out.size(); offset += 32, ++counter) {
    // The shifts fix the big-endian order whatever the machine's own is; counter 1 becomes 0, 0,
    // 0, 1.
    const std::uint8_t counterBytes[4] = {static_cast<std::uint8_t>(counter >> 24),
                                          static_cast<std::uint8_t>(counter >> 16),
                                          static_cast<std::uint8_t>(counter >> 8),
                                          static_cast<std::uint8_t>(counter)};
    const Sha256Digest block = hmacSha256(encryptionKey_, {nonce, counterBytes});
    const std::size_t n = std::min<std::size_t>(32, out.size() - offset);
    for (std::size_t i = 0; i < n; ++i) out[offset + i] ^= block[i];
  }
  return out;
}

std::array<std::uint8_t, DsuPairingQrCodec::kTagBytes> DsuPairingQrCodec::computeMacTag(
    std::span<const std::uint8_t> body) const {
  const Sha256Digest full = hmacSha256(macKey_, body);
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy_n(full.begin(), kTagBytes, tag.begin());
  return tag;
}

std::optional<std::string> DsuPairingQrCodec::encodeSealedToken(const DsuPairingSession& session,
                                                                const SecureRandomSource& random) const {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // Calling an empty function would throw, so it counts as a failed source. Going on without a
  // fresh nonce would let two tokens share a keystream.
  if (!random || !random(nonce)) return std::nullopt;
  // Replace rather than throw on a host name that is not valid UTF-8.
  const std::string plaintext =
      session.toCompactJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const auto ciphertext = xorKeystream(asBytes(plaintext), nonce);

  std::vector<std::uint8_t> sealed;
  sealed.reserve(1 + kNonceBytes + ciphertext.size() + kTagBytes);
  sealed.push_back(kTokenVersion);
  sealed.insert(sealed.end(), nonce.begin(), nonce.end());
  sealed.insert(sealed.end(), ciphertext.begin(), ciphertext.end());
  // Taken before the tag is appended, so it covers exactly the version byte, the nonce and the
  // ciphertext.
  const auto tag = computeMacTag(sealed);
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  return base64UrlNoPadding(sealed);
}

std::optional<std::string> DsuPairingQrCodec::encodeDesktopQrUri(const DsuPairingSession& session,
                                                                 const SecureRandomSource& random) const {
  auto token = encodeSealedToken(session, random);
  if (!token) return std::nullopt;
  return std::string(kUriPrefix) + *token;
}

std::string DsuPairingQrCodec::formatManualPairingAddress(const DsuPairingSession& session) {
  return session.ip + ":" + std::to_string(session.p);
}

std::string DsuPairingQrCodec::base64UrlNoPadding(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> standard(g_base64_encode(bytes.data(), bytes.size()), &g_free);
  std::string text(standard.get());
  // GLib writes the standard alphabet; the URI needs the URL- and file-safe one, unpadded.
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  // The bytes FB FF encode as "+/8=" and leave here as "-_8". The padding can go because the text
  // length already implies it.
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

}  // namespace kestrune
