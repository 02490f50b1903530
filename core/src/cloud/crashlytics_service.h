#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// A crash-reporting back end. There is none on Linux; the seam exists so that tests (and a future
// back end) can see what the service forwards.
class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;
  virtual void initialize() = 0;
  virtual void recordError(const std::string& error, const std::string& stackTrace,
                           const std::optional<std::string>& reason, bool fatal) = 0;
};

// The crash-report front every error path ends in: it logs each error and forwards it to the
// crash-report client when it has one. The application registers it without a client.
class CrashlyticsService {
 public:
  explicit CrashlyticsService(std::shared_ptr<CrashReportClient> crashlytics = nullptr);

  // Never fails; without a client it does nothing.
  void initialize();
  // Logs "Error (<reason>): <error>" with the stack trace, then forwards to the client. Never fails.
  void recordError(const std::string& error, const std::string& stackTrace,
                   const std::optional<std::string>& reason = std::nullopt, bool fatal = false);

 private:
  std::shared_ptr<CrashReportClient> crashlytics_;
};

}  // namespace kestrune
