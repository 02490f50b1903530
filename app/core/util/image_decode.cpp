#include "app/core/util/image_decode.h"

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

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

// A PNG drawn smaller than it is: read row by row and averaged straight into the kept size, so
// the whole picture is never in memory (a 2000 x 2000 avatar would take 16 MB for a moment, on
// every worker, for the 64 KB it is kept at). Each source pixel adds to the one kept pixel it falls
// in; colours are weighted by their opacity, so transparent edges do not darken.
struct PngShrink {
  const ImageDecodeLimits* limits = nullptr;
  ImageBox fit{};
  ImageBox source{};
  ImageBox target{};
  bool tooLarge = false;
  bool interlaced = false;  // left to GdkPixbuf: its rows come in passes
  bool ended = false;
  int channels = 0;  // 3 or 4 once the rows are expanded to 8-bit RGB(A)
  int pendingRow = -1;
  int rowsDone = 0;
  GdkPixbuf* out = nullptr;
  std::vector<int> columnOf;        // source column -> kept column
  std::vector<std::uint64_t> sums;  // per kept column: red, green, blue (each times alpha), alpha, count
};

void pngFlushRow(PngShrink* s) {
  if (s->pendingRow < 0) return;
  guchar* row = gdk_pixbuf_get_pixels(s->out) + static_cast<std::size_t>(s->pendingRow) * gdk_pixbuf_get_rowstride(s->out);
  for (int x = 0; x < s->target.width; ++x) {
    std::uint64_t* acc = &s->sums[static_cast<std::size_t>(x) * 5];
    guchar* pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(s->channels);
    for (int c = 0; c < 3; ++c) pixel[c] = acc[3] == 0 ? 0 : static_cast<guchar>((acc[c] + acc[3] / 2) / acc[3]);
    if (s->channels == 4) pixel[3] = acc[4] == 0 ? 0 : static_cast<guchar>((acc[3] + acc[4] / 2) / acc[4]);
  }
  std::fill(s->sums.begin(), s->sums.end(), 0);
  s->pendingRow = -1;
}

// libpng calls these inside png_process_data; a stop is a png_error, which jumps back there.
// Nothing here holds anything that must be destroyed.
void pngInfo(png_structp png, png_infop info) {
  auto* s = static_cast<PngShrink*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  s->source = {static_cast<int>(std::min<png_uint_32>(width, 1u << 30)), static_cast<int>(std::min<png_uint_32>(height, 1u << 30))};
  if (tooManyPixels(s->source.width, s->source.height, s->limits->maxPixels)) {
    s->tooLarge = true;
    png_error(png, "too large");
  }
  if (interlace != PNG_INTERLACE_NONE) {
    s->interlaced = true;
    png_error(png, "interlaced");
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  s->channels = png_get_channels(png, info);
  if (s->channels != 3 && s->channels != 4) png_error(png, "unexpected layout");
  s->target = fitIntoBox(s->source.width, s->source.height, s->fit);
  s->out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, s->channels == 4, 8, s->target.width, s->target.height);
  if (s->out == nullptr) png_error(png, "no memory");
  s->columnOf.resize(static_cast<std::size_t>(s->source.width));
  for (int x = 0; x < s->source.width; ++x) {
    s->columnOf[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<std::int64_t>(x) * s->target.width / s->source.width);
  }
  s->sums.assign(static_cast<std::size_t>(s->target.width) * 5, 0);
}

void pngRow(png_structp png, png_bytep row, png_uint_32 y, int) {
  auto* s = static_cast<PngShrink*>(png_get_progressive_ptr(png));
  if (row == nullptr || static_cast<std::int64_t>(y) >= s->source.height) return;
  const int keptRow = static_cast<int>(static_cast<std::int64_t>(y) * s->target.height / s->source.height);
  if (keptRow != s->pendingRow) {
    pngFlushRow(s);
    s->pendingRow = keptRow;
  }
  const int channels = s->channels;
  for (int x = 0; x < s->source.width; ++x) {
    const png_byte* pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
    std::uint64_t* acc = &s->sums[static_cast<std::size_t>(s->columnOf[static_cast<std::size_t>(x)]) * 5];
    const std::uint64_t alpha = channels == 4 ? pixel[3] : 255;
    acc[0] += pixel[0] * alpha;
    acc[1] += pixel[1] * alpha;
    acc[2] += pixel[2] * alpha;
    acc[3] += alpha;
    acc[4] += 1;
  }
  ++s->rowsDone;
}

void pngEnd(png_structp png, png_infop) {
  auto* s = static_cast<PngShrink*>(png_get_progressive_ptr(png));
  pngFlushRow(s);
  s->ended = true;
}

void pngWarning(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Feeds the bytes to libpng in chunks; false when it stopped with an error. Kept apart so that
// the jump back lands in a frame with nothing to destroy.
bool pngFeed(png_structp png, png_infop info, const std::uint8_t* data, std::size_t size) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::size_t at = 0; at < size; at += kDecodeChunk) {
    png_process_data(png, info, const_cast<png_bytep>(data + at), std::min(kDecodeChunk, size - at));
  }
  return true;
}

enum class PngShrinkOutcome { done, tooLarge, notAnImage, useLoader };

// The PNG at its size fitted into `fit`; `useLoader` for what this path leaves to GdkPixbuf
// (interlaced pictures).
PngShrinkOutcome shrinkPng(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits, ImageBox fit,
                           DecodedPicture& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngError, &pngWarning);
  if (png == nullptr) return PngShrinkOutcome::useLoader;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return PngShrinkOutcome::useLoader;
  }
  PngShrink state;
  state.limits = &limits;
  state.fit = fit;
  png_set_progressive_read_fn(png, &state, &pngInfo, &pngRow, &pngEnd);
  const bool fed = pngFeed(png, info, data, size);
  png_destroy_read_struct(&png, &info, nullptr);
  const auto drop = [&state](PngShrinkOutcome outcome) {
    if (state.out != nullptr) g_object_unref(state.out);
    return outcome;
  };
  if (state.tooLarge) return drop(PngShrinkOutcome::tooLarge);
  if (state.interlaced) return drop(PngShrinkOutcome::useLoader);
  if (!fed || !state.ended || state.out == nullptr || state.rowsDone != state.source.height) {
    return drop(PngShrinkOutcome::notAnImage);
  }
  out.sourceSize = state.source;
  out.pixels = adoptPixbuf(state.out);
  return PngShrinkOutcome::done;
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
  if (*format == PictureFormat::png && fit && !headerOnly) {
    switch (shrinkPng(data, size, limits, *fit, out)) {
      case PngShrinkOutcome::done:
        return Result::success(std::move(out));
      case PngShrinkOutcome::tooLarge:
        return Result::failure(kTooLarge);
      case PngShrinkOutcome::notAnImage:
        return Result::failure(kNotAnImage);
      case PngShrinkOutcome::useLoader:
        break;
    }
  }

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
