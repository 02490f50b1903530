// Small files that cost a decoder dearly: made in the tests, never kept as fixtures.
#pragma once

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

using BombBytes = std::vector<std::uint8_t>;

// A grey PNG of one shade, compressed as far as zlib goes (about a thousandth of its pixels).
inline BombBytes flatGreyPng(int w, int h, bool interlaced = false) {
  BombBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* into = static_cast<BombBytes*>(png_get_io_ptr(p));
        into->insert(into->end(), data, data + n);
      },
      nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  std::vector<png_byte> row(static_cast<size_t>(w), 0x80);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8 x 8 PNG with `chunks` zTXt chunks before its pixels, each inflating to `inflated` bytes.
inline BombBytes textBombPng(int chunks, size_t inflated) {
  BombBytes png = flatGreyPng(8, 8);
  const std::vector<std::uint8_t> text(inflated, 'a');
  uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, text.data(), static_cast<uLong>(text.size()), 9);
  packed.resize(packedSize);
  BombBytes chunk;
  const std::string keyword = "Comment";
  std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
  data.push_back(0);  // end of the keyword
  data.push_back(0);  // deflate
  data.insert(data.end(), packed.begin(), packed.end());
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(data.size() >> shift));
  for (char c : std::string("zTXt")) chunk.push_back(static_cast<std::uint8_t>(c));
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  BombBytes out(png.begin(), png.begin() + 33);  // the signature and the header chunk
  for (int i = 0; i < chunks; ++i) out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// A grey `side` x `side` progressive JPEG of one shade.
inline BombBytes greyProgressiveJpeg(int side) {
  std::vector<std::uint8_t> grey(static_cast<size_t>(side) * static_cast<size_t>(side), 0x70);
  tjhandle encoder = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, grey.data(), side, side, side, TJPF_GRAY, &encoded, &size, TJSAMP_GRAY, 90, TJFLAG_PROGRESSIVE);
  BombBytes jpeg(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(encoder);
  return jpeg;
}

// A progressive grey JPEG of one shade whose first AC scan is repeated until the file has `scans`
// scans (libjpeg reads a repeated scan with a warning, as GdkPixbuf's loader did).
inline BombBytes jpegWithScans(int side, int scans) {
  BombBytes jpeg = greyProgressiveJpeg(side);
  // Where each scan (its SOS marker up to the next marker) lies.
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t at = 2; at + 4 < jpeg.size();) {
    if (jpeg[at] != 0xFF) return {};
    const std::uint8_t marker = jpeg[at + 1];
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    size_t end = at + 2 + length;
    if (marker == 0xDA) {
      while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7))) ++end;
      found.emplace_back(at, end);
    }
    if (marker == 0xD9) break;
    at = end;
  }
  const auto ac = std::find_if(found.begin(), found.end(), [&](const auto& scan) {
    const size_t components = jpeg[scan.first + 4];
    return jpeg[scan.first + 5 + 2 * components] > 0;  // its spectral start
  });
  if (ac == found.end() || static_cast<int>(found.size()) > scans) return {};
  const BombBytes copy(jpeg.begin() + static_cast<std::ptrdiff_t>(ac->first), jpeg.begin() + static_cast<std::ptrdiff_t>(ac->second));
  BombBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(ac->second));
  for (int i = static_cast<int>(found.size()); i < scans; ++i) out.insert(out.end(), copy.begin(), copy.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(ac->second), jpeg.end());
  return out;
}

// A PNG chunk: its length, type, data and CRC.
inline void appendPngChunk(BombBytes& out, const char* type, const std::uint8_t* data, std::size_t size) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(size >> shift));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A grey `side` x `side` PNG whose compressed stream goes on after its last row with `zeroMegabytes`
// MiB of zeros (a valid stream: its checksum counts them). One deflated MiB of zeros, cut off by a
// full flush (so that it refers to nothing before it), is repeated: the file is about a thousandth
// of the zeros, and making it costs no more than one MiB's deflating.
inline BombBytes pngWithZerosAfterItsRows(int side, int zeroMegabytes) {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(side) * (static_cast<std::size_t>(side) + 1), 0x80);
  for (int y = 0; y < side; ++y) rows[static_cast<std::size_t>(y) * (static_cast<std::size_t>(side) + 1)] = 0;  // no filter
  const std::vector<std::uint8_t> zeros(1u << 20, 0);
  z_stream z{};
  deflateInit(&z, 9);
  const auto deflated = [&z](const std::uint8_t* data, std::size_t size, int flush) {
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  BombBytes stream = deflated(rows.data(), rows.size(), Z_FULL_FLUSH);
  const std::vector<std::uint8_t> megabyte = deflated(zeros.data(), zeros.size(), Z_FULL_FLUSH);
  for (int i = 0; i < zeroMegabytes; ++i) stream.insert(stream.end(), megabyte.begin(), megabyte.end());
  // The last, empty block; its checksum (which zlib counted over one MiB of zeros) is replaced.
  const std::vector<std::uint8_t> end = deflated(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  stream.insert(stream.end(), end.begin(), end.end() - 4);
  const uLong rowsSum = adler32(adler32(0, nullptr, 0), rows.data(), static_cast<uInt>(rows.size()));
  const std::uint64_t zeroBytes = static_cast<std::uint64_t>(zeroMegabytes) << 20;
  const uLong zerosSum = (static_cast<uLong>(zeroBytes % 65521) << 16) | 1;  // a stays 1, b grows by one per byte
  const uLong sum = adler32_combine64(rowsSum, zerosSum, static_cast<z_off64_t>(zeroBytes));
  for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<std::uint8_t>(sum >> shift));

  BombBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = header[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(side) >> (24 - 8 * i));
  }
  header[8] = 8;  // bit depth; colour type 0 (grey), deflate, adaptive filters, not interlaced
  appendPngChunk(out, "IHDR", header, sizeof header);
  constexpr std::size_t kChunk = 1u << 20;
  for (std::size_t at = 0; at < stream.size(); at += kChunk) {
    appendPngChunk(out, "IDAT", stream.data() + at, std::min(kChunk, stream.size() - at));
  }
  appendPngChunk(out, "IEND", nullptr, 0);
  return out;
}

// A grey `side` x `side` progressive JPEG of one shade, padded after its end to `totalBytes` (as an
// upload that carries more than its picture). A decoder keeps every coefficient of a progressive
// JPEG until its last scan: at 6320 x 6320, just under 40 megapixels, that is 80 MB besides the
// pixels.
inline BombBytes paddedProgressiveJpeg(int side, std::size_t totalBytes) {
  BombBytes jpeg = greyProgressiveJpeg(side);
  if (jpeg.size() < totalBytes) jpeg.resize(totalBytes, 0);
  return jpeg;
}

}  // namespace kestrune::testing
