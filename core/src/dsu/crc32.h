// The standard CRC-32 (ISO 3309 / IEEE 802.3, reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement). It guards every DSU-style datagram, derives the session sender id
// and checks theme package entries. Gives exactly zlib's crc32(); computed here with slicing-by-8
// tables because it runs for every controller frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune {

class Crc32 {
 public:
  static std::uint32_t compute(std::span<const std::uint8_t> bytes);
  static std::uint32_t compute(std::string_view text);

  // Continues a running checksum over more bytes: compute(a ++ b) == extend(compute(a), b).
  static std::uint32_t extend(std::uint32_t crc, std::span<const std::uint8_t> bytes);
};

}  // namespace kestrune
