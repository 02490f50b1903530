// Pair hellos against a fixed session: nothing may crash, and whatever passes carries the
// session's client id and a slot in range.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "tests/core/pairing/pairing_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kestrune::DsuPairingSession session = kestrune::testing::fixedSession();
  const auto hello = kestrune::DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(session, std::span(data, size),
                                                                                     1'700'000'100'000);
  if (hello && (hello->clientId != session.cid || hello->slot < 0 || hello->slot > 3)) std::abort();
  return 0;
}
