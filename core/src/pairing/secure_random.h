// The one source of randomness for secrets (session keys, client ids, token nonces): the
// kernel's getrandom. There is deliberately no fallback generator: a failure is reported to the
// caller, which then has no session rather than a guessable one.
//
// Code that needs randomness takes a SecureRandomSource so tests can hand in fixed bytes or a
// failing source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace kestrune {

// Fills the whole span and returns true, or returns false (the span's content is then unusable).
using SecureRandomSource = std::function<bool(std::span<std::uint8_t>)>;

// getrandom(2), retried on interruption and short reads.
bool systemSecureRandom(std::span<std::uint8_t> out);

// A uniformly drawn integer in [low, high] (inclusive, high - low < 2^31), or nullopt when the
// source fails. Uses rejection sampling so no value is favoured.
std::optional<std::uint32_t> secureRandomInRange(const SecureRandomSource& random, std::uint32_t low,
                                                 std::uint32_t high);

}  // namespace kestrune
