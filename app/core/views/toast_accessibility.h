#pragma once
// What assistive technologies see of the toast layer. The layer paints every card itself, so each
// live toast is given an accessible object of its own, a child of the layer's: role alert for an
// error or warning, notification for the others, named by its title and message, showing. A new
// toast is announced as a child added to the layer (and as shown), so a screen reader reads it as
// it arrives; a toast that leaves is removed the same way.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/core/services/snackbar_service.h"

namespace kestrune {

class ToastAccessibles {
 public:
  // Gives `layer` (a widget with a GType of its own, whose accessible is not made yet) the
  // accessible that lists the toasts.
  explicit ToastAccessibles(GtkWidget* layer);
  ~ToastAccessibles();
  ToastAccessibles(const ToastAccessibles&) = delete;
  ToastAccessibles& operator=(const ToastAccessibles&) = delete;

  // The live toasts, newest first, as the layer shows them.
  void sync(const std::vector<SnackbarService::Item>& items);

  // The accessible name and role a toast is given.
  static std::string nameOf(const SnackbarItemData& item);
  static AtkRole roleOf(SnackbarType type);

 private:
  struct Entry {
    std::string id;
    AtkObject* object = nullptr;  // owned
  };
  GtkWidget* layer_;
  AtkObject* accessible_ = nullptr;  // the layer's, owned by it
  std::vector<Entry> entries_;
};

}  // namespace kestrune
