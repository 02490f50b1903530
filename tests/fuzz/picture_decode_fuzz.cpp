// Pictures come from phones on the LAN, web addresses and theme packages: the bounded decoder must
// refuse what it cannot read without crashing, and never take more memory than its pixel limit
// allows (libFuzzer's malloc limit turns any allocation past a few hundred megabytes into a
// failure, so a header that makes a loader allocate before the check is found here).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/core/util/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  ImageDecodeLimits limits;
  limits.maxBytes = 1u << 20;
  // Small, so that every accepted input decodes well inside the gate's slow-input bound even in this
  // instrumented build on a loaded machine (a 3-megapixel GIF took 2-5 s here).
  limits.maxPixels = 250'000;
  const ImageBox box{64, 64};
  auto header = decodePicture(data, size, limits, std::nullopt, true);
  auto full = decodePicture(data, size, limits, box);
  if (header && (header.value->pixels || static_cast<std::int64_t>(header.value->sourceSize.width) *
                                                 header.value->sourceSize.height > limits.maxPixels)) {
    std::abort();
  }
  if (full) {
    if (!header || !full.value->pixels) std::abort();
    GdkPixbuf* pixels = full.value->pixels.get();
    if (gdk_pixbuf_get_width(pixels) > box.width || gdk_pixbuf_get_height(pixels) > box.height) std::abort();
  }
  return 0;
}
