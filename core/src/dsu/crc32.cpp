#include "core/src/dsu/crc32.h"

#include <array>
#include <cstring>

namespace kestrune {
namespace {

// Slicing-by-8 tables for the reflected polynomial 0xEDB88320, built at compile time. zlib's
// crc32() gives the same checksum, but took about 2.5 times as long on a 100-byte pad packet, which
// is built or parsed for every controller frame and every emulator subscribed to it
// (bench/dsu_bench.cpp: BM_Crc32Of100Bytes against BM_ZlibCrc32Of100Bytes).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t s = 1; s < 8; ++s) {
    for (std::uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = makeTables();

std::uint32_t loadLittleEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint32_t Crc32::extend(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const auto& t = kTables;
  std::uint32_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    const std::uint32_t a = loadLittleEndian(p) ^ c;
    const std::uint32_t b = loadLittleEndian(p + 4);
    c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
        t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

std::uint32_t Crc32::compute(std::span<const std::uint8_t> bytes) { return extend(0, bytes); }

std::uint32_t Crc32::compute(std::string_view text) {
  return compute(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kestrune
