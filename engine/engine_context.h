// What the application library's entry point receives. The boundary is a plain C symbol and a
// plain struct, versioned so both sides can tell when they were built against different engines.
#pragma once

#include <gtk/gtk.h>

namespace kestrune::engine {
class BinaryMessenger;
}

#define KESTRUNE_ENGINE_CONTEXT_VERSION 1
#define KESTRUNE_APP_MAIN_SYMBOL "kestrune_app_main"
// Optional: what the window should look like before the application has started.
#define KESTRUNE_APP_INITIAL_WINDOW_SYMBOL "kestrune_app_initial_window"

extern "C" {

struct KestruneEngineContext {
  int version;  // KESTRUNE_ENGINE_CONTEXT_VERSION
  // The channels to the host. Stays valid until the process ends; once the engine has shut down
  // it drops everything sent and delivers nothing more.
  kestrune::engine::BinaryMessenger* messenger;
  // The entry-point arguments (the command line after the program name), NULL-terminated,
  // valid until the process ends.
  int argc;
  const char* const* argv;
  // A GtkBox inside the engine's view; the application builds its UI into it. The engine
  // reports the first frame once it holds a visible child.
  GtkWidget* container;
  // The bundle's data/ui_assets folder: asset keys such as "assets/icons/app_icon.png" resolve
  // against it.
  const char* assets_dir;
};

// Returns 0 when the application started.
typedef int (*KestruneAppMainFunction)(const KestruneEngineContext* context);

// The window as the user left it, for the host to show before the application's entry point
// runs: its normal size, whether it was maximised, and the surface colour of the user's theme.
// The host fills in `version` and its defaults; the application overwrites what it knows.
#define KESTRUNE_INITIAL_WINDOW_VERSION 1
struct KestruneInitialWindow {
  int version;  // KESTRUNE_INITIAL_WINDOW_VERSION
  int width;
  int height;
  int maximized;         // 0 or 1
  unsigned int surface;  // 0xRRGGBB
};

// Returns 0 when it filled in `window` (of a version it knows); the host keeps its defaults
// otherwise. Reads only: it must not change anything the application keeps.
typedef int (*KestruneAppInitialWindowFunction)(KestruneInitialWindow* window);

}  // extern "C"
