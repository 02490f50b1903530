// Reads the screen straight from the X server for the journeys' screenshots and pixel probes, and
// writes screenshots as PNG files (kept apart from the journeys' header: Xlib's macros clash with
// ordinary names; compiled optimised, as it goes over every pixel of a large screen).
#include "tests/journeys/journey_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstring>

namespace kestrune::journeys {

namespace {
// Xlib's default handler ends the process, so what matters is that this one returns; Xlib ignores
// the value.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The static is filled on the first call, and a failed open is kept too: later calls return the
// same null without trying again.
Display* driverDisplay() {
  static Display* display = [] {
    XSetErrorHandler(ignoreXErrors);  // a failed read is reported by its result, not by ending the driver
    return XOpenDisplay(nullptr);
  }();
  return display;
}
}  // namespace

// Collects the root window's direct children that bypass the window manager and are viewable,
// keyed by window id. Their parent is the root, so x and y are screen positions. An empty map can
// also mean that there is no display or that the query failed.
std::map<unsigned long, Rect> unmanagedWindows() {
  std::map<unsigned long, Rect> out;
  Display* display = driverDisplay();
  if (!display) return out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    // A window gone between the list and the question is simply not listed.
    if (!XGetWindowAttributes(display, children[i], &a)) continue;
    if (a.override_redirect && a.map_state == IsViewable) out[children[i]] = Rect{a.x, a.y, a.width, a.height};
  }
  if (children) XFree(children);
  return out;
}

// Clips the wanted part to the screen, so callers must take the position from the result's area:
// {-10, 20, 100, 50} comes back as {0, 20, 90, 50}.
std::optional<ScreenImage> grabScreen(std::optional<Rect> part) {
  Display* display = driverDisplay();
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  const Rect want = part.value_or(Rect{0, 0, screenWidth, screenHeight});
  const int left = std::max(want.x, 0), top = std::max(want.y, 0);
  const int right = std::min(want.x + want.width, screenWidth), bottom = std::min(want.y + want.height, screenHeight);
  // Catches parts that are empty or wholly off the screen before their sizes are cast to unsigned.
  if (right <= left || bottom <= top) return std::nullopt;
  ScreenImage out;
  out.area = {left, top, right - left, bottom - top};
  XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(out.area.width),
                            static_cast<unsigned>(out.area.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  out.pixels.resize(static_cast<size_t>(out.area.width) * out.area.height);
  // With this layout a pixel already lies in memory as a little-endian 0xRRGGBB number, so whole
  // rows can be copied.
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF && image->byte_order == LSBFirst;
  for (int y = 0; y < out.area.height; ++y) {
    uint32_t* row = out.pixels.data() + static_cast<size_t>(y) * out.area.width;
    if (direct) {
      // Source rows step by bytes_per_line, which may include padding; the output rows are packed.
      std::memcpy(row, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                  static_cast<size_t>(out.area.width) * 4);
      // The mask covers 24 of the 32 bits; the rest is cleared so that both paths give plain
      // 0xRRGGBB.
      for (int x = 0; x < out.area.width; ++x) row[x] &= 0xFFFFFF;
      continue;
    }
    for (int x = 0; x < out.area.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Scales a channel of any width to 0..255. For mask 0xF800, shift is 11 and max is 31, so a
      // raw 16 becomes 16 * 255 / 31 = 131.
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

// Needs area.width * area.height pixels, as grabScreen delivers them; libpng takes the row length
// from the width, since the stride passed is 0.
bool writePng(const ScreenImage& image, const std::string& path) {
  std::vector<uint8_t> rgb;
  rgb.reserve(image.pixels.size() * 3);
  for (const uint32_t pixel : image.pixels) {
    rgb.push_back(static_cast<uint8_t>(pixel >> 16));
    rgb.push_back(static_cast<uint8_t>(pixel >> 8));
    rgb.push_back(static_cast<uint8_t>(pixel));
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.area.width);
  png.height = static_cast<png_uint_32>(image.area.height);
  png.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return written;
}

}  // namespace kestrune::journeys
