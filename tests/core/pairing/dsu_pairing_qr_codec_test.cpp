/*
 * Checks the sealed token that travels in the pairing QR code by opening it with a second,
 * independent implementation in this file. openToken() decodes the token, verifies the tag and
 * only then removes the keystream, so the codec is not merely tested against itself. A scripted
 * nonce makes one token reproducible for a fixed reference; the other tests use fresh randomness
 * and compare the opened text with the session. The remaining cases cover token sizes, a different
 * envelope key, failing randomness and the route from a payload to a URI.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/src/pairing/dsu_pairing_qr_codec.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "core/src/pairing/pairing_qr_payload.h"
#include "tests/core/pairing/pairing_test_support.h"

namespace kestrune {
namespace {

using testing::fixedSession;
using testing::scriptedRandom;

// A fixed nonce makes the token repeatable. It shows in the reference, whose first characters
// "AQABAgME" decode to 01 00 01 02 03 04: the version byte, then the nonce from 00 upwards.
std::vector<std::uint8_t> nonce0to15() {
  std::vector<std::uint8_t> n(16);
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i);
  return n;
}

std::vector<std::uint8_t> decodeBase64Url(std::string token) {
  // Maps the URL alphabet back to the standard one that GLib decodes; the padding the token leaves
  // out is restored next, up to a multiple of four.
  for (char& c : token) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (token.size() % 4 != 0) token.push_back('=');
  gsize length = 0;
  guchar* raw = g_base64_decode(token.c_str(), &length);
  // GLib allocates the decoded buffer, so the bytes are copied out before it is freed.
  std::vector<std::uint8_t> out(raw, raw + length);
  g_free(raw);
  return out;
}

// What the phone does with a token, written from the envelope description alone: check the tag,
// then strip the keystream. nullopt when the tag does not match.
std::optional<std::string> openToken(const std::string& token, const PairingEnvelopeConfig& config = {}) {
  const auto sealed = decodeBase64Url(token);
  // 33 bytes is the smallest possible envelope: one version byte, a 16-byte nonce and a 16-byte
  // tag around an empty text. The check also keeps the spans below within bounds.
  if (sealed.size() < 33 || sealed[0] != 1) return std::nullopt;
  const std::span<const std::uint8_t> all(sealed);
  const auto body = all.first(sealed.size() - 16);
  const auto tag = all.last(16);
  const auto macKey = hmacSha256(asBytes(config.envelopeKey), asBytes(config.macLabel));
  // The tag covers the version byte, the nonce and the ciphertext, and only the first 16 of the 32
  // HMAC bytes are sent.
  const auto expectedTag = hmacSha256(macKey, body);
  if (!constantTimeEquals(std::span(expectedTag).first(16), tag)) return std::nullopt;
  // Tag and keystream use different keys, both derived from the envelope key but with different
  // labels.
  const auto encKey = hmacSha256(asBytes(config.envelopeKey), asBytes(config.encryptionLabel));
  const auto nonce = body.subspan(1, 16);
  const auto ciphertext = body.subspan(17);
  std::string plain;
  for (std::size_t i = 0; i < ciphertext.size(); ++i) {
    // One HMAC output gives 32 keystream bytes, and the block number is written high byte first.
    // Byte 40, for example, uses block 1 at offset 8.
    const std::uint32_t block = static_cast<std::uint32_t>(i / 32);
    const std::uint8_t counter[4] = {static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                                     static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    const auto stream = hmacSha256(encKey, {nonce, counter});
    plain.push_back(static_cast<char>(ciphertext[i] ^ stream[i % 32]));
  }
  return plain;
}

TEST(DsuPairingQrCodecTest, TokenMatchesReferenceEncoding) {
  // Written by an independent encoder (Python hmac, hashlib, base64) with nonce 00..0f.
  const DsuPairingQrCodec codec;
  EXPECT_EQ(codec.encodeSealedToken(fixedSession(), scriptedRandom(nonce0to15())),
            "AQABAgMEBQYHCAkKCwwNDg9agsb1XLeAYKq68FYgKge8NMtGLOzbjWA6cBgynlncEtZNKLO2Ei7jJm6bDGtlunyCTJDaNL1imF8rD5Bs0lTHq"
            "ceaWS7_Uw7SgODrEPJrCgWDSFE4fT7pX0u8xmwowX6jOt6eKOAAISVqeLpXzsFFF_MSFW-0k-rj_TYpIKBB7qU1qEaJuRX_rXX1uDyTvgRrz"
            "MJFOLgUb8Sik8YWmB3LvEDvb9tWBJPq-Tn12nFDdDzZFhLW5MyVX9lUl93V7F1_hFI7s4cAxtYNKw");
}

TEST(DsuPairingQrCodecTest, OpenedTokenGivesTheSessionAndAnyChangeBreaksTheTag) {
  const DsuPairingQrCodec codec;
  const auto session = fixedSession();
  const auto uri = codec.encodeDesktopQrUri(session);
  ASSERT_TRUE(uri);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  ASSERT_EQ(uri->rfind("kestrune://pair?p=", 0), 0u);
  const std::string token = uri->substr(std::string("kestrune://pair?p=").size());
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  const auto opened = openToken(token);
  ASSERT_TRUE(opened);
  EXPECT_EQ(nlohmann::ordered_json::parse(*opened), session.toCompactJson());

  auto sealed = decodeBase64Url(token);
  // Runs over the version byte, the nonce, the ciphertext and the tag. A flipped version byte is
  // refused before the tag is looked at; the others make the tag comparison fail.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_FALSE(openToken(DsuPairingQrCodec::base64UrlNoPadding(changed))) << "flipped byte " << i;
  }
  // Each URI draws its own nonce.
  EXPECT_NE(codec.encodeDesktopQrUri(session), uri);
}

TEST(DsuPairingQrCodecTest, SizesFollowThePlaintext) {
  auto session = fixedSession();
  // Everything in the JSON except the host name, so the name can then be sized to fill the text to
  // 200 bytes. Six blocks cover 192 bytes and the last 8 need a seventh.
  const std::size_t fixedPart = session.toCompactJson().dump().size() - session.hn.size();
  session.hn = std::string(200 - fixedPart, 'h');  // plaintext of exactly 200 bytes: seven keystream blocks
  ASSERT_EQ(session.toCompactJson().dump().size(), 200u);
  const auto token = DsuPairingQrCodec().encodeSealedToken(session);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->find('='), std::string::npos);
  // 1 version byte, 16 nonce bytes, 200 text bytes and 16 tag bytes. As 233 is not a multiple of
  // three, ordinary base64 would have ended in "=".
  EXPECT_EQ(decodeBase64Url(*token).size(), 233u);
  EXPECT_EQ(openToken(*token), session.toCompactJson().dump());
}

TEST(DsuPairingQrCodecTest, ConfigurationAndFailures) {
  PairingEnvelopeConfig other;
  other.envelopeKey = "another-envelope-key-of-36-chars-xyz";
  const auto token = DsuPairingQrCodec(other).encodeSealedToken(fixedSession());
  ASSERT_TRUE(token);
  EXPECT_FALSE(openToken(*token));          // the default key cannot open it
  EXPECT_TRUE(openToken(*token, other));    // the configured one can

  // Without random bytes there is no nonce, so no URI is produced.
  EXPECT_FALSE(DsuPairingQrCodec().encodeDesktopQrUri(fixedSession(), testing::failingRandom()));

  // A host name that is not UTF-8 is carried replaced, never thrown on.
  auto session = fixedSession();
  session.hn = "bad\xff";
  const auto replaced = DsuPairingQrCodec().encodeSealedToken(session);
  ASSERT_TRUE(replaced);
  // The bytes EF BF BD are U+FFFD, the Unicode replacement character.
  EXPECT_EQ(nlohmann::json::parse(*openToken(*replaced))["hn"], "bad\xEF\xBF\xBD");
}

TEST(DsuPairingQrCodecTest, ManualAddressAndPayloadUri) {
  EXPECT_EQ(DsuPairingQrCodec::formatManualPairingAddress(fixedSession()), "192.168.1.20:26759");

  PairingQrPayload payload;
  // The payload repeats the fixed session's values but sets no expiry; the session's own expiry is
  // still expected, 300000 ms after the issue time.
  payload.hostName = "studio";
  payload.hostIps = {"192.168.1.20"};
  payload.port = 26759;
  payload.sessionKey = fixedSession().sec;
  payload.issuedAtMs = fixedSession().iat;
  payload.senderId = fixedSession().cid;
  const DsuPairingQrCodec codec;
  const auto uri = PairingCryptoCodec::encodeQrUriFromPayload(payload, 5, codec);
  ASSERT_TRUE(uri);
  EXPECT_EQ(nlohmann::ordered_json::parse(*openToken(uri->substr(18))), fixedSession().toCompactJson());
}

}  // namespace
}  // namespace kestrune
