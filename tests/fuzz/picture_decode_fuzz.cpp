// Pictures come from phones on the LAN, web addresses and theme packages: the bounded decoder must
// refuse what it cannot read without crashing, and never take more memory than its pixel limit
// allows (libFuzzer's malloc limit turns any allocation past a few hundred megabytes into a
// failure, so a header that makes a loader allocate before the check is found here).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  // The picture helper's way: the first bytes, then the rest a few at a time. A JPEG is read as it
  // comes there; whatever the bytes, the outcome is the one read from memory.
  const std::size_t head = std::min<std::size_t>(size, 7);
  std::size_t at = head;
  const PictureByteReader more = [&](std::uint8_t* into, std::size_t want) {
    const std::size_t n = std::min({want, size - at, std::size_t{3}});
    if (n > 0) std::memcpy(into, data + at, n);
    at += n;
    return n;
  };
  bool cutShort = false;
  auto streamed = decodePictureStream(data, head, more, size, limits, box, &cutShort);
  if (cutShort || static_cast<bool>(streamed) != static_cast<bool>(full)) std::abort();
  return 0;
}
