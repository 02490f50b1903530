#include "app/core/profile/profile_image_shrink.h"

#include <gdkmm/pixbuf.h>
#include <gdkmm/pixbufloader.h>

#include <algorithm>

namespace kestrune {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
const char* const kNotAnImage = "The file is not an image.";

struct Decoded {
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  ImageBox source;
  std::string error;
};

// Feeds the bytes in chunks and stops as soon as the header shows an image over the limits. With
// `fit`, the loader decodes straight at the fitted size.
Decoded decode(const std::vector<std::uint8_t>& bytes, const ImageDecodeLimits& limits, const ImageBox* fit,
               bool headerOnly) {
  Decoded out;
  if (bytes.empty()) {
    out.error = kNotAnImage;
    return out;
  }
  if (bytes.size() > limits.maxBytes) {
    out.error = "The image file is too large.";
    return out;
  }
  bool tooLarge = false;
  bool sized = false;
  try {
    auto loader = Gdk::PixbufLoader::create();
    loader->signal_size_prepared().connect([&](int w, int h) {
      out.source = {w, h};
      sized = true;
      if (static_cast<std::int64_t>(w) * h > limits.maxPixels) {
        tooLarge = true;
        loader->set_size(1, 1);
        return;
      }
      if (fit) {
        const ImageBox target = fitIntoBox(w, h, *fit);
        if (target.width != w || target.height != h) loader->set_size(target.width, target.height);
      }
    });
    for (std::size_t at = 0; at < bytes.size() && !tooLarge && !(headerOnly && sized); at += kChunk) {
      loader->write(bytes.data() + at, std::min(kChunk, bytes.size() - at));
    }
    try {
      loader->close();
    } catch (const Glib::Error&) {
      if (!(headerOnly && sized) && !tooLarge) throw;
    }
    if (tooLarge) {
      out.error = "The image is too large.";
      return out;
    }
    if (!sized || out.source.width < 1 || out.source.height < 1) {
      out.error = kNotAnImage;
      return out;
    }
    if (!headerOnly) out.pixbuf = loader->get_pixbuf();
  } catch (const Glib::Error&) {
    out.error = kNotAnImage;
    return out;
  }
  if (!headerOnly && !out.pixbuf) out.error = kNotAnImage;
  return out;
}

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
  Decoded d = decode(bytes, limits, nullptr, true);
  if (!d.error.empty()) return ValueOrError<ImageBox>::failure(d.error);
  return ValueOrError<ImageBox>::success(d.source);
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
  Decoded d = decode(bytes, limits, &box, false);
  if (!d.error.empty()) return Result::failure(d.error);
  const ImageBox target = fitIntoBox(d.source.width, d.source.height, box);
  Glib::RefPtr<Gdk::Pixbuf> image = d.pixbuf;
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
