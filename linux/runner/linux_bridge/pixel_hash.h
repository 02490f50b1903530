#pragma once
// XXH3 (64 bits, no seed) over a picture's bytes: the same value as libxxhash's XXH3_64bits, but on
// processors with AVX2 computed with it, which takes about half the time of the library's build
// (SSE2, for every x86-64) over a full-HD window's 8 MB.

#include <cstddef>
#include <cstdint>

namespace kestrune_bridge {

uint64_t HashPixelBytes(const void* data, size_t size);

// The AVX2 build of the same hash; call it only where the processor has AVX2.
uint64_t HashPixelBytesAvx2(const void* data, size_t size);

}  // namespace kestrune_bridge
