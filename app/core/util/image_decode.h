#pragma once
// The one way pictures from outside (web addresses, LAN devices, picked files, theme packages) are
// decoded. Only PNG, JPEG, GIF and WebP are read, chosen from the bytes' signature (never by
// sniffing every installed loader), and only their first frame; the size a header announces (and
// that of the frame that is read) is checked before any pixel memory is taken. GIF is read with
// giflib and WebP with libwebp, both straight at the size the picture is kept at; a PNG drawn
// smaller is read row by row with libpng (an interlaced one from its last pass); the rest goes to
// GdkPixbuf's own PNG and JPEG loaders, stopped inside their size-prepared signal (GdkPixbuf
// allocates right after it) and told the kept size there (the JPEG loader scales while decoding).
//
// `decodePicture` runs on any thread and uses only GdkPixbuf's C API; `decodePictureAsync` runs it
// on a small pool of worker threads and hands the result back on the caller's main loop.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdkmm/pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A reference to a GdkPixbuf that may cross threads (GdkPixbuf's reference count is atomic).
using PixbufHandle = std::shared_ptr<GdkPixbuf>;
PixbufHandle adoptPixbuf(GdkPixbuf* owned);
// The gdkmm view of a handle; UI thread only.
Glib::RefPtr<Gdk::Pixbuf> toPixbuf(const PixbufHandle& handle);

struct DecodedPicture {
  PictureFormat format = PictureFormat::png;
  ImageBox sourceSize;  // as the header announces it
  PixbufHandle pixels;  // none when only the header was asked for
};

struct DecodedImage {
  ImageBox sourceSize;               // as the header announces it
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;  // none when only the header was asked for
};

// The first frame, decoded straight at its size fitted into `fit` when given; with `headerOnly`
// only the size is read (no pixel memory is taken). An error when the bytes are not one of the
// four formats or exceed the limits. Any thread.
ValueOrError<DecodedPicture> decodePicture(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                                           std::optional<ImageBox> fit = std::nullopt, bool headerOnly = false);

// The same, with the picture as a gdkmm object. UI thread only (meant for header probes and tests;
// pixels from outside are decoded through `decodePictureAsync`).
ValueOrError<DecodedImage> decodeImageWithin(const std::uint8_t* data, std::size_t size,
                                             const ImageDecodeLimits& limits,
                                             std::optional<ImageBox> fit = std::nullopt, bool headerOnly = false);

// Decodes on a worker thread (at most two at a time, so that many pictures arriving together
// never hold more than two pictures' worth of pixel memory while decoding) and calls `done` with
// the result on the main context that was the thread's default when this was called.
void decodePictureAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ImageDecodeLimits limits,
                        std::optional<ImageBox> fit, std::function<void(ValueOrError<DecodedPicture>)> done);

// Runs `work` on the same workers and `done` with its result on the caller's main context; for
// work around a decode (reading a file first, encoding after).
template <typename T>
void runOnPictureWorker(std::function<T()> work, std::function<void(T)> done);

namespace picture_worker_detail {
void post(std::function<void()> work, std::function<void()> done);
}

template <typename T>
void runOnPictureWorker(std::function<T()> work, std::function<void(T)> done) {
  auto result = std::make_shared<std::optional<T>>();
  picture_worker_detail::post([work = std::move(work), result] { result->emplace(work()); },
                              [done = std::move(done), result] { done(std::move(**result)); });
}

}  // namespace kestrune
