#pragma once
// The decoders themselves, with GdkPixbuf's C API only (no gdkmm): the program uses them for its own
// pictures, and the picture helper (app/picture_helper) for everybody else's. Only PNG, JPEG, GIF
// and WebP are read, chosen from the bytes' signature (never by sniffing every installed loader),
// and only their first frame; the size a header announces (and that of the frame that is read) is
// checked before any pixel memory is taken. Each format is read by its own library straight at the
// size the picture is kept at: PNG row by row with libpng and no further than its last row (an
// interlaced one from its last pass; text, colour profiles and every other ancillary chunk but
// transparency skipped unread), JPEG with libjpeg (at most a hundred scans, one output pass at the
// smallest scale at least as large as the kept size), GIF with giflib, WebP with libwebp. No
// GdkPixbuf loader is ever handed the bytes.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/src/common/value_or_error.h"
#include "core/src/profile/profile_images.h"

namespace kestrune {

enum class PictureFormat { png, jpeg, gif, webp };

// The format the bytes' signature names, when it is one of the four; none otherwise.
std::optional<PictureFormat> pictureFormatOf(const std::uint8_t* data, std::size_t size);

struct ImageDecodeLimits {
  std::size_t maxBytes = 64u * 1024 * 1024;
  std::int64_t maxPixels = 40'000'000;  // of the source image (and of any GIF frame), as announced
};

// A JPEG with more scans than this is no picture: each scan costs a pass over the whole picture,
// and a progressive picture from a camera or an editor has about ten.
constexpr int kMaxJpegScans = 100;

// A reference to a GdkPixbuf that may cross threads (GdkPixbuf's reference count is atomic).
using PixbufHandle = std::shared_ptr<GdkPixbuf>;
PixbufHandle adoptPixbuf(GdkPixbuf* owned);

struct DecodedPicture {
  PictureFormat format = PictureFormat::png;
  ImageBox sourceSize;  // as the header announces it
  PixbufHandle pixels;  // none when only the header was asked for
};

// The first frame, decoded straight at its size fitted into `fit` when given; with `headerOnly`
// only the size is read (no pixel memory is taken). An error when the bytes are not one of the
// four formats or exceed the limits. Any thread. In this process it is meant for the program's own
// pictures and for header probes; a stranger's pixels are decoded by `decodePictureIsolated`.
ValueOrError<DecodedPicture> decodePicture(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                                           std::optional<ImageBox> fit = std::nullopt, bool headerOnly = false);

// Gives up to `size` more bytes of a picture into `into` and says how many; 0 at their end.
using PictureByteReader = std::function<std::size_t(std::uint8_t* into, std::size_t size)>;

// A picture of `size` bytes, the first `headSize` of them (its signature at least) in `head` and the
// rest given by `more`, decoded as `decodePicture` decodes it. A JPEG is read as it is decoded, a
// piece at a time, so its bytes are never all in memory (beside a progressive picture's
// coefficients, which it needs); the other formats are read whole first. `cutShort` says the bytes
// ended before `size`. The picture helper's way of reading what it is handed.
ValueOrError<DecodedPicture> decodePictureStream(const std::uint8_t* head, std::size_t headSize,
                                                 const PictureByteReader& more, std::size_t size,
                                                 const ImageDecodeLimits& limits, std::optional<ImageBox> fit,
                                                 bool* cutShort);

}  // namespace kestrune
