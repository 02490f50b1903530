// Valid pictures that cost a decoder dearly or are plain photos: made in the tests, never kept as
// fixtures. Their users link libjpeg (PkgConfig::JPEG) and TurboJPEG.
#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kestrune::testing {

// A colour `side` x `side` JPEG of noise (seeded by `seed`), arithmetic-coded in 97 progressive
// scans (the DC, then every component's AC coefficients two at a time), at quality 94, no
// subsampling: a valid picture that holds every coefficient until its last scan and costs seconds
// of CPU to decode. About 8 MB at 2048 x 2048.
inline std::vector<std::uint8_t> dearNoiseJpeg(int side, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : rgb) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &out, &size);
  jpeg.image_width = static_cast<JDIMENSION>(side);
  jpeg.image_height = static_cast<JDIMENSION>(side);
  jpeg.input_components = 3;
  jpeg.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 94, TRUE);
  for (int c = 0; c < 3; ++c) {
    jpeg.comp_info[c].h_samp_factor = 1;
    jpeg.comp_info[c].v_samp_factor = 1;
  }
  jpeg.arith_code = TRUE;
  static std::vector<jpeg_scan_info> scans = [] {
    std::vector<jpeg_scan_info> list;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    for (int c = 0; c < 3; ++c) dc.component_index[c] = c;
    list.push_back(dc);
    for (int c = 0; c < 3; ++c) {
      for (int from = 1; from <= 63; from += 2) {
        jpeg_scan_info ac{};
        ac.comps_in_scan = 1;
        ac.component_index[0] = c;
        ac.Ss = from;
        ac.Se = from + 1 > 63 ? 63 : from + 1;
        list.push_back(ac);
      }
    }
    return list;
  }();
  jpeg.scan_info = scans.data();
  jpeg.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&jpeg, TRUE);
  while (jpeg.next_scanline < jpeg.image_height) {
    JSAMPROW row = &rgb[static_cast<std::size_t>(jpeg.next_scanline) * static_cast<std::size_t>(side) * 3];
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// An ordinary `side` x `side` photo as a phone saves it (baseline, 4:2:0, quality 85): soft colour
// fields with a little grain, about half a megabyte at 2048 x 2048.
inline std::vector<std::uint8_t> ordinaryPhotoJpeg(int side, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
  std::uint32_t state = seed * 2654435761u + 7;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      state = state * 1103515245u + 12345u;
      const int grain = static_cast<int>((state >> 16) % 13) - 6;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 3];
      p[0] = static_cast<std::uint8_t>(std::clamp(40 + x * 160 / side + static_cast<int>(seed % 40) + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(60 + y * 120 / side + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(180 - (x + y) * 90 / side + grain, 0, 255));
    }
  }
  tjhandle encoder = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), side, side * 3, side, TJPF_RGB, &encoded, &size, TJSAMP_420, 85, 0);
  std::vector<std::uint8_t> jpeg(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(encoder);
  return jpeg;
}

// `jpeg` with comment segments of `paddingBytes` in all (each at most 64 KB) between its start and
// its first segment, so that its frame header comes after them: valid, and read whole by a reader
// that looks for the header only in the first bytes.
inline std::vector<std::uint8_t> jpegWithCommentsBeforeItsHeader(const std::vector<std::uint8_t>& jpeg,
                                                                 std::size_t paddingBytes) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  while (paddingBytes >= 4) {
    const std::size_t segment = std::min<std::size_t>(paddingBytes, 65535 + 2);
    const std::size_t length = segment - 2;
    out.push_back(0xFF);
    out.push_back(0xFE);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), length - 2, 'k');
    paddingBytes -= segment;
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace kestrune::testing
