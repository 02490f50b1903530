// Pair hellos against a fixed session: nothing may crash, and whatever passes carries the
// session's client id and a slot in range.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/src/pairing/dsu_pairing_handshake_codec.h"

namespace {
kestrune::DsuPairingSession fuzzSession() {
  kestrune::DsuPairingSession s;
  s.ip = "192.168.1.20";
  s.p = 26759;
  s.hn = "fuzz";
  s.cid = 123456789;
  s.sec = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  s.iat = 1'700'000'000'000;
  s.exp = 1'700'000'300'000;
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kestrune::DsuPairingSession session = fuzzSession();
  const auto hello = kestrune::DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(session, std::span(data, size),
                                                                                     1'700'000'100'000);
  if (hello && (hello->clientId != session.cid || hello->slot < 0 || hello->slot > 3)) std::abort();
  return 0;
}
