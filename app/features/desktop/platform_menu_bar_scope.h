#pragma once
// The application-wide keyboard shortcuts, active wherever the keyboard focus lies in the window:
// Ctrl+R refresh the pairing QR code, Ctrl+W close, Ctrl+Q quit, Ctrl+1/2/3 the command center,
// the quick deck and the settings, Ctrl+Shift+T always on top. Each needs exactly its modifiers.

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

namespace kestrune {

enum class MenuBarShortcut { refreshQr, closeWindow, quitApp, goCockpit, goStreamDeck, goSettings, toggleAlwaysOnTop };

// The shortcut of a key press, if any. Lock keys (Caps, Num) do not matter; any other modifier
// beyond the shortcut's own does.
std::optional<MenuBarShortcut> matchMenuBarShortcut(guint keyval, GdkModifierType state);
// The shortcut of a key event: by its symbol, else by what the same key gives at its other levels
// and on the first layout's base level, as the toolkit's own accelerators match. So Ctrl+1 works
// where the digits need Shift (AZERTY) and Ctrl+Q under a non-Latin layout.
std::optional<MenuBarShortcut> matchMenuBarShortcut(const GdkEventKey& event);

struct MenuBarActions {
  std::function<void()> refreshQr;
  std::function<void()> closeWindow;
  std::function<void()> quitApp;
  std::function<void(const std::string& location)> navigate;
  std::function<void()> toggleAlwaysOnTop;
};

// Wraps the routed content and binds the shortcuts to the window it is placed in.
class PlatformMenuBarScope : public Gtk::EventBox {
 public:
  PlatformMenuBarScope(Gtk::Widget& child, MenuBarActions actions);
  ~PlatformMenuBarScope() override;

  // Runs the shortcut's action.
  void perform(MenuBarShortcut shortcut);

 private:
  void bindTo(Gtk::Widget* toplevel);
  bool onKeyPress(GdkEventKey* event);

  MenuBarActions actions_;
  sigc::connection keyPress_;
};

}  // namespace kestrune
