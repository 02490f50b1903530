/*
 * Turns a pairing URI back into a session, or into nothing when its prefix, length, version, tag
 * or JSON is not as expected. The decoded token is a version byte, a nonce, the ciphertext and a
 * tag, and decryption starts only after the tag has matched.
 */
#pragma once
// What a phone makes of the pairing URI it scanned from the desktop's QR code.

#include <glib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/pairing/dsu_pairing_qr_codec.h"
#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/hmac_sha256.h"
#include "core/src/pairing/pairing_wire_config.h"

namespace kestrune::testing {

// What the phone makes of the pairing URI it scanned: the session in the sealed token, opened the
// way the phone opens it (tag first, then the keystream), with the envelope the project ships.
inline std::optional<DsuPairingSession> openPairingUri(const std::string& uri) {
  const std::string prefix(DsuPairingQrCodec::kUriPrefix);
  if (uri.rfind(prefix, 0) != 0) return std::nullopt;
  std::string token = uri.substr(prefix.size());
  // Maps the URL alphabet of base64 to the standard one; the loop after it restores the padding,
  // so a token of 22 characters gets two '=' signs.
  for (char& c : token) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (token.size() % 4 != 0) token.push_back('=');
  gsize length = 0;
  guchar* raw = g_base64_decode(token.c_str(), &length);
  std::vector<uint8_t> sealed(raw, raw + length);
  g_free(raw);
  // This minimum keeps the slicing below within bounds; an empty ciphertext passes it and fails
  // later as JSON.
  if (sealed.size() < 1 + DsuPairingQrCodec::kNonceBytes + DsuPairingQrCodec::kTagBytes ||
      sealed[0] != DsuPairingQrCodec::kTokenVersion) {
    return std::nullopt;
  }
  const PairingEnvelopeConfig config;
  const std::span<const uint8_t> all(sealed);
  // The body includes the version byte and nonce, so the tag covers them along with the
  // ciphertext.
  const auto body = all.first(sealed.size() - DsuPairingQrCodec::kTagBytes);
  const auto tag = all.last(DsuPairingQrCodec::kTagBytes);
  const auto macKey = hmacSha256(asBytes(config.envelopeKey), asBytes(config.macLabel));
  const auto expected = hmacSha256(macKey, body);
  // The tag is a shortened HMAC: only the first kTagBytes of the computed value are compared.
  if (!constantTimeEquals(std::span(expected).first(DsuPairingQrCodec::kTagBytes), tag)) return std::nullopt;
  // A different label gives a second key from the same envelope key, separate from the one for the
  // tag.
  const auto encKey = hmacSha256(asBytes(config.envelopeKey), asBytes(config.encryptionLabel));
  const auto nonce = body.subspan(1, DsuPairingQrCodec::kNonceBytes);
  const auto ciphertext = body.subspan(1 + DsuPairingQrCodec::kNonceBytes);
  std::string plain;
  for (size_t i = 0; i < ciphertext.size(); ++i) {
    // Each HMAC output covers 32 bytes: byte 70 uses block 2 at offset 6. The block number enters
    // the HMAC in big-endian order after the nonce.
    const auto block = static_cast<uint32_t>(i / 32);
    const uint8_t counter[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    const auto stream = hmacSha256(encKey, {nonce, counter});
    plain.push_back(static_cast<char>(ciphertext[i] ^ stream[i % 32]));
  }
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // rejects.
  const auto json = nlohmann::json::parse(plain, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  DsuPairingSession session;
  // Missing fields take these defaults, so a returned session does not prove that each field was
  // present.
  session.v = json.value("v", 0);
  session.ip = json.value("ip", "");
  session.p = json.value("p", 0);
  session.hn = json.value("hn", "");
  session.sl = json.value("sl", 0);
  session.cid = json.value("cid", 0u);
  session.sec = json.value("sec", "");
  session.iat = json.value("iat", int64_t{0});
  session.exp = json.value("exp", int64_t{0});
  return session;
}

}  // namespace kestrune::testing
