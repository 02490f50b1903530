#pragma once
// The part of a window manager the window state needs, for an X server without one: it says it
// supports _NET_WM_STATE (maximised, full screen, above) and carries out the state changes that
// clients ask for, by writing the window's _NET_WM_STATE as a window manager does. It moves and
// sizes nothing; the test does that with xdotool.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::desktop_test {

class WindowManagerStandIn {
 public:
  WindowManagerStandIn() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    netWmState_ = atom("_NET_WM_STATE");
    check_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
    const Atom supportingCheck = atom("_NET_SUPPORTING_WM_CHECK");
    XChangeProperty(display_, check_, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_), 1);
    XChangeProperty(display_, root_, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_), 1);
    const std::string name = "state stand-in";
    XChangeProperty(display_, check_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    std::vector<Atom> supported = {netWmState_, atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                   atom("_NET_WM_STATE_MAXIMIZED_HORZ"), atom("_NET_WM_STATE_FULLSCREEN"),
                                   atom("_NET_WM_STATE_ABOVE")};
    XChangeProperty(display_, root_, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported.data()), static_cast<int>(supported.size()));
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
    worker_ = std::thread([this] { run(); });
  }

  ~WindowManagerStandIn() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    if (!display_) return;
    XDeleteProperty(display_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(display_, root_, atom("_NET_SUPPORTED"));
    XDestroyWindow(display_, check_);
    XCloseDisplay(display_);
  }

  bool ok() const { return display_ != nullptr; }

  // What a window's state is changed to (as the user's maximise button would), written from the
  // test thread through a connection of its own.
  static void setMaximized(unsigned long window, bool maximized) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    std::vector<Atom> state;
    if (maximized) {
      state = {XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False), XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    }
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(state.size()));
    XCloseDisplay(d);
  }

  // The atoms in a window's _NET_WM_STATE.
  static std::vector<std::string> stateOf(unsigned long window) {
    std::vector<std::string> names;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return names;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success && data) {
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
        names.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    XCloseDisplay(d);
    return names;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void run() {
    while (!stop_) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == netWmState_) apply(event.xclient);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // data.l[0]: 0 remove, 1 add, 2 toggle; data.l[1], data.l[2]: the states.
  // As a window manager does, only for a window on the screen: the client writes an unmapped
  // window's state itself (GTK sends a message and then writes the property as it maps the window).
  // The server is held from the read to the write, so a property the client writes meanwhile is
  // not overwritten with what was read before it; errors (a window already gone) are ignored.
  void apply(const XClientMessageEvent& message) {
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XGrabServer(display_);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, message.window, &attributes) && attributes.map_state != IsUnmapped) {
      applyToMapped(message);
    }
    XUngrabServer(display_);
    XSync(display_, False);
    XSetErrorHandler(previous);
  }

  void applyToMapped(const XClientMessageEvent& message) {
    std::vector<Atom> state;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, message.window, netWmState_, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success && data) {
      state.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
      XFree(data);
    }
    for (int i = 1; i <= 2; ++i) {
      const Atom changed = static_cast<Atom>(message.data.l[i]);
      if (!changed) continue;
      auto it = std::find(state.begin(), state.end(), changed);
      const bool has = it != state.end();
      const long action = message.data.l[0];
      if ((action == 0 || action == 2) && has) state.erase(it);
      else if ((action == 1 || action == 2) && !has) state.push_back(changed);
    }
    XChangeProperty(display_, message.window, netWmState_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(state.size()));
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Window check_ = 0;
  Atom netWmState_ = 0;
  std::thread worker_;
  std::atomic<bool> stop_{false};
};

}  // namespace kestrune::desktop_test
