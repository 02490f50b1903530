#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_motion.h"

namespace kestrune {

struct DialogOptions {
  std::string title = {};
  std::optional<std::string> subtitle = {};
  std::optional<std::string> message = {};
  IconGlyph icon = MaterialIcons::info;
  std::optional<Argb> accentColor = {};
  Gtk::Widget* content = nullptr;
  std::vector<Gtk::Widget*> items = {};
  std::optional<std::string> confirmLabel = {};
  std::optional<std::string> cancelLabel = {};
  std::optional<IconGlyph> confirmIcon = {};
  bool isDestructive = false;
  std::function<void()> onConfirm = {};
  std::function<void()> onCancel = {};
  std::function<void()> onClose = {};
  double width = 440;  // maximum width in design units
};

// The kit's modal card. Its default actions close it with a result: true for confirm, false for
// cancel and close; an action given by the caller replaces that (the caller then closes it).
class CustomDialog : public Gtk::Box {
 public:
  explicit CustomDialog(DialogOptions options);

  // Emitted by the default actions with the dialog's result.
  sigc::signal<void(bool)>& signal_close_requested() { return closeRequested_; }

  Gtk::Box* buttonRow() { return buttonRow_; }
  Argb accent() const { return accent_; }
  CustomFadeSlideIn& entrance() { return entrance_; }

  void handleConfirm();
  void handleCancel();
  void handleClose();

 private:
  DialogOptions options_;
  Argb accent_;
  CustomFadeSlideIn entrance_{0, 14, 0.96, MotionCurve::emphasized};
  Gtk::Box card_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow scroll_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box* buttonRow_ = nullptr;
  sigc::signal<void(bool)> closeRequested_;
};

// Shows dialogs as a layer of a window's overlay: a scrim that takes all input and the card in
// the middle. One host per overlay.
class CustomDialogHost {
 public:
  explicit CustomDialogHost(Gtk::Overlay& overlay) : overlay_(overlay) {}
  ~CustomDialogHost();
  // Shows `dialog` (managed); `onResult` gets the result of a default action.
  void show(CustomDialog& dialog, std::function<void(bool)> onResult = {});
  // Shows any content (managed) on the same modal layer, for a view that rebuilds its dialog
  // card; the content closes it through close().
  void showContent(Gtk::Widget& content);
  // Removes the topmost dialog.
  void close();
  bool isShowing() const { return scrim_ != nullptr; }

 private:
  Gtk::Overlay& overlay_;
  Gtk::EventBox* scrim_ = nullptr;
  std::function<void(bool)> onResult_;
};

}  // namespace kestrune
