// Reads the screen straight from the X server for the journeys' screenshots and pixel probes, and
// writes screenshots as PNG files (kept apart from the journeys' header: Xlib's macros clash with
// ordinary names; compiled optimised, as it goes over every pixel of a large screen).
#include "tests/journeys/journey_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace kestrune::journeys {

namespace {
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

std::optional<ScreenImage> grabScreen(std::optional<Rect> part) {
  static Display* display = [] {
    XSetErrorHandler(ignoreXErrors);  // a failed read is reported by its result, not by ending the driver
    return XOpenDisplay(nullptr);
  }();
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  const Rect want = part.value_or(Rect{0, 0, screenWidth, screenHeight});
  const int left = std::max(want.x, 0), top = std::max(want.y, 0);
  const int right = std::min(want.x + want.width, screenWidth), bottom = std::min(want.y + want.height, screenHeight);
  if (right <= left || bottom <= top) return std::nullopt;
  ScreenImage out;
  out.area = {left, top, right - left, bottom - top};
  XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(out.area.width),
                            static_cast<unsigned>(out.area.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  out.pixels.resize(static_cast<size_t>(out.area.width) * out.area.height);
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF && image->byte_order == LSBFirst;
  for (int y = 0; y < out.area.height; ++y) {
    uint32_t* row = out.pixels.data() + static_cast<size_t>(y) * out.area.width;
    if (direct) {
      std::memcpy(row, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                  static_cast<size_t>(out.area.width) * 4);
      for (int x = 0; x < out.area.width; ++x) row[x] &= 0xFFFFFF;
      continue;
    }
    for (int x = 0; x < out.area.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const auto channel = [p](unsigned long mask) {
        if (!mask) return 0u;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<unsigned>(((p & mask) >> shift) * 255 / max);
      };
      row[x] = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    }
  }
  XDestroyImage(image);
  return out;
}


bool writePng(const ScreenImage& image, const std::string& path) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    u32(png, static_cast<uint32_t>(data.size()));
    const size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    u32(png, static_cast<uint32_t>(crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt))));
  };
  std::vector<uint8_t> header;
  u32(header, static_cast<uint32_t>(image.area.width));
  u32(header, static_cast<uint32_t>(image.area.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  std::vector<uint8_t> raw(static_cast<size_t>(image.area.height) * (static_cast<size_t>(image.area.width) * 3 + 1));
  uint8_t* out = raw.data();
  for (const uint32_t* p = image.pixels.data(); p < image.pixels.data() + image.pixels.size();) {
    *out++ = 0;  // no filter
    for (int x = 0; x < image.area.width; ++x, ++p) {
      *out++ = static_cast<uint8_t>(*p >> 16);
      *out++ = static_cast<uint8_t>(*p >> 8);
      *out++ = static_cast<uint8_t>(*p);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) return false;
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file.flush());
}

}  // namespace kestrune::journeys
