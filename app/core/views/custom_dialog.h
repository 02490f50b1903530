#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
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
  // Controls of the caller's own that stay in view below the scrolling body, as the button row
  // does (a content's actions); shown instead of the button row when both are given.
  Gtk::Widget* footer = nullptr;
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

// The dialog's scrolled part. A GTK 3 scrolled window asks for the same height whatever width it
// gets; this one asks for its content's height at the given width, so wrapped texts make the card
// grow (up to the space the card is given, then the content scrolls).
class DialogScroll : public Gtk::ScrolledWindow {
 protected:
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
};

// The kit's modal card. Its default actions close it with a result: true for confirm, false for
// cancel and close; an action given by the caller replaces that (the caller then closes it).
// The card is `width` design units wide, or narrower when the space is; it grows with its content
// up to the height it is given, then its body scrolls while the button row stays in view.
class CustomDialog : public Gtk::Box {
 public:
  explicit CustomDialog(DialogOptions options);

  // Emitted by the default actions with the dialog's result.
  sigc::signal<void(bool)>& signal_close_requested() { return closeRequested_; }

  Argb accent() const { return accent_; }
  CustomFadeSlideIn& entrance() { return entrance_; }

  void handleConfirm();
  void handleCancel();
  void handleClose();
  // Enter's action: the confirm button's, when the dialog has one (true then).
  bool activateDefault();
  // activateDefault of the dialog `widget` lies in; false when it lies in none or that has none.
  static bool activateDefaultAround(Gtk::Widget& widget);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  DialogOptions options_;
  Argb accent_;
  CustomFadeSlideIn entrance_{0, 14, 0.96, MotionCurve::emphasized};
  Gtk::Box card_{Gtk::ORIENTATION_VERTICAL};
  DialogScroll scroll_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box* buttonRow_ = nullptr;
  sigc::signal<void(bool)> closeRequested_;
};

// Shows dialogs as a layer of a window's overlay: a scrim that takes all input and the card in
// the middle. One host per overlay. A dialog shown with show() also closes (as its close button
// does) on Escape and on a click on the scrim outside its card, and Enter that no control of it
// takes is its confirm button's; content shown with showContent() gets the same when it names its
// dismissal, else handles those itself.
// Either way the keyboard stays in the layer while it shows: it takes the focus when it opens,
// Tab and Shift+Tab go round its controls only, and the focus goes back where it was on close.
class FocusKeeper;

// The control that opens a dialog: the control a click just reached when a click opens it (a card or
// a row takes no focus from the pointer, and the focus may lie anywhere else), else the focused one.
Gtk::Widget* openingControl(Gtk::Window& window);

class CustomDialogHost {
 public:
  explicit CustomDialogHost(Gtk::Overlay& overlay) : overlay_(overlay) {}
  ~CustomDialogHost();
  // Shows `dialog` (managed); `onResult` gets the result of a default action.
  void show(CustomDialog& dialog, std::function<void(bool)> onResult = {});
  // Shows any content (managed) on the same modal layer, for a view that rebuilds its dialog
  // card; the content closes it through close(). With `dismiss` (what its close button does),
  // Escape and a click on the scrim run it and Enter that no control takes is the confirm button's
  // of the kit's dialog card inside; without, the content handles those keys itself.
  void showContent(Gtk::Widget& content, std::function<void()> dismiss = {});
  // Removes the topmost dialog.
  void close();
  bool isShowing() const { return scrim_ != nullptr; }
  // Whether a dialog layer shows in the window `toplevel`: the window's own shortcuts then wait.
  static bool anyShowingIn(const Gtk::Widget* toplevel);

 private:
  void untrackScrim();
  void restoreFocus();
  void listenForDialogKeys();
  void stopDialogKeys();
  static void onActivateDefault(GtkWindow* window, gpointer host);
  bool onKey(GdkEventKey* event);
  static void onScrimDestroyed(GtkWidget* scrim, gpointer host);
  Gtk::Overlay& overlay_;
  // The shown layer, cleared when the overlay destroys it first (a window closed with a dialog
  // open).
  Gtk::EventBox* scrim_ = nullptr;
  gulong scrimDestroyed_ = 0;
  Gtk::Widget* content_ = nullptr;
  std::function<void(bool)> onResult_;
  std::function<void()> dismiss_;
  sigc::connection keys_;
  // The window whose "activate-default" (Enter that no control took) confirms the dialog.
  GtkWidget* windowForDefault_ = nullptr;
  gulong activateDefault_ = 0;
  sigc::connection tab_;
  sigc::connection initialFocus_;
  // What opened the layer: where the focus was before it (or the control clicked to open it),
  // cleared if that widget goes meanwhile; and the same control by its name, for when its view
  // was built anew while the layer showed.
  GtkWidget* previousFocus_ = nullptr;
  std::unique_ptr<FocusKeeper> opener_;
};

}  // namespace kestrune
