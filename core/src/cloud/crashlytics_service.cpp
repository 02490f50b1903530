/*
 * Logs errors and passes them to the optional crash-report client. Both methods catch a
 * std::exception from the client and log it as a warning, so that reporting a failure doesn't
 * raise another.
 */
#include "core/src/cloud/crashlytics_service.h"
#include "core/src/common/log_domains.h"

#include <glib.h>

#include <exception>
#include <utility>

namespace kestrune {
namespace {
}

CrashlyticsService::CrashlyticsService(std::shared_ptr<CrashReportClient> crashlytics)
    : crashlytics_(std::move(crashlytics)) {}

void CrashlyticsService::initialize() {
  if (!crashlytics_) return;
  try {
    crashlytics_->initialize();
  } catch (const std::exception& error) {
    g_log(log_domain::kCrash, G_LOG_LEVEL_WARNING, "CrashlyticsService.initialize skipped: %s", error.what());
  }
}

void CrashlyticsService::recordError(const std::string& error, const std::string& stackTrace,
                                     const std::optional<std::string>& reason, bool fatal) {
  std::string line = "Error";
  if (reason) line += " (" + *reason + ")";
  line += ": " + error;
  // Logged before the client is looked at, so the error is on record even when there is none or it
  // throws. The texts go in as "%s" arguments because a percent sign in them would otherwise be
  // read as a format.
  g_log(log_domain::kCrash, G_LOG_LEVEL_WARNING, "%s\n%s", line.c_str(), stackTrace.c_str());
  if (!crashlytics_) return;
  try {
    crashlytics_->recordError(error, stackTrace, reason, fatal);
  } catch (const std::exception& failure) {
    g_log(log_domain::kCrash, G_LOG_LEVEL_WARNING, "CrashlyticsService.recordError failed: %s", failure.what());
  }
}

}  // namespace kestrune
