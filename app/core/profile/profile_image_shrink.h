#pragma once
// Fitting a picked image into its box before upload, with GdkPixbuf: a GIF small enough keeps its
// bytes (and its animation); anything else becomes a JPEG (quality 84) of its first frame, scaled
// down to fit, transparent parts laid onto the card colour. Bytes that do not decode as an image
// are refused: they are never uploaded. Decoding goes through the bounded decoder; both functions
// run on any thread (the service calls them on the picture workers).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/util/image_decode.h"
#include "core/src/common/value_or_error.h"
#include "core/src/profile/profile_images.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

// The width and height the image's header announces, or an error when the bytes are not an image
// the decoders know or the image is larger than the limits allow.
ValueOrError<ImageBox> probeImageSize(const std::vector<std::uint8_t>& bytes, const ImageDecodeLimits& limits = {});

ValueOrError<ProcessedProfileImage> shrinkImageBytes(const std::vector<std::uint8_t>& bytes,
                                                     const std::string& fileName, ImageBox box,
                                                     Argb matte = AppColors::dark().surface,
                                                     const ImageDecodeLimits& limits = {});

}  // namespace kestrune
