#include <gio/gio.h>

#include "app/core/pairing/pairing_room_service.h"

namespace kestrune {

namespace {

// The monitor's signal handler, connected for as long as the handle lives.
struct NetworkMonitorWatch {
  GNetworkMonitor* monitor = nullptr;  // the process's monitor, not owned
  gulong handler = 0;
  std::function<void()> changed;

  static void onChanged(GNetworkMonitor*, gboolean, gpointer self) {
    static_cast<NetworkMonitorWatch*>(self)->changed();
  }
  ~NetworkMonitorWatch() {
    if (monitor && handler) g_signal_handler_disconnect(monitor, handler);
  }
};

}  // namespace

std::shared_ptr<void> watchSystemNetworks(std::function<void()> changed) {
  auto watch = std::make_shared<NetworkMonitorWatch>();
  watch->changed = std::move(changed);
  watch->monitor = g_network_monitor_get_default();
  if (!watch->monitor) return nullptr;
  watch->handler = g_signal_connect(watch->monitor, "network-changed", G_CALLBACK(&NetworkMonitorWatch::onChanged),
                                    watch.get());
  return watch;
}

}  // namespace kestrune
