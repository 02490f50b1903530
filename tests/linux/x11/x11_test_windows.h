/*
 * Makes and inspects real X windows over one connection to the server that DISPLAY names. A test
 * checks valid() first, because the other members pass the connection straight to Xlib, then
 * describes a window in a WindowSpec and hands it to Create. Create, Fill and SetClientList end
 * with a round trip, so code under test on another connection finds their effects in place.
 * Closing the connection ends the windows' lives, so they must not be used after the TestDisplay
 * is gone.
 */
#pragma once
// Real X windows for the tests: Xvfb has no window manager, so the tests set the properties a
// manager would have set themselves.

// gtest first: Xlib's macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kestrune_test {

// Channels run from 0 to 255; Pixel widens them to X's 16 bits.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// An unset optional leaves its property off the window altogether, which is not the same as an
// empty one. x and y count from the parent's corner.
struct WindowSpec {
  int x = 0;
  int y = 0;
  int width = 200;
  int height = 150;
  std::optional<std::string> net_wm_name;  // UTF-8
  std::optional<std::string> wm_name;      // raw bytes, type STRING
  std::optional<std::string> res_name;
  std::optional<std::string> res_class;
  std::optional<long> pid;
  bool map = true;
  Window parent = None;  // None: the root
  bool input_only = false;
};

class TestDisplay {
 public:
  TestDisplay() {
    if (std::getenv("DISPLAY") == nullptr) return;
    display_ = XOpenDisplay(nullptr);
  }
  ~TestDisplay() {
    if (display_ == nullptr) return;
    // Windows go with their client, but a property on the root stays, and the next test would read
    // a list of dead windows.
    XDeleteProperty(display_, root(), XInternAtom(display_, "_NET_CLIENT_LIST", False));
    XCloseDisplay(display_);  // destroys every window the test made
  }
  // A copy would close the same connection twice.
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool valid() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  Window Create(const WindowSpec& spec) {
    XSetWindowAttributes attributes{};
    // Stand-alone windows: nothing on the bare server would place or decorate them anyway.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    const Window parent = spec.parent == None ? root() : spec.parent;
    // InputOnly windows have no background, and passing CWBackPixel for one is a BadMatch error,
    // so the mask leaves it out. They also need the border width of 0.
    const Window window = XCreateWindow(
        display_, parent, spec.x, spec.y, static_cast<unsigned>(spec.width), static_cast<unsigned>(spec.height), 0,
        CopyFromParent, spec.input_only ? InputOnly : InputOutput, CopyFromParent,
        spec.input_only ? CWOverrideRedirect : CWOverrideRedirect | CWBackPixel, &attributes);
    if (spec.net_wm_name) {
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(spec.net_wm_name->data()),
                      static_cast<int>(spec.net_wm_name->size()));
    }
    if (spec.wm_name) {
      XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(spec.wm_name->data()),
                      static_cast<int>(spec.wm_name->size()));
    }
    // WM_CLASS holds both names in one property, so setting either writes the other as an empty
    // string.
    if (spec.res_name || spec.res_class) {
      std::string name = spec.res_name.value_or("");
      std::string klass = spec.res_class.value_or("");
      XClassHint hint{name.data(), klass.data()};
      XSetClassHint(display_, window, &hint);
    }
    if (spec.pid) {
      // Xlib reads format 32 data as an array of long, even where long has 64 bits; a pointer to
      // an int would be read past its end.
      const long pid = *spec.pid;
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    // Mapping comes after the properties, so a window is complete once it shows. Raising puts it
    // above its siblings, which lets a later window cover an earlier one.
    if (spec.map) {
      XMapRaised(display_, window);
    }
    XSync(display_, False);
    return window;
  }

  // 257 spreads 8 bits evenly over 16: 255 * 257 is 65535 and 128 * 257 is 32896.
  unsigned long Pixel(Rgb c) const {
    XColor color{};
    color.red = static_cast<unsigned short>(c.r * 257);
    color.green = static_cast<unsigned short>(c.g * 257);
    color.blue = static_cast<unsigned short>(c.b * 257);
    XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &color);
    return color.pixel;
  }

  // Fill a mapped window: X need not keep what is drawn on an unmapped or covered area, and an
  // exposed area returns to the black background.
  void Fill(Window window, int x, int y, int width, int height, Rgb c) {
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XSetForeground(display_, gc, Pixel(c));
    XFillRectangle(display_, window, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display_, gc);
    XSync(display_, False);
  }

  void SetClientList(const std::vector<Window>& windows) {
    // Format 32 again wants long elements. The new list replaces the old one.
    std::vector<long> ids(windows.begin(), windows.end());
    XChangeProperty(display_, root(), XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()),
                    static_cast<int>(ids.size()));
    XSync(display_, False);
  }

  struct PointerState {
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
  };
  // win_x and win_y count from the corner of relative_to and can be negative or beyond its size.
  // The mask holds buttons and modifier keys together.
  PointerState Pointer(Window relative_to) const {
    PointerState p;
    Window r = None;
    Window c = None;
    XQueryPointer(display_, relative_to, &r, &c, &p.root_x, &p.root_y, &p.win_x, &p.win_y, &p.mask);
    return p;
  }

 private:
  Display* display_ = nullptr;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the test running.
#define KESTRUNE_REQUIRE_DISPLAY(test_display)                          \
  do {                                                                  \
    if (!(test_display).valid()) GTEST_SKIP() << "no X display to test on"; \
  } while (0)

}  // namespace kestrune_test
