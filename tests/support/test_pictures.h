// Pictures made for tests: small real ones encoded by GdkPixbuf, and "header bombs" — a few hundred
// bytes whose header claims a picture of billions of pixels — made from them by rewriting the size
// in the header. Also the process's peak memory, to show that refusing such a picture costs nothing.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune::testing {

using PictureBytes = std::vector<std::uint8_t>;

// A w x h picture of one colour in `type` ("png", "jpeg", "webp", "bmp", "tiff", "ico", ...).
inline PictureBytes encodedPicture(const char* type, int w = 8, int h = 8, bool alpha = false,
                                   guint32 rgba = 0x3366CCFF) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  g_clear_error(&error);
  g_object_unref(pixbuf);
  PictureBytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

inline void putBigEndian32(PictureBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// A PNG whose IHDR claims w x h (its checksum fixed, so the decoder believes it).
inline PictureBytes pngClaiming(std::uint32_t w, std::uint32_t h) {
  PictureBytes b = encodedPicture("png", 8, 8, true);
  putBigEndian32(b, 16, w);
  putBigEndian32(b, 20, h);
  putBigEndian32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
  return b;
}

// A JPEG whose frame header claims w x h.
inline PictureBytes jpegClaiming(std::uint16_t w, std::uint16_t h) {
  PictureBytes b = encodedPicture("jpeg", 8, 8);
  for (std::size_t i = 2; i + 8 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = static_cast<std::uint8_t>(h >> 8);
      b[i + 6] = static_cast<std::uint8_t>(h);
      b[i + 7] = static_cast<std::uint8_t>(w >> 8);
      b[i + 8] = static_cast<std::uint8_t>(w);
      break;
    }
  }
  return b;
}

// A lossy WebP whose frame header claims w x h (at most 16383 each, the format's own limit).
inline PictureBytes webpClaiming(std::uint16_t w, std::uint16_t h) {
  PictureBytes b = encodedPicture("webp", 8, 8);
  for (std::size_t i = 12; i + 7 < b.size(); ++i) {
    if (b[i] == 0x9D && b[i + 1] == 0x01 && b[i + 2] == 0x2A) {
      b[i + 3] = static_cast<std::uint8_t>(w);
      b[i + 4] = static_cast<std::uint8_t>((w >> 8) & 0x3F);
      b[i + 5] = static_cast<std::uint8_t>(h);
      b[i + 6] = static_cast<std::uint8_t>((h >> 8) & 0x3F);
      break;
    }
  }
  return b;
}

// A GIF frame for `gifWithFrames`: its size, place and colour, and any bytes written before it.
struct GifFrameSpec {
  std::uint16_t width, height;
  std::uint16_t left = 0, top = 0;
  std::uint8_t colour = 1;  // 0 black, 1 white
  std::vector<std::uint8_t> before = {};
};

// A two-colour GIF with a screen of sw x sh and these frames, each of one colour in a few bytes of
// pixel codes however large it claims to be (the codes end early; the rest of a frame is left
// transparent).
inline PictureBytes gifWithFrames(std::uint16_t sw, std::uint16_t sh, const std::vector<GifFrameSpec>& frames) {
  auto le = [](std::uint16_t v) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
  auto put16 = [&](PictureBytes& b, std::uint16_t v) {
    auto x = le(v);
    b.insert(b.end(), x.begin(), x.end());
  };
  PictureBytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, sw);
  put16(b, sh);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // global colours: black, white
  for (const GifFrameSpec& frame : frames) {
    b.insert(b.end(), frame.before.begin(), frame.before.end());
    b.push_back(0x2C);
    for (auto v : {frame.left, frame.top, frame.width, frame.height}) put16(b, v);
    // No local colours; code size 2: clear (4), the colour, the colour again, end (5), in 3-bit codes.
    const std::uint32_t codes = 4u | (static_cast<std::uint32_t>(frame.colour) << 3) |
                                (static_cast<std::uint32_t>(frame.colour) << 6) | (5u << 9);
    b.insert(b.end(), {0x00, 0x02, 0x02, static_cast<std::uint8_t>(codes), static_cast<std::uint8_t>(codes >> 8), 0x00});
  }
  b.push_back(0x3B);
  return b;
}

// A two-colour GIF with a screen of sw x sh and one frame of fw x fh (a few bytes of pixels).
inline PictureBytes gifClaiming(std::uint16_t sw, std::uint16_t sh, std::uint16_t fw, std::uint16_t fh) {
  auto le = [](std::uint16_t v) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
  PictureBytes b = {'G', 'I', 'F', '8', '9', 'a'};
  for (auto v : {sw, sh}) {
    auto x = le(v);
    b.insert(b.end(), x.begin(), x.end());
  }
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // global colours: black, white
  b.push_back(0x2C);
  b.insert(b.end(), {0, 0, 0, 0});
  for (auto v : {fw, fh}) {
    auto x = le(v);
    b.insert(b.end(), x.begin(), x.end());
  }
  b.insert(b.end(), {0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B});
  return b;
}

// The process's peak resident memory in KiB since the last `resetPeakMemory`.
inline long peakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Starts the peak over from the memory in use now (Linux's clear_refs, value 5).
inline bool resetPeakMemory() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

}  // namespace kestrune::testing
