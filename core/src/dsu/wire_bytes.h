// Little-endian reads and writes on byte buffers, and the integer clamps the wire codecs share.
// Every binary datagram the desktop speaks (DSU, pair handshake, second-screen fragments) is
// little-endian regardless of the host, so these never use memcpy of native integers.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace kestrune::wire {

inline void writeU16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeU32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void writeU64(std::span<std::uint8_t> out, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t readU16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return value;
}

inline std::uint64_t readU64(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
  return value;
}

inline void writeF32(std::span<std::uint8_t> out, std::size_t at, float value) {
  static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);
  writeU32(out, at, std::bit_cast<std::uint32_t>(value));
}

inline float readF32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::bit_cast<float>(readU32(in, at));
}

// Integer clamp that cannot overflow: callers hand in whatever width they hold.
constexpr std::int64_t clampInt(std::int64_t value, std::int64_t lo, std::int64_t hi) {
  return value < lo ? lo : (value > hi ? hi : value);
}

constexpr std::uint8_t clampByte(std::int64_t value) {
  return static_cast<std::uint8_t>(clampInt(value, 0, 255));
}

// Narrows a sample to a 32-bit float without undefined behaviour: a double beyond float range
// would be UB to convert, and NaN or infinity must not reach an emulator, so they become 0.
inline float finiteFloat(double value) {
  if (!std::isfinite(value)) return 0.0f;
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace kestrune::wire
