#pragma once
// The application's half of the window manager plugin.

#include <functional>
#include <optional>
#include <string>

#include "app/core/desktop/plugin_channel.h"
#include "app/core/desktop/window_status_snapshot.h"

namespace kestrune {

// How the window is shown at start.
struct WindowOptions {
  double width = 1080;
  double height = 680;
  bool center = true;
  int minimumWidth = 800;
  int minimumHeight = 520;
  bool skipTaskbar = false;
  std::string title = "Kestrune Desktop";
  bool titleBarHidden = true;
  bool windowButtonVisible = true;
  // Maximised when it is first shown; a window the host already shows keeps the state it has.
  bool maximized = false;
};

class WindowManagerPlugin {
 public:
  using Done = std::function<void(bool ok)>;
  // Events: "maximize", "unmaximize", "minimize", "restore", "enter-full-screen",
  // "leave-full-screen", "focus", "blur", "resize", "resized", "close".
  using Listener = std::function<void(const std::string& event)>;

  explicit WindowManagerPlugin(engine::BinaryMessenger* messenger);

  // Applies the options to the hidden window; `done(true)` once it is ready to be shown.
  void waitUntilReadyToShow(const WindowOptions& options, Done done);
  // The window's flags and its current size (whatever its state), in one answer.
  void getState(std::function<void(std::optional<WindowStatusSnapshot>)> done);
  void isMaximized(std::function<void(std::optional<bool>)> done);
  void show(Done done = nullptr) { simple("show", done); }
  void hide(Done done = nullptr) { simple("hide", done); }
  void focus(Done done = nullptr) { simple("focus", done); }
  void minimize(Done done = nullptr) { simple("minimize", done); }
  void maximize(Done done = nullptr) { simple("maximize", done); }
  void unmaximize(Done done = nullptr) { simple("unmaximize", done); }
  void startDragging(Done done = nullptr) { simple("startDragging", done); }
  void destroy(Done done = nullptr) { simple("destroy", done); }
  void setAlwaysOnTop(bool onTop, Done done = nullptr);
  void setPreventClose(bool prevent, Done done = nullptr);

  void setListener(Listener listener);
  bool hasHost() const { return channel_.hasHost(); }

 private:
  void simple(const char* method, Done done, engine::EncodableValue arguments = {});

  PluginChannel channel_;
};

}  // namespace kestrune
