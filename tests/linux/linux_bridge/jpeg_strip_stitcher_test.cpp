// Strips of one picture encoded on their own and joined with restart markers: the joined JPEG is,
// byte for byte, what one encoder writes for the whole picture with a restart interval of one
// strip, and the JPEG library and GdkPixbuf decode it to the same pixels. Strips that do not fit
// together are refused, so the capture encodes in one piece instead.
#include "linux/runner/linux_bridge/jpeg_strip_stitcher.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

// After <cstddef> and <cstdio>: the JPEG library's header uses size_t and FILE without including them.
#include <jpeglib.h>

namespace kestrune_bridge {
namespace {

// Colour waves with a hard grid and noise, so every strip has real entropy-coded data.
std::vector<uint8_t> stitcherPicture(int width, int height) {
  // Rows are packed at width * 3 bytes with no padding, so a strip that starts at row y begins at
  // byte y * width * 3. The strip encoders below rely on that when they pass a pointer into the
  // middle of this buffer.
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  // The seed is fixed, so the same size gives the same picture on each run. It must not be zero:
  // the shifts and XORs below would then yield zero for ever and the noise would vanish.
  uint32_t noise = 0x2545F491u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      const bool grid = x % 23 == 0 || y % 17 == 0;
      p[0] = grid ? 240 : uint8_t((x * 7 + y * 3) & 0xff);
      p[1] = grid ? 240 : uint8_t((y * 5) ^ (noise & 31));
      p[2] = uint8_t((x * y) >> 4);
    }
  }
  return rgb;
}

// Returns an empty vector when the encoder fails, which callers must check for. The rows at rgb
// have to be packed, because the pitch is taken from width; rgb itself may point at a row inside a
// larger picture.
std::vector<uint8_t> encodeWithTurboJpeg(const uint8_t* rgb, int width, int height, int subsampling, int quality,
                                         int flags = 0) {
  tjhandle handle = tjInitCompress();
  // Starting from null makes the library allocate the output, so it has to be released with
  // tjFree, after the bytes have been copied out.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (tjCompress2(handle, rgb, width, width * 3, height, TJPF_RGB, &jpeg, &size, subsampling, quality, flags) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

// The whole picture from the JPEG library's own encoder with the given restart interval (in MCUs).
std::vector<uint8_t> encodeWholeWithRestarts(const std::vector<uint8_t>& rgb, int width, int height, bool subsample,
                                             int quality, unsigned restart_interval) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // The standard error manager ends the process on a fatal error, so there is no failure result to
  // check here. It has to be installed before jpeg_create_compress, which already reports through
  // it.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates and grows the output with malloc. Both variables hold
  // their final values after jpeg_finish_compress, and destroying the compressor does not release
  // the buffer, hence the free() at the end.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also overwrite quality
  // tables, DCT method, sampling and restart interval, so those settings have to follow this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FASTEST;  // TurboJPEG's unless told to take the accurate one
  // Only luma is changed, as the defaults leave both chroma components at 1x1. Luma at 2x2
  // therefore means 4:2:0, and luma at 1x1 means 4:4:4.
  cinfo.comp_info[0].h_samp_factor = subsample ? 2 : 1;
  cinfo.comp_info[0].v_samp_factor = subsample ? 2 : 1;
  cinfo.restart_interval = restart_interval;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(cinfo.next_scanline) * size_t(width) * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

// Yields nothing if the header cannot be read, the size differs from the expected one or decoding
// fails. The size check comes before the decoding because the output buffer is allocated for the
// expected size.
std::optional<std::vector<uint8_t>> decodeWithTurboJpeg(const std::vector<uint8_t>& jpeg, int width, int height) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  int w = 0, h = 0, sub = 0, colour = 0;
  const bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &colour) == 0 && w == width &&
                  h == height &&
                  tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return rgb;
}

std::optional<std::vector<uint8_t>> decodeWithPixbuf(const std::vector<uint8_t>& jpeg, int width, int height) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  if (loader == nullptr) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  if (gdk_pixbuf_loader_write(loader, jpeg.data(), jpeg.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns this pixbuf, so it is not released here, and its pixels have to be copied
    // before the loader is unreferenced.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == width && gdk_pixbuf_get_height(pixbuf) == height &&
        gdk_pixbuf_get_n_channels(pixbuf) == 3) {
      std::vector<uint8_t> rgb;
      const uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
      const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
      for (int y = 0; y < height; ++y) {
        // A pixbuf row may be padded beyond width * 3 bytes. Copying just the pixels leaves the
        // padding, whose content means nothing, out of the comparison.
        rgb.insert(rgb.end(), pixels + size_t(y) * stride, pixels + size_t(y) * stride + size_t(width) * 3);
      }
      result = std::move(rgb);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return result;
}

struct EncodedStrips {
  std::vector<std::vector<uint8_t>> jpegs;
  // The spans point into jpegs, so they are valid only while this object lives and its vectors
  // stay unchanged.
  std::vector<std::span<const uint8_t>> spans() const {
    std::vector<std::span<const uint8_t>> out;
    for (const auto& jpeg : jpegs) out.emplace_back(jpeg);
    return out;
  }
};

// Cuts from the top, and the last strip takes what is left: 720 rows in strips of 64 give eleven
// full strips and one of 16.
EncodedStrips encodeStrips(const std::vector<uint8_t>& rgb, int width, int height, int strip_rows, int subsampling,
                           int quality) {
  EncodedStrips strips;
  for (int first = 0; first < height; first += strip_rows) {
    const int rows = std::min(strip_rows, height - first);
    strips.jpegs.push_back(
        encodeWithTurboJpeg(&rgb[size_t(first) * size_t(width) * 3], width, rows, subsampling, quality));
  }
  return strips;
}

TEST(JpegStripStitcher, JoinedStripsAreTheWholeEncodingWithRestartsAndDecodeAlike) {
  struct Case {
    int width, height, max_strips;
    bool subsample;  // 4:2:0 (MCUs of 16 rows) or 4:4:4 (8 rows)
    int quality;
  };
  const Case cases[] = {
      {1280, 720, 12, true, 88},  // Smooth 60's picture: 12 strips of 4 MCU rows, the last of one
      {1280, 720, 1, true, 88},   // one strip: copied as it is
      {640, 360, 8, true, 85},    // 360 = 22.5 MCU rows: the last strip ends inside an MCU row
      {853, 479, 5, true, 76},    // odd width and height
      {1, 1, 4, true, 50},        // one pixel: one strip
      {17, 33, 3, true, 90},      // three MCU rows, one each
      {99, 200, 64, true, 88},    // more strips wanted than MCU rows
      {301, 97, 4, false, 70},    // no subsampling: MCUs of 8 rows
      {64, 2000, 40, true, 95},   // many strips: the restart markers go round RST0..RST7 again and again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in up to " << c.max_strips << " strips, "
                                      << (c.subsample ? "4:2:0" : "4:4:4") << " q" << c.quality);
    const int mcu = c.subsample ? 16 : 8;
    const std::vector<uint8_t> rgb = stitcherPicture(c.width, c.height);
    const int strip_rows = JpegStripRows(c.height, c.max_strips, mcu);
    ASSERT_GE(strip_rows, 1);
    const EncodedStrips strips =
        encodeStrips(rgb, c.width, c.height, strip_rows, c.subsample ? TJSAMP_420 : TJSAMP_444, c.quality);
    for (const auto& jpeg : strips.jpegs) ASSERT_FALSE(jpeg.empty());
    const auto spans = strips.spans();

    std::vector<uint8_t> joined;
    ASSERT_TRUE(StitchJpegStrips(spans, joined));
    // The restart interval counts MCUs, not rows. For 1280x720 in strips of 64 rows that is 80
    // MCUs across times 4 MCU rows, so 320. A width that ends inside an MCU counts it whole. A
    // single strip has no joins, so 0 asks for no restart markers.
    const unsigned interval =
        strips.jpegs.size() > 1 ? unsigned((c.width + mcu - 1) / mcu) * unsigned(strip_rows / mcu) : 0;
    const std::vector<uint8_t> whole =
        encodeWholeWithRestarts(rgb, c.width, c.height, c.subsample, c.quality, interval);
    // Equal bytes cover the headers too, so the picture height and the restart interval written by
    // the stitcher must match as well as the scan data.
    EXPECT_TRUE(joined == whole) << "joined " << joined.size() << " bytes, one encoder " << whole.size() << " bytes";

    // The two decodings are compared with each other and not with the source picture, since JPEG
    // is lossy.
    const auto joined_pixels = decodeWithTurboJpeg(joined, c.width, c.height);
    const auto whole_pixels = decodeWithTurboJpeg(whole, c.width, c.height);
    ASSERT_TRUE(joined_pixels.has_value());
    ASSERT_TRUE(whole_pixels.has_value());
    EXPECT_TRUE(*joined_pixels == *whole_pixels) << "the JPEG library decodes other pixels";
    const auto joined_pixbuf = decodeWithPixbuf(joined, c.width, c.height);
    const auto whole_pixbuf = decodeWithPixbuf(whole, c.width, c.height);
    ASSERT_TRUE(joined_pixbuf.has_value());
    ASSERT_TRUE(whole_pixbuf.has_value());
    EXPECT_TRUE(*joined_pixbuf == *whole_pixbuf) << "GdkPixbuf decodes other pixels";
  }
}

TEST(JpegStripStitcher, StripRowsAreWholeMcuRowsAndCoverThePicture) {
  struct Case {
    int height, max_strips, mcu, want;
  };
  // MCU rows are shared out rounding up: 1080 rows are 68 MCU rows of 16, which over 12 strips
  // makes 6 each, so 96 rows. The result never exceeds the picture height, so 15 rows stay 15
  // although that is no whole MCU. A limit of 0 counts as one strip.
  const Case cases[] = {
      {720, 12, 16, 64}, {720, 8, 16, 96}, {720, 1, 16, 720}, {720, 0, 16, 720}, {1080, 12, 16, 96},
      {100, 12, 16, 16}, {15, 4, 16, 15},  {64, 4, 16, 16},   {64, 4, 8, 16},   {1, 8, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << " rows, up to " << c.max_strips << " strips of " << c.mcu);
    const int rows = JpegStripRows(c.height, c.max_strips, c.mcu);
    EXPECT_EQ(rows, c.want);
    // The rounded-up division is the number of strips that results. A limit of 0 is left out
    // because the one strip made then exceeds it.
    if (c.max_strips >= 1) EXPECT_LE((c.height + rows - 1) / rows, c.max_strips);
  }
}

TEST(JpegStripStitcher, StripsThatDoNotFitTogetherAreRefused) {
  // At 4:2:0 a strip of 32 rows is two MCU rows of ten MCUs, so 20 MCUs.
  const int width = 160, height = 96, rows = 32;
  const std::vector<uint8_t> rgb = stitcherPicture(width, height);
  const EncodedStrips good = encodeStrips(rgb, width, height, rows, TJSAMP_420, 85);
  ASSERT_EQ(good.jpegs.size(), 3u);
  std::vector<uint8_t> out;
  // The unaltered strips must join first; otherwise the refusals below could have a cause other
  // than the one change made in each case.
  ASSERT_TRUE(StitchJpegStrips(good.spans(), out));

  const auto refused = [&](EncodedStrips strips, const char* why) {
    SCOPED_TRACE(why);
    // Starts with content, to show that a refusal empties the output and leaves no stale bytes for
    // a caller to take as a picture.
    std::vector<uint8_t> joined{1, 2, 3};
    EXPECT_FALSE(StitchJpegStrips(strips.spans(), joined));
    EXPECT_TRUE(joined.empty());
  };
  refused({}, "no strips");
  {
    EncodedStrips other = good;
    other.jpegs[1] = encodeWithTurboJpeg(&rgb[size_t(rows) * width * 3], width, rows, TJSAMP_420, 60);
    refused(other, "a strip of another quality (other tables)");
  }
  {
    EncodedStrips other = good;
    // A progressive encoder spreads the coefficients over several scans, so its data cannot
    // continue the single scan of the other strips.
    other.jpegs[2] = encodeWithTurboJpeg(&rgb[size_t(2 * rows) * width * 3], width, rows, TJSAMP_420, 85,
                                         TJFLAG_PROGRESSIVE);
    refused(other, "a progressive strip");
  }
  {
    EncodedStrips other = good;
    other.jpegs[2] = encodeWithTurboJpeg(&rgb[size_t(2 * rows) * width * 3], width, rows, TJSAMP_444, 85);
    refused(other, "a strip with other sampling");
  }
  {
    EncodedStrips other = good;
    // This strip has 16 rows, so 10 MCUs where the restart interval needs 20. Only the last strip
    // may be short.
    other.jpegs[1] = encodeWithTurboJpeg(&rgb[size_t(rows) * width * 3], width, rows - 16, TJSAMP_420, 85);
    refused(other, "a middle strip shorter than the first");
  }
  {
    // 24 rows are one and a half MCU rows at 4:2:0. The encoder pads such a strip to two, so the
    // next strip's rows would land too low in the joined picture.
    const EncodedStrips uneven = encodeStrips(rgb, width, height, 24, TJSAMP_420, 85);
    refused(uneven, "strips that are not whole MCU rows");
  }
  {
    EncodedStrips other = good;
    other.jpegs[1] = encodeWithTurboJpeg(&rgb[size_t(rows) * width * 3], width - 16, rows, TJSAMP_420, 85);
    refused(other, "a strip of another width");
  }
  {
    EncodedStrips other = good;
    other.jpegs[0].resize(other.jpegs[0].size() / 2);
    refused(other, "a cut-off strip");
  }
  {
    EncodedStrips other = good;
    // An interval of 4 puts restart markers inside the strip's 20 MCUs, which would clash with the
    // numbering and spacing of those placed between strips. The rows are copied because the
    // encoder takes a whole vector.
    other.jpegs[1] = encodeWholeWithRestarts(std::vector<uint8_t>(rgb.begin() + ptrdiff_t(rows) * width * 3,
                                                                  rgb.begin() + ptrdiff_t(2 * rows) * width * 3),
                                             width, rows, true, 85, 4);
    refused(other, "a strip with restart markers of its own");
  }
  {
    EncodedStrips other = good;
    // A start-of-image marker followed directly by end-of-image: well-formed markers, but no
    // tables, size or scan to join.
    other.jpegs[1] = {0xFF, 0xD8, 0xFF, 0xD9};
    refused(other, "a strip without a frame");
  }
}

}  // namespace
}  // namespace kestrune_bridge
