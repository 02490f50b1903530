#include "app/core/profile/profile_image_shrink.h"

#include <gdkmm/pixbuf.h>

#include "app/core/util/image_decode.h"

namespace kestrune {
namespace {

Glib::RefPtr<Gdk::Pixbuf> flattened(const Glib::RefPtr<Gdk::Pixbuf>& image, Argb matte) {
  if (!image->get_has_alpha()) return image;
  auto flat = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, image->get_width(), image->get_height());
  flat->fill((static_cast<guint32>(matte.r()) << 24) | (static_cast<guint32>(matte.g()) << 16) |
             (static_cast<guint32>(matte.b()) << 8) | 0xFFu);
  image->composite(flat, 0, 0, image->get_width(), image->get_height(), 0, 0, 1, 1, Gdk::INTERP_NEAREST, 255);
  return flat;
}

}  // namespace

ValueOrError<ImageBox> probeImageSize(const std::vector<std::uint8_t>& bytes, const ImageDecodeLimits& limits) {
  auto d = decodeImageWithin(bytes.data(), bytes.size(), limits, std::nullopt, true);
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
  auto d = decodeImageWithin(bytes.data(), bytes.size(), limits, box);
  if (!d) return Result::failure(d.error);
  const ImageBox target = fitIntoBox(d.value->sourceSize.width, d.value->sourceSize.height, box);
  Glib::RefPtr<Gdk::Pixbuf> image = d.value->pixbuf;
  if (image->get_width() != target.width || image->get_height() != target.height) {
    image = image->scale_simple(target.width, target.height, Gdk::INTERP_BILINEAR);
  }
  image = flattened(image, matte);
  try {
    gchar* buffer = nullptr;
    gsize size = 0;
    image->save_to_buffer(buffer, size, "jpeg", {"quality"}, {"84"});
    std::vector<std::uint8_t> jpeg(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return Result::success({std::move(jpeg), fileBaseName(fileName) + ".jpg", "jpg", target.width, target.height});
  } catch (const Glib::Error& error) {
    return Result::failure(error.what());
  }
}

}  // namespace kestrune
