// A window whose whole picture changes many times a second, to share on the second screen: a
// detailed texture (colour waves, a grid, scattered tiles) scrolls diagonally by a few pixels per
// frame, so every pixel changes and the JPEG encoder meets a full picture each time, with a frame
// counter in its corner. Plain Xlib: the texture lies in a pixmap on the server and each frame is
// one copy out of it, so the X server's share of the work stays small.
//
//   bench_second_screen_source --size 1280x720 [--rate 110] [--title T] [--position X,Y]
//
// Prints "frames <count> <CLOCK_MONOTONIC µs>" about every 500 ms (the drawn frames so far, each
// one synced with the server), so whoever started it knows the rate it really reached.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

int64_t monotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The texture repeats every kTile pixels both ways, so a scroll wraps without a seam.
constexpr int kTile = 256;
constexpr int kStepX = 3;  // pixels per frame
constexpr int kStepY = 2;

uint32_t texel(int x, int y) {
  const double u = 2 * M_PI * x / kTile;
  const double v = 2 * M_PI * y / kTile;
  double r = 128 + 90 * std::sin(u + 0.5 * std::sin(v * 2)) + 30 * std::sin(v * 5);
  double g = 128 + 90 * std::sin(v * 2 + u) + 30 * std::cos(u * 7);
  double b = 128 + 90 * std::cos(u * 3 - v) + 30 * std::sin(u * 4 + v * 6);
  if (x % 32 == 0 || y % 32 == 0) r = g = b = 235;  // a grid
  // Scattered tiles of flat colour, from a fixed hash of their cell.
  const uint32_t cell = uint32_t((x / 16) * 73856093u ^ (y / 16) * 19349663u);
  if ((cell >> 7) % 11 == 0) {
    r = (cell >> 3) & 0xff;
    g = (cell >> 11) & 0xff;
    b = (cell >> 19) & 0xff;
  }
  const auto c = [](double value) { return uint32_t(value < 0 ? 0 : value > 255 ? 255 : value); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

bool parsePair(const char* text, char separator, int& a, int& b) {
  char* end = nullptr;
  a = int(std::strtol(text, &end, 10));
  if (!end || *end != separator) return false;
  b = int(std::strtol(end + 1, &end, 10));
  return end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1280, height = 720, x = 0, y = 0;
  double rate = 110;
  std::string title;
  bool placed = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size" && parsePair(argv[i + 1], 'x', width, height)) continue;
    if (flag == "--position" && parsePair(argv[i + 1], ',', x, y)) {
      placed = true;
      continue;
    }
    if (flag == "--rate") {
      rate = std::atof(argv[i + 1]);
      continue;
    }
    if (flag == "--title") {
      title = argv[i + 1];
      continue;
    }
    std::fprintf(stderr, "usage: %s --size WxH [--rate HZ] [--title T] [--position X,Y]\n", argv[0]);
    return 2;
  }
  if (width < 64 || height < 64 || rate <= 0) return 2;
  if (title.empty()) title = "Changing " + std::to_string(width) + "x" + std::to_string(height);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (depth != 24 && depth != 32) {
    std::fprintf(stderr, "needs a 24-bit display\n");
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, unsigned(width),
                                            unsigned(height), 0, 0, 0);
  XStoreName(display, window, title.c_str());
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  // A fixed size, where asked: the window manager neither resizes nor places it elsewhere.
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize | PSize | (placed ? USPosition | PPosition : 0);
  hints->min_width = hints->max_width = hints->width = width;
  hints->min_height = hints->max_height = hints->height = height;
  hints->x = x;
  hints->y = y;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
  XSelectInput(display, window, ExposureMask | StructureNotifyMask);
  XMapWindow(display, window);

  // The texture, one tile more than the window each way, drawn once into a pixmap.
  const int textureWidth = width + kTile;
  const int textureHeight = height + kTile;
  std::vector<uint32_t> tile(size_t(kTile) * kTile);
  for (int ty = 0; ty < kTile; ++ty) {
    for (int tx = 0; tx < kTile; ++tx) tile[size_t(ty) * kTile + size_t(tx)] = texel(tx, ty);
  }
  const Pixmap texture = XCreatePixmap(display, window, unsigned(textureWidth), unsigned(textureHeight), unsigned(depth));
  const GC gc = XCreateGC(display, texture, 0, nullptr);
  XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(tile.data()),
                               kTile, kTile, 32, 0);
  for (int ty = 0; ty < textureHeight; ty += kTile) {
    for (int tx = 0; tx < textureWidth; tx += kTile) XPutImage(display, texture, gc, image, 0, 0, tx, ty, kTile, kTile);
  }
  image->data = nullptr;  // the pixels belong to `tile`
  XDestroyImage(image);
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font) XSetFont(display, gc, font->fid);

  // Draws once it is on the screen.
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  std::signal(SIGTERM, requestStop);
  std::signal(SIGINT, requestStop);

  const int64_t periodUs = int64_t(1e6 / rate);
  int64_t due = monotonicUs();
  uint64_t frames = 0;
  int64_t lastReport = 0;
  char label[64];
  while (!stopRequested) {
    const int offsetX = int((frames * kStepX) % kTile);
    const int offsetY = int((frames * kStepY) % kTile);
    XCopyArea(display, texture, window, gc, offsetX, offsetY, unsigned(width), unsigned(height), 0, 0);
    const int length = std::snprintf(label, sizeof(label), "frame %llu", static_cast<unsigned long long>(frames));
    XSetForeground(display, gc, 0x000000);
    XFillRectangle(display, window, gc, 8, 8, 140, 24);
    XSetForeground(display, gc, 0xffffff);
    XDrawString(display, window, gc, 16, 25, label, length);
    XSync(display, False);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    ++frames;
    const int64_t now = monotonicUs();
    if (now - lastReport >= 500'000) {
      std::printf("frames %llu %lld\n", static_cast<unsigned long long>(frames), static_cast<long long>(now));
      std::fflush(stdout);
      lastReport = now;
    }
    // Due one period after the previous frame was due; a frame more than a period late starts a
    // new grid instead of a burst.
    due += periodUs;
    if (due < now - periodUs) due = now;
    const timespec at{time_t(due / 1'000'000), long(due % 1'000'000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
  if (font) XFreeFont(display, font);
  XFreeGC(display, gc);
  XFreePixmap(display, texture);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
