#pragma once
// Mirrors the second-screen service for the screens, and drives it only through its use cases.

#include <functional>
#include <memory>
#include <vector>

#include "app/core/second_screen/second_screen_service.h"
#include "app/core/second_screen/second_screen_state.h"
#include "app/core/second_screen/second_screen_usecases.h"
#include "app/core/state/cubit.h"

namespace kestrune {

class SecondScreenCubit final : public Cubit<SecondScreenState> {
 public:
  // The first window-list refresh starts at once.
  SecondScreenCubit(std::shared_ptr<SecondScreenService> service, SecondScreenUseCases useCases);
  explicit SecondScreenCubit(std::shared_ptr<SecondScreenService> service)
      : SecondScreenCubit(service, SecondScreenUseCases::over(service)) {}
  ~SecondScreenCubit() override;

  void refreshAvailableWindows(std::function<void()> done = {});
  void selectWindow(const CapturableWindowInfo& window);
  void stopSharing(std::function<void()> done = {});
  void setQualityProfile(SecondScreenQualityProfile profile);
  void setAspectRatioPreset(SecondScreenAspectRatioPreset preset);
  void setTouchMode(SecondScreenTouchMode mode);
  void setTargetPlayerNumbers(const std::vector<int>& playerNumbers);
  void setDesktopPreviewOpen(bool open);

  // The latest preview JPEG (null when none) and its changes.
  std::shared_ptr<const std::vector<uint8_t>> previewFrame() const { return service_->previewFrame(); }
  BroadcastStream<std::shared_ptr<const std::vector<uint8_t>>>& previewFrameChanges() {
    return service_->previewFrameChanges();
  }

  void close() override;

 private:
  void emitCurrent(bool refreshing = false);

  std::shared_ptr<SecondScreenService> service_;
  SecondScreenUseCases useCases_;
  StreamSubscription snapshots_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
