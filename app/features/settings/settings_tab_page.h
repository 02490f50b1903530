#pragma once
// The page of the route "/settings": the settings view over the holders the registry has.

#include <gtkmm.h>

#include <memory>

#include "app/features/settings/desktop_app_settings_view.h"

namespace kestrune {

class ServiceRegistry;

class SettingsTabPage : public Gtk::Box {
 public:
  // Takes SettingsCubit from the registry (it must be registered) and the room, the bridge and the
  // localisation when they are registered. Members of `extra` that are set (the shell's navigation,
  // the category holder, the window density, the account screens' builders) are used as given.
  explicit SettingsTabPage(ServiceRegistry& registry, SettingsScreenDeps extra = {});

  // The holders the page finds in `registry`, with `extra` laid over them.
  static SettingsScreenDeps resolveDeps(ServiceRegistry& registry, SettingsScreenDeps extra);

 private:
  std::unique_ptr<DesktopAppSettingsView> view_;
};

}  // namespace kestrune
