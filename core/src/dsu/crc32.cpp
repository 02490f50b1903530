#include "core/src/dsu/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kestrune {

std::uint32_t Crc32::extend(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  uLong value = crc;
  const Bytef* data = bytes.data();
  std::size_t left = bytes.size();
  // zlib takes a uInt length; feed very large inputs in pieces.
  while (left > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
    value = ::crc32(value, data, piece);
    data += piece;
    left -= piece;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Crc32::compute(std::span<const std::uint8_t> bytes) { return extend(0, bytes); }

std::uint32_t Crc32::compute(std::string_view text) {
  return compute(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kestrune
