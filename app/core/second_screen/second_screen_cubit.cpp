#include "app/core/second_screen/second_screen_cubit.h"

namespace kestrune {

SecondScreenCubit::SecondScreenCubit(std::shared_ptr<SecondScreenService> service)
    : Cubit<SecondScreenState>(SecondScreenState{service->currentSnapshot(), false}), service_(std::move(service)) {
  snapshots_ = service_->snapshotStream().listen([this](const SecondScreenSnapshot& snapshot) {
    if (isClosed()) return;
    SecondScreenState next = state();
    next.snapshot = snapshot;
    emit(std::move(next));
  });
  refreshAvailableWindows();
}

SecondScreenCubit::~SecondScreenCubit() { *alive_ = false; }

void SecondScreenCubit::emitCurrent(bool refreshing) {
  if (isClosed()) return;
  emit(SecondScreenState{service_->currentSnapshot(), refreshing});
}

void SecondScreenCubit::refreshAvailableWindows(std::function<void()> done) {
  emitCurrent(true);
  std::weak_ptr<bool> alive = alive_;
  service_->refreshAvailableWindows([this, alive, done](const std::vector<CapturableWindowInfo>&) {
    if (alive.expired()) return;
    emitCurrent(false);
    if (done) done();
  });
}

void SecondScreenCubit::selectWindow(const CapturableWindowInfo& window) {
  service_->selectWindow(window);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::stopSharing(std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  service_->stopSharing([this, alive, done] {
    if (alive.expired()) return;
    emitCurrent(state().isRefreshingWindows);
    if (done) done();
  });
}

void SecondScreenCubit::setQualityProfile(SecondScreenQualityProfile profile) {
  service_->setQualityProfile(profile);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setAspectRatioPreset(SecondScreenAspectRatioPreset preset) {
  service_->setAspectRatioPreset(preset);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setTouchMode(SecondScreenTouchMode mode) {
  service_->setTouchMode(mode);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setTargetPlayerNumbers(const std::vector<int>& playerNumbers) {
  service_->setTargetPlayerNumbers(playerNumbers);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setDesktopPreviewOpen(bool open) {
  service_->setDesktopPreviewOpen(open);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::close() {
  snapshots_.cancel();
  Cubit<SecondScreenState>::close();
}

}  // namespace kestrune
