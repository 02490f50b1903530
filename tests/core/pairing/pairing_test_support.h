// Random sources and a fixed session for pairing tests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/secure_random.h"

namespace kestrune::testing {

// Hands out the given bytes in order, then fails.
inline SecureRandomSource scriptedRandom(std::vector<std::uint8_t> bytes) {
  auto left = std::make_shared<std::deque<std::uint8_t>>(bytes.begin(), bytes.end());
  return [left](std::span<std::uint8_t> out) {
    if (left->size() < out.size()) return false;
    for (auto& b : out) {
      b = left->front();
      left->pop_front();
    }
    return true;
  };
}

inline SecureRandomSource failingRandom() {
  return [](std::span<std::uint8_t>) { return false; };
}

inline DsuPairingSession fixedSession() {
  DsuPairingSession s;
  s.ip = "192.168.1.20";
  s.p = 26759;
  s.hn = "studio";
  s.cid = 123456789;
  s.sec = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  s.iat = 1'700'000'000'000;
  s.exp = 1'700'000'300'000;
  return s;
}

}  // namespace kestrune::testing
