#pragma once
// Decoding image bytes that came from outside (a picked file, a web address) with GdkPixbuf,
// within limits: the bytes are fed in chunks and decoding stops as soon as the header announces
// an image larger than allowed, so a small file that claims a huge picture costs nothing.

#include <gdkmm/pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/common/value_or_error.h"
#include "core/src/profile/profile_images.h"

namespace kestrune {

struct ImageDecodeLimits {
  std::size_t maxBytes = 64u * 1024 * 1024;
  std::int64_t maxPixels = 100'000'000;  // of the source image, as its header announces it
};

struct DecodedImage {
  ImageBox sourceSize;            // as the header announces it
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;  // none when only the header was asked for
};

// The first frame, decoded straight at its size fitted into `fit` when given; with `headerOnly`
// only the size is read. An error when the bytes are not an image or exceed the limits.
ValueOrError<DecodedImage> decodeImageWithin(const std::uint8_t* data, std::size_t size,
                                             const ImageDecodeLimits& limits,
                                             std::optional<ImageBox> fit = std::nullopt, bool headerOnly = false);

}  // namespace kestrune
