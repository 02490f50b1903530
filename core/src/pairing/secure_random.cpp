#include "core/src/pairing/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace kestrune {

bool systemSecureRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::uint32_t> secureRandomInRange(const SecureRandomSource& random, std::uint32_t low,
                                                 std::uint32_t high) {
  const std::uint32_t span = high - low + 1;  // at most 2^31
  // Draw 31 bits and reject the top partial block, so every value is equally likely.
  constexpr std::uint32_t kDraw = 0x80000000u;
  const std::uint32_t limit = kDraw - (kDraw % span);
  // A working source ends this loop quickly (each try succeeds with probability > 1/2); the cap
  // only stops a broken source that keeps returning rejected values.
  for (int attempt = 0; attempt < 128; ++attempt) {
    std::uint8_t bytes[4];
    if (!random || !random(bytes)) return std::nullopt;
    const std::uint32_t value = (static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                 (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                 (static_cast<std::uint32_t>(bytes[3]) << 24)) &
                                0x7FFFFFFFu;
    if (value < limit) return low + value % span;
  }
  return std::nullopt;
}

}  // namespace kestrune
