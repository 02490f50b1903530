/*
 * Turns the bytes of a picked picture into what gets uploaded: a small enough GIF is probed and
 * passed through, anything else is decoded for the box, flattened and encoded as JPEG. A failure
 * in decoding or encoding comes back as a message in the result, without a picture. No state is
 * kept between calls.
 */
#include "app/core/profile/profile_image_shrink.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/core/util/image_decode.h"

namespace kestrune {
namespace {

// GdkPixbuf's C API only: this runs on the picture workers.
PixbufHandle flattened(const PixbufHandle& image, Argb matte) {
  // A picture without alpha comes back as the same pixbuf; only one with alpha costs a second. An
  // empty handle means that second allocation failed, and the caller has to test for it.
  if (!gdk_pixbuf_get_has_alpha(image.get())) return image;
  const int w = gdk_pixbuf_get_width(image.get()), h = gdk_pixbuf_get_height(image.get());
  PixbufHandle flat = adoptPixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  if (!flat) return {};
  // The fill colour is packed as RRGGBBAA: a matte of 0x12, 0x34, 0x56 becomes 0x123456FF, fully
  // opaque.
  gdk_pixbuf_fill(flat.get(), (static_cast<guint32>(matte.r()) << 24) | (static_cast<guint32>(matte.g()) << 16) |
                                  (static_cast<guint32>(matte.b()) << 8) | 0xFFu);
  gdk_pixbuf_composite(image.get(), flat.get(), 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
  return flat;
}

}  // namespace

ValueOrError<ImageBox> probeImageSize(const std::vector<std::uint8_t>& bytes, const ImageDecodeLimits& limits) {
  auto d = decodePicture(bytes.data(), bytes.size(), limits, std::nullopt, true);
  if (!d) return ValueOrError<ImageBox>::failure(d.error);
  return ValueOrError<ImageBox>::success(d.value->sourceSize);
}

ValueOrError<ProcessedProfileImage> shrinkImageBytes(const std::vector<std::uint8_t>& bytes,
                                                     const std::string& fileName, ImageBox box, Argb matte,
                                                     const ImageDecodeLimits& limits) {
  using Result = ValueOrError<ProcessedProfileImage>;
  if (sourceExtensionOf(fileName) == "gif" && bytes.size() <= kGifPassThroughBytes) {
    // Kept as it is, animation and all, once it is known to be an image; it reports its own size.
    auto size = probeImageSize(bytes, limits);
    if (!size) return Result::failure(size.error);
    return Result::success({bytes, fileName, "gif", size.value->width, size.value->height});
  }
  auto d = decodePictureIsolated(bytes.data(), bytes.size(), limits, box);
  if (!d) return Result::failure(d.error);
  const ImageBox target = fitIntoBox(d.value->sourceSize.width, d.value->sourceSize.height, box);
  PixbufHandle image = flattened(d.value->pixels, matte);
  if (!image) return Result::failure("The image is too large.");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "jpeg", &error, "quality", "84", nullptr)) {
    // The message belongs to the error, so it is copied before the error is cleared.
    std::string why = error ? error->message : "The image could not be encoded.";
    g_clear_error(&error);
    return Result::failure(why);
  }
  // GdkPixbuf allocated this buffer and leaves it to the caller: the bytes are copied out first,
  // then it is released with g_free.
  std::vector<std::uint8_t> jpeg(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return Result::success({std::move(jpeg), fileBaseName(fileName) + ".jpg", "jpg", target.width, target.height});
}

}  // namespace kestrune
