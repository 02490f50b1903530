#include "app/core/util/picture_decode.h"

#include <gif_lib.h>
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>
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
constexpr const char* kFileTooLarge = "The image file is too large.";

bool startsWith(const std::uint8_t* data, std::size_t size, std::size_t at, const char* magic, std::size_t length) {
  return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

bool tooManyPixels(std::int64_t width, std::int64_t height, std::int64_t limit) {
  return width < 1 || height < 1 || width * height > limit;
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

// A PNG, read with libpng's sequential reader straight from the bytes in memory, row by row into
// the size it is kept at. (The progressive reader, which GdkPixbuf's loader uses, holds a whole
// chunk in a buffer of its own before it looks at it, copying it again at every piece fed: a 16 MB
// answer with a PNG signature and one large chunk took three copies of itself.) An interlaced PNG
// at least twice as tall as it is kept is drawn from its last pass alone (every odd row,
// complete); a shorter one is decoded whole first, which is then at most four times the kept size.
// Every ancillary chunk but transparency is skipped unread: text chunks that each inflate to
// megabytes, colour profiles and unknown chunks cost only their CRC. Reading stops at the last row:
// libpng would otherwise inflate whatever the compressed stream still holds after it (gigabytes of
// zeros cost a few megabytes) just to find the stream's end.
struct PngShrink {
  const ImageDecodeLimits* limits = nullptr;
  std::optional<ImageBox> fit;
  bool headerOnly = false;
  ImageBox source{};
  ImageBox target{};
  bool tooLarge = false;
  bool done = false;
  bool interlaced = false;
  bool wholePicture = false;  // interlaced and decoded whole (see above)
  bool readingRows = false;
  int pass = 0;  // the row being read
  int y = 0;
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
  const PngShrink* state;
  bool rowsComplete;  // reading ended because the rows were all read
};

// Whether libpng has handed over the last row: it counts rows (and passes) on before it looks for
// the end of the compressed stream.
bool pngRowsComplete(png_structp png, const PngShrink& s) {
  if (!s.readingRows) return false;
  if (s.interlaced) return png_get_current_pass_number(png) > kPngLastPass;
  return png_get_current_row_number(png) >= static_cast<png_uint_32>(s.source.height);
}

void pngReadMemory(png_structp png, png_bytep into, png_size_t length) {
  auto* memory = static_cast<PngMemory*>(png_get_io_ptr(png));
  if (pngRowsComplete(png, *memory->state)) {
    memory->rowsComplete = true;
    png_error(png, "rows complete");
  }
  if (length > memory->size - memory->at) png_error(png, "cut short");
  std::memcpy(into, memory->data + memory->at, length);
  memory->at += length;
}

void pngWarning(png_structp, png_const_charp) {}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// After a row-by-row reader (PNG, JPEG) has read the header: the source size kept, a picture over
// the pixel limit marked too large, a read for the header alone ended. True when the pixels are to
// be read.
template <typename ReadState>
bool pixelsWanted(ReadState* s, std::uint32_t width, std::uint32_t height) {
  s->source = {static_cast<int>(std::min<std::uint32_t>(width, 1u << 30)),
               static_cast<int>(std::min<std::uint32_t>(height, 1u << 30))};
  if (tooManyPixels(s->source.width, s->source.height, s->limits->maxPixels)) {
    s->tooLarge = true;
    return false;
  }
  if (s->headerOnly) {
    s->done = true;
    return false;
  }
  return true;
}

// Draws the row libpng has just handed over (`s->pass`, `s->y`), or the whole picture once it is
// all read (`last`: libpng has handed over its last row).
void pngTakeRow(PngShrink* s, bool last) {
  if (s->wholePicture) {
    if (!last) return;
    for (int y = 0; y < s->source.height; ++y) s->rows.addRow(y, s->rowAt[static_cast<std::size_t>(y)]);
    return;
  }
  // Every pass goes through every row; only the last one's odd rows are whole and kept.
  if (!s->interlaced || (s->pass == kPngLastPass && s->y % 2 == 1)) s->rows.addRow(s->y, s->row.data());
}

// Reads the picture into `s`; false when libpng stopped with an error. Kept apart so that the jump
// back lands in a frame with nothing to destroy: whatever is allocated lives in `s`. The read stops
// (with a jump) as soon as libpng asks for more bytes after the last row; that row is drawn then.
bool pngReadRows(png_structp png, png_infop info, PngShrink* s, const PngMemory* memory) {
  if (setjmp(png_jmpbuf(png))) {
    if (!memory->rowsComplete) return false;
    pngTakeRow(s, true);
    s->done = true;
    return true;
  }
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (!pixelsWanted(s, width, height)) return !s->tooLarge;
  s->target = s->fit ? fitIntoBox(s->source.width, s->source.height, *s->fit) : s->source;
  s->interlaced = interlace != PNG_INTERLACE_NONE;
  const bool lastPassOnly =
      s->interlaced && static_cast<std::int64_t>(s->source.height) >= 2 * static_cast<std::int64_t>(s->target.height);
  s->wholePicture = s->interlaced && !lastPassOnly;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  const int passes = s->interlaced ? png_set_interlace_handling(png) : 1;
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if (channels != 3 && channels != 4) return false;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes < static_cast<std::size_t>(s->source.width) * static_cast<std::size_t>(channels)) return false;
  if (s->wholePicture && rowBytes * static_cast<std::size_t>(s->source.height) > s->limits->maxHeldBytes) {
    s->tooLarge = true;
    return false;
  }
  if (!s->rows.begin(s->source, s->target, channels)) return false;
  if (s->wholePicture) {
    s->row.resize(rowBytes * static_cast<std::size_t>(s->source.height));
    s->rowAt.resize(static_cast<std::size_t>(s->source.height));
    for (int y = 0; y < s->source.height; ++y) s->rowAt[static_cast<std::size_t>(y)] = s->row.data() + rowBytes * static_cast<std::size_t>(y);
  } else {
    s->row.resize(rowBytes);
  }
  s->readingRows = true;
  for (s->pass = 0; s->pass < passes; ++s->pass) {
    for (s->y = 0; s->y < s->source.height; ++s->y) {
      png_read_row(png, s->wholePicture ? s->rowAt[static_cast<std::size_t>(s->y)] : s->row.data(), nullptr);
      pngTakeRow(s, s->pass == passes - 1 && s->y == s->source.height - 1);
    }
  }
  // No png_read_end: what follows the rows is not needed.
  s->done = true;
  return true;
}

enum class OwnDecode { done, tooLarge, notAnImage };

// The outcome of a row-by-row read (PNG, JPEG) once its reader is gone: what it found, and the
// picture it drew unless only the header was asked for.
template <typename ReadState>
OwnDecode ownDecodeOutcome(bool read, ReadState& state, bool headerOnly, DecodedPicture& out) {
  if (state.tooLarge) return OwnDecode::tooLarge;
  if (!read || !state.done) return OwnDecode::notAnImage;
  out.sourceSize = state.source;
  if (headerOnly) return OwnDecode::done;
  out.pixels = adoptPixbuf(state.rows.finish());
  return out.pixels ? OwnDecode::done : OwnDecode::notAnImage;
}

// No chunk that is still read (the header, palette, transparency) is anywhere near this large.
constexpr png_alloc_size_t kMaxPngChunkBytes = 1024 * 1024;
constexpr png_uint_32 kMaxPngCachedChunks = 128;

// The PNG at its size fitted into `fit` (its own size without one).
OwnDecode decodePng(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                    std::optional<ImageBox> fit, bool headerOnly, DecodedPicture& out) {
  if (headerOnly) {
    // The header is the first chunk, right after the signature: read there. (png_read_info reads
    // every chunk before the pixels, so a picture with a megabyte of text chunks had no header
    // within the first bytes a stranger's picture is looked at.)
    constexpr std::size_t kHeaderEnd = 8 + 8 + 13;
    if (size < kHeaderEnd || std::memcmp(data + 8, "\0\0\0\x0dIHDR", 8) != 0) return OwnDecode::notAnImage;
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
             std::uint32_t{data[at + 3]};
    };
    const std::uint32_t width = be32(16), height = be32(20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return OwnDecode::notAnImage;
    PngShrink state;
    state.limits = &limits;
    state.headerOnly = true;
    pixelsWanted(&state, width, height);
    return ownDecodeOutcome(true, state, true, out);
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngError, &pngWarning);
  if (png == nullptr) return OwnDecode::tooLarge;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return OwnDecode::tooLarge;
  }
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_chunk_cache_max(png, kMaxPngCachedChunks);
  // A negative count: every ancillary chunk libpng knows but tRNS, and every unknown one, skipped.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  PngShrink state;
  state.limits = &limits;
  state.fit = fit;
  state.headerOnly = headerOnly;
  PngMemory memory{data, size, 0, &state, false};
  png_set_read_fn(png, &memory, &pngReadMemory);
  const bool read = pngReadRows(png, info, &state, &memory);
  png_destroy_read_struct(&png, &info, nullptr);
  return ownDecodeOutcome(read, state, headerOnly, out);
}

// JPEG is read with libjpeg, straight from the bytes in memory or a piece at a time as they come
// (`decodePictureStream`, the picture helper's way). A progressive picture's scans are
// all taken in before its one output pass (GdkPixbuf's loader drew the whole picture again after
// every scan: a file of 100,000 tiny scans held a worker for a minute and a half); more than
// `kMaxJpegScans` scans and it is no picture. The output pass runs at the smallest of libjpeg's
// scales (n/8) that is still at least as large as the kept size, and its rows are drawn into that
// size. The working memory libjpeg may take (all of a progressive picture's coefficients, two bytes
// each per component) is bounded by the pixel limit.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool tooManyScans = false;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

// Called between pieces of input while the scans are taken in; stops at the scan past the cap.
void jpegProgress(j_common_ptr info) {
  auto* jpeg = reinterpret_cast<j_decompress_ptr>(info);
  if (jpeg->input_scan_number > kMaxJpegScans) {
    reinterpret_cast<JpegFailure*>(info->err)->tooManyScans = true;
    jpegFail(info);
  }
}

struct JpegRead {
  const ImageDecodeLimits* limits = nullptr;
  std::optional<ImageBox> fit;
  bool headerOnly = false;
  ImageBox source{};
  bool tooLarge = false;
  bool done = false;
  std::vector<JSAMPLE> row;
  std::vector<std::uint8_t> rgb;  // a CMYK row, turned into RGB
  KeptSizeRows rows;
};

// Reads the picture into `s`; false when libjpeg stopped with an error. Kept apart so that the jump
// back lands in a frame with nothing to destroy: whatever is allocated lives in `s`.
bool jpegReadRows(jpeg_decompress_struct* jpeg, JpegFailure* failure, JpegRead* s) {
  if (setjmp(failure->jump)) return false;
  jpeg_read_header(jpeg, TRUE);
  const bool wanted = pixelsWanted(s, jpeg->image_width, jpeg->image_height);
  if (!s->tooLarge) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (int c = 0; c < jpeg->num_components; ++c) {
      blocks.emplace_back(jpeg->comp_info[c].width_in_blocks, jpeg->comp_info[c].height_in_blocks);
    }
    if (jpegHeldBytes(jpeg->progressive_mode, jpeg->arith_code, jpeg_has_multiple_scans(jpeg), blocks) >
        s->limits->maxHeldBytes) {
      s->tooLarge = true;
      s->done = false;
    }
  }
  if (!wanted || s->tooLarge) return !s->tooLarge;
  const ImageBox target = s->fit ? fitIntoBox(s->source.width, s->source.height, *s->fit) : s->source;
  const bool cmyk = jpeg->jpeg_color_space == JCS_CMYK || jpeg->jpeg_color_space == JCS_YCCK;
  jpeg->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg->dct_method = JDCT_ISLOW;
  // The smallest n/8 whose output is no smaller than the kept size either way.
  const auto scaled = [](int side, int n) { return (static_cast<std::int64_t>(side) * n + 7) / 8; };
  int n = 1;
  while (n < 8 && (scaled(s->source.width, n) < target.width || scaled(s->source.height, n) < target.height)) ++n;
  jpeg->scale_num = static_cast<unsigned int>(n);
  jpeg->scale_denom = 8;
  jpeg_start_decompress(jpeg);
  const ImageBox output{static_cast<int>(jpeg->output_width), static_cast<int>(jpeg->output_height)};
  const int channels = jpeg->output_components;
  if ((channels != 3 && !cmyk) || (channels != 4 && cmyk) || output.width < target.width ||
      output.height < target.height) {
    return false;
  }
  if (!s->rows.begin(output, target, 3)) return false;
  s->row.resize(static_cast<std::size_t>(output.width) * static_cast<std::size_t>(channels));
  if (cmyk) s->rgb.resize(static_cast<std::size_t>(output.width) * 3);
  while (jpeg->output_scanline < jpeg->output_height) {
    const int y = static_cast<int>(jpeg->output_scanline);
    JSAMPROW at = s->row.data();
    if (jpeg_read_scanlines(jpeg, &at, 1) != 1) return false;
    if (!cmyk) {
      s->rows.addRow(y, s->row.data());
      continue;
    }
    // Adobe's CMYK JPEGs store the inks inverted: each channel times black is the colour.
    for (int x = 0; x < output.width; ++x) {
      const JSAMPLE* ink = &s->row[static_cast<std::size_t>(x) * 4];
      for (int c = 0; c < 3; ++c) {
        s->rgb[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(ink[c] * ink[3] / 255);
      }
    }
    s->rows.addRow(y, s->rgb.data());
  }
  s->done = true;
  return true;
}

// A JPEG read as it is decoded (`decodeJpegStream`): the first bytes, then what the reader gives in
// pieces of kJpegStreamChunk, up to the announced size. Where the bytes end early, an end marker is
// put in, as libjpeg's reader of bytes in memory does (a picture cut short is drawn as far as it
// goes).
constexpr std::size_t kJpegStreamChunk = 64 * 1024;

struct JpegStreamSource {
  jpeg_source_mgr manager;
  const std::uint8_t* head = nullptr;
  std::size_t headSize = 0;
  bool headGiven = false;
  const PictureByteReader* more = nullptr;
  std::size_t left = 0;  // bytes still to come after the head
  bool cutShort = false;
  JOCTET chunk[kJpegStreamChunk];
};

void jpegStreamStart(j_decompress_ptr) {}
void jpegStreamTerm(j_decompress_ptr) {}

boolean jpegStreamFill(j_decompress_ptr jpeg) {
  auto* source = reinterpret_cast<JpegStreamSource*>(jpeg->src);
  if (!source->headGiven) {
    source->headGiven = true;
    if (source->headSize > 0) {
      source->manager.next_input_byte = source->head;
      source->manager.bytes_in_buffer = source->headSize;
      return TRUE;
    }
  }
  const std::size_t n = source->left > 0 ? (*source->more)(source->chunk, std::min(source->left, kJpegStreamChunk)) : 0;
  if (n == 0) {
    if (source->left > 0) source->cutShort = true;
    static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
    WARNMS(jpeg, JWRN_JPEG_EOF);
    source->manager.next_input_byte = kEnd;
    source->manager.bytes_in_buffer = sizeof kEnd;
    return TRUE;
  }
  source->left -= n;
  source->manager.next_input_byte = source->chunk;
  source->manager.bytes_in_buffer = n;
  return TRUE;
}

void jpegStreamSkip(j_decompress_ptr jpeg, long count) {
  jpeg_source_mgr* source = jpeg->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    jpegStreamFill(jpeg);
  }
  if (count > 0) {
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
  }
}

// Where `decodeJpegFrom` takes its bytes: the ones in memory, or a stream.
struct JpegInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  JpegStreamSource* stream = nullptr;
};

OwnDecode decodeJpegFrom(const JpegInput& input, const ImageDecodeLimits& limits, std::optional<ImageBox> fit,
                         bool headerOnly, DecodedPicture& out) {
  jpeg_decompress_struct jpeg{};
  JpegFailure failure;
  jpeg.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = &jpegFail;
  failure.manager.output_message = &jpegQuiet;
  jpeg_create_decompress(&jpeg);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = &jpegProgress;
  jpeg.progress = &progress;
  // The coefficients the picture may hold (checked at its header) and room for libjpeg's own.
  jpeg.mem->max_memory_to_use =
      static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(limits.maxHeldBytes) + (8u << 20), 1ull << 30));
  if (input.stream) {
    JpegStreamSource* source = input.stream;
    source->manager.init_source = &jpegStreamStart;
    source->manager.fill_input_buffer = &jpegStreamFill;
    source->manager.skip_input_data = &jpegStreamSkip;
    source->manager.resync_to_restart = &jpeg_resync_to_restart;
    source->manager.term_source = &jpegStreamTerm;
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
    jpeg.src = &source->manager;
  } else {
    jpeg_mem_src(&jpeg, input.data, static_cast<unsigned long>(input.size));
  }
  JpegRead state;
  state.limits = &limits;
  state.fit = fit;
  state.headerOnly = headerOnly;
  const bool read = jpegReadRows(&jpeg, &failure, &state);
  // The source is ours (not libjpeg's pool): taken back before the reader goes.
  if (input.stream) jpeg.src = nullptr;
  jpeg_destroy_decompress(&jpeg);
  return ownDecodeOutcome(read, state, headerOnly, out);
}

OwnDecode decodeJpeg(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                     std::optional<ImageBox> fit, bool headerOnly, DecodedPicture& out) {
  return decodeJpegFrom(JpegInput{data, size, nullptr}, limits, fit, headerOnly, out);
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
  // A lossless picture (or an animation, which may hold one) is decoded whole, four bytes a pixel.
  const bool lossless = features.format != 1;
  if (lossless && static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height) * 4 >
                      limits.maxHeldBytes) {
    return OwnDecode::tooLarge;
  }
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

}  // namespace

std::size_t jpegHeldBytes(bool progressive, bool arithmetic, bool multipleScans,
                          const std::vector<std::pair<std::size_t, std::size_t>>& blocks) {
  if (!progressive && !arithmetic && !multipleScans) return 0;
  std::uint64_t total = 0;
  for (const auto& [across, down] : blocks) total += static_cast<std::uint64_t>(across) * down * DCTSIZE2 * sizeof(JCOEF);
  return static_cast<std::size_t>(std::min<std::uint64_t>(total, SIZE_MAX));
}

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

ValueOrError<DecodedPicture> decodePicture(const std::uint8_t* data, std::size_t size, const ImageDecodeLimits& limits,
                                           std::optional<ImageBox> fit, bool headerOnly) {
  using Result = ValueOrError<DecodedPicture>;
  if (size == 0) return Result::failure(kNotAnImage);
  if (size > limits.maxBytes) return Result::failure(kFileTooLarge);
  const auto format = pictureFormatOf(data, size);
  if (!format) return Result::failure(kNotAnImage);
  DecodedPicture out;
  out.format = *format;

  OwnDecode own = OwnDecode::notAnImage;
  switch (*format) {
    case PictureFormat::png:
      own = decodePng(data, size, limits, fit, headerOnly, out);
      break;
    case PictureFormat::jpeg:
      own = decodeJpeg(data, size, limits, fit, headerOnly, out);
      break;
    case PictureFormat::gif:
      own = decodeGif(data, size, limits, fit, headerOnly, out);
      break;
    case PictureFormat::webp:
      own = decodeWebp(data, size, limits, fit, headerOnly, out);
      break;
  }
  switch (own) {
    case OwnDecode::done:
      return Result::success(std::move(out));
    case OwnDecode::tooLarge:
      return Result::failure(kTooLarge);
    case OwnDecode::notAnImage:
      break;
  }
  return Result::failure(kNotAnImage);
}

ValueOrError<DecodedPicture> decodePictureStream(const std::uint8_t* head, std::size_t headSize,
                                                 const PictureByteReader& more, std::size_t size,
                                                 const ImageDecodeLimits& limits, std::optional<ImageBox> fit,
                                                 bool* cutShort) {
  using Result = ValueOrError<DecodedPicture>;
  *cutShort = false;
  headSize = std::min(headSize, size);
  if (size > limits.maxBytes) return Result::failure(kFileTooLarge);
  if (pictureFormatOf(head, headSize) != PictureFormat::jpeg) {
    // Read whole, then decoded from memory.
    std::vector<std::uint8_t> bytes(size);
    std::copy(head, head + headSize, bytes.begin());
    for (std::size_t have = headSize; have < size;) {
      const std::size_t n = more(bytes.data() + have, size - have);
      if (n == 0) {
        *cutShort = true;
        return Result::failure(kNotAnImage);
      }
      have += n;
    }
    return decodePicture(bytes.data(), bytes.size(), limits, fit);
  }
  auto source = std::make_unique<JpegStreamSource>();
  source->head = head;
  source->headSize = headSize;
  source->more = &more;
  source->left = size - headSize;
  DecodedPicture out;
  out.format = PictureFormat::jpeg;
  const OwnDecode own = decodeJpegFrom(JpegInput{nullptr, 0, source.get()}, limits, fit, /*headerOnly=*/false, out);
  *cutShort = source->cutShort;
  if (own == OwnDecode::done) return Result::success(std::move(out));
  return Result::failure(own == OwnDecode::tooLarge ? kTooLarge : kNotAnImage);
}

}  // namespace kestrune
