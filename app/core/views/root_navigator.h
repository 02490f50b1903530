#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace kestrune {

class CustomDialogHost;

// The window's root overlay as code outside the view tree reaches it (tray, toasts, dialogs):
// none until the root view is built, and none again once it is gone.
class RootNavigator {
 public:
  static Gtk::Overlay* overlay();
  static CustomDialogHost* dialogs();
  // Replaces the current location (as the tray's settings entry does). False before the root view exists.
  static bool go(const std::string& location);

  // The root view attaches itself while it lives.
  static void attach(Gtk::Overlay* overlay, CustomDialogHost* dialogs, std::function<void(const std::string&)> go);
  static void detach(Gtk::Overlay* overlay);
};

}  // namespace kestrune
