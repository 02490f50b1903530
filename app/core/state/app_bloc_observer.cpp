#include "app/core/state/app_bloc_observer.h"

#include <glib.h>

#include <exception>

#include "app/core/di/service_registry.h"
#include "core/src/cloud/crashlytics_service.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {
}

void AppBlocObserver::onError(const BlocBase& holder, const std::string& error, const std::string& stackTrace) {
  const std::string type = holder.typeName();
  g_log(log_domain::kApp, G_LOG_LEVEL_WARNING, "onError(%s, %s, %s)", type.c_str(), error.c_str(), stackTrace.c_str());
  // May run before registration (or after a test reset): then there is only the log line.
  if (!getIt().isRegistered<CrashlyticsService>()) return;
  try {
    getIt().get<CrashlyticsService>()->recordError(error, stackTrace, "BlocError in " + type);
  } catch (const std::exception& failure) {
    g_log(log_domain::kApp, G_LOG_LEVEL_WARNING, "Crash service unavailable: %s", failure.what());
  }
}

}  // namespace kestrune
