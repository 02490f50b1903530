// The DSU client requests the telemetry lab sends on behalf of its web page, and the hexadecimal
// text the page shows datagrams as. Each request carries the lab connection's own client id and a
// finished CRC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <vector>

namespace kestrune {

class DsuLabClientPackets {
 public:
  // 20 bytes, the header alone (type 0x100000).
  static std::vector<std::uint8_t> version(std::uint32_t clientId);
  // 28 bytes (type 0x100001): count 4 and the slots 0..3, whatever slot the lab watches.
  static std::vector<std::uint8_t> controllerInfo(std::uint32_t clientId);
  // 28 bytes, by slot (flags 1, slot & 3, no MAC): type 0x100002 or 0x110001.
  static std::vector<std::uint8_t> padData(std::uint32_t clientId, int slot);
  static std::vector<std::uint8_t> motorInfo(std::uint32_t clientId, int slot);
  // 30 bytes (type 0x110002): by slot, then the motor id and the intensity clamped to 0..255.
  static std::vector<std::uint8_t> rumble(std::uint32_t clientId, int slot, int motorId, std::int64_t intensity);

  // Two upper-case hexadecimal digits per byte, no separators.
  static std::string toHex(std::span<const std::uint8_t> bytes);
  // Keeps only hexadecimal digits and reads them in pairs; an odd last digit is dropped.
  static std::vector<std::uint8_t> fromHex(std::string_view text);
};

}  // namespace kestrune
