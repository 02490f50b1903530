// Host half of the system tray: a StatusNotifierItem (through libayatana-appindicator) whose menu
// the application sets as a list of items; a click on an item is reported back with its key.
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>

#include "engine/desktop_plugin_channels.h"
#include "engine/method_channel.h"
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

namespace {

using kestrune::engine::EncodableList;
using kestrune::engine::EncodableMap;
using kestrune::engine::EncodableValue;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;
namespace channels = kestrune::engine::plugins;

constexpr const char kIndicatorId[] = "kestrune-desktop";
// BuildMenu stores each item's key on its widget under this name and OnItemActivated reads it
// back, so both must use the same one.
constexpr const char kKeyData[] = "kestrune-tray-key";

// Takes calls on one channel and reports clicks on the other. The calls have an order: setIcon
// creates the indicator, setContextMenu needs it to exist, and only with both does the tray entry
// become active.
class SystemTrayPlugin {
 public:
  explicit SystemTrayPlugin(Registrar registrar)
      : registrar_(std::move(registrar)),
        channel_(registrar_->messenger(), channels::kSystemTrayChannel),
        events_(registrar_->messenger(), channels::kSystemTrayEventsChannel) {
    channel_.SetMethodCallHandler(
        [this](const MethodCall& call, std::shared_ptr<MethodResultSink> result) { Handle(call, *result); });
  }

  ~SystemTrayPlugin() {
    channel_.SetMethodCallHandler(nullptr);
    Destroy();
  }

 private:
  // The icon given here counts only on the call that creates the indicator; later calls return the
  // existing one unchanged, which is why setIcon sets the icon again itself.
  AppIndicator* Indicator(const std::string& icon) {
    if (!indicator_) {
      indicator_ = app_indicator_new(kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_title(indicator_, "Kestrune Desktop");
    }
    return indicator_;
  }

  // Both pointers are nulled after release, so a "destroy" call followed by the destructor is
  // harmless. A later setIcon creates a new indicator, but it stays inactive until a menu is sent
  // again.
  void Destroy() {
    if (menu_) {
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
  }

  // An indicator without a menu is never shown, so it becomes active once it has one.
  void Activate() {
    if (indicator_ && menu_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  // Returns a menu with a floating reference, which the caller must sink. An item without a type
  // counts as "normal" and is enabled unless it says otherwise; separators get neither key nor
  // click handler.
  GtkMenu* BuildMenu(const EncodableList& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const EncodableValue& item : items) {
      using channels::EntryOr;
      GtkWidget* widget = nullptr;
      if (EntryOr<std::string>(item, "type", "normal") == "separator") {
        widget = gtk_separator_menu_item_new();
      } else {
        std::string label = EntryOr<std::string>(item, "label", "");
        widget = gtk_menu_item_new_with_label(label.c_str());
        gtk_widget_set_sensitive(widget, EntryOr<bool>(item, "enabled", true));
        // The key is copied because the temporary string ends with this statement; the widget
        // frees the copy with g_free when it goes.
        g_object_set_data_full(G_OBJECT(widget), kKeyData, g_strdup(EntryOr<std::string>(item, "key", "").c_str()),
                               g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(OnItemActivated), this);
      }
      // GTK 3 widgets start hidden, so each item has to be shown by itself.
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return GTK_MENU(menu);
  }

  static void OnItemActivated(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<SystemTrayPlugin*>(data);
    const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kKeyData));
    self->events_.InvokeMethod("onTrayMenuItemClick", EncodableValue(EncodableMap{{"key", key ? key : ""}}));
  }

  void Handle(const MethodCall& call, MethodResultSink& result) {
    const std::string& m = call.method;
    if (m == "setIcon") {
      const auto* path = call.arguments.GetIf<std::string>();
      // Checked before Indicator() is called, so a bad path neither creates an indicator nor
      // changes the current icon.
      if (!path || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
        result.Error("bad-icon", "The tray icon file does not exist.");
        return;
      }
      app_indicator_set_icon_full(Indicator(*path), path->c_str(), "Kestrune Desktop");
      Activate();
      result.Success();
    } else if (m == "setContextMenu") {
      const auto* items = call.arguments.GetIf<EncodableList>();
      if (!items) {
        result.Error("bad-menu", "The menu must be a list of items.");
        return;
      }
      // True before the first setIcon and again after "destroy": an indicator is created only with
      // an icon path, which this call does not have.
      if (!indicator_) {
        result.Error("no-icon", "Set the tray icon before its menu.");
        return;
      }
      GtkMenu* menu = BuildMenu(*items);
      // Turns the floating reference into one this object owns. The indicator is given the new
      // menu before the old one is released, so replacing a menu never leaves the indicator on a
      // freed one.
      g_object_ref_sink(menu);
      app_indicator_set_menu(indicator_, menu);
      if (menu_) g_object_unref(menu_);
      menu_ = menu;
      Activate();
      result.Success();
    } else if (m == "popUpContextMenu") {
      // The desktop's tray host shows the menu of an indicator itself; nothing to do here.
      result.Success();
    } else if (m == "destroy") {
      Destroy();
      result.Success();
    } else {
      result.NotImplemented();
    }
  }

  Registrar registrar_;
  MethodChannel channel_;
  MethodChannel events_;
  // Null until the first setIcon and after Destroy; otherwise an owned reference, as is menu_ once
  // a menu has been set.
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
};

}  // namespace

void RegisterSystemTrayPlugin(Registrar registrar) { registrar->KeepAlive(std::make_shared<SystemTrayPlugin>(registrar)); }

}  // namespace kestrune_plugins
