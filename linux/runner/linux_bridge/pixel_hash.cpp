/*
 * Picks the AVX2 build of the hash when the processor reports AVX2, and the library's own XXH3
 * otherwise.
 */
#include "linux/runner/linux_bridge/pixel_hash.h"

#include <xxhash.h>

namespace kestrune_bridge {

uint64_t HashPixelBytes(const void* data, size_t size) {
#if defined(__x86_64__)
  // Asked once per process, as the answer cannot change while it runs.
  static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
  if (kHasAvx2) return HashPixelBytesAvx2(data, size);
#endif
  return XXH3_64bits(data, size);
}

#if !defined(__x86_64__)
// Keeps the symbol defined on other architectures, where the AVX2 source compiles to nothing.
uint64_t HashPixelBytesAvx2(const void* data, size_t size) { return XXH3_64bits(data, size); }
#endif

}  // namespace kestrune_bridge
