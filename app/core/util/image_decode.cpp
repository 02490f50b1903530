#include "app/core/util/image_decode.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

namespace kestrune {
namespace {

constexpr const char* kNotAnImage = "The file is not an image.";
constexpr const char* kTooLarge = "The image is too large.";
constexpr std::size_t kDecodeChunk = 64 * 1024;

bool startsWith(const std::uint8_t* data, std::size_t size, std::size_t at, const char* magic, std::size_t length) {
  return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

const char* loaderName(PictureFormat format) {
  switch (format) {
    case PictureFormat::png:
      return "png";
    case PictureFormat::jpeg:
      return "jpeg";
    case PictureFormat::gif:
      return "gif";
    case PictureFormat::webp:
      return "webp";
  }
  return "png";
}

bool tooManyPixels(std::int64_t width, std::int64_t height, std::int64_t limit) {
  return width < 1 || height < 1 || width * height > limit;
}

// GIF frames may be larger than the screen the header announces, and GdkPixbuf allocates each
// frame at its own size, so every image descriptor is read before the loader sees the bytes: a
// frame over the pixel limit, or frames whose areas add up to more than a few screens' worth,
// refuse the whole file. Only block lengths are followed; the pixels stay compressed.
bool gifFramesWithin(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  auto u16 = [&](std::size_t at) { return static_cast<std::int64_t>(data[at] | (data[at + 1] << 8)); };
  if (size < 13) return true;  // the loader refuses what is too short to be a GIF
  std::size_t at = 13;
  if (data[10] & 0x80) at += 3u * (1u << ((data[10] & 7) + 1));
  const std::int64_t maxTotal = 4 * maxPixels;
  std::int64_t total = 0;
  auto skipSubBlocks = [&]() {
    while (at < size && data[at] != 0) at += 1u + data[at];
    ++at;
  };
  while (at < size) {
    const std::uint8_t kind = data[at++];
    if (kind == 0x3B) return true;  // trailer
    if (kind == 0x21) {  // extension: label, then sub-blocks
      ++at;
      skipSubBlocks();
    } else if (kind == 0x2C) {  // image descriptor
      if (at + 9 > size) return true;
      const std::int64_t w = u16(at + 4), h = u16(at + 6);
      if (w * h > maxPixels) return false;
      total += w * h;
      if (total > maxTotal) return false;
      const std::uint8_t packed = data[at + 8];
      at += 9;
      if (packed & 0x80) at += 3u * (1u << ((packed & 7) + 1));
      ++at;  // the LZW minimum code size
      skipSubBlocks();
    } else {
      return true;  // not a block GIF knows: the loader stops there too
    }
  }
  return true;
}

struct LoadState {
  const ImageDecodeLimits* limits;
  std::optional<ImageBox> fit;
  bool headerOnly;
  bool sized = false;
  bool tooLarge = false;
  ImageBox source{};
};

// GdkPixbuf allocates the picture right after this signal: this is the last moment to refuse.
// A size of 0 x 0 makes the PNG, JPEG and GIF loaders stop without allocating anything.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer user) {
  auto* state = static_cast<LoadState*>(user);
  state->source = {width, height};
  state->sized = true;
  if (tooManyPixels(width, height, state->limits->maxPixels)) {
    state->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (state->headerOnly) {
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (state->fit) {
    const ImageBox target = fitIntoBox(width, height, *state->fit);
    if (target.width != width || target.height != height) gdk_pixbuf_loader_set_size(loader, target.width, target.height);
  }
}

// The workers: two threads, made on first use and kept for the whole run.
struct PictureJob {
  std::function<void()> work;
  std::function<void()> done;
  GMainContext* context;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<PictureJob> job(static_cast<PictureJob*>(data));
  job->done();
  return G_SOURCE_REMOVE;
}

void runJob(gpointer data, gpointer) {
  auto* job = static_cast<PictureJob*>(data);
  job->work();
  // Always through a source: the context's own thread must run `done`, even when nobody is
  // iterating it right now (g_main_context_invoke would then run it here, on the worker).
  GMainContext* context = job->context;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &deliver, job, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_unref(context);
}

GThreadPool* workers() {
  static GThreadPool* pool = g_thread_pool_new(&runJob, nullptr, 2, FALSE, nullptr);
  return pool;
}

}  // namespace

std::optional<PictureFormat> pictureFormatOf(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return std::nullopt;
  if (startsWith(data, size, 0, "\x89PNG\r\n\x1a\n", 8)) return PictureFormat::png;
  if (startsWith(data, size, 0, "\xFF\xD8\xFF", 3)) return PictureFormat::jpeg;
  if (startsWith(data, size, 0, "GIF87a", 6) || startsWith(data, size, 0, "GIF89a", 6)) return PictureFormat::gif;
  if (startsWith(data, size, 0, "RIFF", 4) && startsWith(data, size, 8, "WEBP", 4)) return PictureFormat::webp;
  return std::nullopt;
}

PixbufHandle adoptPixbuf(GdkPixbuf* owned) {
  if (owned == nullptr) return {};
  return PixbufHandle(owned, [](GdkPixbuf* p) { g_object_unref(p); });
}

Glib::RefPtr<Gdk::Pixbuf> toPixbuf(const PixbufHandle& handle) {
  if (!handle) return {};
  return Glib::wrap(handle.get(), true);
}

ValueOrError<DecodedPicture> decodePicture(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                                           std::optional<ImageBox> fit, bool headerOnly) {
  using Result = ValueOrError<DecodedPicture>;
  if (size == 0) return Result::failure(kNotAnImage);
  if (size > limits.maxBytes) return Result::failure("The image file is too large.");
  const auto format = pictureFormatOf(data, size);
  if (!format) return Result::failure(kNotAnImage);
  DecodedPicture out;
  out.format = *format;

  if (*format == PictureFormat::webp) {
    // The WebP loader allocates the whole canvas even when told to stop, so its header is read here.
    int width = 0, height = 0;
    if (!WebPGetInfo(data, size, &width, &height)) return Result::failure(kNotAnImage);
    if (tooManyPixels(width, height, limits.maxPixels)) return Result::failure(kTooLarge);
    if (headerOnly) {
      out.sourceSize = {width, height};
      return Result::success(std::move(out));
    }
  }
  if (*format == PictureFormat::gif && !gifFramesWithin(data, size, limits.maxPixels)) return Result::failure(kTooLarge);

  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderName(*format), &error);
  if (loader == nullptr) {
    g_clear_error(&error);
    return Result::failure("This picture format cannot be read here.");
  }
  LoadState state{&limits, fit, headerOnly};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(&onSizePrepared), &state);
  bool failed = false;
  for (std::size_t at = 0; at < size && !state.tooLarge && !(headerOnly && state.sized) && !failed; at += kDecodeChunk) {
    failed = !gdk_pixbuf_loader_write(loader, data + at, std::min(kDecodeChunk, size - at), &error);
    g_clear_error(&error);
  }
  // Closed exactly once, whatever happened; after a stop the loader reports a partial image.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  failed = failed || !closed;
  GdkPixbuf* picture = failed || headerOnly ? nullptr : gdk_pixbuf_loader_get_pixbuf(loader);
  if (picture != nullptr) g_object_ref(picture);
  g_object_unref(loader);
  if (state.tooLarge) {
    if (picture != nullptr) g_object_unref(picture);
    return Result::failure(kTooLarge);
  }
  if (!state.sized) {
    if (picture != nullptr) g_object_unref(picture);
    return Result::failure(kNotAnImage);
  }
  out.sourceSize = state.source;
  if (headerOnly) return Result::success(std::move(out));
  if (picture == nullptr) return Result::failure(kNotAnImage);
  out.pixels = adoptPixbuf(picture);
  if (fit) {
    // Loaders that cannot scale while decoding hand back the full picture.
    const ImageBox target = fitIntoBox(out.sourceSize.width, out.sourceSize.height, *fit);
    if (gdk_pixbuf_get_width(out.pixels.get()) != target.width || gdk_pixbuf_get_height(out.pixels.get()) != target.height) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(out.pixels.get(), target.width, target.height, GDK_INTERP_BILINEAR);
      if (scaled == nullptr) return Result::failure(kTooLarge);
      out.pixels = adoptPixbuf(scaled);
    }
  }
  return Result::success(std::move(out));
}

ValueOrError<DecodedImage> decodeImageWithin(const std::uint8_t* data, std::size_t size,
                                             const ImageDecodeLimits& limits, std::optional<ImageBox> fit,
                                             bool headerOnly) {
  auto decoded = decodePicture(data, size, limits, fit, headerOnly);
  if (!decoded) return ValueOrError<DecodedImage>::failure(decoded.error);
  return ValueOrError<DecodedImage>::success({decoded.value->sourceSize, toPixbuf(decoded.value->pixels)});
}

namespace picture_worker_detail {

void post(std::function<void()> work, std::function<void()> done) {
  auto* job = new PictureJob{std::move(work), std::move(done), g_main_context_ref_thread_default()};
  g_thread_pool_push(workers(), job, nullptr);
}

}  // namespace picture_worker_detail

void decodePictureAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ImageDecodeLimits limits,
                        std::optional<ImageBox> fit, std::function<void(ValueOrError<DecodedPicture>)> done) {
  std::function<ValueOrError<DecodedPicture>()> work = [bytes = std::move(bytes), limits, fit] {
    if (!bytes) return ValueOrError<DecodedPicture>::failure(kNotAnImage);
    return decodePicture(bytes->data(), bytes->size(), limits, fit);
  };
  runOnPictureWorker(std::move(work), std::move(done));
}

}  // namespace kestrune
