// Compiled with -mavx2 (CMakeLists.txt), and only called after the processor was asked whether it
// has AVX2: xxHash's header, inlined here, picks its AVX2 code from the compiler's target.
#include "linux/runner/linux_bridge/pixel_hash.h"

#if defined(__x86_64__)
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kestrune_bridge {

uint64_t HashPixelBytesAvx2(const void* data, size_t size) { return XXH3_64bits(data, size); }

}  // namespace kestrune_bridge
#endif
