// The bounded picture decoder: the four formats the program reads, nothing else, and pictures
// whose header claims too many pixels refused before any pixel memory is taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/util/image_decode.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_pictures.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

PictureBytes textBytes(const std::string& text) { return PictureBytes(text.begin(), text.end()); }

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
