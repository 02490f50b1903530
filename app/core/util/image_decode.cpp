#include "app/core/util/image_decode.h"

#include <gdkmm/pixbufloader.h>

#include <algorithm>

namespace kestrune {

ValueOrError<DecodedImage> decodeImageWithin(const std::uint8_t* data, std::size_t size,
                                             const ImageDecodeLimits& limits, std::optional<ImageBox> fit,
                                             bool headerOnly) {
  using Result = ValueOrError<DecodedImage>;
  constexpr std::size_t kChunk = 64 * 1024;
  const char* const kNotAnImage = "The file is not an image.";
  if (size == 0) return Result::failure(kNotAnImage);
  if (size > limits.maxBytes) return Result::failure("The image file is too large.");
  DecodedImage out;
  bool sized = false;
  bool tooLarge = false;
  try {
    auto loader = Gdk::PixbufLoader::create();
    Gdk::PixbufLoader* raw = loader.get();
    loader->signal_size_prepared().connect([&, raw](int w, int h) {
      out.sourceSize = {w, h};
      sized = true;
      if (w < 1 || h < 1 || static_cast<std::int64_t>(w) * h > limits.maxPixels) {
        tooLarge = true;
        return;
      }
      if (fit) {
        const ImageBox target = fitIntoBox(w, h, *fit);
        if (target.width != w || target.height != h) raw->set_size(target.width, target.height);
      }
    });
    for (std::size_t at = 0; at < size && !tooLarge && !(headerOnly && sized); at += kChunk) {
      loader->write(data + at, std::min(kChunk, size - at));
    }
    try {
      loader->close();
    } catch (const Glib::Error&) {
      // Stopping early leaves the loader with a partial image; that is expected then.
      if (!tooLarge && !(headerOnly && sized)) throw;
    }
    if (tooLarge) return Result::failure("The image is too large.");
    if (!sized) return Result::failure(kNotAnImage);
    if (!headerOnly) {
      out.pixbuf = loader->get_pixbuf();
      if (!out.pixbuf) return Result::failure(kNotAnImage);
    }
  } catch (const Glib::Error&) {
    return Result::failure(kNotAnImage);
  }
  return Result::success(std::move(out));
}

}  // namespace kestrune
