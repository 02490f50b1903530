/*
 * Checks how a pairing session comes into being, either directly for a desktop host or from a QR
 * payload, and how it expires and serialises. Scripted random bytes make secrets and client ids
 * predictable, so the tests depend on the order of the draws: the secret first, then the client
 * id. Times are passed in as milliseconds. The payload cases start from one base payload and one
 * expected session and change only the fields they are about.
 */
#include <gtest/gtest.h>

#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "core/src/pairing/pairing_qr_payload.h"
#include "tests/core/pairing/pairing_test_support.h"

namespace kestrune {
namespace {

using testing::failingRandom;
using testing::fixedSession;
using testing::scriptedRandom;

constexpr std::int64_t kT = 1'700'000'000'000;
// 64 lowercase hex digits, the form isValidSessionKey() accepts; fixedSession() has the same
// secret.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<std::uint8_t> sessionRandomBytes() {
  std::vector<std::uint8_t> bytes;
  // Gives 1, 9, 17 and so on up to 249, which still fits a byte; in hex that is the secret
  // 010911...f9 expected below.
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 8 + 1));  // secret
  for (std::uint8_t b : {0x15, 0xCD, 0x5B, 0x07}) bytes.push_back(b);                   // cid draw
  return bytes;
}

TEST(DsuPairingSessionTest, CreateForDesktopHost) {
  // The spaces around the address and the host name are there to be trimmed.
  const auto session = DsuPairingSession::createForDesktopHost("  192.168.1.20 ", " studio ", 26759, kT,
                                                               scriptedRandom(sessionRandomBytes()));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->v, 1);
  EXPECT_EQ(session->ip, "192.168.1.20");
  EXPECT_EQ(session->p, 26759);
  EXPECT_EQ(session->hn, "studio");
  EXPECT_EQ(session->sl, 0);
  EXPECT_EQ(session->sec, "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
  // The four bytes 15 CD 5B 07 are read low byte first as 0x075BCD15. The draw is an offset into a
  // range that starts at 1, hence the added one.
  EXPECT_EQ(session->cid, 0x075BCD15u + 1);
  EXPECT_EQ(session->iat, kT);
  // A new session lives for five minutes.
  EXPECT_EQ(session->exp, kT + 300'000);

  struct Case {
    const char* name;
    std::string hostName;
    std::int64_t port;
    int expectedPort;
    const char* expectedHost;
  };
  const Case cases[] = {
      {"low port clamped", "box", 80, 1024, "box"},
      {"high port clamped", "box", 70000, 65535, "box"},
      {"blank host name", " \t", 30000, 30000, "Kestrune Desktop"},
  };
  for (const auto& c : cases) {
    // No random source is passed here, so secret and client id differ from run to run and only
    // their form and range can be checked.
    const auto s = DsuPairingSession::createForDesktopHost("10.0.0.2", c.hostName, c.port, kT);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->p, c.expectedPort) << c.name;
    EXPECT_EQ(s->hn, c.expectedHost) << c.name;
    EXPECT_TRUE(PairingCryptoCodec::isValidSessionKey(s->sec)) << c.name;
    EXPECT_TRUE(s->cid >= 1 && s->cid <= 0x7FFFFFFE) << c.name;
  }
}

TEST(DsuPairingSessionTest, RandomFailureGivesNoSession) {
  EXPECT_FALSE(DsuPairingSession::createForDesktopHost("10.0.0.2", "box", 26759, kT, failingRandom()));
  // The secret drawn but not the client id.
  EXPECT_FALSE(DsuPairingSession::createForDesktopHost("10.0.0.2", "box", 26759, kT,
                                                      scriptedRandom(std::vector<std::uint8_t>(32, 7))));
  // The failure is reported as no key at all, not as a key made from unfilled bytes.
  EXPECT_FALSE(PairingCryptoCodec::generateSessionKey(failingRandom()));
}

TEST(DsuPairingSessionTest, ExpiryAndRemainingTime) {
  DsuPairingSession s = fixedSession();  // exp = kT + 300000
  // The session is expired only once the time is greater than exp; at exp itself it still counts,
  // although the remaining time is already 0.
  EXPECT_FALSE(s.isExpired(kT + 300'000));  // still valid in its last millisecond
  EXPECT_TRUE(s.isExpired(kT + 300'001));
  EXPECT_EQ(s.remainingTime(kT + 299'000).count(), 1000);
  EXPECT_EQ(s.remainingTime(kT + 300'000).count(), 0);
  // 100 seconds past the end the difference would be -100000 ms, but the result stops at 0.
  EXPECT_EQ(s.remainingTime(kT + 400'000).count(), 0);

  s.exp = 0;  // never expires
  EXPECT_FALSE(s.isExpired(std::numeric_limits<std::int64_t>::max()));
  // With no expiry there is nothing to subtract from, so the full five minutes are reported.
  EXPECT_EQ(s.remainingTime(kT).count(), 300'000);
}

TEST(DsuPairingSessionTest, CompactJsonKeepsKeyOrder) {
  // The comparison is on the dumped text, because comparing parsed objects with sorted keys would
  // not notice a changed key order.
  EXPECT_EQ(fixedSession().toCompactJson().dump(),
            R"({"v":1,"ip":"192.168.1.20","p":26759,"hn":"studio","sl":0,"cid":123456789,)"
            R"("sec":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
            R"("iat":1700000000000,"exp":1700000300000})");
}

TEST(PairingCryptoCodecTest, KeysAndSenderIds) {
  const auto key = PairingCryptoCodec::generateSessionKey();
  ASSERT_TRUE(key);
  EXPECT_TRUE(PairingCryptoCodec::isValidSessionKey(*key));
  // Two draws of 32 random bytes do not coincide in practice, so equal keys would mean the source
  // repeats itself.
  EXPECT_NE(PairingCryptoCodec::generateSessionKey(), key);

  // In turn: empty, too short, uppercase digits, a "g" as the last character, and 65 characters.
  for (const char* bad : {"", "abc", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
                          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg",
                          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(PairingCryptoCodec::isValidSessionKey(bad)) << bad;
  }
  // Reference values: zlib.crc32 of the shared prefix followed by the key.
  EXPECT_EQ(PairingCryptoCodec::deriveSessionSenderId(kKey), 0xEE91C410u);
  // The id can be derived from text of any form; this one is not a valid session key.
  EXPECT_EQ(PairingCryptoCodec::deriveSessionSenderId("abc"), 0x6141AD2Eu);
}

TEST(PairingQrPayloadTest, ToDsuSession) {
  PairingQrPayload base;
  base.hostName = "studio";
  base.hostIps = {"192.168.1.20", "10.0.0.2"};
  base.port = 26759;
  base.sessionKey = kKey;
  base.issuedAtMs = kT;

  struct Case {
    const char* name;
    PairingQrPayload payload;
    DsuPairingSession expected;
  };
  DsuPairingSession expected;
  expected.ip = "192.168.1.20";
  expected.p = 26759;
  expected.hn = "studio";
  // The derived id has 32 bits, and the mask drops the top one: 0xEE91C410 becomes 0x6E91C410.
  expected.cid = 0xEE91C410u & 0x7FFFFFFF;  // derived from the key
  expected.sec = kKey;
  expected.iat = kT;
  expected.exp = kT + 300'000;

  std::vector<Case> cases;
  cases.push_back({"derived client id", base, expected});
  {
    auto p = base;
    p.senderId = 42;
    // A given expiry is taken as it is, even one only 5 ms after the issue time.
    p.expiresAtMs = kT + 5;
    p.slot = 9;
    p.port = 5;
    auto e = expected;
    e.cid = 42;
    e.exp = kT + 5;
    e.sl = 3;
    e.p = 1024;
    cases.push_back({"given id, expiry, clamped slot and port", p, e});
  }
  // The values just outside both ends of the range, a negative one, and 0x100000000, which would
  // turn into 0 if it were cut to 32 bits before the check.
  for (std::int64_t outOfRange : {0LL, -1LL, 0x7FFFFFFFLL, 0x100000000LL}) {
    auto p = base;
    p.senderId = outOfRange;
    cases.push_back({"client id outside 1..0x7FFFFFFE is derived instead", p, expected});
  }
  {
    auto p = base;
    p.hostIps = {};
    p.hostName = "";
    // An issue time of 0 means none was given, so the current time passed to toDsuSession() takes
    // its place and the expiry counts from there.
    p.issuedAtMs = 0;
    auto e = expected;
    e.ip = "127.0.0.1";
    e.hn = "Kestrune Desktop";
    e.iat = kT + 77;  // now
    e.exp = kT + 77 + 300'000;
    cases.push_back({"no address, no name, no issue time", p, e});
  }
  {
    auto p = base;
    p.hostIps = {"  ", "10.0.0.2"};
    // A name that is not blank keeps its spaces here, unlike in createForDesktopHost(), which
    // trims it.
    p.hostName = " spaced ";
    auto e = expected;
    e.ip = "127.0.0.1";
    e.hn = " spaced ";
    cases.push_back({"blank primary address", p, e});
  }
  // The current time is 77 ms after kT, so a case that wrongly used it instead of its issue time
  // would show.
  for (const auto& c : cases) EXPECT_EQ(c.payload.toDsuSession(kT + 77), c.expected) << c.name;
}

TEST(PairingQrPayloadTest, MalformedKeyIsReplacedNotPadded) {
  PairingQrPayload payload;
  payload.sessionKey = "abc";
  // Each 0xAB byte becomes the two digits "ab", so the replacement key is "ab" 32 times and has
  // nothing of "abc" in it.
  std::vector<std::uint8_t> fresh(32, 0xAB);
  const auto session = payload.toDsuSession(kT, scriptedRandom(fresh));
  ASSERT_TRUE(session);
  std::string expectedKey;
  for (int i = 0; i < 32; ++i) expectedKey += "ab";
  EXPECT_EQ(session->sec, expectedKey);
  // The client id has to follow the replacement key, not the malformed one it replaced.
  EXPECT_EQ(session->cid, PairingCryptoCodec::deriveSessionSenderId(session->sec) & 0x7FFFFFFF);
  EXPECT_FALSE(payload.toDsuSession(kT, failingRandom()));  // no fresh key, no session

  payload.sessionKey = kKey;
  EXPECT_TRUE(payload.toDsuSession(kT, failingRandom()));  // a valid key needs no randomness
  // A payload without addresses falls back to loopback.
  EXPECT_EQ(payload.primaryIp(), "127.0.0.1");
}

}  // namespace
}  // namespace kestrune
