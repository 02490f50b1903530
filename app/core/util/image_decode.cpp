#include "app/core/util/image_decode.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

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

// The GdkPixbuf loaders still used: JPEG, and PNG drawn at its own size or interlaced and kept at
// more than half its height.
const char* loaderName(PictureFormat format) { return format == PictureFormat::jpeg ? "jpeg" : "png"; }

bool tooManyPixels(std::int64_t width, std::int64_t height, std::int64_t limit) {
  return width < 1 || height < 1 || width * height > limit;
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
// A size of 0 x 0 makes the PNG and JPEG loaders stop without allocating anything.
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

// Rows of 8-bit RGB or RGBA pixels drawn straight into the picture at the size it is kept at, so
// that the picture at its own size is never in memory (a 2000 x 2000 avatar would take 16 MB for a
// moment, on every worker, for the 64 KB it is kept at). Each source pixel adds to the one kept
// pixel it falls in; colours are weighted by their opacity, so transparent edges do not darken.
class KeptSizeRows {
 public:
  KeptSizeRows() = default;
  KeptSizeRows(const KeptSizeRows&) = delete;
  KeptSizeRows& operator=(const KeptSizeRows&) = delete;
  ~KeptSizeRows() {
    if (out_ != nullptr) g_object_unref(out_);
  }

  // False when the kept picture cannot be allocated. It starts transparent (black without alpha).
  bool begin(ImageBox source, ImageBox target, int channels) {
    source_ = source;
    target_ = target;
    channels_ = channels;
    out_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, channels == 4, 8, target.width, target.height);
    if (out_ == nullptr) return false;
    gdk_pixbuf_fill(out_, 0);
    columnOf_.resize(static_cast<std::size_t>(source.width));
    for (int x = 0; x < source.width; ++x) {
      columnOf_[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * target.width / source.width);
    }
    sums_.assign(static_cast<std::size_t>(target.width) * 5, 0);
    return true;
  }

  int keptRowOf(int y) const { return static_cast<int>(static_cast<std::int64_t>(y) * target_.height / source_.height); }

  // Rows in increasing order, some possibly left out: a kept row is the average of the rows given
  // that fall in it.
  void addRow(int y, const std::uint8_t* row) {
    const int kept = keptRowOf(y);
    if (kept != pendingRow_) {
      flush();
      pendingRow_ = kept;
    }
    accumulate(row);
  }

  // For rows that come in any order (interlaced pictures): a kept row is drawn from the first
  // source row that falls in it, averaged across only. Whether row `y` is such a row:
  bool samples(int y) const { return y == 0 || keptRowOf(y - 1) != keptRowOf(y); }
  void sampleRow(int y, const std::uint8_t* row) {
    if (!samples(y)) return;
    flush();
    pendingRow_ = keptRowOf(y);
    accumulate(row);
    flush();
  }

  // The kept picture, handed over.
  GdkPixbuf* finish() {
    flush();
    GdkPixbuf* out = out_;
    out_ = nullptr;
    return out;
  }

 private:
  void accumulate(const std::uint8_t* row) {
    for (int x = 0; x < source_.width; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_);
      std::uint64_t* acc = &sums_[static_cast<std::size_t>(columnOf_[static_cast<std::size_t>(x)]) * 5];
      const std::uint64_t alpha = channels_ == 4 ? pixel[3] : 255;
      acc[0] += pixel[0] * alpha;
      acc[1] += pixel[1] * alpha;
      acc[2] += pixel[2] * alpha;
      acc[3] += alpha;
      acc[4] += 1;
    }
  }

  void flush() {
    if (pendingRow_ < 0 || out_ == nullptr) return;
    guchar* row = gdk_pixbuf_get_pixels(out_) + static_cast<std::size_t>(pendingRow_) * gdk_pixbuf_get_rowstride(out_);
    for (int x = 0; x < target_.width; ++x) {
      std::uint64_t* acc = &sums_[static_cast<std::size_t>(x) * 5];
      guchar* pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_);
      for (int c = 0; c < 3; ++c) pixel[c] = acc[3] == 0 ? 0 : static_cast<guchar>((acc[c] + acc[3] / 2) / acc[3]);
      if (channels_ == 4) pixel[3] = acc[4] == 0 ? 0 : static_cast<guchar>((acc[3] + acc[4] / 2) / acc[4]);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    pendingRow_ = -1;
  }

  ImageBox source_{};
  ImageBox target_{};
  int channels_ = 0;
  int pendingRow_ = -1;
  GdkPixbuf* out_ = nullptr;
  std::vector<int> columnOf_;        // source column -> kept column
  std::vector<std::uint64_t> sums_;  // per kept column: red, green, blue (each times alpha), alpha, count
};

// A PNG drawn at a kept size, read with libpng's sequential reader straight from the bytes in
// memory, row by row into that size. (The progressive reader, which GdkPixbuf's loader uses, holds
// a whole chunk in a buffer of its own before it looks at it, copying it again at every piece fed:
// a 16 MB answer with a PNG signature and one large chunk took three copies of itself.) An
// interlaced PNG at least twice as tall as it is kept is drawn from its last pass alone (every odd
// row, complete); a shorter one is decoded whole first, which is then at most four times the kept
// size.
struct PngShrink {
  const ImageDecodeLimits* limits = nullptr;
  ImageBox fit{};
  ImageBox source{};
  ImageBox target{};
  bool tooLarge = false;
  bool done = false;
  std::vector<png_byte> row;    // one row, or the whole picture when it is interlaced and kept large
  std::vector<png_bytep> rowAt;  // for the whole picture
  KeptSizeRows rows;
};

// The last of Adam7's seven passes (numbered from 0): the odd rows, every column.
constexpr int kPngLastPass = 6;

struct PngMemory {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void pngReadMemory(png_structp png, png_bytep into, png_size_t length) {
  auto* memory = static_cast<PngMemory*>(png_get_io_ptr(png));
  if (length > memory->size - memory->at) png_error(png, "cut short");
  std::memcpy(into, memory->data + memory->at, length);
  memory->at += length;
}

void pngWarning(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Reads the picture into `s`; false when libpng stopped with an error. Kept apart so that the jump
// back lands in a frame with nothing to destroy: whatever is allocated lives in `s`.
bool pngReadRows(png_structp png, png_infop info, PngShrink* s) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  s->source = {static_cast<int>(std::min<png_uint_32>(width, 1u << 30)), static_cast<int>(std::min<png_uint_32>(height, 1u << 30))};
  if (tooManyPixels(s->source.width, s->source.height, s->limits->maxPixels)) {
    s->tooLarge = true;
    return false;
  }
  s->target = fitIntoBox(s->source.width, s->source.height, s->fit);
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  const bool lastPassOnly =
      interlaced && static_cast<std::int64_t>(s->source.height) >= 2 * static_cast<std::int64_t>(s->target.height);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if (channels != 3 && channels != 4) return false;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes < static_cast<std::size_t>(s->source.width) * static_cast<std::size_t>(channels)) return false;
  if (!s->rows.begin(s->source, s->target, channels)) return false;
  if (interlaced && !lastPassOnly) {
    s->row.resize(rowBytes * static_cast<std::size_t>(s->source.height));
    s->rowAt.resize(static_cast<std::size_t>(s->source.height));
    for (int y = 0; y < s->source.height; ++y) s->rowAt[static_cast<std::size_t>(y)] = s->row.data() + rowBytes * static_cast<std::size_t>(y);
    png_read_image(png, s->rowAt.data());
    for (int y = 0; y < s->source.height; ++y) s->rows.addRow(y, s->rowAt[static_cast<std::size_t>(y)]);
  } else {
    s->row.resize(rowBytes);
    for (int pass = 0; pass < passes; ++pass) {
      // Every pass goes through every row; only the last one's odd rows are whole and kept.
      const bool keep = !interlaced || pass == kPngLastPass;
      for (int y = 0; y < s->source.height; ++y) {
        png_read_row(png, s->row.data(), nullptr);
        if (keep && (!interlaced || y % 2 == 1)) s->rows.addRow(y, s->row.data());
      }
    }
  }
  png_read_end(png, nullptr);
  s->done = true;
  return true;
}

enum class OwnDecode { done, tooLarge, notAnImage, useLoader };

// The PNG at its size fitted into `fit`.
OwnDecode shrinkPng(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits, ImageBox fit,
                    DecodedPicture& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngError, &pngWarning);
  if (png == nullptr) return OwnDecode::useLoader;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return OwnDecode::useLoader;
  }
  PngMemory memory{data, size, 0};
  png_set_read_fn(png, &memory, &pngReadMemory);
  PngShrink state;
  state.limits = &limits;
  state.fit = fit;
  const bool read = pngReadRows(png, info, &state);
  png_destroy_read_struct(&png, &info, nullptr);
  if (state.tooLarge) return OwnDecode::tooLarge;
  if (!read || !state.done) return OwnDecode::notAnImage;
  out.sourceSize = state.source;
  out.pixels = adoptPixbuf(state.rows.finish());
  return out.pixels ? OwnDecode::done : OwnDecode::notAnImage;
}

// GIF is read with giflib, which hands over each frame's descriptor before a byte of its pixels
// and stops at the first byte that is no GIF block (GdkPixbuf's loader skips such bytes and reads
// on, so a check of its own could never know which frames the loader would read). Only the first
// frame is read, as for every format here, one line at a time straight into the kept size; its
// size is checked before that. The picture is the size of the GIF's screen, transparent where the
// frame does not cover it.
struct GifBytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

int readGifBytes(GifFileType* gif, GifByteType* into, int length) {
  auto* bytes = static_cast<GifBytes*>(gif->UserData);
  const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
  const std::size_t n = std::min(wanted, bytes->size - bytes->at);
  if (n > 0) std::memcpy(into, bytes->data + bytes->at, n);
  bytes->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

OwnDecode decodeGif(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                    std::optional<ImageBox> fit, bool headerOnly, DecodedPicture& out) {
  GifBytes bytes{data, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&bytes, &readGifBytes, &error));
  if (!gif) return OwnDecode::notAnImage;
  const ImageBox screen{gif->SWidth, gif->SHeight};
  if (tooManyPixels(screen.width, screen.height, limits.maxPixels)) return OwnDecode::tooLarge;

  // Up to the first frame's descriptor; its transparent colour comes in an extension before it.
  int transparent = NO_TRANSPARENT_COLOR;
  for (bool atFrame = false; !atFrame;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return OwnDecode::notAnImage;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      atFrame = true;
    } else if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return OwnDecode::notAnImage;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return OwnDecode::notAnImage;
      }
    } else {
      return OwnDecode::notAnImage;  // the trailer, or no GIF block, before any frame
    }
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return OwnDecode::notAnImage;
  const GifImageDesc frame = gif->Image;
  if (frame.Width < 1 || frame.Height < 1 || frame.Left < 0 || frame.Top < 0) return OwnDecode::notAnImage;
  if (static_cast<std::int64_t>(frame.Width) * frame.Height > limits.maxPixels) return OwnDecode::tooLarge;
  out.sourceSize = screen;
  if (headerOnly) return OwnDecode::done;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr) return OwnDecode::notAnImage;

  KeptSizeRows rows;
  if (!rows.begin(screen, fit ? fitIntoBox(screen.width, screen.height, *fit) : screen, 4)) return OwnDecode::tooLarge;
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  std::vector<std::uint8_t> canvasRow(static_cast<std::size_t>(screen.width) * 4, 0);
  const std::vector<std::uint8_t> clearRow(canvasRow.size(), 0);
  // A frame whose pixel codes end early or go wrong (as GdkPixbuf's loader allows) is shown as far
  // as they go, transparent after; a file cut short is no picture.
  enum class Line { read, ended, broken };
  const auto readLine = [&] {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_ERROR) return Line::read;
    const bool ended = gif->Error == D_GIF_ERR_EOF_TOO_SOON || gif->Error == D_GIF_ERR_IMAGE_DEFECT;
    return ended ? Line::ended : Line::broken;
  };
  const auto drawLine = [&] {
    std::fill(canvasRow.begin(), canvasRow.end(), 0);
    const int visible = std::min(frame.Width, screen.width - std::min(frame.Left, screen.width));
    for (int x = 0; x < visible; ++x) {
      const int index = line[static_cast<std::size_t>(x)];
      if (index == transparent || index >= colours->ColorCount) continue;
      const GifColorType& colour = colours->Colors[index];
      std::uint8_t* pixel = &canvasRow[static_cast<std::size_t>(frame.Left + x) * 4];
      pixel[0] = colour.Red;
      pixel[1] = colour.Green;
      pixel[2] = colour.Blue;
      pixel[3] = 255;
    }
  };
  const int frameTop = std::min(frame.Top, screen.height);
  const int frameBottom = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(frame.Top) + frame.Height, screen.height));
  if (frame.Interlace) {
    // Four passes of rows; the rows outside the frame stay transparent.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    bool ended = false;
    for (int pass = 0; pass < 4 && !ended; ++pass) {
      for (int y = kStart[pass]; y < frame.Height && !ended; y += kStep[pass]) {
        const Line read = readLine();
        if (read == Line::broken) return OwnDecode::notAnImage;
        ended = read == Line::ended;
        const int canvasY = frame.Top + y;
        if (ended || canvasY >= screen.height || !rows.samples(canvasY)) continue;
        drawLine();
        rows.sampleRow(canvasY, canvasRow.data());
      }
    }
  } else {
    int y = 0;
    for (; y < frameTop; ++y) rows.addRow(y, clearRow.data());
    // Rows below the screen are never shown: the reading stops at its edge.
    for (; y < frameBottom; ++y) {
      const Line read = readLine();
      if (read == Line::broken) return OwnDecode::notAnImage;
      if (read == Line::ended) break;
      drawLine();
      rows.addRow(y, canvasRow.data());
    }
    for (; y < screen.height; ++y) rows.addRow(y, clearRow.data());
  }
  out.pixels = adoptPixbuf(rows.finish());
  return out.pixels ? OwnDecode::done : OwnDecode::tooLarge;
}

// WebP is decoded by libwebp straight at its kept size (its scaler works on a few rows at a time;
// GdkPixbuf's loader would take the whole canvas first). Of an animation, the first frame, placed
// on its transparent canvas; the container is read only up to that frame, so a file of many tiny
// frames costs nothing for the frames after it.
bool decodeWebpInto(const std::uint8_t* data, std::size_t size, bool scale, GdkPixbuf* into) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = gdk_pixbuf_get_has_alpha(into) ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = gdk_pixbuf_get_pixels(into);
  config.output.u.RGBA.stride = gdk_pixbuf_get_rowstride(into);
  config.output.u.RGBA.size = gdk_pixbuf_get_byte_length(into);
  if (scale) {
    config.options.use_scaling = 1;
    config.options.scaled_width = gdk_pixbuf_get_width(into);
    config.options.scaled_height = gdk_pixbuf_get_height(into);
  }
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// The bytes of a WebP container up to the end of its first animation frame.
std::size_t webpUpToFirstFrame(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 12;
  while (at + 8 <= size) {
    const std::size_t length = static_cast<std::size_t>(data[at + 4]) | (static_cast<std::size_t>(data[at + 5]) << 8) |
                               (static_cast<std::size_t>(data[at + 6]) << 16) | (static_cast<std::size_t>(data[at + 7]) << 24);
    const std::size_t end = at + 8 + length + (length & 1);
    if (std::memcmp(data + at, "ANMF", 4) == 0 || end > size) return std::min(end, size);
    at = end;
  }
  return size;
}

OwnDecode decodeWebp(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                     std::optional<ImageBox> fit, bool headerOnly, DecodedPicture& out) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return OwnDecode::notAnImage;
  if (tooManyPixels(features.width, features.height, limits.maxPixels)) return OwnDecode::tooLarge;
  out.sourceSize = {features.width, features.height};
  if (headerOnly) return OwnDecode::done;
  const ImageBox target = fit ? fitIntoBox(features.width, features.height, *fit) : out.sourceSize;
  const bool scale = target.width != features.width || target.height != features.height;
  const bool alpha = features.has_alpha || features.has_animation;
  PixbufHandle picture = adoptPixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, target.width, target.height));
  if (!picture) return OwnDecode::tooLarge;
  if (!features.has_animation) {
    if (!decodeWebpInto(data, size, scale, picture.get())) return OwnDecode::notAnImage;
    out.pixels = std::move(picture);
    return OwnDecode::done;
  }
  const WebPData prefix{data, webpUpToFirstFrame(data, size)};
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemuxPartial(&prefix, &state), &WebPDemuxDelete);
  if (!demux || state < WEBP_DEMUX_PARSED_HEADER) return OwnDecode::notAnImage;
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return OwnDecode::notAnImage;
  std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(&frame, &WebPDemuxReleaseIterator);
  if (!frame.complete || frame.width < 1 || frame.height < 1) return OwnDecode::notAnImage;
  // The frame's place and size on the kept canvas.
  const auto across = [&](int v) { return static_cast<int>(static_cast<std::int64_t>(v) * target.width / features.width); };
  const auto down = [&](int v) { return static_cast<int>(static_cast<std::int64_t>(v) * target.height / features.height); };
  const int left = std::min(across(frame.x_offset), target.width - 1);
  const int top = std::min(down(frame.y_offset), target.height - 1);
  const int width = std::clamp(across(frame.x_offset + frame.width) - left, 1, target.width - left);
  const int height = std::clamp(down(frame.y_offset + frame.height) - top, 1, target.height - top);
  PixbufHandle drawn = adoptPixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  if (!drawn) return OwnDecode::tooLarge;
  const bool scaleFrame = width != frame.width || height != frame.height;
  if (!decodeWebpInto(frame.fragment.bytes, frame.fragment.size, scaleFrame, drawn.get())) return OwnDecode::notAnImage;
  gdk_pixbuf_fill(picture.get(), 0);
  gdk_pixbuf_copy_area(drawn.get(), 0, 0, width, height, picture.get(), left, top);
  out.pixels = std::move(picture);
  return OwnDecode::done;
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

  // GIF and WebP never reach GdkPixbuf; nor does a PNG that is drawn smaller than it is.
  OwnDecode own = OwnDecode::useLoader;
  if (*format == PictureFormat::gif) own = decodeGif(data, size, limits, fit, headerOnly, out);
  if (*format == PictureFormat::webp) own = decodeWebp(data, size, limits, fit, headerOnly, out);
  if (*format == PictureFormat::png && fit && !headerOnly) own = shrinkPng(data, size, limits, *fit, out);
  switch (own) {
    case OwnDecode::done:
      return Result::success(std::move(out));
    case OwnDecode::tooLarge:
      return Result::failure(kTooLarge);
    case OwnDecode::notAnImage:
      return Result::failure(kNotAnImage);
    case OwnDecode::useLoader:
      break;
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
