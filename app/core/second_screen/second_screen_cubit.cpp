/*
 * Turns the service's snapshots into screen state and passes user actions to the use cases.
 * Changes reach the state two ways: the snapshot stream, and a fresh read of the service after a
 * call. Both stop once the cubit is closed. The use cases must act on the same service, or that
 * read would miss their effect.
 */
#include "app/core/second_screen/second_screen_cubit.h"

namespace kestrune {

// The base is initialised before service_, so the parameter still holds the service when its
// snapshot is read.
SecondScreenCubit::SecondScreenCubit(std::shared_ptr<SecondScreenService> service, SecondScreenUseCases useCases,
                                     bool testMode)
    : Cubit<SecondScreenState>(SecondScreenState{service->currentSnapshot(), false}),
      service_(std::move(service)),
      useCases_(std::move(useCases)) {
  snapshots_ = service_->snapshotStream().listen([this](const SecondScreenSnapshot& snapshot) {
    if (isClosed()) return;
    // Starting from the current state keeps the refreshing flag, which the snapshot does not
    // carry.
    SecondScreenState next = state();
    next.snapshot = snapshot;
    emit(std::move(next));
  });
  if (!testMode) refreshAvailableWindows();
}

SecondScreenCubit::~SecondScreenCubit() { *alive_ = false; }

void SecondScreenCubit::emitCurrent(bool refreshing) {
  if (isClosed()) return;
  emit(SecondScreenState{service_->currentSnapshot(), refreshing});
}

void SecondScreenCubit::refreshAvailableWindows(std::function<void()> done) {
  emitCurrent(true);
  std::weak_ptr<bool> alive = alive_;
  useCases_.refresh->call([this, alive, done](const std::vector<CapturableWindowInfo>&) {
    // The token expires with the cubit, so this is tested before any member is touched. After a
    // mere close, nothing is emitted but done still runs.
    if (alive.expired()) return;
    emitCurrent(false);
    if (done) done();
  });
}

void SecondScreenCubit::selectWindow(const CapturableWindowInfo& window) {
  useCases_.select->call({window});
  // Passing the flag on keeps a running refresh visible; the default would clear it.
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::stopSharing(std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  useCases_.stop->call([this, alive, done] {
    if (alive.expired()) return;
    emitCurrent(state().isRefreshingWindows);
    if (done) done();
  });
}

void SecondScreenCubit::setQualityProfile(SecondScreenQualityProfile profile) {
  useCases_.quality->call(profile);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setAspectRatioPreset(SecondScreenAspectRatioPreset preset) {
  useCases_.aspect->call(preset);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setTouchMode(SecondScreenTouchMode mode) {
  useCases_.touchMode->call(mode);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setTargetPlayerNumbers(const std::vector<int>& playerNumbers) {
  useCases_.targets->call(playerNumbers);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::setDesktopPreviewOpen(bool open) {
  useCases_.preview->call(open);
  emitCurrent(state().isRefreshingWindows);
}

void SecondScreenCubit::close() {
  snapshots_.cancel();
  Cubit<SecondScreenState>::close();
}

}  // namespace kestrune
