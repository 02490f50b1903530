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
#include <utility>
#include <vector>

#include "core/src/common/value_or_error.h"
#include "core/src/profile/profile_images.h"

namespace kestrune {

enum class PictureFormat { png, jpeg, gif, webp };

// The format the bytes' signature names, when it is one of the four; none otherwise.
std::optional<PictureFormat> pictureFormatOf(const std::uint8_t* data, std::size_t size);

// What a decode may cost. A picture is judged by what decoding it takes, not by its pixel count
// alone: every format here is read a row at a time straight into the size it is kept at, so the
// pixels bound only the work (a baseline JPEG is even drawn at 1/2 to 1/8 of its size by libjpeg,
// and costs little whatever its size); what a decoder must hold for the whole picture at once is
// bounded apart (`maxHeldBytes`): a progressive, multi-scan or arithmetic-coded JPEG holds two
// bytes of coefficients for every pixel of every component, a lossless WebP four bytes a pixel,
// an interlaced PNG decoded whole its rows.
struct ImageDecodeLimits {
  std::size_t maxBytes = 64u * 1024 * 1024;
  std::int64_t maxPixels = 40'000'000;  // of the source image (and of any GIF frame), as announced
  std::size_t maxHeldBytes = 240u * 1024 * 1024;  // held for the whole picture at once (see above)
  // CPU seconds the picture helper may spend on it (see PictureHelperLimits).
  int helperCpuSeconds = 2;
};

// What a JPEG's decoder holds for the whole picture, from its header: the coefficients of every
// component when its scans cannot be drawn as they are read (progressive, more than one scan, or
// arithmetic-coded); 0 for a baseline JPEG of one interleaved scan, read a row of blocks at a time.
// `blocks` are each component's width and height in 8 x 8 blocks.
std::size_t jpegHeldBytes(bool progressive, bool arithmetic, bool multipleScans,
                          const std::vector<std::pair<std::size_t, std::size_t>>& blocks);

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
