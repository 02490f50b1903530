#pragma once
// Our own X connections for window listing, capture and stylus injection.
//
// Xlib's error handler is process-wide and GDK relies on its own. Swapping handlers around each
// operation races between threads (the capture worker runs beside the main thread) and can leave
// the process-ending default in force, so one filter is installed once: it swallows errors that
// arrive on connections opened through X11Display and hands every other error to the handler that
// was in place before it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Xlib's own name for a connection; Xlib's headers stay out of ours, their macros clash with
// common identifiers.
typedef struct _XDisplay Display;

namespace kestrune_bridge {

// Makes Xlib safe to use from several threads. The host calls it first thing in main(); calling it
// again is harmless.
void InitX11Threads();

class X11Display {
 public:
  // Opens `display_name`, or $DISPLAY when empty. Check valid() afterwards.
  explicit X11Display(const std::string& display_name = {});
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  bool valid() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  unsigned long root() const;
  int screen_width() const;
  int screen_height() const;

  // Number of protocol errors seen on this connection so far. Compare before and after a request
  // (with XSync in between for requests without a reply) to learn whether it failed.
  uint64_t error_count() const;

  struct ErrorCounter;

 private:
  Display* display_ = nullptr;
  std::shared_ptr<ErrorCounter> errors_;
};

// Text from X properties may be Latin-1 or cut in the middle of a character, while the phone's
// decoder rejects a whole message over one bad byte: repair it and cut on a character boundary.
std::string MakeValidUtf8(std::string_view text, size_t max_bytes);

}  // namespace kestrune_bridge
