#pragma once

namespace kestrune {

class ServiceRegistry;

// The settings feature's entries in the service registry: SettingsCubit, one shared instance made
// (and restored from the store) on first use.
struct SettingsModule {
  static void register_(ServiceRegistry& registry);
};

}  // namespace kestrune
