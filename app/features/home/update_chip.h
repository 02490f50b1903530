#pragma once
// The title bar's update chip: what the updater reports and what the chip makes of it. The updater
// feature registers an AppUpdateSource; without one there is no chip.

#include <sigc++/sigc++.h>

#include <optional>
#include <string>

namespace kestrune {

enum class UpdateChipStatus { idle, checking, upToDate, updateAvailable, downloading, readyToRestart, installing, error };

struct UpdateChipInput {
  UpdateChipStatus status = UpdateChipStatus::idle;
  std::optional<std::string> latestVersion;
  double downloadProgress = 0;  // 0..1
};

enum class UpdateChipAction { none, downloadAndInstall, restart };
enum class UpdateChipIcon { systemUpdate, downloading, restart };

struct UpdateChipModel {
  std::string label;
  UpdateChipIcon icon = UpdateChipIcon::systemUpdate;
  UpdateChipAction action = UpdateChipAction::none;
  bool operator==(const UpdateChipModel&) const = default;
};

// The chip for a status, or none for the statuses that show no chip.
std::optional<UpdateChipModel> updateChipFor(const UpdateChipInput& input);

class AppUpdateSource {
 public:
  virtual ~AppUpdateSource() = default;
  virtual UpdateChipInput updateState() const = 0;
  virtual void downloadAndInstallUpdate(bool autoRestart) = 0;
  virtual void restartToApplyUpdate() = 0;
  sigc::signal<void()>& signal_changed() { return changed_; }

 private:
  sigc::signal<void()> changed_;
};

}  // namespace kestrune
