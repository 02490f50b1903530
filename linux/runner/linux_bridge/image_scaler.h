#pragma once
// Bilinear resampling of 8-bit pictures with 3 or 4 channels; the channel order is kept, so the
// window's own pixel layout goes straight to the JPEG encoder without a colour swap.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune_bridge {

struct PixelView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;  // bytes per row
  int channels = 4;   // 3 or 4
};

// Scales `source` to exactly width x height (the aspect ratio is not kept) into `out`, rows packed
// at width * channels bytes. `scratch` is reused between calls to avoid allocations. False for
// empty sizes or an unsupported channel count.
bool ScaleBilinear(const PixelView& source, int width, int height, std::vector<uint8_t>& out,
                   std::vector<uint8_t>& scratch);

// Rows [first_row, first_row + row_count) of the same scaled picture, written to `out` from its
// start (rows packed at width * channels bytes), so parts of one picture can be scaled side by side
// with a scratch buffer each. Byte for byte the rows ScaleBilinear gives.
bool ScaleBilinearRows(const PixelView& source, int width, int height, int first_row, int row_count, uint8_t* out,
                       std::vector<uint8_t>& scratch);

// The same rows of a 32-bit picture (any channel order) through pixman's bilinear filter, faster
// than the above: each byte within a few steps of ScaleBilinear's (its weights have 7 bits, not 8).
bool ScaleBilinearRows32(const PixelView& source, int width, int height, int first_row, int row_count, uint8_t* out);

}  // namespace kestrune_bridge
