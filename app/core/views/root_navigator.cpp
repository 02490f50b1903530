/*
 * Holds one process-wide record of the root view's overlay, dialog host and navigation callback,
 * which attach fills and detach empties; the getters and go read it.
 */
#include "app/core/views/root_navigator.h"

namespace kestrune {

namespace {
struct Attached {
  Gtk::Overlay* overlay = nullptr;
  CustomDialogHost* dialogs = nullptr;
  std::function<void(const std::string&)> go;
};
Attached& attached() {
  static Attached value;
  return value;
}
}  // namespace

Gtk::Overlay* RootNavigator::overlay() { return attached().overlay; }
CustomDialogHost* RootNavigator::dialogs() { return attached().dialogs; }

bool RootNavigator::go(const std::string& location) {
  if (!attached().go) return false;
  attached().go(location);
  return true;
}

void RootNavigator::attach(Gtk::Overlay* overlay, CustomDialogHost* dialogs,
                           std::function<void(const std::string&)> go) {
  attached() = Attached{overlay, dialogs, std::move(go)};
}

// Clears the record just when it still belongs to this overlay: if a new root view attached first,
// the old one's late detach leaves it alone.
void RootNavigator::detach(Gtk::Overlay* overlay) {
  if (attached().overlay == overlay) attached() = Attached{};
}

}  // namespace kestrune
