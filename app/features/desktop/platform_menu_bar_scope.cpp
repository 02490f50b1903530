/*
 * Listens for key presses on the window that holds the wrapped child and turns Ctrl shortcuts into
 * calls of the supplied actions. Whenever the widget's place in the hierarchy changes, the
 * listener moves to the new toplevel. A press is matched by its key value first, then by the other
 * symbols on the same physical key, and is acted on only while no dialog is showing in the window.
 */
#include "app/features/desktop/platform_menu_bar_scope.h"

#include <gdk/gdkkeysyms.h>

#include "app/core/views/custom_dialog.h"

namespace kestrune {

std::optional<MenuBarShortcut> matchMenuBarShortcut(guint keyval, GdkModifierType state) {
  constexpr guint kCounted = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
                             GDK_META_MASK | GDK_MOD3_MASK | GDK_MOD4_MASK | GDK_MOD5_MASK;
  // Caps Lock and Num Lock are left out of the mask and so do not block a shortcut. The modifiers
  // that are counted must match exactly: Ctrl+Alt+Q gives nothing.
  const guint mods = state & kCounted;
  // With Shift or Caps Lock the key arrives as "T", so it is lowered before the comparison.
  const guint key = gdk_keyval_to_lower(keyval);
  if (mods == GDK_CONTROL_MASK) {
    switch (key) {
      case GDK_KEY_r: return MenuBarShortcut::refreshQr;
      case GDK_KEY_w: return MenuBarShortcut::closeWindow;
      case GDK_KEY_q: return MenuBarShortcut::quitApp;
      case GDK_KEY_1: return MenuBarShortcut::goCockpit;
      case GDK_KEY_2: return MenuBarShortcut::goStreamDeck;
      case GDK_KEY_3: return MenuBarShortcut::goSettings;
      default: return std::nullopt;
    }
  }
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_t) return MenuBarShortcut::toggleAlwaysOnTop;
  return std::nullopt;
}

std::optional<MenuBarShortcut> matchMenuBarShortcut(const GdkEventKey& event) {
  const auto state = static_cast<GdkModifierType>(event.state);
  if (auto shortcut = matchMenuBarShortcut(event.keyval, state)) return shortcut;
  GdkDisplay* display = event.window ? gdk_window_get_display(event.window) : gdk_display_get_default();
  GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (!keymap || !gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &keys, &keyvals, &count)) {
    return std::nullopt;
  }
  // Tries the key's other symbols in the active layout and its plain symbol in the first one. On a
  // French layout the unshifted 1 key sends "&", but its shifted level holds "1", so Ctrl with it
  // still opens the cockpit; on a Russian layout with a Latin one first, the Q key is found as
  // "q".
  std::optional<MenuBarShortcut> shortcut;
  for (gint i = 0; i < count && !shortcut; ++i) {
    const bool sameLayout = keys[i].group == event.group;
    const bool firstLayoutBase = keys[i].group == 0 && keys[i].level == 0;
    if ((sameLayout || firstLayoutBase) && keyvals[i] != event.keyval) shortcut = matchMenuBarShortcut(keyvals[i], state);
  }
  g_free(keys);
  g_free(keyvals);
  return shortcut;
}

PlatformMenuBarScope::PlatformMenuBarScope(Gtk::Widget& child, MenuBarActions actions)
    : actions_(std::move(actions)) {
  set_name("platform-menu-bar-scope");
  set_visible_window(false);
  add(child);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { bindTo(get_toplevel()); });
}

PlatformMenuBarScope::~PlatformMenuBarScope() { keyPress_.disconnect(); }

void PlatformMenuBarScope::bindTo(Gtk::Widget* toplevel) {
  // The old window is let go first, so one key press never reaches this handler through two
  // windows.
  keyPress_.disconnect();
  // get_toplevel returns the topmost ancestor even when that is not a window, as happens while the
  // widget is detached.
  if (!toplevel || !toplevel->get_is_toplevel()) return;
  // Connected before the window's own handler, so a focused text field cannot swallow them.
  keyPress_ = toplevel->signal_key_press_event().connect(sigc::mem_fun(*this, &PlatformMenuBarScope::onKeyPress), false);
}

bool PlatformMenuBarScope::onKeyPress(GdkEventKey* event) {
  std::optional<MenuBarShortcut> shortcut = matchMenuBarShortcut(*event);
  if (!shortcut) return false;
  // An open dialog keeps the keyboard: no shortcut acts behind it (a page change under it, or
  // Ctrl+W ending the program with what the dialog holds). The shortcut waits until it is closed.
  if (CustomDialogHost::anyShowingIn(get_toplevel())) return false;
  perform(*shortcut);
  return true;
}

void PlatformMenuBarScope::perform(MenuBarShortcut shortcut) {
  // An action left empty is skipped, yet onKeyPress still reports the key as handled and it goes
  // no further.
  auto run = [](const std::function<void()>& f) {
    if (f) f();
  };
  auto go = [this](const char* location) {
    if (actions_.navigate) actions_.navigate(location);
  };
  switch (shortcut) {
    case MenuBarShortcut::refreshQr: run(actions_.refreshQr); break;
    case MenuBarShortcut::closeWindow: run(actions_.closeWindow); break;
    case MenuBarShortcut::quitApp: run(actions_.quitApp); break;
    case MenuBarShortcut::goCockpit: go("/"); break;
    case MenuBarShortcut::goStreamDeck: go("/stream-deck"); break;
    case MenuBarShortcut::goSettings: go("/settings"); break;
    case MenuBarShortcut::toggleAlwaysOnTop: run(actions_.toggleAlwaysOnTop); break;
  }
}

}  // namespace kestrune
