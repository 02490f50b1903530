#include "app/core/views/custom_dialog.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_states.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

namespace {
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// The dialog's texts: left-aligned, wrapping, styled by their class.
Gtk::Label* wrappedText(const std::string& text, const char* name, const char* cssClass) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_name(name);
  label->get_style_context()->add_class(cssClass);
  label->set_xalign(0.0);
  label->set_line_wrap(true);
  keepPhrasesWhole(*label);
  // Long compound words break inside rather than widening the card.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}
}  // namespace

CustomDialog::CustomDialog(DialogOptions options) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
  set_name("custom_dialog");
  const auto& c = ThemeController::instance().colors();
  accent_ = options_.accentColor.value_or(options_.isDestructive ? c.error : c.accent);

  card_.get_style_context()->add_class("kit-dialog");
  body_.get_style_context()->add_class("kit-dialog-body");

  // Header: icon tile, title and subtitle, close button.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->set_name("custom_dialog_icon_tile");
  tile->get_style_context()->add_class("kit-dialog-icon-tile");
  tile->set_valign(Gtk::ALIGN_START);
  auto* icon = Gtk::make_managed<AppIcon>(options_.icon, Len::r(18), accent_);
  icon->set_name("custom_dialog_icon");
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  tile->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  titles->set_margin_start(px(Len::w(10)));
  titles->pack_start(*wrappedText(options_.title, "custom_dialog_title", "kit-dialog-title"), Gtk::PACK_SHRINK);
  if (present(options_.subtitle)) {
    auto* sub = wrappedText(*options_.subtitle, "custom_dialog_subtitle", "kit-dialog-subtitle");
    sub->set_margin_top(px(Len::h(2)));
    titles->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  auto* close = Gtk::make_managed<CustomIconButtonGhost>(IconButtonOptions{MaterialIcons::close, [this] { handleClose(); },
                                                                          std::nullopt, false, Len::r(16),
                                                                          AppStringAccessors::commonClose()});
  close->set_name("custom_dialog_close_button");
  // Not what the dialog opens on: Enter there would close it.
  markCloseControl(*close);
  header->pack_start(*close, Gtk::PACK_SHRINK);
  body_.pack_start(*header, Gtk::PACK_SHRINK);
  // Toasts stand above dialogs: never over the title and the close button.
  CustomTopSnackbarHost::keepClearOf(*header);

  if (present(options_.message)) {
    auto* message = wrappedText(*options_.message, "custom_dialog_message", "kit-dialog-message");
    message->set_margin_top(px(Len::h(10)));
    body_.pack_start(*message, Gtk::PACK_SHRINK);
  }
  if (!options_.items.empty()) {
    auto* list = Gtk::make_managed<CustomGroupedList>(options_.items, GroupedListOptions{.radius = 12, .bordered = true});
    list->set_margin_top(px(Len::h(12)));
    body_.pack_start(*list, Gtk::PACK_SHRINK);
  }
  if (options_.content) {
    options_.content->set_margin_top(px(Len::h(12)));
    body_.pack_start(*options_.content, Gtk::PACK_SHRINK);
  }
  if (options_.footer) {
    footer_.get_style_context()->add_class("kit-dialog-footer");
    body_.get_style_context()->add_class("with-footer");
    options_.footer->set_margin_top(px(Len::h(14)));
    footer_.pack_start(*options_.footer, Gtk::PACK_SHRINK);
  } else if (options_.confirmLabel || options_.cancelLabel) {
    buttonRow_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(8)));
    buttonRow_->set_name("custom_dialog_button_row");
    buttonRow_->set_homogeneous(true);
    buttonRow_->set_margin_top(px(Len::h(14)));
    footer_.get_style_context()->add_class("kit-dialog-footer");
    body_.get_style_context()->add_class("with-footer");
    if (options_.cancelLabel) {
      auto* cancel = Gtk::make_managed<CustomElevatedButtonTonal>(
          ElevatedButtonOptions{.label = *options_.cancelLabel, .onPressed = [this] { handleCancel(); }, .expand = true, .raised = true});
      cancel->set_name("custom_dialog_cancel_button");
      // A destructive dialog opens on the way out, never on the destruction.
      if (options_.isDestructive || !options_.confirmLabel) markDefaultControl(*cancel);
      // The row's halves are narrow in a small window: a long label takes a second line.
      wrapInsteadOfEllipsis(cancel->label());
      buttonRow_->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
    }
    if (options_.confirmLabel) {
      ElevatedButtonOptions o{.label = *options_.confirmLabel, .leadingIcon = options_.confirmIcon,
                              .onPressed = [this] { handleConfirm(); }, .expand = true, .raised = true};
      CustomElevatedButton* confirm = options_.isDestructive
                                          ? static_cast<CustomElevatedButton*>(Gtk::make_managed<CustomElevatedButtonDestructive>(o))
                                          : Gtk::make_managed<CustomElevatedButtonFilled>(o);
      confirm->set_name("custom_dialog_confirm_button");
      if (!options_.isDestructive) markDefaultControl(*confirm);
      wrapInsteadOfEllipsis(confirm->label());
      buttonRow_->pack_start(*confirm, Gtk::PACK_EXPAND_WIDGET);
    }
    footer_.pack_start(*buttonRow_, Gtk::PACK_SHRINK);
  }

  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_height(true);
  scroll_.add(body_);
  card_.pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  if (buttonRow_ || options_.footer) card_.pack_start(footer_, Gtk::PACK_SHRINK);
  entrance_.add(card_);
  pack_start(entrance_, Gtk::PACK_EXPAND_WIDGET);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // Assistive technologies see the card as the modal dialog it is, by its title.
  announceAsDialog(*this, options_.title);
  show_all();
}

void DialogScroll::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::ScrolledWindow::get_preferred_height_vfunc(minimum, natural);
  if (const auto* child = get_child()) {
    int childMinimum = 0;
    child->get_preferred_height_for_width(width, childMinimum, natural);
  }
  natural = std::max(natural, minimum);
}

void CustomDialog::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  natural = std::max(minimum, px(Len::w(options_.width)));
}

void CustomDialog::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void CustomDialog::handleConfirm() {
  if (options_.onConfirm) options_.onConfirm();
  else closeRequested_.emit(true);
}
void CustomDialog::handleCancel() {
  if (options_.onCancel) options_.onCancel();
  else closeRequested_.emit(false);
}
void CustomDialog::handleClose() {
  if (options_.onClose) options_.onClose();
  else closeRequested_.emit(false);
}

bool CustomDialog::activateDefault() {
  if (!options_.confirmLabel || options_.footer) return false;
  handleConfirm();
  return true;
}

bool CustomDialog::activateDefaultAround(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* dialog = dynamic_cast<CustomDialog*>(w)) return dialog->activateDefault();
  }
  return false;
}

namespace {
// The layers showing now, the newest last: only the newest keeps the keyboard (a prompt inside a
// dialog's own overlay stands above that dialog).
std::vector<CustomDialogHost*>& shownDialogLayers() {
  static std::vector<CustomDialogHost*> layers;
  return layers;
}
void forgetDialogLayer(CustomDialogHost* host) {
  auto& layers = shownDialogLayers();
  layers.erase(std::remove(layers.begin(), layers.end(), host), layers.end());
}
bool isDialogTabKey(guint keyval) {
  return keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab;
}
// The way an arrow key moves the focus when the focused control leaves it unused.
std::optional<Gtk::DirectionType> arrowDirection(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return Gtk::DIR_LEFT;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return Gtk::DIR_RIGHT;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return Gtk::DIR_UP;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return Gtk::DIR_DOWN;
    default: return std::nullopt;
  }
}
}  // namespace

CustomDialogHost::~CustomDialogHost() {
  stopDialogKeys();
  tab_.disconnect();
  initialFocus_.disconnect();
  forgetDialogLayer(this);
  if (previousFocus_) g_object_remove_weak_pointer(G_OBJECT(previousFocus_), reinterpret_cast<gpointer*>(&previousFocus_));
  if (opener_) opener_->forget();
  // The overlay may have destroyed the layer already (a window closed with a dialog open); then
  // scrim_ is clear and GTK has dropped the grab with the layer.
  if (!scrim_) return;
  gtk_grab_remove(GTK_WIDGET(scrim_->gobj()));
  untrackScrim();
}

void CustomDialogHost::untrackScrim() {
  if (scrim_ && scrimDestroyed_) g_signal_handler_disconnect(scrim_->gobj(), scrimDestroyed_);
  scrimDestroyed_ = 0;
  scrim_ = nullptr;
  content_ = nullptr;
}

void CustomDialogHost::onScrimDestroyed(GtkWidget*, gpointer host) {
  auto* self = static_cast<CustomDialogHost*>(host);
  self->stopDialogKeys();
  self->tab_.disconnect();
  self->initialFocus_.disconnect();
  forgetDialogLayer(self);
  self->scrimDestroyed_ = 0;
  self->scrim_ = nullptr;
  self->content_ = nullptr;
  self->dismiss_ = nullptr;
  self->onResult_ = nullptr;
}

void CustomDialogHost::show(CustomDialog& dialog, std::function<void(bool)> onResult) {
  showContent(dialog, [&dialog] { dialog.handleClose(); });
  onResult_ = std::move(onResult);
  dialog.signal_close_requested().connect([this](bool result) {
    auto callback = onResult_;
    close();
    if (callback) callback(result);
  });
}

namespace {
// The kit's dialog card a layer shows: the content itself or the card inside it (a view that
// rebuilds its card keeps it inside).
CustomDialog* dialogCardIn(Gtk::Widget& content) {
  if (auto* card = dynamic_cast<CustomDialog*>(&content)) return card;
  if (auto* container = dynamic_cast<Gtk::Container*>(&content)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* card = dialogCardIn(*child)) return card;
    }
  }
  return nullptr;
}
}  // namespace

bool CustomDialogHost::anyShowingIn(const Gtk::Widget* toplevel) {
  if (!toplevel) return false;
  for (const CustomDialogHost* host : shownDialogLayers()) {
    if (host->scrim_ && host->scrim_->get_toplevel() == toplevel) return true;
  }
  return false;
}

void CustomDialogHost::listenForDialogKeys() {
  auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel());
  if (!window) return;
  // Escape reaches the window while the scrim holds the grab; it closes the dialog on top.
  keys_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Escape || !dismiss_) return false;
        if (shownDialogLayers().empty() || shownDialogLayers().back() != this) return false;
        // A toast above the dialog that has the focus takes its own Escape (it goes, the dialog stays).
        if (auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel()); window && scrim_) {
          Gtk::Widget* focus = window->get_focus();
          for (Gtk::Widget* layer : shownTopOverlays(overlay_)) {
            if (focus && (focus == layer || focus->is_ancestor(*layer))) return false;
          }
        }
        auto dismiss = dismiss_;
        dismiss();
        return true;
      },
      false);
  // Enter that no control takes (a button, a row, a field with its own action each take theirs)
  // reaches the window's own key binding, its "activate-default": that is the dialog's confirm.
  windowForDefault_ = GTK_WIDGET(window->gobj());
  g_object_add_weak_pointer(G_OBJECT(windowForDefault_), reinterpret_cast<gpointer*>(&windowForDefault_));
  activateDefault_ = g_signal_connect(windowForDefault_, "activate-default", G_CALLBACK(onActivateDefault), this);
}

void CustomDialogHost::onActivateDefault(GtkWindow*, gpointer data) {
  auto* host = static_cast<CustomDialogHost*>(data);
  if (!host->scrim_ || !host->content_ || shownDialogLayers().empty() || shownDialogLayers().back() != host) return;
  if (CustomDialog* card = dialogCardIn(*host->content_)) card->activateDefault();
}

void CustomDialogHost::stopDialogKeys() {
  keys_.disconnect();
  if (windowForDefault_) {
    if (activateDefault_) g_signal_handler_disconnect(windowForDefault_, activateDefault_);
    g_object_remove_weak_pointer(G_OBJECT(windowForDefault_), reinterpret_cast<gpointer*>(&windowForDefault_));
  }
  windowForDefault_ = nullptr;
  activateDefault_ = 0;
}

Gtk::Widget* openingControl(Gtk::Window& window) {
  Gtk::Widget* focus = window.get_focus();
  if (focus && !focus->get_mapped()) focus = nullptr;
  GdkEvent* event = gtk_get_current_event();
  if (!event) return focus;
  GtkWidget* at = nullptr;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE || event->type == GDK_TOUCH_END) {
    at = gtk_get_event_widget(event);
  }
  gdk_event_free(event);
  for (; at; at = gtk_widget_get_parent(at)) {
    if (gtk_widget_get_can_focus(at) && gtk_widget_get_mapped(at) && gtk_widget_is_sensitive(at)) {
      return gtk_widget_get_toplevel(at) == GTK_WIDGET(window.gobj()) ? Glib::wrap(at) : focus;
    }
  }
  return focus;
}

void CustomDialogHost::showContent(Gtk::Widget& content, std::function<void()> dismiss) {
  close();
  // What opened it, remembered before the layer itself shows.
  if (auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel()); window && !previousFocus_) {
    if (Gtk::Widget* opener = openingControl(*window)) {
      previousFocus_ = GTK_WIDGET(opener->gobj());
      g_object_add_weak_pointer(G_OBJECT(previousFocus_), reinterpret_cast<gpointer*>(&previousFocus_));
      opener_ = std::make_unique<FocusKeeper>(*window, *opener);
    }
  }
  scrim_ = Gtk::make_managed<Gtk::EventBox>();
  scrim_->set_name("custom_dialog_scrim");
  scrim_->get_style_context()->add_class("kit-dialog-scrim");
  scrim_->set_halign(Gtk::ALIGN_FILL);
  scrim_->set_valign(Gtk::ALIGN_FILL);
  content.set_margin_start(24);
  content.set_margin_end(24);
  content.set_margin_top(24);
  content.set_margin_bottom(24);
  scrim_->add(content);
  content_ = &content;
  // Toasts stand above the layer: beside or below its controls, not over them.
  CustomTopSnackbarHost::keepControlsClear(content);
  scrim_->add_events(Gdk::BUTTON_PRESS_MASK);
  // The grab sends the toasts' input here; they take it (a toast's button works above a dialog).
  scrim_->signal_event().connect([](GdkEvent* event) { return forwardToTopLayer(event); }, false);
  scrim_->signal_button_press_event().connect([this](GdkEventButton* event) {
    // A click on the dim layer itself, outside the card, closes a dialog shown with show().
    if (!scrim_ || !dismiss_ || event->button != 1 || event->window != scrim_->get_window()->gobj()) return false;
    const Gtk::Allocation card = content_->get_allocation();
    const bool inside = event->x >= card.get_x() && event->x < card.get_x() + card.get_width() &&
                        event->y >= card.get_y() && event->y < card.get_y() + card.get_height();
    if (inside) return false;
    auto dismiss = dismiss_;
    dismiss();
    return true;
  });
  overlay_.add_overlay(*scrim_);
  scrimDestroyed_ = g_signal_connect(scrim_->gobj(), "destroy", G_CALLBACK(onScrimDestroyed), this);
  // Toasts stay readable above the dim layer.
  raiseTopOverlays(overlay_);
  scrim_->show_all();
  // Modal within the window: input outside the layer is ignored while it shows.
  gtk_grab_add(GTK_WIDGET(scrim_->gobj()));
  shownDialogLayers().push_back(this);
  dismiss_ = std::move(dismiss);
  if (dismiss_) listenForDialogKeys();
  if (auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel())) {
    tab_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &CustomDialogHost::onKey), false);
  }
  // The keyboard moves into the layer once it has been laid out: Tab's order is read from where
  // the controls lie.
  initialFocus_ = content.signal_size_allocate().connect([this](Gtk::Allocation&) {
    initialFocus_.disconnect();
    // Not inside the layout pass itself.
    initialFocus_ = Glib::signal_idle().connect([this] {
      if (!scrim_) return false;
      if (auto* window = dynamic_cast<Gtk::Window*>(scrim_->get_toplevel())) {
        Gtk::Widget* focus = window->get_focus();
        if (!focus || !focus->is_ancestor(*scrim_)) focusOpeningControl(*scrim_);
      }
      return false;
    });
  });
}

bool CustomDialogHost::onKey(GdkEventKey* event) {
  if (!scrim_ || shownDialogLayers().empty() || shownDialogLayers().back() != this) return false;
  if (event->keyval == GDK_KEY_Escape) return false;  // the dismissal's own handler
  auto* window = dynamic_cast<Gtk::Window*>(scrim_->get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  // The round: the dialog's controls, then the layers shown above it (a toast's button).
  std::vector<Gtk::Widget*> stops = {scrim_};
  for (Gtk::Widget* layer : shownTopOverlays(overlay_)) stops.push_back(layer);
  size_t at = stops.size();
  for (size_t i = 0; i < stops.size() && focus; ++i) {
    if (focus == stops[i] || focus->is_ancestor(*stops[i])) at = i;
  }
  const bool tabKey = isDialogTabKey(event->keyval);
  const bool forward = !tabKey || (event->keyval != GDK_KEY_ISO_Left_Tab && !(event->state & GDK_SHIFT_MASK));
  if (at == stops.size()) {
    // Nothing of the layer has the focus (the control that had it was rebuilt, or none had it
    // yet): no key may act behind the dialog; the key brings the focus back into it instead.
    // Enter stays the dialog's own confirm (its key handler takes what no control takes).
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter) {
      return false;
    }
    if (tabKey) focusFirstControl(*scrim_, forward);
    else focusOpeningControl(*scrim_);
    return true;
  }
  if (const auto arrow = arrowDirection(event->keyval)) {
    // The focused control takes its arrows first (a choice moves); what it leaves moves the focus
    // within the layer only, never out to the page behind.
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (gtk_window_propagate_key_event(window->gobj(), event)) return true;
    if (mods == 0) stops[at]->child_focus(*arrow);
    return true;
  }
  if (!tabKey) {
    // Enter and Space go on to the window's own bindings, which confirm the dialog or activate
    // its focused control. Any other key is the focused control's alone: what it leaves unused
    // reaches nothing behind the dialog (no mnemonic, accelerator or page handler).
    if (isActivationKey(event->keyval)) return false;
    if (window) gtk_window_propagate_key_event(window->gobj(), event);
    return true;
  }
  const auto direction = forward ? Gtk::DIR_TAB_FORWARD : Gtk::DIR_TAB_BACKWARD;
  if (stops[at]->child_focus(direction)) return true;
  // Past the last control of one (or before the first): on to the next stop that has one; the
  // round ends (and starts again) at the dialog's own controls.
  const size_t n = stops.size();
  if (forward) {
    for (size_t next = at + 1; next < n; ++next) {
      if (focusFirstControl(*stops[next], true)) return true;
    }
  } else {
    for (size_t next = at == 0 ? n - 1 : at - 1; next >= 1; --next) {
      if (focusFirstControl(*stops[next], false)) return true;
    }
  }
  focusFirstControl(*scrim_, forward);
  return true;
}

void CustomDialogHost::restoreFocus() {
  // The opener itself when it is still there; else (its view was built anew) the control of the
  // same name; a focus put elsewhere meanwhile stays.
  const std::unique_ptr<FocusKeeper> byName = std::move(opener_);
  if (!previousFocus_) return;
  GtkWidget* previous = previousFocus_;
  g_object_remove_weak_pointer(G_OBJECT(previous), reinterpret_cast<gpointer*>(&previousFocus_));
  previousFocus_ = nullptr;
  if (gtk_widget_get_mapped(previous) && gtk_widget_is_sensitive(previous)) gtk_widget_grab_focus(previous);
}

void CustomDialogHost::close() {
  stopDialogKeys();
  tab_.disconnect();
  initialFocus_.disconnect();
  dismiss_ = nullptr;
  if (!scrim_) return;
  forgetDialogLayer(this);
  gtk_grab_remove(GTK_WIDGET(scrim_->gobj()));
  auto* scrim = scrim_;
  untrackScrim();
  onResult_ = nullptr;
  scrim->hide();
  // The close may come from a button inside the card: the layer and what it shows are destroyed
  // once that handler has returned.
  discardWidgetLater(*scrim);
  restoreFocus();
}

}  // namespace kestrune
