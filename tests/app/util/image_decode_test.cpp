// The bounded picture decoder: the four formats the program reads, nothing else, and pictures
// whose header claims too many pixels refused before any pixel memory is taken.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/core/util/image_decode.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_pictures.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

PictureBytes textBytes(const std::string& text) { return PictureBytes(text.begin(), text.end()); }

// w x h pixels of RGB noise, which no format compresses.
std::vector<std::uint8_t> noiseRgb(int w, int h, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (auto& byte : rgb) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return rgb;
}

PictureBytes pngOf(const std::vector<std::uint8_t>& rgb, int w, int h, bool interlaced) {
  PictureBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* into = static_cast<PictureBytes*>(png_get_io_ptr(p));
        into->insert(into->end(), data, data + n);
      },
      nullptr);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * w * 3);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A GIF of the pixels, in a 6 x 6 x 6 colour cube; `transparentFrom` makes every pixel from that
// column on transparent; the frame may sit on a larger screen.
struct GifLayout {
  bool interlaced = false;
  int transparentFrom = -1;
  int screenW = 0, screenH = 0, left = 0, top = 0;
};
PictureBytes gifOf(const std::vector<std::uint8_t>& rgb, int w, int h, GifLayout layout = {}) {
  PictureBytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int n) {
                                auto* into = static_cast<PictureBytes*>(g->UserData);
                                into->insert(into->end(), data, data + n);
                                return n;
                              },
                              &error);
  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) {
    const int cube = std::min(i, 215);
    colours->Colors[i] = {static_cast<GifByteType>(cube / 36 * 51), static_cast<GifByteType>(cube / 6 % 6 * 51),
                          static_cast<GifByteType>(cube % 6 * 51)};
  }
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, layout.screenW ? layout.screenW : w, layout.screenH ? layout.screenH : h, 8, 0, colours);
  if (layout.transparentFrom >= 0) {
    GraphicsControlBlock control{};
    control.TransparentColor = 255;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
  }
  EGifPutImageDesc(gif, layout.left, layout.top, w, h, layout.interlaced, nullptr);
  std::vector<int> order;
  if (layout.interlaced) {
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = start; y < h; y += step) order.push_back(y);
    }
  } else {
    for (int y = 0; y < h; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y : order) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const auto level = [](std::uint8_t v) { return (v + 25) / 51; };
      line[static_cast<size_t>(x)] = static_cast<GifPixelType>(
          layout.transparentFrom >= 0 && x >= layout.transparentFrom ? 255 : level(p[0]) * 36 + level(p[1]) * 6 + level(p[2]));
    }
    EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(colours);
  return out;
}

PictureBytes webpOf(const std::vector<std::uint8_t>& rgb, int w, int h, bool lossless) {
  std::uint8_t* encoded = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &encoded)
                               : WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &encoded);
  PictureBytes out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

// An animated WebP of one still frame (a WebP made by the encoder) at (x, y) of a larger canvas,
// shown again as a second frame.
PictureBytes animatedWebpOf(const PictureBytes& still, int canvasW, int canvasH, int x, int y, int w, int h) {
  const auto put24 = [](PictureBytes& b, std::uint32_t v) {
    for (int shift : {0, 8, 16}) b.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const auto chunk = [](PictureBytes& b, const char* type, const PictureBytes& payload) {
    b.insert(b.end(), type, type + 4);
    for (int shift : {0, 8, 16, 24}) b.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() % 2) b.push_back(0);
  };
  PictureBytes vp8x = {0x12, 0, 0, 0};  // animation and alpha
  put24(vp8x, static_cast<std::uint32_t>(canvasW - 1));
  put24(vp8x, static_cast<std::uint32_t>(canvasH - 1));
  PictureBytes frame;
  put24(frame, static_cast<std::uint32_t>(x / 2));
  put24(frame, static_cast<std::uint32_t>(y / 2));
  put24(frame, static_cast<std::uint32_t>(w - 1));
  put24(frame, static_cast<std::uint32_t>(h - 1));
  put24(frame, 100);
  frame.push_back(0);
  frame.insert(frame.end(), still.begin() + 12, still.end());  // the still's chunks, after its RIFF header
  PictureBytes body = {'W', 'E', 'B', 'P'};
  chunk(body, "VP8X", vp8x);
  chunk(body, "ANIM", {0, 0, 0, 0, 0, 0});
  chunk(body, "ANMF", frame);
  chunk(body, "ANMF", frame);
  PictureBytes out = {'R', 'I', 'F', 'F'};
  for (int shift : {0, 8, 16, 24}) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

PictureBytes jpegOf(const std::vector<std::uint8_t>& rgb, int w, int h, bool progressive) {
  tjhandle encoder = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), w, w * 3, h, TJPF_RGB, &encoded, &size, TJSAMP_420, 90,
              progressive ? TJFLAG_PROGRESSIVE : 0);
  PictureBytes out(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(encoder);
  return out;
}

std::vector<int> pixelAt(GdkPixbuf* picture, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(picture) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(picture) +
                    static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(picture);
  return std::vector<int>(p, p + gdk_pixbuf_get_n_channels(picture));
}

TEST(ImageDecode, ReadsTheFourFormatsAndNothingElse) {
  struct Row {
    const char* what;
    PictureBytes bytes;
    bool ok;
    int width, height;
  };
  const std::vector<Row> rows = {
      {"png", encodedPicture("png", 30, 20, true), true, 30, 20},
      {"jpeg", encodedPicture("jpeg", 30, 20), true, 30, 20},
      {"webp", encodedPicture("webp", 30, 20), true, 30, 20},
      {"gif", gifClaiming(3, 2, 3, 2), true, 3, 2},
      {"bmp", encodedPicture("bmp", 30, 20), false, 0, 0},
      {"tiff", encodedPicture("tiff", 30, 20), false, 0, 0},
      {"ico", encodedPicture("ico", 16, 16, true), false, 0, 0},
      {"svg", textBytes("<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'/>"), false, 0, 0},
      {"xpm", textBytes("/* XPM */\nstatic char * x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n"), false, 0, 0},
      {"png signature and nothing more", PictureBytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, false, 0, 0},
      {"truncated jpeg", [] { auto b = encodedPicture("jpeg", 30, 20); b.resize(b.size() / 2); return b; }(), false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.bytes.empty(), std::string(row.what) == "empty");
    auto decoded = decodePicture(row.bytes.data(), row.bytes.size(), ImageDecodeLimits{});
    ASSERT_EQ(static_cast<bool>(decoded), row.ok) << decoded.error;
    if (!row.ok) {
      EXPECT_FALSE(decoded.error.empty());
      continue;
    }
    ASSERT_TRUE(decoded.value->pixels);
    EXPECT_EQ(gdk_pixbuf_get_width(decoded.value->pixels.get()), row.width);
    EXPECT_EQ(gdk_pixbuf_get_height(decoded.value->pixels.get()), row.height);
    auto header = decodePicture(row.bytes.data(), row.bytes.size(), ImageDecodeLimits{}, std::nullopt, true);
    ASSERT_TRUE(header) << header.error;
    EXPECT_FALSE(header.value->pixels);
    EXPECT_EQ(header.value->sourceSize.width, row.width);
    EXPECT_EQ(header.value->sourceSize.height, row.height);
  }
}

TEST(ImageDecode, FitsIntoABoxAndKeepsToTheLimits) {
  for (const char* type : {"png", "jpeg", "webp"}) {
    SCOPED_TRACE(type);
    const PictureBytes bytes = encodedPicture(type, 400, 200);
    auto fitted = decodePicture(bytes.data(), bytes.size(), ImageDecodeLimits{}, ImageBox{100, 100});
    ASSERT_TRUE(fitted) << fitted.error;
    EXPECT_EQ(fitted.value->sourceSize.width, 400);
    EXPECT_EQ(gdk_pixbuf_get_width(fitted.value->pixels.get()), 100);
    EXPECT_EQ(gdk_pixbuf_get_height(fitted.value->pixels.get()), 50);

    ImageDecodeLimits limits;
    limits.maxPixels = 400 * 200 - 1;
    EXPECT_FALSE(decodePicture(bytes.data(), bytes.size(), limits));
    limits.maxPixels = 400 * 200;
    EXPECT_TRUE(decodePicture(bytes.data(), bytes.size(), limits));
    limits.maxBytes = bytes.size() - 1;
    EXPECT_FALSE(decodePicture(bytes.data(), bytes.size(), limits));
  }
}

// Each of these is a few hundred bytes; decoded as its header claims, each would take gigabytes
// (the PNG alone 14 GB) and tens of seconds before any limit checked after the decode could act.
TEST(ImageDecode, RefusesHeaderBombsBeforeTakingMemory) {
  struct Row {
    const char* what;
    PictureBytes bytes;
  };
  const std::vector<Row> rows = {
      {"png claiming 60000 x 60000", pngClaiming(60000, 60000)},
      {"jpeg claiming 60000 x 60000", jpegClaiming(60000, 60000)},
      {"webp claiming 16383 x 16383", webpClaiming(16383, 16383)},
      {"gif with a 65535 x 65535 screen", gifClaiming(65535, 65535, 1, 1)},
      {"gif with a small screen and a 60000 x 60000 frame", gifClaiming(16, 16, 60000, 60000)},
  };
  ASSERT_TRUE(resetPeakMemory());
  const long before = peakMemoryKb();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_LT(row.bytes.size(), 1024u);
    for (bool headerOnly : {false, true}) {
      auto decoded = decodePicture(row.bytes.data(), row.bytes.size(), ImageDecodeLimits{}, std::nullopt, headerOnly);
      EXPECT_FALSE(decoded);
      EXPECT_EQ(decoded.error, "The image is too large.");
    }
    // The same through the workers, as every caller decodes.
    std::optional<ValueOrError<DecodedPicture>> async;
    decodePictureAsync(std::make_shared<const PictureBytes>(row.bytes), ImageDecodeLimits{}, ImageBox{256, 256},
                       [&](ValueOrError<DecodedPicture> result) { async = std::move(result); });
    ASSERT_TRUE(RunMainLoopUntil([&] { return async.has_value(); }));
    EXPECT_FALSE(*async);
  }
  const long grown = peakMemoryKb() - before;
  EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
}

// A PNG drawn small is read row by row and averaged straight into the size it is kept at: a
// 2000 x 1600 avatar never takes its 12.8 MB in memory, only the kept 128 x 102. Transparent pixels
// add no colour (a white picture with transparent stripes stays white, half opaque).
TEST(ImageDecode, ALargePngIsReadRowByRowStraightToItsKeptSize) {
  constexpr int kWidth = 2000, kHeight = 1600;
  for (bool alpha : {true, false}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    GdkPixbuf* source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, kWidth, kHeight);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < kHeight; ++y) {
      guchar* row = gdk_pixbuf_get_pixels(source) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(source);
      for (int x = 0; x < kWidth; ++x) {
        guchar* p = row + static_cast<size_t>(x) * channels;
        // left: white stripes between transparent ones (black where there is no alpha); right: blue
        // above red
        const bool stripe = x % 2 == 0;
        const guint32 rgb = x < kWidth / 2 ? (stripe ? 0xFFFFFF : 0x000000) : y < kHeight / 2 ? 0x3366FF : 0xFF0000;
        p[0] = static_cast<guchar>(rgb >> 16);
        p[1] = static_cast<guchar>(rgb >> 8);
        p[2] = static_cast<guchar>(rgb);
        if (alpha) p[3] = x < kWidth / 2 && !stripe ? 0 : 255;
      }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source, &buffer, &size, "png", nullptr, nullptr));
    g_object_unref(source);
    const PictureBytes bytes(buffer, buffer + size);
    g_free(buffer);

    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    auto decoded = decodePicture(bytes.data(), bytes.size(), ImageDecodeLimits{}, ImageBox{128, 128});
    const long grown = peakMemoryKb() - before;
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_LT(grown, 4 * 1024) << "decoding took " << grown << " KiB";
    EXPECT_EQ(decoded.value->sourceSize.width, kWidth);
    EXPECT_EQ(decoded.value->sourceSize.height, kHeight);
    GdkPixbuf* kept = decoded.value->pixels.get();
    ASSERT_EQ(gdk_pixbuf_get_width(kept), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(kept), 102);
    ASSERT_EQ(gdk_pixbuf_get_has_alpha(kept), alpha);
    const auto pixel = [&](int x, int y) {
      const guchar* p = gdk_pixbuf_get_pixels(kept) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(kept) +
                        static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(kept);
      return std::vector<int>(p, p + gdk_pixbuf_get_n_channels(kept));
    };
    const auto near = [](const std::vector<int>& got, std::vector<int> want) {
      if (got.size() != want.size()) return false;
      for (size_t i = 0; i < got.size(); ++i) {
        if (std::abs(got[i] - want[i]) > 2) return false;
      }
      return true;
    };
    const auto text = [](const std::vector<int>& p) { return ::testing::PrintToString(p); };
    const std::vector<int> stripes = alpha ? std::vector<int>{255, 255, 255, 128} : std::vector<int>{128, 128, 128};
    auto opaque = [alpha](std::vector<int> rgb) {
      if (alpha) rgb.push_back(255);
      return rgb;
    };
    EXPECT_TRUE(near(pixel(20, 50), stripes)) << text(pixel(20, 50));
    EXPECT_TRUE(near(pixel(100, 20), opaque({0x33, 0x66, 0xFF}))) << text(pixel(100, 20));
    EXPECT_TRUE(near(pixel(100, 90), opaque({0xFF, 0, 0}))) << text(pixel(100, 90));

    // Cut short, it is no picture (and nothing half drawn is shown).
    auto cut = decodePicture(bytes.data(), bytes.size() / 2, ImageDecodeLimits{}, ImageBox{128, 128});
    EXPECT_FALSE(cut);
  }
}

// Only the first frame of a GIF is read, and only as far as it is a GIF: a byte that is no GIF
// block ends the file. A GdkPixbuf loader skipped such a byte and read on, so one junk byte hid a
// 20000 x 20000 frame (a 400 MB allocation and seconds of work for a few dozen bytes) from any
// check made beside it. Frames after the first, and rows below the screen, cost nothing.
TEST(ImageDecode, AGifIsReadOnlyAsFarAsItsFirstFrameAndChecksItBeforeItsPixels) {
  struct Row {
    const char* what;
    PictureBytes bytes;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"a junk byte before a 20000 x 20000 frame", gifWithFrames(16, 16, {{20000, 20000, 0, 0, 1, {0x00}}}), false},
      {"a junk byte after an extension, before a 20000 x 20000 frame",
       gifWithFrames(16, 16, {{20000, 20000, 0, 0, 1, {0x21, 0xFE, 0x01, 'x', 0x00, 0x7F}}}), false},
      {"a frame, a junk byte, a 20000 x 20000 frame",
       gifWithFrames(16, 16, {{16, 16}, {20000, 20000, 0, 0, 1, {0x00}}}), true},
      {"a frame, then a 6000 x 6000 frame", gifWithFrames(16, 16, {{16, 16}, {6000, 6000}}), true},
      {"a 6000 x 6000 frame on a 16 x 16 screen", gifWithFrames(16, 16, {{6000, 6000}}), true},
      {"no frame at all", gifWithFrames(16, 16, {}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_LT(row.bytes.size(), 64u);
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    for (std::optional<ImageBox> fit : {std::optional<ImageBox>{}, std::optional<ImageBox>{ImageBox{8, 8}}}) {
      auto decoded = decodePicture(row.bytes.data(), row.bytes.size(), ImageDecodeLimits{}, fit);
      EXPECT_EQ(static_cast<bool>(decoded), row.ok) << decoded.error;
      if (row.ok && decoded) {
        EXPECT_EQ(decoded.value->sourceSize.width, 16);
        EXPECT_EQ(gdk_pixbuf_get_width(decoded.value->pixels.get()), fit ? 8 : 16);
        EXPECT_EQ(gdk_pixbuf_get_height(decoded.value->pixels.get()), fit ? 8 : 16);
      }
      EXPECT_EQ(static_cast<bool>(decodePicture(row.bytes.data(), row.bytes.size(), ImageDecodeLimits{}, fit, true)),
                row.ok);
    }
    const long grown = peakMemoryKb() - before;
    EXPECT_LT(grown, 8 * 1024) << "decoding took " << grown << " KiB";
  }
}

// What a GIF's first frame shows: its colours where it covers the screen, transparent elsewhere
// and where its transparent colour is, line by line whether interlaced or not, at its own size or
// drawn smaller.
TEST(ImageDecode, AGifFrameIsDrawnOnItsScreen) {
  std::vector<std::uint8_t> white(20 * 10 * 3, 0xFF);
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "in order");
    GifLayout layout;
    layout.interlaced = interlaced;
    layout.transparentFrom = 10;
    layout.screenW = 40;
    layout.screenH = 20;
    layout.left = 20;
    layout.top = 10;
    const PictureBytes bytes = gifOf(white, 20, 10, layout);
    auto whole = decodePicture(bytes.data(), bytes.size(), ImageDecodeLimits{});
    ASSERT_TRUE(whole) << whole.error;
    GdkPixbuf* p = whole.value->pixels.get();
    ASSERT_EQ(gdk_pixbuf_get_width(p), 40);
    ASSERT_EQ(gdk_pixbuf_get_height(p), 20);
    EXPECT_EQ(pixelAt(p, 5, 5)[3], 0) << "outside the frame";
    EXPECT_EQ(pixelAt(p, 25, 15), (std::vector<int>{255, 255, 255, 255})) << "the frame's white";
    EXPECT_EQ(pixelAt(p, 25, 19), (std::vector<int>{255, 255, 255, 255})) << "its last line";
    EXPECT_EQ(pixelAt(p, 35, 15)[3], 0) << "its transparent colour";

    auto half = decodePicture(bytes.data(), bytes.size(), ImageDecodeLimits{}, ImageBox{20, 20});
    ASSERT_TRUE(half) << half.error;
    p = half.value->pixels.get();
    ASSERT_EQ(gdk_pixbuf_get_width(p), 20);
    ASSERT_EQ(gdk_pixbuf_get_height(p), 10);
    EXPECT_EQ(pixelAt(p, 2, 2)[3], 0);
    EXPECT_EQ(pixelAt(p, 12, 7), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(p, 17, 7)[3], 0);
  }
}

// An animated WebP shows its first frame where it sits on the canvas, at the kept size too.
TEST(ImageDecode, AnAnimatedWebpShowsItsFirstFrameOnItsCanvas) {
  std::vector<std::uint8_t> red(32 * 32 * 3);
  for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
  const PictureBytes bytes = animatedWebpOf(webpOf(red, 32, 32, true), 64, 64, 32, 32, 32, 32);
  for (int side : {64, 32}) {
    SCOPED_TRACE(side);
    auto decoded = decodePicture(bytes.data(), bytes.size(), ImageDecodeLimits{}, ImageBox{side, side});
    ASSERT_TRUE(decoded) << decoded.error;
    GdkPixbuf* p = decoded.value->pixels.get();
    EXPECT_EQ(decoded.value->sourceSize.width, 64);
    ASSERT_EQ(gdk_pixbuf_get_width(p), side);
    ASSERT_EQ(gdk_pixbuf_get_height(p), side);
    EXPECT_EQ(pixelAt(p, side / 8, side / 8)[3], 0) << "the canvas outside the frame";
    EXPECT_EQ(pixelAt(p, side * 3 / 4, side * 3 / 4), (std::vector<int>{255, 0, 0, 255})) << "the frame";
  }
}

// A PNG of 16 MB that is mostly one chunk (an unknown ancillary one, or no real chunk at all after
// the signature, as a server that sends junk behind one): read where it lies, never gathered into
// a buffer of the decoder's own. libpng's progressive reader copied such a chunk again with every
// 64 KB fed to it (three copies of the answer at its peak, and quadratic time).
TEST(ImageDecode, APngIsReadWhereItLiesWithoutCopyingItsChunks) {
  constexpr size_t kChunk = 16u << 20;
  PictureBytes withChunk = encodedPicture("png", 8, 8);
  {
    PictureBytes chunk;
    for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(kChunk >> shift));
    const std::string type = "zzAz";
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.resize(chunk.size() + kChunk, 0x5A);
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
    withChunk.insert(withChunk.begin() + 33, chunk.begin(), chunk.end());  // after the header chunk
  }
  PictureBytes junk(kChunk, 0x5A);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::copy(std::begin(signature), std::end(signature), junk.begin());
  for (const auto& [what, bytes, ok] : {std::tuple{"a 16 MB ancillary chunk", &withChunk, true},
                                        std::tuple{"16 MB of junk after the signature", &junk, false}}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    auto decoded = decodePicture(bytes->data(), bytes->size(), ImageDecodeLimits{}, ImageBox{128, 128});
    const long grown = peakMemoryKb() - before;
    EXPECT_EQ(static_cast<bool>(decoded), ok) << decoded.error;
    if (decoded) EXPECT_EQ(gdk_pixbuf_get_width(decoded.value->pixels.get()), 8);
    EXPECT_LT(grown, 4 * 1024) << "decoding took " << grown << " KiB";
  }
}

// Pictures of noise, 2048 x 2048 as a phone may announce them, in every format and layout the
// cache accepts, kept at 128 x 128: each is decoded straight to that size (interlaced PNG took
// 14 MB, GIF 18 to 29 MB and lossless WebP 128 MB through GdkPixbuf's loaders, on each of the two
// workers). The kept picture is the noise's average grey.
TEST(ImageDecode, EveryFormatIsDecodedStraightToItsKeptSize) {
  constexpr int kSide = 2048;
  const std::vector<std::uint8_t> noise = noiseRgb(kSide, kSide, 11);
  struct Row {
    const char* what;
    PictureBytes bytes;
    long maxKb;
  };
  // Lossless WebP and progressive JPEG hold the whole picture's worth inside their decoders
  // (libwebp's ARGB pixels, libjpeg's coefficients) however small it is drawn: about 16 MB at this
  // size. All the others hold only a few rows.
  constexpr long kRows = 8 * 1024, kWhole = 20 * 1024;
  const std::vector<Row> rows = {
      {"interlaced png", pngOf(noise, kSide, kSide, true), kRows},
      {"png", pngOf(noise, kSide, kSide, false), kRows},
      {"gif", gifOf(noise, kSide, kSide), kRows},
      {"interlaced gif", gifOf(noise, kSide, kSide, GifLayout{true}), kRows},
      {"webp", webpOf(noise, kSide, kSide, false), kRows},
      {"lossless webp", webpOf(noise, kSide, kSide, true), kWhole},
      {"jpeg", jpegOf(noise, kSide, kSide, false), kRows},
      {"progressive jpeg", jpegOf(noise, kSide, kSide, true), kWhole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(row.bytes.empty());
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    auto decoded = decodePicture(row.bytes.data(), row.bytes.size(), ImageDecodeLimits{}, ImageBox{128, 128});
    const long grown = peakMemoryKb() - before;
    ASSERT_TRUE(decoded) << decoded.error;
    std::printf("[ MEASURED ] %s, %zu KB: decoding to 128 x 128 took %ld KiB at the peak\n", row.what,
                row.bytes.size() / 1024, grown);
    EXPECT_LT(grown, row.maxKb) << "decoding took " << grown << " KiB";
    GdkPixbuf* kept = decoded.value->pixels.get();
    ASSERT_EQ(gdk_pixbuf_get_width(kept), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(kept), 128);
    double sum = 0;
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        const auto p = pixelAt(kept, x, y);
        sum += p[0] + p[1] + p[2];
      }
    }
    const double mean = sum / (128.0 * 128 * 3);
    EXPECT_GT(mean, 100);
    EXPECT_LT(mean, 155);
  }
}

TEST(ImageDecode, WorkersAnswerOnTheCallersLoop) {
  const auto mainThread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 4; ++i) {
    decodePictureAsync(std::make_shared<const PictureBytes>(encodedPicture("png", 10 + i, 10)), ImageDecodeLimits{},
                       std::nullopt, [&, i](ValueOrError<DecodedPicture> result) {
                         ASSERT_TRUE(result) << result.error;
                         EXPECT_EQ(gdk_pixbuf_get_width(result.value->pixels.get()), 10 + i);
                         order.push_back(i);
                         threads.push_back(std::this_thread::get_id());
                       });
  }
  ASSERT_TRUE(RunMainLoopUntil([&] { return order.size() == 4; }));
  for (auto id : threads) EXPECT_EQ(id, mainThread);
  // Off the loop's thread, the work itself.
  std::thread::id workedOn;
  std::optional<int> answer;
  runOnPictureWorker(std::function<int()>([&] {
                       workedOn = std::this_thread::get_id();
                       return 7;
                     }),
                     std::function<void(int)>([&](int v) { answer = v; }));
  ASSERT_TRUE(RunMainLoopUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 7);
  EXPECT_NE(workedOn, mainThread);
}

}  // namespace
}  // namespace kestrune
