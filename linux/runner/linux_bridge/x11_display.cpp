#include "linux/runner/linux_bridge/x11_display.h"

#include <X11/Xlib.h>
#include <glib.h>

#include <atomic>
#include <map>
#include <mutex>

namespace kestrune_bridge {

struct X11Display::ErrorCounter {
  std::atomic<uint64_t> count{0};
};

namespace {

std::mutex g_registry_mutex;
std::map<Display*, std::shared_ptr<X11Display::ErrorCounter>>* g_registry = nullptr;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int FilterX11Error(Display* display, XErrorEvent* event) {
  std::shared_ptr<X11Display::ErrorCounter> ours;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (g_registry != nullptr) {
      auto it = g_registry->find(display);
      if (it != g_registry->end()) ours = it->second;
    }
  }
  if (ours) {
    // A window that vanished between two requests is normal here; the failed request's own
    // return value tells the caller.
    ours->count.fetch_add(1);
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void InstallErrorFilterOnce() {
  std::call_once(g_handler_once, [] {
    {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      g_registry = new std::map<Display*, std::shared_ptr<X11Display::ErrorCounter>>();
    }
    g_previous_handler = XSetErrorHandler(FilterX11Error);
  });
}

}  // namespace

void InitX11Threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

X11Display::X11Display(const std::string& display_name) : errors_(std::make_shared<ErrorCounter>()) {
  InitX11Threads();
  InstallErrorFilterOnce();
  display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display_ == nullptr) return;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  (*g_registry)[display_] = errors_;
}

X11Display::~X11Display() {
  if (display_ == nullptr) return;
  // Errors still queued for this connection arrive while it closes, so it stays registered until
  // it is gone.
  XCloseDisplay(display_);
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // Another thread may already have been handed the same address for a new connection.
  auto it = g_registry->find(display_);
  if (it != g_registry->end() && it->second == errors_) g_registry->erase(it);
}

unsigned long X11Display::root() const { return DefaultRootWindow(display_); }

int X11Display::screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }

int X11Display::screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

uint64_t X11Display::error_count() const { return errors_->count.load(); }

std::string MakeValidUtf8(std::string_view text, size_t max_bytes) {
  text = text.substr(0, text.find('\0'));
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  if (out.size() <= max_bytes) return out;
  // Step back over continuation bytes so the cut never splits a character.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

}  // namespace kestrune_bridge
