// HMAC-SHA256 (GLib's GHmac) and a constant-time byte comparison, for the sealed QR token and the
// pair handshake tags.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kestrune {

using Sha256Digest = std::array<std::uint8_t, 32>;

std::span<const std::uint8_t> asBytes(std::string_view text);

// HMAC-SHA256 with `key` over the concatenation of `parts`.
Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);

inline Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return hmacSha256(key, {data});
}

// True when both spans have the same length and content. The time taken depends only on the
// length, never on where the first difference sits, so a tag cannot be guessed byte by byte.
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kestrune
